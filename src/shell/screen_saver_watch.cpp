// The X server's own screen saver (the MIT-SCREEN-SAVER extension): it tells
// every client that asks when it blanks the screen and when it stops, as with
// `xset s activate` or the server's idle timeout. Lockers that draw their own
// window instead are heard on the session's buses (session_lock_watch.cpp).
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkx.h>

#include "shell/step_aside.h"

namespace murro::shell {

namespace {

struct ScreenSaverWatch {
  StepAside& aside;
  int event_base;
};

GdkFilterReturn on_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto& watch = *static_cast<ScreenSaverWatch*>(data);
  const auto* event = static_cast<XEvent*>(native);
  if (event->type != watch.event_base + ScreenSaverNotify) return GDK_FILTER_CONTINUE;
  const auto* notify = reinterpret_cast<const XScreenSaverNotifyEvent*>(event);
  // "Cycle" is a saver changing its picture: still on.
  watch.aside.set(Reason::kServerScreenSaver, notify->state != ScreenSaverOff);
  return GDK_FILTER_REMOVE;
}

}  // namespace

void watch_screen_saver(StepAside& aside) {
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  int event_base = 0, error_base = 0;
  if (!XScreenSaverQueryExtension(xdisplay, &event_base, &error_base)) return;
  const Window root = DefaultRootWindow(xdisplay);
  XScreenSaverSelectInput(xdisplay, root, ScreenSaverNotifyMask | ScreenSaverCycleMask);
  gdk_window_add_filter(nullptr, on_event, new ScreenSaverWatch{aside, event_base});
  // Started while the screen is already blank: step aside at once.
  if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
    if (XScreenSaverQueryInfo(xdisplay, root, info))
      aside.set(Reason::kServerScreenSaver, info->state == ScreenSaverOn);
    XFree(info);
  }
}

}  // namespace murro::shell
