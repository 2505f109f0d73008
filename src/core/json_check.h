#pragma once

#include <string_view>

namespace murro {

// Whether text is exactly one JSON object (RFC 8259), with nothing around it
// but JSON white space. Arrays and objects nested 128 levels deep fail, 127
// pass (the outer object is level 1). Numbers of any length or magnitude and
// \u escapes of lone surrogates are valid.
bool is_json_object(std::string_view text);

// The same answer from a plain byte-by-byte reader in constant memory. It
// reads the long lines, and the short ones where simdjson's verdict can
// differ from the rules above.
bool is_json_object_exact(std::string_view text);

}  // namespace murro
