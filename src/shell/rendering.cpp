// WebKit's drawing path for the running WebKit and machine.
#include <webkit2/webkit2.h>

#include <string_view>

#include "core/rendering_path.h"
#include "shell/app_core.h"

namespace murro::shell {

namespace {

// Without a GPU's render node Mesa draws GL on the CPU (llvmpipe), as on most
// virtual machines and remote desktops; LIBGL_ALWAYS_SOFTWARE asks for it.
bool gl_is_software() {
  const std::string_view forced = g_getenv("LIBGL_ALWAYS_SOFTWARE") ? g_getenv("LIBGL_ALWAYS_SOFTWARE") : "";
  if (!forced.empty() && forced != "0" && forced != "false") return true;
  g_autoptr(GDir) dri = g_dir_open("/dev/dri", 0, nullptr);
  if (!dri) return true;
  while (const char* name = g_dir_read_name(dri)) {
    if (g_str_has_prefix(name, "renderD")) return false;
  }
  return true;
}

// A user's own choice of path wins.
bool user_chose_path() {
  return g_getenv("GDK_GL") || g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE") ||
         g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") || g_getenv("WEBKIT_FORCE_COMPOSITING_MODE");
}

}  // namespace

WebKitVersion running_webkit() {
  return {webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version()};
}

bool cpu_path_is_a_way_out() {
  return !user_chose_path() && !draws_on_cpu(running_webkit(), gl_is_software()) &&
         draws_on_cpu(running_webkit(), true);
}

bool choose_rendering_path(bool cpu_path) {
  // Without the DMA-BUF renderer WebKit draws into shared memory on the CPU and
  // loads no GL in the web process; GDK_GL=disable would do the same but makes
  // WebKit probe GTK's GL and warn on every start.
  if (!user_chose_path() && (cpu_path || draws_on_cpu(running_webkit(), gl_is_software()))) {
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
    // Nothing then draws with GL in any of our processes, yet WebKit still
    // opens an EGL display in ours, which loads Mesa and LLVM: some 30 MB and
    // a slower start. An empty vendor list gives EGL no driver to load. A
    // user's own list wins.
    if (!g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES") && !g_getenv("__EGL_VENDOR_LIBRARY_DIRS"))
      g_setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "", TRUE);
  }
  return cpu_path_in_effect(g_getenv("GDK_GL"), g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE"),
                            g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"));
}

}  // namespace murro::shell
