// The X server's own screen saver (the MIT-SCREEN-SAVER extension): it tells
// every client that asks when it blanks the screen and when it stops, as with
// `xset s activate` or the server's idle timeout. Lockers that draw their own
// window instead are heard on the session's buses (session_lock_watch.cpp).
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "shell/step_aside.h"
#include "shell/x_events.h"

namespace murro::shell {

void watch_screen_saver(StepAside& aside) {
  Display* xdisplay = gdk_x_display();
  if (!xdisplay) return;
  int event_base = 0, error_base = 0;
  if (!XScreenSaverQueryExtension(xdisplay, &event_base, &error_base)) return;
  const Window root = DefaultRootWindow(xdisplay);
  XScreenSaverSelectInput(xdisplay, root, ScreenSaverNotifyMask | ScreenSaverCycleMask);
  filter_x_events([&aside, event_base](const XEvent& event) {
    if (event.type != event_base + ScreenSaverNotify) return false;
    const auto& notify = reinterpret_cast<const XScreenSaverNotifyEvent&>(event);
    // "Cycle" is a saver changing its picture: still on.
    aside.set(Reason::kServerScreenSaver, notify.state != ScreenSaverOff);
    return true;
  });
  // Started while the screen is already blank: step aside at once.
  if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
    if (XScreenSaverQueryInfo(xdisplay, root, info))
      aside.set(Reason::kServerScreenSaver, info->state == ScreenSaverOn);
    XFree(info);
  }
}

}  // namespace murro::shell
