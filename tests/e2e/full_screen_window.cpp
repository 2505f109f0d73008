// Another application's window for the full-screen tests: it reads one
// command per line on standard input, "full X Y" (moved to the screen point
// X, Y and made full screen there, on that point's monitor) or "leave" (back
// to a normal window), and prints "ready" once shown.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

namespace {

gboolean obey(GIOChannel* input, GIOCondition, gpointer data) {
  GtkWindow* window = GTK_WINDOW(data);
  gchar* line = nullptr;
  if (g_io_channel_read_line(input, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  int x = 0, y = 0;
  if (std::sscanf(line, "full %d %d", &x, &y) == 2) {
    gtk_window_move(window, x, y);
    gtk_window_fullscreen(window);
    gtk_window_present(window);  // as a click on a video before its full-screen key
  } else if (std::strncmp(line, "leave", 5) == 0) {
    gtk_window_unfullscreen(window);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

gboolean announce(GtkWidget*, GdkEvent*, gpointer) {
  std::puts("ready");
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "full screen");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 150);
  g_signal_connect(window, "map-event", G_CALLBACK(announce), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), obey, window);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
