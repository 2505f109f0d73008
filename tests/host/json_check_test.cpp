/*
 * Pins down which texts count as one JSON object, for is_json_object and is_json_object_exact
 * alike. A table gives the expected answer for each text, a second test covers lines of several
 * hundred kilobytes, and a third builds random texts and asks only that the two functions agree.
 * Numbers of any size and lone surrogate escapes are to pass, as only the grammar, the encoding
 * and the depth count.
 */
#include "core/json_check.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace murro {
namespace {

using namespace std::string_literals;

// `levels` (2 or more) nested containers, the outer one an object; the inner
// ones are objects or arrays, the innermost one empty or holding one member.
std::string nested(int levels, char open, bool empty_innermost) {
  // Traced for 3 levels: objects with a filled innermost one give {"a":{"a":{"k":1}}}, and arrays
  // with an empty innermost one give {"a":[[]]}.
  std::string inner_open = open == '{' ? "{\"a\":" : "[";
  std::string close = open == '{' ? "}" : "]";
  std::string text = "{\"a\":";
  // Opens the levels between the outer object and the innermost container, levels - 2 of them; for
  // 2 levels there are none.
  for (int level = 2; level < levels; ++level) text += inner_open;
  text += open == '{' ? (empty_innermost ? "{" : "{\"k\":1") : (empty_innermost ? "[" : "[1");
  // Closes everything but the outer object, levels - 1 brackets, and the return adds the last
  // brace. With levels at 1 the innermost container would still be opened but not closed, hence
  // the minimum of 2.
  for (int level = 1; level < levels; ++level) text += close;
  return text + "}";
}

// One text with the answer both checks must give; object is false for valid JSON of another kind
// as well as for broken text.
struct Case {
  std::string text;
  bool object;
  const char* why;
};

const std::vector<Case> kCases = {
    // Objects.
    {"{}", true, "empty object"},
    {R"({"a":1})", true, ""},
    {" \t\r\n{ \"a\" : [ 1 , 2 ] }\r\n\t ", true, "JSON white space around and inside"},
    {R"({"a":1,"a":2})", true, "duplicate keys pass"},
    {R"({"a":true,"b":false,"c":null,"d":[],"e":{},"f":[{}]})", true, ""},
    {R"j({"v":1,"state":"barking","title":"loans_raw is 14h stale, SLA is 6h","severity":"HIGH","trust":34,"path":[{"urn":"urn:li:mlFeature:(customer_features,income_avg_90d)","column":null}]})j",
     true, "an event line"},
    {R"({"a":123456789012345678901234567890})", true, "30-digit integer"},
    {R"({"a":-123456789012345678901234567890})", true, ""},
    {R"({"a":18446744073709551616})", true, "2^64"},
    {R"({"a":1e400})", true, "beyond double range"},
    {R"({"a":-1e400})", true, ""},
    {R"({"a":1e-400})", true, ""},
    {R"({"a":1.000000000000000000000000000001})", true, ""},
    {R"({"a":1E+2,"b":0.5e-3,"c":2e0})", true, ""},
    {R"({"a":-0})", true, ""},
    {R"({"a":-0.0})", true, ""},
    {R"({"a":"\ud800"})", true, "lone high surrogate escape"},
    {R"({"a":"\udc00"})", true, "lone low surrogate escape"},
    {R"({"a":"\udc00\ud800"})", true, "surrogates in the wrong order"},
    {R"({"\ud800":1})", true, "lone surrogate in a key"},
    {R"({"a":"\"\\\/\b\f\n\r\t\u0041\u00E9"})", true, "every escape"},
    {"{\"a\":\"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\"}", true, "raw UTF-8 of 2, 3 and 4 bytes"},
    {"{\"a\":\"\x7F\"}", true, "DEL needs no escape"},
    {R"({"a":1e400,"b":[123456789012345678901234567890,"\ud800"]})", true, ""},
    {nested(127, '{', false), true, "127 levels of objects"},
    {nested(127, '{', true), true, "127 levels of objects, empty innermost"},
    {nested(127, '[', false), true, "object and 126 arrays"},
    {nested(127, '[', true), true, "object and 126 arrays, empty innermost"},
    {nested(126, '[', false), true, ""},
    // Valid JSON that is not an object.
    {"[1,2]", false, ""},
    {"[]", false, ""},
    {R"("barking")", false, ""},
    {"1", false, ""},
    {"-0", false, ""},
    {"123456789012345678901234567890", false, ""},
    {"true", false, ""},
    {"false", false, ""},
    {"null", false, ""},
    // Not one JSON value.
    {"", false, "empty"},
    {" \t\r\n", false, "white space only"},
    {"{}{}", false, "two objects"},
    {"{} {}", false, ""},
    {R"({"a":1},)", false, "object then a comma"},
    {R"({"a":1}//c)", false, "object then a comment"},
    {R"({"a":1}/*c*/)", false, ""},
    {"//c\n{}", false, "comment first"},
    {R"({"a":1}x)", false, ""},
    {"\xEF\xBB\xBF{}", false, "byte order mark"},
    {"\f{}", false, "form feed is not JSON white space"},
    {"{}\v", false, ""},
    {"{\xC2\xA0\"a\":1}", false, "no-break space inside"},
    {"{}\0"s, false, "NUL after the object"},
    {"\0{}"s, false, ""},
    // Broken objects.
    {"{", false, ""},
    {"}", false, ""},
    {R"({"a":1)", false, ""},
    {R"({"a":1,})", false, "trailing comma"},
    {R"({"a":[1,]})", false, "trailing comma in array"},
    {"{,}", false, ""},
    {R"({"a":1,,"b":2})", false, ""},
    {R"({"a" 1})", false, "missing colon"},
    {R"({"a"})", false, ""},
    {R"({"a":})", false, ""},
    {"{a:1}", false, "unquoted key"},
    {"{'a':1}", false, "single quotes"},
    {"{1:2}", false, "number as key"},
    {R"({"a":[1}})", false, "mismatched brackets"},
    {R"({"a":{]})", false, ""},
    {R"({"a":1]})", false, ""},
    // Strings.
    {R"({"a":"x})", false, "unclosed string"},
    {"{\"a\":\"x\0y\"}"s, false, "NUL byte inside a string"},
    {"{\"a\":\"\t\"}", false, "raw tab inside a string"},
    {"{\"a\":\"\n\"}", false, "raw line feed inside a string"},
    {"{\"a\":\"\x1F\"}", false, ""},
    {R"({"a":"\x"})", false, "invalid escape"},
    {R"({"a":"\'"})", false, ""},
    {R"({"a":"\U0041"})", false, ""},
    {R"({"a":"\u12"})", false, "short \\u escape"},
    {R"({"a":"\u12G4"})", false, ""},
    {R"({"a":"\"})", false, "escaped closing quote leaves it open"},
    {"{\"a\":\"\xFF\"}", false, "invalid UTF-8"},
    {"{\"a\":\"\xED\xA0\x80\"}", false, "surrogate encoded as UTF-8"},
    {"{\"a\":\"\xC0\xAF\"}", false, "overlong UTF-8"},
    // Numbers and literals.
    {R"({"a":01})", false, "leading zero"},
    {R"({"a":-01})", false, ""},
    {R"({"a":00})", false, ""},
    {R"({"a":1.})", false, ""},
    {R"({"a":.5})", false, ""},
    {R"({"a":+1})", false, ""},
    {R"({"a":-})", false, ""},
    {R"({"a":1e})", false, ""},
    {R"({"a":1e+})", false, ""},
    {R"({"a":0x10})", false, ""},
    {R"({"a":NaN})", false, ""},
    {R"({"a":Infinity})", false, ""},
    {R"({"a":1true})", false, "no separator after a number"},
    {R"({"a":tru})", false, ""},
    {R"({"a":True})", false, ""},
    {R"({"a":nul})", false, ""},
    {R"({"a":truex})", false, ""},
    // Faults behind a value that only the exact reader accepts.
    {R"({"a":1e400,})", false, ""},
    {R"({"a":123456789012345678901234567890,"b":tru})", false, ""},
    {R"({"a":"\ud800","b":01})", false, ""},
    {R"({"a":"\ud800"} {})", false, ""},
    {R"({"a":1e400)", false, ""},
    // Depth.
    {nested(128, '{', false), false, "128 levels of objects"},
    {nested(128, '{', true), false, "128 levels of objects, empty innermost"},
    {nested(128, '[', false), false, "object and 127 arrays"},
    {nested(128, '[', true), false, "object and 127 arrays, empty innermost"},
    {nested(400, '[', true), false, ""},
};

TEST(JsonCheck, Table) {
  for (const Case& c : kCases) {
    // Only the first 80 characters go into the message, as the nested texts run to hundreds.
    SCOPED_TRACE(testing::Message() << c.why << ": " << c.text.substr(0, 80));
    EXPECT_EQ(is_json_object(c.text), c.object);
    // Checked against the table and not just against the other function, so an error shared by
    // both still shows.
    EXPECT_EQ(is_json_object_exact(c.text), c.object);
  }
}

// Lines too long to be handed to simdjson.
TEST(JsonCheck, LargeLines) {
  std::string members;
  // Members run from 13 bytes for k0 to 17 for k19999, 328,890 in all. Each ends in a comma, so
  // the text is valid only once another member follows.
  for (int i = 0; i < 20000; ++i) members += "\"k" + std::to_string(i) + "\":[1,\"x\"],";
  // Left open after the colon, so each check below supplies the last value and the closing brace.
  std::string body = "{" + members + "\"end\":";
  EXPECT_TRUE(is_json_object(body + "0}"));
  // The integer too long for 64 bits stands at the very end, behind all the ordinary members.
  EXPECT_TRUE(is_json_object(body + "123456789012345678901234567890}"));
  // The only fault is the comma before the last brace, so a check that did not read the line to
  // its end would accept it.
  EXPECT_FALSE(is_json_object(body + "0,}"));
  EXPECT_TRUE(is_json_object(R"({"a":1})")) << "small lines still pass after a large one";
}

// Random strings of JSON pieces: the fast check agrees with the exact reader.
TEST(JsonCheck, AgreesWithExactReader) {
  // Some pieces are wrong by themselves, such as 01, nul or the string with a raw tab; others fit
  // together, so that "a": then 1 then } gives {"a":1}. The pieces 1e400, the 30-digit integer and
  // the lone surrogate are valid JSON that a reader converting values could refuse.
  const std::vector<std::string> pieces = {
      "{",           "}",       "[",      "]",  ",",      ":",      " ",   "\"a\"",
      "\"\\ud800\"", "\"\\x\"", "1",      "-0", "01",     "1e400",  "1.5", "123456789012345678901234567890",
      "true",        "nul",     "\"\t\"", "\n", "\"a\":", ",\"b\":"};
  // The fixed seed repeats the same texts on each run with the same standard library, so a
  // disagreement can be reproduced.
  std::mt19937 random(20240611);
  for (int i = 0; i < 50000; ++i) {
    // Starting with a brace gets the texts past the first character, where a random piece would
    // often be refused at once.
    std::string text = "{";
    // Zero pieces is possible and leaves a lone opening brace.
    int count = std::uniform_int_distribution<int>(0, 10)(random);
    for (int j = 0; j < count; ++j) {
      text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
    }
    // No expected answer is known for a random text, only that both must give the same one. The
    // first disagreement ends the test and prints its text.
    ASSERT_EQ(is_json_object(text), is_json_object_exact(text)) << text;
  }
}

}  // namespace
}  // namespace murro
