// What the X11 watchers share: GDK's own X connection, and a filter that
// shows them every X event that GDK reads.
#pragma once

#include <X11/Xlib.h>

#include <functional>

namespace murro::shell {

// The X connection of GDK's default display; null where GDK draws on anything else.
Display* gdk_x_display();

// Shows every X event that GDK reads to `handler` first, for the life of the
// process. An event the handler returns true for is its own: GDK never sees it.
void filter_x_events(std::function<bool(const XEvent&)> handler);

}  // namespace murro::shell
