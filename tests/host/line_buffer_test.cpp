/*
 * Checks that LineBuffer gives out the same lines however the bytes are cut into pieces. Each
 * piece is appended and whole lines are taken until none is left; the unfinished rest is asked for
 * only after the last piece. The buffer must then be empty.
 */
#include "core/line_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murro {
namespace {

TEST(LineBuffer, WholeLinesOnlyHoweverTheBytesArrive) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;  // whole lines, then the rest once the input ended
    const char* why;
  };
  const std::vector<Case> cases = {
      {{"a\nb\n"}, {"a", "b"}, "two lines at once"},
      {{"a", "b", "\n"}, {"ab"}, "a line in pieces"},
      {{"a\r\n", "\r\n", "\n"}, {"a", "", ""}, "CR LF ends a line; empty lines stay"},
      {{"a\rb\n"}, {"a\rb"}, "a CR inside a line is kept"},
      {{"a\n", "tail"}, {"a", "tail"}, "a last line without LF comes out at the end"},
      {{"a\n", "tail\r"}, {"a", "tail\r"}, "a CR with no LF after it is the line's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    LineBuffer buffer;
    std::vector<std::string> lines;
    for (const std::string& piece : c.pieces) {
      buffer.append(piece);
      while (auto line = buffer.take_line()) lines.push_back(*line);
    }
    // Must wait until all pieces are in, as an earlier call would hand out half a line. No rest
    // adds nothing to the list.
    if (auto rest = buffer.take_rest()) lines.push_back(*rest);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(buffer.size(), 0u);
  }
}

TEST(LineBuffer, ALongStreamOfShortLinesHoldsLittle) {
  LineBuffer buffer;
  for (int i = 0; i < 100'000; ++i) {
    buffer.append("{\"n\":1}\n");
    ASSERT_EQ(buffer.take_line(), "{\"n\":1}");
  }
  buffer.append("unfinished");
  EXPECT_EQ(buffer.take_line(), std::nullopt);
  // Only the 10 bytes of "unfinished" remain; the 800,000 bytes of the lines already taken no
  // longer count.
  EXPECT_EQ(buffer.size(), 10u);
}

}  // namespace
}  // namespace murro
