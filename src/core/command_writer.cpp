#include "core/command_writer.h"

#include <cerrno>
#include <mutex>
#include <string>

namespace murro {

namespace {

std::mutex output_mutex;

}  // namespace

// The bytes go straight to the descriptor, with no stream buffer in between,
// so a line is out once the call returns and there is nothing to flush.
void write_command_line(int fd, std::string_view line, const WriteFn& write_fn) {
  std::string bytes;
  bytes.reserve(line.size() + 1);
  bytes.append(line);
  bytes.push_back('\n');

  std::lock_guard lock(output_mutex);
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = write_fn(fd, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // EPIPE when the producer has gone, EBADF, ...: the line is lost
    }
  }
}

}  // namespace murro
