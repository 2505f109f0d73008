// Dragging an X11 window. The window manager's own move (_NET_WM_MOVERESIZE)
// follows the pointer at any pace once it has taken it, but the page asks for
// a drag only once the pointer has gone some way from the press, and mutter 48
// takes a move only while the pointer is within 64 px of the point the request
// names: a flick outruns the request. A refused request also costs us the
// pointer's motion, since GDK lets go of the pointer to ask. So while the
// button is held the pointer is read on a short timer: until the window
// manager has taken over, each fresh place of the pointer moves the window so
// that the grabbed spot is under it, and asks again from there. Once the
// window moves without us, the window manager has it; released before that,
// the window ends where the pointer is.
//
// Through XWayland the pointer's place is reported against where the window
// was asked to go, before the compositor has put it there. Acting on that
// would chase the window away from the pointer, so one move is in flight at a
// time, the window is given a moment where it arrived, and a reading counts
// only when the pointer's place within the window changed: a real motion.
//
// On a busy machine that is not enough: a motion that XWayland takes after
// it has moved the window, but that the compositor measured from the window's
// old place, is off by the whole move, and stays off until the pointer moves
// again. So under XWayland the pointer is grabbed and read from its motion
// events, in the X server's own order: those before the window moved are
// right, those after it are off by the move until the compositor tells of a
// frame (_NET_WM_FRAME_TIMINGS), and right again from then on.
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

#include <cmath>
#include <cstdlib>

#include "shell/app_core.h"
#include "shell/x_events.h"

namespace murro::shell {

namespace {

constexpr const char* kWindowDrag = "murro-window-drag";
constexpr guint kPollMs = 10;
constexpr gint64 kSettleUs = 30 * G_TIME_SPAN_MILLISECOND;      // a compositor's frame or two
constexpr gint64 kLongestDragUs = 60 * G_USEC_PER_SEC;          // a button held longer is stuck
constexpr gint64 kFrameWaitUs = 250 * G_TIME_SPAN_MILLISECOND;  // for the compositor's word of a frame
constexpr auto kAnyButton = static_cast<GdkModifierType>(
    GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK);

struct Pointer {
  double root_x = 0, root_y = 0;      // on the screen
  double inside_x = 0, inside_y = 0;  // within the window
  bool held = false;
};

struct WindowDrag {
  PageView* page = nullptr;
  guint timer = 0;
  gulong on_press = 0;
  gint64 started_at = 0;
  gint64 arrived_at = 0;  // when the window was first known to be where it was last asked to go; 0 before
  Pointer acted_on{};     // the reading the window was last placed by
  GdkPoint before{}, asked{};  // the window's place before our last move, and the one it was given
  // Under XWayland, with the pointer grabbed: the pointer as its motion events tell it.
  bool from_events = false;
  // The compositor tells of its frames, so a motion measured from the window's old place can be told.
  bool mend = false;
  bool moved = false;  // the X server has the window where it was last asked to go
  bool shown = false;  // and the compositor has drawn a frame since
  // The button went up, and the pointer is where it was then: XWayland lets
  // a button go that the compositor's own move took only once the pointer
  // comes back, and the motion that brings it must not count.
  bool released = false;
  double event_x = 0, event_y = 0;  // the pointer on the screen, mended
};

WindowDrag* current_drag = nullptr;  // the events' reader needs it; one drag at a time

Pointer read_pointer(GtkWidget* window) {
  GdkDevice* device = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(window)));
  Pointer pointer;
  GdkModifierType held{};
  gdk_window_get_device_position_double(gtk_widget_get_window(window), device, &pointer.inside_x,
                                        &pointer.inside_y, &held);
  pointer.held = held & kAnyButton;
  gdk_device_get_position_double(device, nullptr, &pointer.root_x, &pointer.root_y);
  return pointer;
}

// XWayland from 23.1 on has an extension of its own; before it, its monitors' names tell.
bool on_xwayland(Display* display) {
  static const bool xwayland = [display] {
    int opcode = 0, event = 0, error = 0;
    if (XQueryExtension(display, "XWAYLAND", &opcode, &event, &error)) return true;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), False, &count);
    bool named = false;
    if (count > 0 && monitors[0].name != None) {
      char* name = XGetAtomName(display, monitors[0].name);
      named = name && g_str_has_prefix(name, "XWAYLAND");
      XFree(name);
    }
    if (monitors) XRRFreeMonitors(monitors);
    return named;
  }();
  return xwayland;
}

GdkPoint window_place(GtkWidget* window) {
  GdkPoint place{};
  gdk_window_get_origin(gtk_widget_get_window(window), &place.x, &place.y);
  return place;
}

bool same_place(GdkPoint a, GdkPoint b) { return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1; }

// At once, not at GTK's next layout, so the window manager sees the move
// before a request to take over.
void place_under(WindowDrag& drag, const Pointer& pointer) {
  const PageView& page = *drag.page;
  drag.before = window_place(page.window);
  drag.asked = {static_cast<gint>(std::lround(pointer.root_x - page.press_x)),
                static_cast<gint>(std::lround(pointer.root_y - page.press_y))};
  drag.acted_on = pointer;
  drag.arrived_at = 0;
  drag.moved = drag.shown = false;
  gdk_window_move(gtk_widget_get_window(page.window), drag.asked.x, drag.asked.y);
  // A compositor that syncs an X window's changes to its frames (mutter)
  // puts the window where it was moved only once it draws again.
  gtk_widget_queue_draw(page.window);
}

GdkSeat* seat_of(GtkWidget* window) { return gdk_display_get_default_seat(gtk_widget_get_display(window)); }

// Every motion of the pointer comes to us, wherever it is; over our own
// windows as ever, so the page still gets the release and the next click.
// Asking the window manager lets go of the pointer; it is taken again at once.
void grab_pointer(WindowDrag& drag) {
  GtkWidget* window = drag.page->window;
  drag.from_events =
      gdk_seat_grab(seat_of(window), gtk_widget_get_window(window), GDK_SEAT_CAPABILITY_ALL_POINTING, TRUE,
                    nullptr, nullptr, nullptr, nullptr) == GDK_GRAB_SUCCESS;
}

void ask_window_manager(WindowDrag& drag) {
  const PageView& page = *drag.page;
  gtk_window_begin_move_drag(GTK_WINDOW(page.window), static_cast<gint>(page.pressed_button),
                             static_cast<gint>(std::lround(drag.acted_on.root_x)),
                             static_cast<gint>(std::lround(drag.acted_on.root_y)), GDK_CURRENT_TIME);
  if (drag.from_events) grab_pointer(drag);
}

bool is_frame_message(const XEvent& event) {
  GdkDisplay* display = gdk_display_get_default();
  const Atom type = event.xclient.message_type;
  return type == gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_FRAME_DRAWN") ||
         type == gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_FRAME_TIMINGS");
}

// Every X event, in the server's order, while a drag reads the pointer from them.
bool read_pointer_event(const XEvent& event) {
  WindowDrag* drag = current_drag;
  if (!drag || !drag->from_events) return false;
  const ::Window window = gdk_x11_window_get_xid(gtk_widget_get_window(drag->page->window));
  if (event.type == ConfigureNotify && event.xconfigure.window == window) {
    if (!drag->moved && same_place(window_place(drag->page->window), drag->asked)) {
      drag->moved = true;
      drag->arrived_at = g_get_monotonic_time();
      gtk_widget_queue_draw(drag->page->window);  // for the compositor to draw it there
    }
  } else if (event.type == ClientMessage && event.xclient.window == window && drag->moved &&
             is_frame_message(event)) {
    drag->shown = true;
  } else if (event.type == GenericEvent && event.xcookie.evtype == XI_ButtonRelease) {
    drag->released = true;
  } else if (event.type == GenericEvent && event.xcookie.evtype == XI_Motion && event.xcookie.data &&
             !drag->released) {
    const auto* motion = static_cast<const XIDeviceEvent*>(event.xcookie.data);
    drag->event_x = motion->root_x;
    drag->event_y = motion->root_y;
    if (drag->mend && drag->moved && !drag->shown) {  // measured from where the window was
      drag->event_x -= drag->asked.x - drag->before.x;
      drag->event_y -= drag->asked.y - drag->before.y;
    }
  }
  return false;
}

// The pointer as the events tell it, where they do.
Pointer current_pointer(const WindowDrag& drag) {
  Pointer pointer = read_pointer(drag.page->window);
  if (drag.from_events) {
    pointer.root_x = drag.event_x;
    pointer.root_y = drag.event_y;
    pointer.held = pointer.held && !drag.released;
  }
  return pointer;
}

void end_drag(WindowDrag* drag) {
  if (drag->from_events) gdk_seat_ungrab(seat_of(drag->page->window));
  current_drag = nullptr;
  g_signal_handler_disconnect(drag->page->view, drag->on_press);
  g_source_remove(drag->timer);
  g_object_set_data(G_OBJECT(drag->page->window), kWindowDrag, nullptr);  // frees it
}

bool moved_within(const Pointer& a, const Pointer& b) {
  return std::abs(a.inside_x - b.inside_x) >= 1 || std::abs(a.inside_y - b.inside_y) >= 1;
}

// Whether the pointer moved since the window was last placed by it.
bool moved_since(const WindowDrag& drag, const Pointer& pointer) {
  if (drag.from_events) {  // mended, so the screen's place of it tells
    return std::abs(pointer.root_x - drag.acted_on.root_x) >= 1 ||
           std::abs(pointer.root_y - drag.acted_on.root_y) >= 1;
  }
  return moved_within(pointer, drag.acted_on);
}

// Whether the window is where it was last asked to go, on the screen the user sees.
bool move_done(WindowDrag& drag, GdkPoint now) {
  const gint64 time = g_get_monotonic_time();
  if (drag.from_events) {
    if (!drag.moved) return false;
    if (!drag.mend) return time - drag.arrived_at >= kSettleUs;
    if (time - drag.arrived_at >= kFrameWaitUs) drag.shown = true;  // no word of a frame came
    return drag.shown;
  }
  if (!same_place(now, drag.asked)) return false;
  if (drag.arrived_at == 0) drag.arrived_at = time;
  return time - drag.arrived_at >= kSettleUs;
}

gboolean poll_pointer(gpointer data) {
  auto* drag = static_cast<WindowDrag*>(data);
  const GdkPoint now = window_place(drag->page->window);
  // Moved neither by us nor back where it was: the window manager is moving it.
  if (!same_place(now, drag->asked) && !same_place(now, drag->before)) {
    end_drag(drag);
    return G_SOURCE_REMOVE;
  }
  const Pointer pointer = current_pointer(*drag);
  const bool fresh = moved_since(*drag, pointer);
  if (!pointer.held || g_get_monotonic_time() - drag->started_at > kLongestDragUs) {
    if (fresh) place_under(*drag, pointer);  // released before the window manager took it
    end_drag(drag);
    return G_SOURCE_REMOVE;
  }
  if (fresh && move_done(*drag, now)) {
    place_under(*drag, pointer);
    ask_window_manager(*drag);
  }
  return G_SOURCE_CONTINUE;
}

gboolean on_press(GtkWidget*, GdkEventButton*, gpointer data) {
  end_drag(static_cast<WindowDrag*>(data));
  return FALSE;
}

}  // namespace

void begin_window_drag(PageView& page) {
  if (g_object_get_data(G_OBJECT(page.window), kWindowDrag)) return;  // one drag at a time
  auto* drag = new WindowDrag{};
  drag->page = &page;
  const Pointer pointer = read_pointer(page.window);
  place_under(*drag, pointer);
  if (!pointer.held) {  // let go already
    delete drag;
    return;
  }
  g_object_set_data_full(G_OBJECT(page.window), kWindowDrag, drag, [](gpointer data) {
    if (current_drag == data) current_drag = nullptr;
    delete static_cast<WindowDrag*>(data);
  });
  drag->started_at = g_get_monotonic_time();
  drag->on_press = g_signal_connect(page.view, "button-press-event", G_CALLBACK(on_press), drag);
  drag->timer = g_timeout_add(kPollMs, poll_pointer, drag);
  ask_window_manager(*drag);
  Display* x_display = gdk_x_display();
  if (x_display && on_xwayland(x_display)) {
    static bool reading_events = false;
    if (!reading_events) filter_x_events(read_pointer_event);
    reading_events = true;
    drag->event_x = pointer.root_x;
    drag->event_y = pointer.root_y;
    drag->mend = gdk_x11_screen_supports_net_wm_hint(gtk_widget_get_screen(page.window),
                                                     gdk_atom_intern_static_string("_NET_WM_FRAME_DRAWN"));
    current_drag = drag;
    grab_pointer(*drag);
  }
}

}  // namespace murro::shell
