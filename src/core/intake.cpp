#include "core/intake.h"

#include "core/json_check.h"
#include "core/text.h"

namespace murro {

HandledLine handle_line(std::string_view line) {
  if (!is_valid_utf8(line)) return {LineOutcome::Stop, {}};
  std::string_view text = trim_white_space(line);
  if (text.empty() || !is_json_object(text)) return {LineOutcome::Skip, {}};
  return {LineOutcome::Forward, text};
}

void run_intake(LineReader& reader, const std::function<bool(std::string_view payload)>& emit) {
  while (std::optional<std::string_view> line = reader.next_line()) {
    HandledLine handled = handle_line(*line);
    if (handled.outcome == LineOutcome::Stop) return;
    if (handled.outcome == LineOutcome::Forward && !emit(handled.payload)) return;
  }
}

}  // namespace murro
