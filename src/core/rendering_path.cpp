#include "core/rendering_path.h"

namespace murro {

namespace {

constexpr WebKitVersion kDamageFixed = {2, 54, 0};

}  // namespace

bool composites_damage_only(WebKitVersion version) {
  if (version.major != kDamageFixed.major) return version.major > kDamageFixed.major;
  return version.minor >= kDamageFixed.minor;
}

}  // namespace murro
