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
  const reference::Handled expected = reference::handle_line(line);

  const bool utf8 = reference::decode_utf8(line).has_value();
  if (murro::is_valid_utf8(line) != utf8) disagree("UTF-8 validity", line);
  if (!utf8) {
    if (handled.outcome != murro::LineOutcome::Skip) disagree("invalid UTF-8 not skipped", line);
    return 0;
  }
  // The reference keeps the trimmed text of skipped lines too, to check the pieces.
  const std::string_view trimmed = expected.payload;
  if (murro::trim_white_space(line) != trimmed) disagree("trim", line);
  const bool object = expected.outcome == reference::Outcome::Forward;
  if (!trimmed.empty() && murro::is_json_object_exact(trimmed) != object) disagree("exact JSON check", line);
  if (!trimmed.empty() && murro::is_json_object(trimmed) != object) disagree("JSON check", line);

  if (!object) {
    if (handled.outcome != murro::LineOutcome::Skip) disagree("not skipped", line);
    return 0;
  }
  if (handled.outcome != murro::LineOutcome::Forward) disagree("not forwarded", line);
  // The payload is the trimmed text itself, a view into the line.
  if (handled.payload.data() != trimmed.data() || handled.payload.size() != trimmed.size())
    disagree("payload", line);
  return 0;
}
