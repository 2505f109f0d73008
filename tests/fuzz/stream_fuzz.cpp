// The whole intake, line reader included, against the reference: a stream of
// bytes, read in chunks of a fuzzer-chosen size with interrupted reads among
// them, gives exactly the payloads the reference forwards, in order.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/intake.h"
#include "core/line_reader.h"
#include "reference.h"

namespace {

// Splits at LF; removes one CR before a removed LF; a last line without LF
// counts; a line that is not UTF-8 is skipped like any other bad line.
std::vector<std::string> expected_payloads(std::string_view stream) {
  std::vector<std::string> out;
  while (!stream.empty()) {
    std::size_t lf = stream.find('\n');
    std::string_view line = stream.substr(0, lf);
    stream.remove_prefix(lf == std::string_view::npos ? stream.size() : lf + 1);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    reference::Handled handled = reference::handle_line(line);
    if (handled.outcome == reference::Outcome::Forward) out.emplace_back(handled.payload);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t chunk = data[0] + 1;         // bytes per read, at most
  const unsigned interrupt_every = data[1] % 8;  // 0 and 1: never; every read failing would never end
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

  std::size_t offset = 0;
  unsigned reads = 0;
  murro::ReadFn read_fn = [&](int, void* buffer, std::size_t count) -> ssize_t {
    ++reads;
    if (interrupt_every >= 2 && reads % interrupt_every == 0) {
      errno = EINTR;
      return -1;
    }
    std::size_t n = std::min({count, chunk, stream.size() - offset});
    std::memcpy(buffer, stream.data() + offset, n);
    offset += n;
    return static_cast<ssize_t>(n);
  };
  murro::LineReader reader(0, read_fn);
  std::vector<std::string> emitted;
  murro::run_intake(reader, [&](std::string_view payload) {
    emitted.emplace_back(payload);
    return true;
  });
  if (emitted != expected_payloads(stream)) {
    std::fprintf(stderr, "disagreement: %zu payloads, expected %zu\n", emitted.size(),
                 expected_payloads(stream).size());
    std::abort();
  }
  return 0;
}
