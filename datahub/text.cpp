/*
 * Makes outside text fit to show and picks URNs apart. Text is walked one UTF-8 character at a
 * time: a shared decoder measures each, and a shared test tells whether it counts as space or
 * control. The cleaner replaces or drops what fails, while the URN check refuses the whole string.
 * Names and field datasets come from splitting a URN's bracketed key, and names then go through
 * the cleaner. Nothing is kept between calls.
 */
#include "text.h"

#include <string>
#include <string_view>
#include <vector>

namespace murro_datahub {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
constexpr std::string_view kUrnPrefix = "urn:li:";

// Length of the valid UTF-8 sequence at text[at], or 0 when it is not one.
std::size_t utf8_length(std::string_view text, std::size_t at) {
  // Going through unsigned char keeps bytes from 0x80 up from turning negative where char is
  // signed. The caller must pass an index inside the text.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  unsigned min;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  // Keeps the lead byte's payload bits: 5 for a length of 2, 4 for 3 and 3 for 4.
  unsigned code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // Refuses overlong forms, surrogates and codes past Unicode's end. C0 AF, for one, decodes to
  // 0x2F, below the two-byte minimum of 0x80.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Takes one whole, valid character and must not be given an empty view, since it reads the bytes
// its size implies.
bool is_space_or_control(std::string_view character) {
  if (character.size() == 1) {
    const auto c = static_cast<unsigned char>(character[0]);
    return c < 0x20 || c == 0x7F || c == ' ';
  }
  // C1 controls, the line and paragraph separators, the BOM, and the embeddings, overrides and
  // isolates of U+202A-U+202E and U+2066-U+2069, which would show a title turned round.
  const auto c0 = static_cast<unsigned char>(character[0]);
  const auto c1 = static_cast<unsigned char>(character[1]);
  // The range runs to U+00A0, so a no-break space counts as a space too.
  if (character.size() == 2) return c0 == 0xC2 && c1 >= 0x80 && c1 <= 0xA0;
  const auto c2 = static_cast<unsigned char>(character[2]);
  if (c0 == 0xE2 && ((c1 == 0x80 && c2 >= 0xAA && c2 <= 0xAE) || (c1 == 0x81 && c2 >= 0xA6 && c2 <= 0xA9)))
    return true;
  return character == "\xE2\x80\xA8" || character == "\xE2\x80\xA9" || character == "\xEF\xBB\xBF";
}

// The parts of a URN's key, split at top-level commas: "(a,(b,c),d)" gives a, (b,c), d.
std::vector<std::string_view> key_parts(std::string_view urn) {
  std::vector<std::string_view> parts;
  const std::size_t open = urn.find('(');
  if (open == std::string_view::npos || urn.back() != ')') return parts;
  int depth = 0;
  std::size_t start = open + 1;
  for (std::size_t i = open + 1; i + 1 < urn.size(); ++i) {
    if (urn[i] == '(') ++depth;
    if (urn[i] == ')') --depth;
    if (urn[i] == ',' && depth == 0) {
      parts.push_back(urn.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(urn.substr(start, urn.size() - 1 - start));
  return parts;
}

}  // namespace

std::string clean_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t chars = 0;
  std::size_t cut_at = 0;  // where the text ends if it must end in an ellipsis
  bool pending_space = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_length(text, at);
    const std::string_view character = length ? text.substr(at, length) : kReplacement;
    // A bad byte is skipped alone, so decoding picks up again at the very next byte and each bad
    // byte yields its own replacement character.
    at += length ? length : 1;
    if (is_space_or_control(character)) {
      // A space is only remembered here and written before the next visible character. Runs thus
      // shrink to one space, and leading and trailing ones vanish.
      pending_space = !out.empty();
      continue;
    }
    for (const std::string_view part : {std::string_view(pending_space ? " " : ""), character}) {
      if (part.empty()) continue;
      // The limit counts characters, not bytes, and the ellipsis is one of them. With a limit of
      // 5, "abcde" stays whole, while "abcdef" goes back to the mark after "abcd" and ends as
      // "abcd…".
      if (chars + 1 > max_chars) {
        out.resize(cut_at);
        out += kEllipsis;
        return out;
      }
      out += part;
      if (++chars == max_chars - 1) cut_at = out.size();
    }
    pending_space = false;
  }
  return out;
}

// Counts brackets in one pass without recursion and does not check that the JSON is valid. "[[1]]"
// passes with a limit of 2 and fails with 1; brackets inside strings are ignored.
bool json_nesting_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The depth is unsigned, so a stray closing bracket is passed over at 0 rather than wrapping
      // it round.
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::string type_of_urn(std::string_view urn) {
  if (!urn.starts_with(kUrnPrefix)) return "";
  urn.remove_prefix(kUrnPrefix.size());
  const std::size_t colon = urn.find(':');
  return colon == std::string_view::npos ? "" : std::string(urn.substr(0, colon));
}

std::string dataset_of_field_urn(std::string_view urn) {
  if (!urn.starts_with("urn:li:schemaField:")) return std::string(urn);
  // The dataset's own commas sit one bracket deeper, so its URN comes back whole as the first
  // part. A key that cannot be split returns the input unchanged.
  const std::vector<std::string_view> parts = key_parts(urn);
  return parts.empty() ? std::string(urn) : std::string(parts[0]);
}

bool plausible_urn(std::string_view urn) {
  if (!urn.starts_with(kUrnPrefix) || urn.size() > kMaxUrnBytes) return false;
  for (std::size_t at = 0; at < urn.size();) {
    const std::size_t length = utf8_length(urn, at);
    // The zero length must be tested first, as the space test cannot take an empty view. A plain
    // space is allowed; other spaces and controls are not.
    if (length == 0 || (urn[at] != ' ' && is_space_or_control(urn.substr(at, length)))) return false;
    at += length;
  }
  return true;
}

std::string name_of_urn(std::string_view urn) {
  const std::vector<std::string_view> parts = key_parts(urn);
  std::string_view name;
  if (parts.size() == 3) {
    name = parts[1];  // dataset, ML model, data flow: (platform, name, env or cluster)
    const std::size_t dot = name.rfind('.');
    const bool dataset = parts[0].starts_with("urn:li:dataPlatform:");
    // Only datasets lose their qualifiers: "shop.public.orders" becomes "orders". A name ending in
    // a dot stays whole, as the cut would leave nothing.
    if (dataset && dot != std::string_view::npos && dot + 1 < name.size()) name = name.substr(dot + 1);
  } else if (!parts.empty()) {
    name = parts.back();  // data job: (flow, job id); chart: (tool, id); and the like
  } else {
    const std::size_t colon = urn.rfind(':');
    name = colon == std::string_view::npos ? urn : urn.substr(colon + 1);
  }
  const std::string cleaned = clean_text(name, 60);
  // A URN with nothing after its last colon, such as "urn:li:tag:", is shown in full instead of as
  // a blank.
  return cleaned.empty() ? clean_text(urn, 60) : cleaned;
}

}  // namespace murro_datahub
