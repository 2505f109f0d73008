// A small window that offers the files named on its command line as one drag
// of "text/uri-list", so end-to-end tests can drop real files on a window.
// It prints "ready" once shown and "dragged" when a drag ends.
#include <gtk/gtk.h>

#include <cstdio>
#include <vector>

#include "test_window.h"

namespace {

std::vector<gchar*> uris;

void supply_uris(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gtk_selection_data_set_uris(data, uris.data());
}

void drag_ended(GtkWidget*, GdkDragContext*, gpointer) {
  std::puts("dragged");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  for (int i = 1; i < argc; ++i) uris.push_back(g_filename_to_uri(argv[i], nullptr, nullptr));
  uris.push_back(nullptr);

  GtkWidget* window = test_window_new("drag source", 160, 120);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new("drag me"));

  gtk_drag_source_set(area, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(area);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(supply_uris), nullptr);
  g_signal_connect(area, "drag-end", G_CALLBACK(drag_ended), nullptr);
  return test_window_run(window);
}
