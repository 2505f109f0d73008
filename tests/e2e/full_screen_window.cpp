// Another application's window for the full-screen tests: it reads one
// command per line on standard input, "full X Y" (moved to the screen point
// X, Y and made full screen there, on that point's monitor), "leave" (back
// to a normal window) or "hide" (unmapped, still full screen); it quits at the
// end of its input, and prints "ready" once shown.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

#include "test_window.h"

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
  } else if (std::strncmp(line, "hide", 4) == 0) {
    gtk_widget_hide(GTK_WIDGET(window));
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = test_window_new("full screen", 200, 150);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), obey, window);
  return test_window_run(window);
}
