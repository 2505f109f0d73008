#pragma once

namespace murro {

struct WebKitVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned micro = 0;
};

// Whether WebKit may composite only the damaged part of a transparent view.
// It halves the cost of a frame under software GL, but before 2.54 WebKit
// cleared the whole surface of a view with a transparent background and then
// repainted only the damage, so whatever did not change (the speech bubble)
// vanished. 2.54 carries the fix and composites the damage by default.
bool composites_damage_only(WebKitVersion version);

}  // namespace murro
