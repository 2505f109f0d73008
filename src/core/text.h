#pragma once

#include <string_view>

namespace murro {

bool is_valid_utf8(std::string_view bytes);

// Unicode White_Space: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. The byte order
// mark U+FEFF is not among them.
bool is_white_space(char32_t code_point);

// The part of text from its first to its last character that is not white
// space, as a view into text. text must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace murro
