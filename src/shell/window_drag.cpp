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
#include <cmath>
#include <cstdlib>

#include "shell/app_core.h"

namespace murro::shell {

namespace {

constexpr const char* kWindowDrag = "murro-window-drag";
constexpr guint kPollMs = 10;
constexpr gint64 kSettleUs = 30 * G_TIME_SPAN_MILLISECOND;  // a compositor's frame or two
constexpr gint64 kLongestDragUs = 60 * G_USEC_PER_SEC;      // a button held longer is stuck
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
  gint64 arrived_at = 0;       // when the window was first seen where it was last asked to go; 0 before
  Pointer acted_on{};          // the reading the window was last placed by
  GdkPoint before{}, asked{};  // the window's place before our last move, and the one it was given
};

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
  gdk_window_move(gtk_widget_get_window(page.window), drag.asked.x, drag.asked.y);
  // A compositor that syncs an X window's changes to its frames (mutter)
  // puts the window where it was moved only once it draws again.
  gtk_widget_queue_draw(page.window);
}

void ask_window_manager(const WindowDrag& drag) {
  const PageView& page = *drag.page;
  gtk_window_begin_move_drag(GTK_WINDOW(page.window), static_cast<gint>(page.pressed_button),
                             static_cast<gint>(std::lround(drag.acted_on.root_x)),
                             static_cast<gint>(std::lround(drag.acted_on.root_y)), GDK_CURRENT_TIME);
}

void end_drag(WindowDrag* drag) {
  g_signal_handler_disconnect(drag->page->view, drag->on_press);
  g_source_remove(drag->timer);
  g_object_set_data(G_OBJECT(drag->page->window), kWindowDrag, nullptr);  // frees it
}

bool moved_within(const Pointer& a, const Pointer& b) {
  return std::abs(a.inside_x - b.inside_x) >= 1 || std::abs(a.inside_y - b.inside_y) >= 1;
}

gboolean poll_pointer(gpointer data) {
  auto* drag = static_cast<WindowDrag*>(data);
  const GdkPoint now = window_place(drag->page->window);
  // Moved neither by us nor back where it was: the window manager is moving it.
  if (!same_place(now, drag->asked) && !same_place(now, drag->before)) {
    end_drag(drag);
    return G_SOURCE_REMOVE;
  }
  const Pointer pointer = read_pointer(drag->page->window);
  const bool fresh = moved_within(pointer, drag->acted_on);
  if (!pointer.held || g_get_monotonic_time() - drag->started_at > kLongestDragUs) {
    if (fresh) place_under(*drag, pointer);  // released before the window manager took it
    end_drag(drag);
    return G_SOURCE_REMOVE;
  }
  if (!same_place(now, drag->asked)) return G_SOURCE_CONTINUE;  // our move is still on its way
  if (drag->arrived_at == 0) drag->arrived_at = g_get_monotonic_time();
  if (fresh && g_get_monotonic_time() - drag->arrived_at >= kSettleUs) {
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
  g_object_set_data_full(G_OBJECT(page.window), kWindowDrag, drag,
                         [](gpointer data) { delete static_cast<WindowDrag*>(data); });
  drag->started_at = g_get_monotonic_time();
  drag->on_press = g_signal_connect(page.view, "button-press-event", G_CALLBACK(on_press), drag);
  drag->timer = g_timeout_add(kPollMs, poll_pointer, drag);
  ask_window_manager(*drag);
}

}  // namespace murro::shell
