#include "core/line_buffer.h"

namespace murro {

void LineBuffer::append(std::string_view bytes) {
  // Handed-out bytes are dropped once they are the larger part, so a long
  // stream of short lines costs linear time and bounded memory.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<std::string> LineBuffer::take_line() {
  const std::size_t end = buffer_.find('\n', start_ + scanned_);
  if (end == std::string::npos) {
    scanned_ = buffer_.size() - start_;
    return std::nullopt;
  }
  std::size_t line_end = end;
  if (line_end > start_ && buffer_[line_end - 1] == '\r') --line_end;
  std::string line = buffer_.substr(start_, line_end - start_);
  start_ = end + 1;
  scanned_ = 0;
  return line;
}

std::optional<std::string> LineBuffer::take_rest() {
  if (auto line = take_line()) return line;
  if (size() == 0) return std::nullopt;
  std::string rest = buffer_.substr(start_);
  clear();
  return rest;
}

void LineBuffer::clear() {
  buffer_.clear();
  start_ = 0;
  scanned_ = 0;
}

}  // namespace murro
