#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <string_view>

namespace murro {

// Same contract as write(2): bytes written, or -1 with errno set.
using WriteFn = std::function<ssize_t(int fd, const void* buffer, std::size_t count)>;

// Writes line and one LF to fd, whole, under one process-wide lock so that
// lines from different threads never interleave. Partial writes are continued
// and EINTR retried; any other error drops the rest of the line silently.
void write_command_line(int fd, std::string_view line, const WriteFn& write_fn);

}  // namespace murro
