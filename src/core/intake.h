#pragma once

#include <functional>
#include <string_view>

#include "core/line_reader.h"

namespace murro {

enum class LineOutcome { Forward, Skip };

struct HandledLine {
  LineOutcome outcome;
  std::string_view payload;  // the trimmed text, set only for Forward
};

// What the intake does with one line, its line end already removed: Skip when
// it is not valid UTF-8, or when, trimmed of white space, it is empty or not
// one JSON object; otherwise Forward the trimmed text, a view into line.
HandledLine handle_line(std::string_view line);

enum class IntakeEnd { EndOfInput, ReadFailed, EmitFailed };

// Reads lines until the input ends or a read fails, and hands every line to
// forward to emit, in order. Ends as well when emit returns false. Prints
// nothing.
IntakeEnd run_intake(LineReader& reader, const std::function<bool(std::string_view payload)>& emit);

// For an intake that ended before its input did: reads and discards the rest
// of fd until it ends, so a writer that goes on writing is never blocked on a
// full pipe. If fd cannot be read, it is pointed at the null device instead,
// letting go of the input, so the writer's next write fails at once.
void let_go_of_input(int fd, const ReadFn& read_fn = ::read);

}  // namespace murro
