/*
 * Builds a GTK window that reports its mapping on standard output and ends the main loop when
 * destroyed; gtk_init must come first.
 */
#include "test_window.h"

#include <cstdio>

namespace {

gboolean announce(GtkWidget*, GdkEvent*, gpointer) {
  std::puts("ready");
  // Into a pipe, stdout is block-buffered: unflushed, the line could stay unseen while the main
  // loop runs.
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

GtkWidget* test_window_new(const char* title, int width, int height) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  g_signal_connect(window, "map-event", G_CALLBACK(announce), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return window;
}

int test_window_run(GtkWidget* window) {
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
