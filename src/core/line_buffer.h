#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace murro {

// Gathers bytes that arrive in pieces, from a descriptor that is never waited
// on, and hands them out as whole lines.
class LineBuffer {
 public:
  void append(std::string_view bytes);

  // The next whole line with its LF removed and, only then, one CR before it.
  // Nothing until a line is whole.
  std::optional<std::string> take_line();

  // Once the input has ended: its last line, which had no LF, if there is one.
  std::optional<std::string> take_rest();

  // Bytes held, whole lines and the unfinished one together.
  std::size_t size() const noexcept { return buffer_.size() - start_; }

  void clear();

 private:
  std::string buffer_;
  std::size_t start_ = 0;    // first byte not yet handed out
  std::size_t scanned_ = 0;  // bytes from start_ already known to hold no LF
};

}  // namespace murro
