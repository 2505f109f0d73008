// handle_line against the reference readings: bytes in, the forwarded text or
// nothing out. Any disagreement traps.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/intake.h"
#include "core/json_check.h"
#include "core/text.h"
#include "reference.h"

namespace {

void disagree(const char* what, std::string_view line) {
  std::fprintf(stderr, "disagreement: %s on %zu bytes\n", what, line.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const murro::HandledLine handled = murro::handle_line(line);

  const auto code_points = reference::decode_utf8(line);
  if (murro::is_valid_utf8(line) != code_points.has_value()) disagree("UTF-8 validity", line);
  if (!code_points) {
    if (handled.outcome != murro::LineOutcome::Stop) disagree("invalid UTF-8 not stopping", line);
    return 0;
  }

  // Trim: skip white-space code points from both ends.
  std::size_t first = 0;
  std::size_t last = code_points->size();
  while (first < last && reference::is_white_space((*code_points)[first].value)) ++first;
  while (last > first && reference::is_white_space((*code_points)[last - 1].value)) --last;
  const std::size_t begin = first < last ? (*code_points)[first].offset : 0;
  const std::size_t end = first < last ? (*code_points)[last - 1].offset + (*code_points)[last - 1].length : 0;
  const std::string_view trimmed = line.substr(begin, end - begin);
  if (murro::trim_white_space(line) != trimmed) disagree("trim", line);

  const bool object = !trimmed.empty() && reference::JsonGrammar(trimmed).object_text();
  if (!trimmed.empty() && murro::is_json_object_exact(trimmed) != object) disagree("exact JSON check", line);
  if (!trimmed.empty() && murro::is_json_object(trimmed) != object) disagree("JSON check", line);

  if (!object) {
    if (handled.outcome != murro::LineOutcome::Skip) disagree("not skipped", line);
    return 0;
  }
  if (handled.outcome != murro::LineOutcome::Forward) disagree("not forwarded", line);
  // The payload is the trimmed text itself, a view into the line.
  if (handled.payload.data() != line.data() + begin || handled.payload.size() != trimmed.size()) {
    disagree("payload", line);
  }
  return 0;
}
