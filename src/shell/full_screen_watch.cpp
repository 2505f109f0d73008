// Full-screen windows of other applications, on X11: the window manager names
// the active window on the root (_NET_ACTIVE_WINDOW) and marks a full-screen
// one in its state (_NET_WM_STATE_FULLSCREEN). Both are watched through
// property changes, so nothing is polled. A window manager may go on naming
// an active window that has quit or been unmapped (openbox does), so the
// window's own destruction and unmapping are heard too, and only a window
// that is still viewable counts.
//
// Elsewhere nothing is watched and the windows stay where they are: through
// XWayland only X11 applications' windows are named this way, and a native
// Wayland display names no other application's windows to a GTK 3 client
// (wlroots' foreign-toplevel protocol would, and is not used).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

#include <vector>

#include "shell/step_aside.h"
#include "shell/x_events.h"

namespace murro::shell {

namespace {

struct FullScreenWatch {
  StepAside& aside;
  GdkDisplay* display;
  Display* xdisplay;
  Window root;
  Atom active_window;
  Atom state;
  Atom full_screen;
  Window watched = None;  // the active window whose state changes we hear
};

// The property's values as a list of 32-bit items (atoms or window ids).
std::vector<unsigned long> read_list(const FullScreenWatch& watch, Window window, Atom property, Atom type) {
  std::vector<unsigned long> values;
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(watch.display);  // the window may be gone already
  const int status = XGetWindowProperty(watch.xdisplay, window, property, 0, 1024, False, type, &actual_type,
                                        &format, &count, &remaining, &data);
  gdk_x11_display_error_trap_pop_ignored(watch.display);
  if (status == Success && data && actual_type == type && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    values.assign(items, items + count);
  }
  if (data) XFree(data);
  return values;
}

// The monitor holding a point, as the window manager sees monitors: RandR's,
// virtual ones made with `xrandr --setmonitor` included. -1 when the server
// names none, which then holds for every point: one screen.
int monitor_at(const FullScreenWatch& watch, int x, int y) {
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(watch.xdisplay, watch.root, True, &count);
  int found = -1;
  for (int i = 0; i < count && found < 0; ++i) {
    const XRRMonitorInfo& monitor = monitors[i];
    if (x >= monitor.x && x < monitor.x + monitor.width && y >= monitor.y && y < monitor.y + monitor.height)
      found = i;
  }
  if (monitors) XRRFreeMonitors(monitors);
  return found;
}

// Whether the window's centre lies on the pet's monitor.
bool on_home_monitor(const FullScreenWatch& watch, Window window) {
  Window child = None, ignored_root = None;
  int x = 0, y = 0, left = 0, top = 0, home_x = 0, home_y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  gdk_x11_display_error_trap_push(watch.display);
  const bool known =
      XGetGeometry(watch.xdisplay, window, &ignored_root, &x, &y, &width, &height, &border, &depth) &&
      XTranslateCoordinates(watch.xdisplay, window, watch.root, 0, 0, &left, &top, &child);
  gdk_x11_display_error_trap_pop_ignored(watch.display);
  if (!known || !watch.aside.home_centre(home_x, home_y)) return false;
  return monitor_at(watch, left + static_cast<int>(width) / 2, top + static_cast<int>(height) / 2) ==
         monitor_at(watch, home_x, home_y);
}

// Whether the window exists and is mapped with all its ancestors.
bool viewable(const FullScreenWatch& watch, Window window) {
  XWindowAttributes attributes;
  gdk_x11_display_error_trap_push(watch.display);
  const bool known = XGetWindowAttributes(watch.xdisplay, window, &attributes);
  gdk_x11_display_error_trap_pop_ignored(watch.display);
  return known && attributes.map_state == IsViewable;
}

// Hears the active window's state changes, unmapping and end; our own
// windows are GDK's to select on. A window that is gone is not remembered:
// the server may give its id to the next window.
void watch_window(FullScreenWatch& watch, Window window) {
  if (window == watch.watched) return;
  gdk_x11_display_error_trap_push(watch.display);
  if (watch.watched != None && !watch.aside.owns(watch.watched))
    XSelectInput(watch.xdisplay, watch.watched, 0);
  gdk_x11_display_error_trap_pop_ignored(watch.display);
  watch.watched = None;
  if (window == None || watch.aside.owns(window)) {
    watch.watched = window;
    return;
  }
  gdk_x11_display_error_trap_push(watch.display);
  XSelectInput(watch.xdisplay, window, PropertyChangeMask | StructureNotifyMask);
  if (gdk_x11_display_error_trap_pop(watch.display) == Success) watch.watched = window;
}

void check(FullScreenWatch& watch) {
  const auto active = read_list(watch, watch.root, watch.active_window, XA_WINDOW);
  const Window window = active.empty() ? None : active.front();
  watch_window(watch, window);
  bool full = false;
  if (window != None && !watch.aside.owns(window) && viewable(watch, window)) {
    for (unsigned long atom : read_list(watch, window, watch.state, XA_ATOM))
      full = full || atom == watch.full_screen;
    full = full && on_home_monitor(watch, window);
  }
  watch.aside.set(Reason::kFullScreen, full);
}

// Whether the event changes the active window, its state or its presence.
bool changes_what_is_watched(FullScreenWatch& watch, const XEvent& event) {
  if (event.type == DestroyNotify && event.xdestroywindow.window == watch.watched) {
    watch.watched = None;  // its id is free for the server to give to another window
    return true;
  }
  if (event.type == UnmapNotify) return event.xunmap.window == watch.watched;
  if (event.type != PropertyNotify) return false;
  const XPropertyEvent& change = event.xproperty;
  return (change.window == watch.root && change.atom == watch.active_window) ||
         (change.window == watch.watched && change.atom == watch.state);
}

}  // namespace

void watch_full_screen(StepAside& aside) {
  Display* xdisplay = gdk_x_display();
  if (!xdisplay) return;
  const Window root = DefaultRootWindow(xdisplay);
  auto* watch = new FullScreenWatch{aside,
                                    gdk_display_get_default(),
                                    xdisplay,
                                    root,
                                    XInternAtom(xdisplay, "_NET_ACTIVE_WINDOW", False),
                                    XInternAtom(xdisplay, "_NET_WM_STATE", False),
                                    XInternAtom(xdisplay, "_NET_WM_STATE_FULLSCREEN", False)};
  // Added to what GDK itself selects on the root, never replacing it.
  XWindowAttributes attributes;
  XGetWindowAttributes(xdisplay, root, &attributes);
  XSelectInput(xdisplay, root, attributes.your_event_mask | PropertyChangeMask);
  filter_x_events([watch](const XEvent& event) {
    if (changes_what_is_watched(*watch, event)) check(*watch);
    return false;
  });
  check(*watch);
}

}  // namespace murro::shell
