// What the end-to-end tests' own windows share: another application's
// top-level window that prints "ready" once shown and ends its program when closed.
#pragma once

#include <gtk/gtk.h>

// The window, titled and sized, not yet shown.
GtkWidget* test_window_new(const char* title, int width, int height);

// Shows the window with everything in it and runs until it is closed or
// gtk_main_quit is called; the program's exit status.
int test_window_run(GtkWidget* window);
