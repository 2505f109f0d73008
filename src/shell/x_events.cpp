// GDK's X connection and event filter, for the X11 watchers.
#include "shell/x_events.h"

#include <gdk/gdkx.h>

#include <utility>

namespace murro::shell {

namespace {

using Handler = std::function<bool(const XEvent&)>;

GdkFilterReturn dispatch(GdkXEvent* native, GdkEvent*, gpointer data) {
  const auto& handler = *static_cast<const Handler*>(data);
  return handler(*static_cast<const XEvent*>(native)) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

}  // namespace

Display* gdk_x_display() {
  GdkDisplay* display = gdk_display_get_default();
  // The type check is false for a null display too, so having no default display also gives null.
  return GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display) : nullptr;
}

void filter_x_events(Handler handler) {
  // Never freed: the filter is never removed, and dispatch reads this heap copy through `data` at
  // every event.
  gdk_window_add_filter(nullptr, dispatch, new Handler(std::move(handler)));
}

}  // namespace murro::shell
