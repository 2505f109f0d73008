/*
 * Checks UTF-8 and trims white space by decoding one whole sequence at a time from either end; the
 * decoding itself checks nothing, so text has to be valid before it is trimmed.
 */
#include "core/text.h"

#include <simdjson.h>

#include <algorithm>
#include <cstddef>

namespace murro {

namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::size_t sequence_length(char lead) {
  auto byte = static_cast<unsigned char>(lead);
  if (byte < 0x80) return 1;
  if (byte < 0xE0) return 2;
  if (byte < 0xF0) return 3;
  return 4;
}

// The code point of one whole UTF-8 sequence.
char32_t decode(std::string_view sequence) {
  // Indexed by sequence length, so a sequence must hold one to four bytes; the mask strips the
  // length bits from the lead byte.
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code_point = static_cast<unsigned char>(sequence[0]) & kLeadMask[sequence.size()];
  for (std::size_t i = 1; i < sequence.size(); ++i) {
    code_point = (code_point << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3F);
  }
  return code_point;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return simdjson::validate_utf8(bytes.data(), bytes.size()); }

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = std::min(sequence_length(text.front()), text.size());
    if (!is_white_space(decode(text.substr(0, length)))) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Walks back over continuation bytes to the lead: for U+3000, stored as E3 80 80, length grows
    // to 3 and decode gives 0x3000, so all three bytes go at once.
    std::size_t length = 1;
    while (length < text.size() && length < 4 && is_continuation(text[text.size() - length])) {
      ++length;
    }
    if (!is_white_space(decode(text.substr(text.size() - length)))) break;
    text.remove_suffix(length);
  }
  return text;
}

}  // namespace murro
