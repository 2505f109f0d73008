// Windows as Wayland layer surfaces, for compositors that offer them. A layer
// surface is drawn above ordinary windows, is never listed as a window and has
// no window-system placement: the shell anchors it and moves it itself.
#include <gtk-layer-shell.h>

#include <algorithm>
#include <cmath>

#include "shell/app_core.h"

namespace murro::shell {

namespace {

// A pet sits in the bottom-right corner of its output, clear of the edge, where
// notifications and tray companions live and it hides no window's controls.
// Panels that reserve space push it up or in; it reserves none itself.
constexpr int kCornerMarginPx = 24;
constexpr const char* kNamespace = "murro";
// Keyboard focus on request (a click), for the pet's menu of buttons; this
// needs version 4 of the protocol, below which the pet takes no keyboard.
constexpr guint kOnDemandSince = 4;
constexpr const char* kMarginDrag = "murro-margin-drag";
// A layer surface has no position the compositor tells, and during a drag the
// pointer comes relative to the window: to where it was when the button went
// down on sway, to where it is now on KWin. Which one is learnt once, from the
// first move: the window makes one step of at least kProbePx and holds still;
// a compositor that reports from the window's new place shows the pointer
// jumping back by that step, on top of its own pace, and one that reports
// from the press shows no jump within kProbeMs and kProbeSamples moves after
// the step was drawn. Counting from the draw, not from the step, keeps a busy
// machine's slow paint from passing for a compositor that reports from the press.
constexpr double kProbePx = 24;
constexpr gint64 kProbeMs = 200;
constexpr int kProbeSamples = 3;
constexpr int kNudgePx = 1;

enum class DragFrame { kUnknown, kFromPress, kFromWindow };
DragFrame drag_frame = DragFrame::kUnknown;  // one compositor per process

struct MarginDrag {
  bool active = false;
  double grab_x = 0, grab_y = 0;  // where in the window the button went down
  int right = 0, bottom = 0;      // the margins then
  // The margins last committed. A compositor that reports from the window's
  // place reports from these, not from margins set since: on a busy machine
  // several moves come between two frames.
  int committed_right = 0, committed_bottom = 0;
  bool nudge = false;  // this move's window a pixel off where it follows to
  // While the frame is unknown: the step made, when it was drawn, the
  // pointer's pace per move before it, and the latest pointer.
  bool stepped = false, step_drawn = false;
  double step_x = 0, step_y = 0;
  double pace_x = 0, pace_y = 0;
  gint64 drawn_at = 0;
  double last_x = 0, last_y = 0;
  int samples = 0;
};

bool pointer_in(GtkWidget* window, double* x, double* y) {
  GdkWindow* surface = gtk_widget_get_window(window);
  if (!surface) return false;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(window)));
  gdk_window_get_device_position_double(surface, pointer, x, y, nullptr);
  return true;
}

// Margins from the anchored bottom-right corner that keep the whole window on
// its output.
void place(GtkWidget* window, int right, int bottom) {
  GdkRectangle area;
  GdkMonitor* monitor = monitor_of(window);
  if (!monitor) return;
  gdk_monitor_get_geometry(monitor, &area);
  int width = 0, height = 0;
  gtk_widget_get_size_request(window, &width, &height);
  GtkWindow* layer = GTK_WINDOW(window);
  gtk_layer_set_margin(layer, GTK_LAYER_SHELL_EDGE_RIGHT,
                       std::clamp(right, 0, std::max(0, area.width - width)));
  gtk_layer_set_margin(layer, GTK_LAYER_SHELL_EDGE_BOTTOM,
                       std::clamp(bottom, 0, std::max(0, area.height - height)));
}

// How far the window has moved since the drag began, by its margins.
void window_moved(GtkWidget* window, const MarginDrag& drag, double* x, double* y) {
  *x = drag.right - gtk_layer_get_margin(GTK_WINDOW(window), GTK_LAYER_SHELL_EDGE_RIGHT);
  *y = drag.bottom - gtk_layer_get_margin(GTK_WINDOW(window), GTK_LAYER_SHELL_EDGE_BOTTOM);
}

// Margins set go out with the next frame's commit, which has just been made.
void frame_committed(GdkFrameClock*, gpointer window) {
  auto* drag = static_cast<MarginDrag*>(g_object_get_data(G_OBJECT(window), kMarginDrag));
  if (!drag->active) return;
  drag->committed_right = gtk_layer_get_margin(GTK_WINDOW(window), GTK_LAYER_SHELL_EDGE_RIGHT);
  drag->committed_bottom = gtk_layer_get_margin(GTK_WINDOW(window), GTK_LAYER_SHELL_EDGE_BOTTOM);
  if (drag->stepped && !drag->step_drawn) {
    drag->step_drawn = true;
    drag->drawn_at = g_get_monotonic_time();
  }
}

void watch_commits(GtkWidget* window, gpointer) {
  g_signal_connect_object(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(frame_committed),
                          window, G_CONNECT_AFTER);
}

// While the frame is unknown: false until it is learnt, the window holding
// still after its one step.
bool learn_frame(GtkWidget* window, MarginDrag& drag, double x, double y) {
  if (!drag.stepped) {
    if (std::hypot(x - drag.grab_x, y - drag.grab_y) < kProbePx) return false;
    place(window, drag.right - static_cast<int>(x - drag.grab_x),
          drag.bottom - static_cast<int>(y - drag.grab_y));
    window_moved(window, drag, &drag.step_x, &drag.step_y);
    drag.pace_x = x - drag.last_x;
    drag.pace_y = y - drag.last_y;
    drag.stepped = true;
  } else {
    const double dx = x - drag.last_x - drag.pace_x, dy = y - drag.last_y - drag.pace_y;
    // Nearer to the step taken back than to no jump at all.
    if (std::hypot(dx + drag.step_x, dy + drag.step_y) < std::hypot(dx, dy)) {
      drag_frame = DragFrame::kFromWindow;
    } else if (drag.step_drawn && ++drag.samples >= kProbeSamples &&
               g_get_monotonic_time() - drag.drawn_at >= kProbeMs * G_TIME_SPAN_MILLISECOND) {
      drag_frame = DragFrame::kFromPress;
    }
  }
  drag.last_x = x;
  drag.last_y = y;
  return drag_frame != DragFrame::kUnknown;
}

// The pointer is held on the page during a drag, so its motion keeps coming
// here even outside the window; the window follows by its margins, set from
// how far the pointer has gone since the drag began.
gboolean follow_pointer(GtkWidget*, GdkEventMotion*, gpointer data) {
  auto* page = static_cast<PageView*>(data);
  auto* drag = static_cast<MarginDrag*>(g_object_get_data(G_OBJECT(page->window), kMarginDrag));
  double x = 0, y = 0;
  if (!drag->active || !pointer_in(page->window, &x, &y)) return FALSE;
  if (drag_frame == DragFrame::kUnknown && !learn_frame(page->window, *drag, x, y)) return FALSE;
  double moved_x = 0, moved_y = 0;
  int nudge = 0;
  if (drag_frame == DragFrame::kFromWindow) {
    moved_x = drag->right - drag->committed_right;
    moved_y = drag->bottom - drag->committed_bottom;
    // wlroots sends no move that leaves the pointer where it was in the
    // window, and a pointer that goes on at the pace the window just followed
    // does exactly that: the window would stay a step behind, at the end of
    // a drag too. A pixel more every other move keeps each move seen.
    drag->nudge = !drag->nudge;
    nudge = drag->nudge ? kNudgePx : 0;
  }
  place(page->window, drag->right - static_cast<int>(x + moved_x - drag->grab_x) + nudge,
        drag->bottom - static_cast<int>(y + moved_y - drag->grab_y) + nudge);
  return FALSE;  // the page still sees the pointer
}

gboolean end_drag(GtkWidget*, GdkEventButton*, gpointer data) {
  auto* page = static_cast<PageView*>(data);
  static_cast<MarginDrag*>(g_object_get_data(G_OBJECT(page->window), kMarginDrag))->active = false;
  return FALSE;
}

void keep_on_output(GdkScreen*, gpointer data) {
  GtkWidget* window = static_cast<GtkWidget*>(data);
  GtkWindow* layer = GTK_WINDOW(window);
  place(window, gtk_layer_get_margin(layer, GTK_LAYER_SHELL_EDGE_RIGHT),
        gtk_layer_get_margin(layer, GTK_LAYER_SHELL_EDGE_BOTTOM));
}

gboolean show_again(gpointer window) {
  gtk_widget_show(GTK_WIDGET(window));
  return G_SOURCE_REMOVE;
}

gboolean hide_now(gpointer window) {
  gtk_widget_hide(GTK_WIDGET(window));
  return G_SOURCE_REMOVE;
}

// The compositor closes a layer surface whose output went away, and that close
// comes as a request to close the window. A window shown from the start, the
// pet, comes back on an output the compositor picks; any other stays hidden
// until it is next shown. Both wait until the closing surface is let go.
gboolean surface_closed(GtkWidget* window, GdkEvent*, gpointer data) {
  g_idle_add(hide_now, window);
  if (static_cast<PageView*>(data)->settings.visible) {
    gtk_layer_set_monitor(GTK_WINDOW(window), nullptr);
    g_idle_add(show_again, window);
  }
  return TRUE;
}

}  // namespace

void make_layer_surface(PageView& page) {
  GtkWindow* window = GTK_WINDOW(page.window);
  const WindowSettings& settings = page.settings;
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, kNamespace);
  // A window hidden at start is an overlay, in the overlay layer from its
  // first commit: the compositor never stacks it among the pet's layer.
  gtk_layer_set_layer(window, settings.visible ? GTK_LAYER_SHELL_LAYER_TOP : GTK_LAYER_SHELL_LAYER_OVERLAY);
  gtk_layer_set_exclusive_zone(window, 0);
  const bool on_demand = settings.focus && gtk_layer_get_protocol_version() >= kOnDemandSince;
  gtk_layer_set_keyboard_mode(
      window, on_demand ? GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND : GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT, TRUE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_RIGHT, kCornerMarginPx);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_BOTTOM, kCornerMarginPx);
  // Without a size request the web view in a layer surface is never drawn.
  gtk_widget_set_size_request(page.window, static_cast<int>(settings.width),
                              static_cast<int>(settings.height));

  g_object_set_data_full(G_OBJECT(page.window), kMarginDrag, new MarginDrag,
                         [](gpointer drag) { delete static_cast<MarginDrag*>(drag); });
  g_signal_connect(page.window, "realize", G_CALLBACK(watch_commits), nullptr);
  g_signal_connect(page.view, "motion-notify-event", G_CALLBACK(follow_pointer), &page);
  g_signal_connect(page.view, "button-release-event", G_CALLBACK(end_drag), &page);
  g_signal_connect(page.window, "delete-event", G_CALLBACK(surface_closed), &page);
  g_signal_connect_object(gtk_widget_get_screen(page.window), "monitors-changed", G_CALLBACK(keep_on_output),
                          page.window, GConnectFlags(0));
}

void begin_margin_drag(PageView& page) {
  auto* drag = static_cast<MarginDrag*>(g_object_get_data(G_OBJECT(page.window), kMarginDrag));
  *drag = MarginDrag{};
  // From the press, not from where the page started the drag, so the window
  // keeps the spot that was grabbed under the pointer.
  drag->grab_x = page.press_x;
  drag->grab_y = page.press_y;
  drag->right = drag->committed_right =
      gtk_layer_get_margin(GTK_WINDOW(page.window), GTK_LAYER_SHELL_EDGE_RIGHT);
  drag->bottom = drag->committed_bottom =
      gtk_layer_get_margin(GTK_WINDOW(page.window), GTK_LAYER_SHELL_EDGE_BOTTOM);
  double x = 0, y = 0;
  if (!pointer_in(page.window, &x, &y)) return;
  if (!page.button_held) {
    // A busy page asked after the release: the window has not moved since the
    // press, so the pointer's last place in it says where the drag ended. The
    // dog goes there once, and the pointer's later wanderings move nothing.
    place(page.window, drag->right - static_cast<int>(x - drag->grab_x),
          drag->bottom - static_cast<int>(y - drag->grab_y));
    return;
  }
  drag->last_x = x;
  drag->last_y = y;
  drag->active = true;
}

void cover_output(GtkWidget* window, GdkMonitor* monitor) {
  GtkWindow* layer = GTK_WINDOW(window);
  gtk_layer_set_layer(layer, GTK_LAYER_SHELL_LAYER_OVERLAY);
  gtk_layer_set_keyboard_mode(layer, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  for (auto edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_TOP,
                    GTK_LAYER_SHELL_EDGE_BOTTOM}) {
    gtk_layer_set_anchor(layer, edge, TRUE);
    gtk_layer_set_margin(layer, edge, 0);
  }
  gtk_layer_set_monitor(layer, monitor);
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  gtk_widget_set_size_request(window, area.width, area.height);
}

}  // namespace murro::shell
