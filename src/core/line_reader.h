#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace murro {

// Same contract as read(2): bytes read, 0 at the end of input, -1 with errno set.
using ReadFn = std::function<ssize_t(int fd, void* buffer, std::size_t count)>;

// Splits the bytes of a descriptor into lines, reading through a buffer.
class LineReader {
 public:
  explicit LineReader(int fd, ReadFn read_fn = ::read);

  // The next line with one trailing LF removed and, only then, one CR before
  // it. A last line without LF is returned as it is. Nothing once the input
  // has ended (end of input, EBADF) or a read has failed (any other error
  // but EINTR and EAGAIN, which are waited out; a failure also drops an
  // unfinished line). The view stays valid until the next call.
  std::optional<std::string_view> next_line();

  // Whether the input ended by a failed read rather than its end.
  bool failed() const noexcept { return failed_; }

  // Bytes currently held by the buffer.
  std::size_t capacity() const noexcept { return capacity_; }

 private:
  void fill();
  void reallocate(std::size_t new_capacity);

  int fd_;
  ReadFn read_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t start_ = 0;  // first byte not yet handed out
  std::size_t end_ = 0;    // one past the last byte read
  bool ended_ = false;     // no more bytes will come; what is left is the last line
  bool failed_ = false;    // a read failed; nothing more is handed out
};

}  // namespace murro
