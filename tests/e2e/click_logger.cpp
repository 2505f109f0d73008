// Another application's window for the click-through tests: a plain window
// that prints "ready" once drawn and "press X Y" for each button press, in its
// own coordinates. Run with GDK_BACKEND=x11 or wayland, it is an X11 or a
// native Wayland window, filled green or magenta so a screenshot tells which.
// Its arguments: the title, then optionally where it asks to be put (x y).
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kWidth = 360, kHeight = 240;
constexpr GdkRGBA kOnX11 = {0.0, 0.8, 0.4, 1};      // #00cc66
constexpr GdkRGBA kOnWayland = {0.8, 0.0, 0.8, 1};  // #cc00cc

gboolean draw(GtkWidget* window, cairo_t* cairo, gpointer) {
  static bool drawn = false;
  const bool x11 = g_str_has_prefix(G_OBJECT_TYPE_NAME(gtk_widget_get_display(window)), "GdkX11");
  gdk_cairo_set_source_rgba(cairo, x11 ? &kOnX11 : &kOnWayland);
  cairo_paint(cairo);
  if (!drawn) {
    drawn = true;
    std::puts("ready");
    std::fflush(stdout);
  }
  return TRUE;
}

gboolean log_press(GtkWidget*, GdkEventButton* event, gpointer) {
  if (event->type == GDK_BUTTON_PRESS) {
    std::printf("press %d %d\n", static_cast<int>(event->x), static_cast<int>(event->y));
    std::fflush(stdout);
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "click logger");
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  // A place asked for before the window shows is one the user chose, which
  // window managers keep; a later move may be refused.
  if (argc > 3) gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(window, "draw", G_CALLBACK(draw), nullptr);
  g_signal_connect(window, "button-press-event", G_CALLBACK(log_press), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
