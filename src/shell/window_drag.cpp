// Dragging an X11 window. The window manager's own move (_NET_WM_MOVERESIZE)
// follows the pointer at any pace, but the page asks for a drag only once the
// pointer has gone some way from the press, and mutter 48 takes a move only
// while the pointer is near the point the request names: a quick drag that
// named the press did nothing. So the window first catches up with the
// pointer, its grabbed spot under it, and asks for the move from where the
// pointer is now; while motion still reaches us the window manager has not
// taken it, and each motion asks again. Moving the window ourselves all the
// way is no good: through XWayland the pointer is reported against where the
// window was asked to go, before the compositor has put it there, and the
// window runs away from the pointer.
#include <cmath>

#include "shell/app_core.h"

namespace murro::shell {

namespace {

constexpr const char* kWindowDrag = "murro-window-drag";
constexpr auto kAnyButton = static_cast<GdkModifierType>(
    GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK);

struct WindowDrag {
  PageView* page = nullptr;
  gulong on_motion = 0, on_release = 0, on_press = 0;
};

void catch_up(const PageView& page, double root_x, double root_y) {
  // At once, not at GTK's next layout, so the window manager sees the move
  // before the request to take over.
  gdk_window_move(gtk_widget_get_window(page.window), static_cast<gint>(std::lround(root_x - page.press_x)),
                  static_cast<gint>(std::lround(root_y - page.press_y)));
}

void hand_over(const PageView& page, double root_x, double root_y) {
  catch_up(page, root_x, root_y);
  gtk_window_begin_move_drag(GTK_WINDOW(page.window), static_cast<gint>(page.pressed_button),
                             static_cast<gint>(std::lround(root_x)), static_cast<gint>(std::lround(root_y)),
                             GDK_CURRENT_TIME);
}

// Where the pointer is now, as the window system says, and whether a button
// is held: motion events may come late, or with no place, around a move.
bool pointer_now(GtkWidget* window, double* x, double* y) {
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(window)));
  GdkModifierType held{};
  gdk_window_get_device_position_double(gdk_screen_get_root_window(gtk_widget_get_screen(window)), pointer, x,
                                        y, &held);
  return held & kAnyButton;
}

void end_drag(WindowDrag* drag) {
  for (gulong handler : {drag->on_motion, drag->on_release, drag->on_press}) {
    g_signal_handler_disconnect(drag->page->view, handler);
  }
  g_object_set_data(G_OBJECT(drag->page->window), kWindowDrag, nullptr);  // frees it
}

// With no button held the window manager has had the drag, or the release
// went elsewhere: the window is where it was put.
gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer data) {
  auto* drag = static_cast<WindowDrag*>(data);
  double x = 0, y = 0;
  if (pointer_now(drag->page->window, &x, &y)) {
    hand_over(*drag->page, x, y);
  } else {
    end_drag(drag);
  }
  return FALSE;  // the page still sees the pointer
}

// Released before the window manager took the drag: it ends where the pointer is.
gboolean on_release(GtkWidget*, GdkEventButton*, gpointer data) {
  auto* drag = static_cast<WindowDrag*>(data);
  double x = 0, y = 0;
  pointer_now(drag->page->window, &x, &y);
  catch_up(*drag->page, x, y);
  end_drag(drag);
  return FALSE;
}

gboolean on_press(GtkWidget*, GdkEventButton*, gpointer data) {
  end_drag(static_cast<WindowDrag*>(data));
  return FALSE;
}

}  // namespace

void begin_window_drag(PageView& page) {
  if (g_object_get_data(G_OBJECT(page.window), kWindowDrag)) return;  // one drag at a time
  double x = 0, y = 0;
  if (!pointer_now(page.window, &x, &y)) {  // let go already
    catch_up(page, x, y);
    return;
  }
  auto* drag = new WindowDrag{&page};
  g_object_set_data_full(G_OBJECT(page.window), kWindowDrag, drag,
                         [](gpointer data) { delete static_cast<WindowDrag*>(data); });
  drag->on_motion = g_signal_connect(page.view, "motion-notify-event", G_CALLBACK(on_motion), drag);
  drag->on_release = g_signal_connect(page.view, "button-release-event", G_CALLBACK(on_release), drag);
  drag->on_press = g_signal_connect(page.view, "button-press-event", G_CALLBACK(on_press), drag);
  hand_over(page, x, y);
}

}  // namespace murro::shell
