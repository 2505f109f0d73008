/*
 * Decides from the WebKit version and environment settings how transparent views are drawn. These
 * are pure functions: the caller supplies the version and the variables' values.
 */
#include "core/rendering_path.h"

#include <string_view>

namespace murro {

namespace {

constexpr WebKitVersion kDamageFixed = {2, 54, 0};
constexpr WebKitVersion kCpuPathWithoutTrails = {2, 54, 0};

// The micro number is ignored: 2.54.0 and 2.54.3 both satisfy 2.54, and 3.0 does too because a
// higher major settles it.
bool at_least(WebKitVersion version, WebKitVersion least) {
  if (version.major != least.major) return version.major > least.major;
  return version.minor >= least.minor;
}

// GDK_GL is a comma-separated list of flags.
bool has_flag(std::string_view flags, std::string_view flag) {
  while (!flags.empty()) {
    const std::size_t comma = flags.find(',');
    // Without a comma, substr takes all that remains, so the last flag is compared too.
    if (flags.substr(0, comma) == flag) return true;
    if (comma == std::string_view::npos) break;
    flags.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

bool composites_damage_only(WebKitVersion version) { return at_least(version, kDamageFixed); }

bool draws_on_cpu(WebKitVersion version, bool software_gl) {
  return software_gl && at_least(version, kCpuPathWithoutTrails);
}

bool cpu_path_in_effect(const char* gdk_gl, const char* disable_compositing, const char* disable_dmabuf) {
  if (gdk_gl && has_flag(gdk_gl, "disable")) return true;
  // Any value but exactly "0" counts as set, even an empty one.
  if (disable_dmabuf && std::string_view(disable_dmabuf) != "0") return true;
  return disable_compositing && std::string_view(disable_compositing) != "0";
}

}  // namespace murro
