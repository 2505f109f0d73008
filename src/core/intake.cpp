/*
 * Filters input lines down to JSON objects and passes them to a callback, and afterwards can keep
 * the input's writer from blocking.
 */
#include "core/intake.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/json_check.h"
#include "core/text.h"

namespace murro {

namespace {

constexpr std::size_t kDiscardSize = 64 * 1024;

}  // namespace

HandledLine handle_line(std::string_view line) {
  if (!is_valid_utf8(line)) return {LineOutcome::Skip, {}};
  std::string_view text = trim_white_space(line);
  if (text.empty() || !is_json_object(text)) return {LineOutcome::Skip, {}};
  return {LineOutcome::Forward, text};
}

IntakeEnd run_intake(LineReader& reader, const std::function<bool(std::string_view payload)>& emit) {
  while (std::optional<std::string_view> line = reader.next_line()) {
    HandledLine handled = handle_line(*line);
    // The payload is a view into the reader's buffer, so emit must finish with it before the next
    // next_line call.
    if (handled.outcome == LineOutcome::Forward && !emit(handled.payload)) return IntakeEnd::EmitFailed;
  }
  return reader.failed() ? IntakeEnd::ReadFailed : IntakeEnd::EndOfInput;
}

void let_go_of_input(int fd, const ReadFn& read_fn) {
  char discarded[kDiscardSize];
  for (;;) {
    ssize_t n = read_fn(fd, discarded, sizeof discarded);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    if (n == 0 || errno == EBADF) return;
    break;
  }
  // Our end of the pipe closes with the old descriptor; fd itself stays taken,
  // so no later open() can land on it.
  const int null_device = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_device < 0) return;
  // dup2 replaces fd in one step, leaving no moment at which its number is free.
  dup2(null_device, fd);
  close(null_device);
}

}  // namespace murro
