// Which monitor a window is on, and keeping windows on the monitors there are.
#include <gtk-layer-shell.h>

#include <algorithm>
#include <climits>

#include "shell/app_core.h"

namespace murro::shell {

namespace {

int overlap(const GdkRectangle& a, const GdkRectangle& b) {
  GdkRectangle both;
  return gdk_rectangle_intersect(&a, &b, &both) ? both.width * both.height : 0;
}

long distance_squared(const GdkRectangle& a, const GdkRectangle& b) {
  const long dx = (a.x + a.width / 2) - (b.x + b.width / 2);
  const long dy = (a.y + a.height / 2) - (b.y + b.height / 2);
  return dx * dx + dy * dy;
}

// The monitor that shows most of the box, or the nearest one when none shows
// any of it.
GdkMonitor* home_for(GdkDisplay* display, const GdkRectangle& box) {
  GdkMonitor* best = nullptr;
  int best_overlap = -1;
  long best_distance = LONG_MAX;
  for (int index = 0; index < gdk_display_get_n_monitors(display); ++index) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, index);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int shown = overlap(box, area);
    const long distance = distance_squared(box, area);
    if (shown > best_overlap || (shown == best_overlap && distance < best_distance)) {
      best = monitor;
      best_overlap = shown;
      best_distance = distance;
    }
  }
  return best;
}

// Where the window is on the screen. Our windows have no frame of their own,
// and GDK's frame extents come out wrong under a reparenting window manager.
GdkRectangle box_of(GdkWindow* surface) {
  GdkRectangle box{0, 0, gdk_window_get_width(surface), gdk_window_get_height(surface)};
  gdk_window_get_origin(surface, &box.x, &box.y);
  return box;
}

// A monitor that went away or shrank can leave a window partly or wholly
// off screen, where nobody can reach it; it is moved wholly onto a monitor.
void keep_on_monitors(GdkScreen*, gpointer data) {
  GtkWidget* window = static_cast<GtkWidget*>(data);
  GdkWindow* surface = gtk_widget_get_window(window);
  if (!surface || !gtk_widget_get_visible(window)) return;
  const GdkRectangle frame = box_of(surface);
  GdkMonitor* monitor = home_for(gtk_widget_get_display(window), frame);
  if (!monitor) return;
  GdkRectangle home;
  gdk_monitor_get_geometry(monitor, &home);
  const int x = std::clamp(frame.x, home.x, home.x + std::max(0, home.width - frame.width));
  const int y = std::clamp(frame.y, home.y, home.y + std::max(0, home.height - frame.height));
  if (x != frame.x || y != frame.y) gtk_window_move(GTK_WINDOW(window), x, y);
}

}  // namespace

GdkMonitor* monitor_of(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkWindow* surface = gtk_widget_get_window(window);
  if (!surface) return gdk_display_get_monitor(display, 0);
  // A layer surface has no position on the screen, only the output it is on.
  if (gtk_layer_is_layer_window(GTK_WINDOW(window))) {
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, surface);
    return monitor ? monitor : gdk_display_get_monitor(display, 0);
  }
  GdkMonitor* monitor = home_for(display, box_of(surface));
  return monitor ? monitor : gdk_display_get_monitor(display, 0);
}

void keep_on_screen(GtkWidget* window) {
  g_signal_connect_object(gtk_widget_get_screen(window), "monitors-changed", G_CALLBACK(keep_on_monitors),
                          window, GConnectFlags(0));
}

}  // namespace murro::shell
