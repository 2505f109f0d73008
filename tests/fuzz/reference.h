// Slow, obviously-correct readings of the intake's rules, for the fuzz
// targets to hold the real code against: UTF-8 as RFC 3629 defines it, the
// Unicode White_Space list, and RFC 8259's grammar by recursive descent.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace reference {

// Containers nested this deep fail; the outer object is level 1.
constexpr int kFailingDepth = 128;

struct CodePoint {
  char32_t value;
  std::size_t offset;  // of its first byte
  std::size_t length;  // in bytes
};

// Every code point, or nothing when the bytes are not UTF-8: no overlong
// forms, no surrogates, nothing above U+10FFFF, no stray or missing
// continuation bytes.
inline std::optional<std::vector<CodePoint>> decode_utf8(std::string_view bytes) {
  std::vector<CodePoint> out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length;
    char32_t value;
    char32_t smallest;
    if (lead <= 0x7F) {
      length = 1, value = lead, smallest = 0;
    } else if (lead >= 0xC0 && lead <= 0xDF) {
      length = 2, value = lead & 0x1F, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, value = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
      length = 4, value = lead & 0x07, smallest = 0x10000;
    } else {
      return std::nullopt;
    }
    if (i + length > bytes.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      value = (value << 6) | (next & 0x3F);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    out.push_back({value, i, length});
    i += length;
  }
  return out;
}

inline bool is_white_space(char32_t c) {
  static constexpr char32_t kList[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                       0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                       0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t w : kList) {
    if (c == w) return true;
  }
  return false;
}

// RFC 8259, straight from its ABNF.
class JsonGrammar {
 public:
  explicit JsonGrammar(std::string_view text) : text_(text) {}

  // JSON-text = ws value ws, where the value is an object.
  bool object_text() {
    ws();
    if (peek() != '{') return false;
    if (!value(0)) return false;
    ws();
    return pos_ == text_.size();
  }

 private:
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  bool eat(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    ++pos_;
    return true;
  }
  void ws() {
    while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') ++pos_;
  }

  // depth: containers already open around this value.
  bool value(int depth) {
    switch (peek()) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool object(int depth) {
    if (depth >= kFailingDepth) return false;
    eat('{');
    ws();
    if (eat('}')) return true;
    for (;;) {
      ws();
      if (!string()) return false;
      ws();
      if (!eat(':')) return false;
      ws();
      if (!value(depth)) return false;
      ws();
      if (eat('}')) return true;
      if (!eat(',')) return false;
    }
  }

  bool array(int depth) {
    if (depth >= kFailingDepth) return false;
    eat('[');
    ws();
    if (eat(']')) return true;
    for (;;) {
      ws();
      if (!value(depth)) return false;
      ws();
      if (eat(']')) return true;
      if (!eat(',')) return false;
    }
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  static bool digit(int c) { return c >= '0' && c <= '9'; }
  static bool hex(int c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  // number = [ minus ] int [ frac ] [ exp ]; no bound on length or magnitude.
  bool number() {
    eat('-');
    if (eat('0')) {
    } else if (digit(peek())) {
      while (digit(peek())) ++pos_;
    } else {
      return false;
    }
    if (eat('.')) {
      if (!digit(peek())) return false;
      while (digit(peek())) ++pos_;
    }
    if (eat('e') || eat('E')) {
      if (!eat('+')) eat('-');
      if (!digit(peek())) return false;
      while (digit(peek())) ++pos_;
    }
    return true;
  }

  // Any code point but '"', '\' and controls below U+0020 stands for itself;
  // \uXXXX takes any four hex digits, lone surrogates included.
  bool string() {
    if (!eat('"')) return false;
    for (;;) {
      int c = peek();
      if (c < 0) return false;
      ++pos_;
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      int e = peek();
      ++pos_;
      switch (e) {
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
          for (int k = 0; k < 4; ++k) {
            if (!hex(peek())) return false;
            ++pos_;
          }
          break;
        default:
          return false;
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

enum class Outcome { Forward, Skip };

struct Handled {
  Outcome outcome;
  std::string_view payload;  // for Forward: the trimmed text, a view into the line
};

// One line, its line end already removed: skip bytes that are not UTF-8,
// trim white-space code points from both ends, forward a JSON object.
inline Handled handle_line(std::string_view line) {
  const auto code_points = decode_utf8(line);
  if (!code_points) return {Outcome::Skip, {}};
  std::size_t first = 0;
  std::size_t last = code_points->size();
  while (first < last && is_white_space((*code_points)[first].value)) ++first;
  while (last > first && is_white_space((*code_points)[last - 1].value)) --last;
  if (first == last) return {Outcome::Skip, {}};
  const std::size_t begin = (*code_points)[first].offset;
  const std::size_t end = (*code_points)[last - 1].offset + (*code_points)[last - 1].length;
  const std::string_view trimmed = line.substr(begin, end - begin);
  if (!JsonGrammar(trimmed).object_text()) return {Outcome::Skip, trimmed};
  return {Outcome::Forward, trimmed};
}

}  // namespace reference
