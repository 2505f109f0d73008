/*
 * Checks UTF-8 validation and white space trimming on raw bytes. The tables spell their bytes out
 * as escapes, while the test over every white space character builds its strings with a small
 * encoder, so a mistake in that encoder would show up as a trimming failure. The last test checks
 * where the result points, not just what it says.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murro {
namespace {

using namespace std::string_literals;

// UTF-8 of one code point.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    // The lead byte takes the bits above the low six, the next byte those six: U+00A0 gives 0xC0 |
    // 2 = C2, then 0x80 | 0x20 = A0.
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: U+3000 becomes E3 80 80.
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

TEST(Utf8, Table) {
  struct Case {
    std::string bytes;
    bool valid;
    const char* why;
  };
  // The s suffix on the NUL row keeps the literal's full length; a plain literal would end at the
  // NUL and test only "a".
  const std::vector<Case> cases = {
      {"", true, ""},
      {"{\"a\":1}", true, ""},
      {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", true, "2, 3 and 4 byte sequences"},
      {"a\0b"s, true, "NUL is valid UTF-8"},
      {"\xEF\xBB\xBF{}", true, "byte order mark"},
      {"\xF4\x8F\xBF\xBF", true, "U+10FFFF"},
      {"\xFF", false, ""},
      {"\x80", false, "lone continuation byte"},
      {"\xC3", false, "truncated sequence"},
      {"\xE6\x97", false, ""},
      {"\xC0\xAF", false, "overlong"},
      {"\xE0\x80\xAF", false, "overlong"},
      {"\xED\xA0\x80", false, "surrogate U+D800"},
      {"\xF4\x90\x80\x80", false, "above U+10FFFF"},
      {"{\"a\":\"x\xFFy\"}", false, "invalid byte inside an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

TEST(Trim, EveryWhiteSpaceCharacter) {
  std::vector<char32_t> white = {0x09, 0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Adds the unbroken run U+2000 to U+200A, both ends included.
  for (char32_t c = 0x2000; c <= 0x200A; ++c) white.push_back(c);
  for (char32_t c : white) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(c));
    EXPECT_TRUE(is_white_space(c));
    // Two characters at each end catch a trim that stops after one; the single one before the x
    // must survive, as it is inside the text.
    std::string s = utf8(c) + utf8(c) + "{}" + utf8(c) + "x" + utf8(c) + utf8(c);
    EXPECT_EQ(trim_white_space(s), "{}" + utf8(c) + "x");
  }
}

TEST(Trim, Table) {
  struct Case {
    std::string text;
    std::string trimmed;
    const char* why;
  };
  // The neighbour rows share their leading bytes with real white space: U+0084 and U+0086 start
  // with C2 as U+0085 does. They fail if trimming compares single bytes instead of whole
  // characters.
  const std::vector<Case> cases = {
      {"", "", ""},
      {" \t\r\n", "", "white space only"},
      {"\xC2\xA0\xE3\x80\x80", "", "no-break and ideographic space only"},
      {"{}", "{}", ""},
      {" \xC2\xA0{\"a\": 1}\xE3\x80\x80\t", "{\"a\": 1}", ""},
      {"\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}", "byte order mark is not white space"},
      {"{}\xEF\xBB\xBF", "{}\xEF\xBB\xBF", ""},
      {"\xE2\x80\x8B{}", "\xE2\x80\x8B{}", "zero width space U+200B is not white space"},
      {"\xE1\xA0\x8E{}", "\xE1\xA0\x8E{}", "Mongolian vowel separator U+180E is not either"},
      {"\xC2\x84{}\xC2\x86", "\xC2\x84{}\xC2\x86", "neighbours of U+0085"},
      {"\xE2\x80\x80\xE2\x80\x8A", "", "U+2000 and U+200A"},
      {"\xE2\x80\xA7{}\xE2\x80\xAA", "\xE2\x80\xA7{}\xE2\x80\xAA", "neighbours of U+2028 and U+2029"},
      {"\xC3\xA9", "\xC3\xA9", "a letter stays"},
      {"\xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80", "4-byte character at the end"},
      {" \0 "s, "\0"s, "NUL is not white space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
  }
}

TEST(Trim, ReturnsAViewIntoTheText) {
  // The text is a named variable because the view points into it and is valid only while it lives
  // unchanged.
  std::string text = "  {\"a\":1}\t";
  std::string_view trimmed = trim_white_space(text);
  // Equal addresses prove that nothing was copied: the start moves past two spaces, and {"a":1} is
  // 7 bytes long.
  EXPECT_EQ(trimmed.data(), text.data() + 2);
  EXPECT_EQ(trimmed.size(), 7u);
}

}  // namespace
}  // namespace murro
