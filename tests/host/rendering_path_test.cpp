/*
 * Checks, table by table, three decisions about how WebKit draws. The first two depend on the
 * WebKit version, and the CPU path also needs software GL; the third reads only the text of three
 * settings. Every test loops over its rows and prints the failing row's inputs, so a new case
 * needs only a new row.
 */
#include "core/rendering_path.h"

#include <gtest/gtest.h>

namespace murro {
namespace {

TEST(RenderingPath, DamageOnlyCompositingFromTheFirstWebKitWithTheFix) {
  struct Case {
    WebKitVersion version;
    bool damage_only;
  };
  // 2.52.9 and 2.54.0 sit on either side of the switch. 3.0.0 and 1.99.99 catch a comparison of
  // minor numbers alone: 0 is below 54 yet true, 99 is above it yet false.
  const Case cases[] = {
      {{2, 50, 6}, false},  // Debian 12's: clears what it does not repaint
      {{2, 52, 9}, false}, {{2, 54, 0}, true}, {{2, 56, 1}, true}, {{3, 0, 0}, true}, {{1, 99, 99}, false},
  };
  for (const auto& [version, damage_only] : cases) {
    EXPECT_EQ(composites_damage_only(version), damage_only)
        << version.major << "." << version.minor << "." << version.micro;
  }
}

TEST(RenderingPath, CpuPathOnlyWhereGlIsSoftwareAndTheCpuPathLeavesNoTrails) {
  struct Case {
    WebKitVersion version;
    bool software_gl;
    bool on_cpu;
  };
  const Case cases[] = {
      {{2, 54, 3}, true, true},    // Debian 13 without a GPU
      {{2, 54, 3}, false, false},  // a GPU composites cheaply
      {{2, 50, 6}, true, false},   // Debian 12: the CPU path leaves trails
      {{2, 52, 9}, true, false},  {{2, 56, 0}, true, true}, {{3, 0, 0}, true, true},
  };
  for (const auto& [version, software_gl, on_cpu] : cases) {
    EXPECT_EQ(draws_on_cpu(version, software_gl), on_cpu)
        << version.major << "." << version.minor << " software GL " << software_gl;
  }
}

TEST(RenderingPath, CpuPathInEffectByTheSettings) {
  struct Case {
    const char* gdk_gl;
    const char* disable_compositing;
    const char* disable_dmabuf;
    bool on_cpu;
  };
  // Null means unset, which differs from empty. "disabled" must not match as a substring of a
  // flag, and the last row shows that a "0" in one setting does not cancel a "1" in another.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false},
      {"disable", nullptr, nullptr, true},
      {"gles,disable", nullptr, nullptr, true},  // GDK_GL is a list of flags
      {"disabled", nullptr, nullptr, false},
      {"gles", nullptr, nullptr, false},
      {nullptr, "1", nullptr, true},
      {nullptr, "", nullptr, true},  // WebKit takes any value but 0
      {nullptr, "0", nullptr, false},
      {"gles", "1", nullptr, true},
      {nullptr, nullptr, "1", true},
      {nullptr, nullptr, "0", false},
      {nullptr, "0", "1", true},
  };
  for (const auto& [gdk_gl, disable_compositing, disable_dmabuf, on_cpu] : cases) {
    EXPECT_EQ(cpu_path_in_effect(gdk_gl, disable_compositing, disable_dmabuf), on_cpu)
        << (gdk_gl ? gdk_gl : "(unset)") << " / " << (disable_compositing ? disable_compositing : "(unset)")
        << " / " << (disable_dmabuf ? disable_dmabuf : "(unset)");
  }
}

}  // namespace
}  // namespace murro
