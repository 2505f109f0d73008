#include "core/json_check.h"

#include <simdjson.h>

#include <array>
#include <cstddef>
#include <optional>

namespace murro {

namespace {

constexpr std::size_t kMaxDepth = 127;
// simdjson lets an empty innermost container sit one level deeper than a
// filled one. With this limit it never accepts 128 levels; anything it turns
// down for depth is checked again exactly.
constexpr std::size_t kSimdjsonMaxDepth = 127;
// simdjson needs several times a line's size in fresh memory, and touching
// that much new memory costs more than reading a long line exactly, byte by
// byte, in no extra memory at all. So simdjson takes lines up to this size,
// with one parser per thread, and the exact reader takes longer ones.
constexpr std::size_t kSimdjsonMaxBytes = 64 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Whether text is one object as simdjson sees it, or nothing where its answer
// cannot be trusted.
std::optional<bool> simdjson_verdict(std::string_view text) {
  thread_local simdjson::dom::parser parser;
  if (parser.capacity() < kSimdjsonMaxBytes || parser.max_depth() != kSimdjsonMaxDepth) {
    if (parser.allocate(kSimdjsonMaxBytes, kSimdjsonMaxDepth) != simdjson::SUCCESS) {
      return std::nullopt;
    }
  }
  simdjson::dom::element root;
  switch (parser.parse(text.data(), text.size()).get(root)) {
    case simdjson::SUCCESS:
      return root.is_object();
    // Rejections that only a real syntax fault produces.
    case simdjson::TAPE_ERROR:
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
    case simdjson::UTF8_ERROR:
    case simdjson::EMPTY:
    case simdjson::UNESCAPED_CHARS:
    case simdjson::UNCLOSED_STRING:
      return false;
    // Depth counted differently, numbers too long or large for a machine
    // type, lone surrogates, capacity or memory: the exact reader decides.
    default:
      return std::nullopt;
  }
}

bool is_json_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Reads JSON values from a byte range, one token at a time, without recursion.
class ExactReader {
 public:
  explicit ExactReader(std::string_view text)
      : at_(reinterpret_cast<const unsigned char*>(text.data())), end_(at_ + text.size()) {}

  bool read_object_document() {
    skip_space();
    if (at_ == end_ || *at_ != '{') return false;
    if (!read_value()) return false;
    skip_space();
    return at_ == end_;
  }

 private:
  enum class Expect { Value, Key, AfterValue };

  // One whole value, however deeply nested, with the open containers kept on
  // a bounded stack.
  bool read_value() {
    std::array<unsigned char, kMaxDepth> open{};
    std::size_t depth = 0;
    Expect expect = Expect::Value;
    for (;;) {
      if (expect == Expect::AfterValue && depth == 0) return true;
      skip_space();
      if (at_ == end_) return false;
      unsigned char c = *at_;
      switch (expect) {
        case Expect::Value:
          if (c == '{' || c == '[') {
            if (depth == kMaxDepth) return false;
            open[depth++] = c;
            ++at_;
            skip_space();
            if (at_ != end_ && *at_ == (c == '{' ? '}' : ']')) {
              ++at_;
              --depth;
              expect = Expect::AfterValue;
            } else {
              expect = c == '{' ? Expect::Key : Expect::Value;
            }
          } else {
            if (!read_scalar()) return false;
            expect = Expect::AfterValue;
          }
          break;
        case Expect::Key:
          if (c != '"' || !read_string()) return false;
          skip_space();
          if (at_ == end_ || *at_ != ':') return false;
          ++at_;
          expect = Expect::Value;
          break;
        case Expect::AfterValue:
          if (c == ',') {
            ++at_;
            expect = open[depth - 1] == '{' ? Expect::Key : Expect::Value;
          } else if (c == (open[depth - 1] == '{' ? '}' : ']')) {
            ++at_;
            --depth;
          } else {
            return false;
          }
          break;
      }
    }
  }

  bool read_scalar() {
    switch (*at_) {
      case '"':
        return read_string();
      case 't':
        return read_literal("true");
      case 'f':
        return read_literal("false");
      case 'n':
        return read_literal("null");
      default:
        return read_number();
    }
  }

  bool read_literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size()) return false;
    if (std::string_view(reinterpret_cast<const char*>(at_), word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // From the opening quote through the closing one. The text is valid UTF-8
  // by then, so bytes from 0x20 up need no look beyond escapes.
  bool read_string() {
    ++at_;
    while (at_ != end_) {
      unsigned char c = *at_++;
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (at_ == end_) return false;
      unsigned char escaped = *at_++;
      switch (escaped) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u':
          for (int i = 0; i < 4; ++i) {
            if (at_ == end_ || !is_hex_digit(*at_)) return false;
            ++at_;
          }
          break;
        default:
          return false;
      }
    }
    return false;
  }

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?, any length.
  bool read_number() {
    if (at_ != end_ && *at_ == '-') ++at_;
    if (at_ == end_ || !is_digit(*at_)) return false;
    if (*at_++ != '0') skip_digits();
    if (at_ != end_ && *at_ == '.') {
      ++at_;
      if (!read_digits()) return false;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (!read_digits()) return false;
    }
    return true;
  }

  bool read_digits() {
    const unsigned char* first = at_;
    skip_digits();
    return at_ != first;
  }

  void skip_digits() {
    while (at_ != end_ && is_digit(*at_)) ++at_;
  }

  void skip_space() {
    while (at_ != end_ && is_json_space(*at_)) ++at_;
  }

  const unsigned char* at_;
  const unsigned char* end_;
};

}  // namespace

bool is_json_object(std::string_view text) {
  // Newer simdjson (3.12, Debian 13's) skips a leading byte order mark; JSON text has none.
  if (text.starts_with(kByteOrderMark)) return false;
  if (text.size() > kSimdjsonMaxBytes) return is_json_object_exact(text);
  if (std::optional<bool> verdict = simdjson_verdict(text)) return *verdict;
  return is_json_object_exact(text);
}

bool is_json_object_exact(std::string_view text) {
  return simdjson::validate_utf8(text.data(), text.size()) && ExactReader(text).read_object_document();
}

}  // namespace murro
