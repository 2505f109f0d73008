#include "core/rendering_path.h"

#include <gtest/gtest.h>

namespace murro {
namespace {

TEST(RenderingPath, DamageOnlyCompositingFromTheFirstWebKitWithTheFix) {
  struct Case {
    WebKitVersion version;
    bool damage_only;
  };
  const Case cases[] = {
      {{2, 50, 6}, false},  // Debian 12's: clears what it does not repaint
      {{2, 52, 9}, false}, {{2, 54, 0}, true}, {{2, 56, 1}, true}, {{3, 0, 0}, true}, {{1, 99, 99}, false},
  };
  for (const auto& [version, damage_only] : cases) {
    EXPECT_EQ(composites_damage_only(version), damage_only)
        << version.major << "." << version.minor << "." << version.micro;
  }
}

}  // namespace
}  // namespace murro
