#pragma once

#include <functional>
#include <string_view>

#include "core/line_reader.h"

namespace murro {

enum class LineOutcome { Forward, Skip, Stop };

struct HandledLine {
  LineOutcome outcome;
  std::string_view payload;  // the trimmed text, set only for Forward
};

// What the intake does with one line, its line end already removed: Stop when
// it is not valid UTF-8; Skip when, trimmed of white space, it is empty or not
// one JSON object; otherwise Forward the trimmed text, a view into line.
HandledLine handle_line(std::string_view line);

// Reads lines until the input ends, a read fails or a line is not valid
// UTF-8, and hands every line to forward to emit, in order. Ends as well when
// emit returns false. Prints nothing.
void run_intake(LineReader& reader, const std::function<bool(std::string_view payload)>& emit);

}  // namespace murro
