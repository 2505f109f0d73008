#include "core/line_reader.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace murro {

namespace {

constexpr std::size_t kReadSize = 64 * 1024;
// A buffer that a long line grew beyond this is given back once the line has gone.
constexpr std::size_t kKeptCapacity = 1024 * 1024;

}  // namespace

LineReader::LineReader(int fd, ReadFn read_fn) : fd_(fd), read_(std::move(read_fn)) {}

std::optional<std::string_view> LineReader::next_line() {
  if (capacity_ > kKeptCapacity) {
    reallocate(end_ - start_ + kReadSize);  // what is left came with the last read
  }
  std::size_t scanned = 0;  // bytes after start_ known to hold no LF
  for (;;) {
    if (failed_) {
      return std::nullopt;
    }
    char* first = buffer_.get() + start_;
    std::size_t pending = end_ - start_;
    const void* lf = pending > scanned ? std::memchr(first + scanned, '\n', pending - scanned) : nullptr;
    if (lf != nullptr) {
      std::string_view line(first, static_cast<const char*>(lf) - first);
      start_ += line.size() + 1;
      if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
      }
      return line;
    }
    scanned = pending;
    if (ended_) {
      if (pending == 0) {
        return std::nullopt;
      }
      start_ = end_;
      return std::string_view(first, pending);
    }
    fill();
  }
}

// Reads once more after the pending bytes, first making room for kReadSize.
void LineReader::fill() {
  std::size_t pending = end_ - start_;
  if (capacity_ - end_ < kReadSize) {
    if (start_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + start_, pending);
      start_ = 0;
      end_ = pending;
    }
    if (capacity_ - end_ < kReadSize) {
      reallocate(std::max(2 * capacity_, pending + kReadSize));
    }
  }
  for (;;) {
    ssize_t n = read_(fd_, buffer_.get() + end_, kReadSize);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return;
    }
    if (n == 0 || errno == EBADF) {
      ended_ = true;
      return;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A descriptor the producer made non-blocking: wait for input as a
      // blocking read would.
      pollfd readable{fd_, POLLIN, 0};
      poll(&readable, 1, -1);
      continue;
    }
    if (errno != EINTR) {
      failed_ = true;
      return;
    }
  }
}

// Moves the pending bytes to the front of a new buffer of new_capacity bytes.
void LineReader::reallocate(std::size_t new_capacity) {
  std::size_t pending = end_ - start_;
  auto replacement = std::make_unique_for_overwrite<char[]>(new_capacity);
  if (pending > 0) {
    std::memcpy(replacement.get(), buffer_.get() + start_, pending);
  }
  buffer_ = std::move(replacement);
  capacity_ = new_capacity;
  start_ = 0;
  end_ = pending;
}

}  // namespace murro
