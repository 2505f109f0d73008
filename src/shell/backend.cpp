// Which window system the shell draws on. A pet must float above other
// windows, stay out of the taskbar and let clicks through its overlay. Where
// the compositor offers layer surfaces, native Wayland gives all of that; a
// plain Wayland toplevel gives none of it, so everywhere else the shell keeps
// to X11, through XWayland on a Wayland desktop such as GNOME.
#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>
#include <wayland-client.h>

#include <cstdlib>
#include <cstring>

#include "shell/app_core.h"

namespace murro::shell {

namespace {

constexpr const char* kLayerShellInterface = "zwlr_layer_shell_v1";

void note_global(void* offered, wl_registry*, uint32_t, const char* interface, uint32_t) {
  if (std::strcmp(interface, kLayerShellInterface) == 0) *static_cast<bool*>(offered) = true;
}

void forget_global(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener kRegistryListener = {note_global, forget_global};

bool is_set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// GTK opens one display for the life of the process, so the compositor is
// asked on a short connection of our own before GTK picks a backend. Only a
// session that names a Wayland display is asked: libwayland would otherwise
// guess one and, where XDG_RUNTIME_DIR is unset (su, sudo, a container, a job
// runner), complain on standard error at every X11 start.
bool compositor_offers_layer_shell() {
  if (!is_set("WAYLAND_DISPLAY") && !is_set("WAYLAND_SOCKET")) return false;
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return false;
  bool offered = false;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &offered);
  wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return offered;
}

}  // namespace

void choose_backend() {
  // The later names stay allowed, so a GDK_BACKEND set by the user still works.
  // Without layer surfaces only X11 will do: a plain Wayland toplevel would be
  // listed, stacked among other windows and would take every click over the
  // overlay, so such a desktop without XWayland gets a message, not a window.
  gdk_set_allowed_backends(compositor_offers_layer_shell() ? "wayland,x11,*" : "x11");
}

bool uses_layer_shell() {
  return GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()) && gtk_layer_is_supported();
}

}  // namespace murro::shell
