// File drops on a window: turned into paths for its page, never handed to the
// web view, which would navigate to the file.
#include "shell/app_core.h"

namespace murro::shell {

namespace {

const GtkTargetEntry kUriList = {const_cast<gchar*>("text/uri-list"), 0, 0};

// The web view's own drag handlers run after ours; stopping the emission keeps
// the drop away from them.
gboolean swallow_motion(GtkWidget* widget, GdkDragContext*, gint, gint, guint, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-motion");
  return TRUE;
}

void swallow_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean swallow_drop(GtkWidget* widget, GdkDragContext*, gint, gint, guint, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-drop");
  return TRUE;
}

// Paths as text for the page. A name that is not UTF-8 is shown with
// replacement characters rather than dropped.
std::string paths_as_json(gchar** uris) {
  std::string json = "[";
  for (gchar** uri = uris; uri && *uri; ++uri) {
    g_autofree gchar* filename = g_filename_from_uri(*uri, nullptr, nullptr);
    if (!filename) continue;
    g_autofree gchar* display = g_filename_display_name(filename);
    if (json.size() > 1) json += ",";
    json += "\"";
    for (const char* c = display; *c; ++c) {
      const auto byte = static_cast<unsigned char>(*c);
      if (byte == '"' || byte == '\\') {
        json += '\\';
        json += *c;
      } else if (byte < 0x20) {
        char escaped[8];
        g_snprintf(escaped, sizeof escaped, "\\u%04x", byte);
        json += escaped;
      } else {
        json += *c;
      }
    }
    json += "\"";
  }
  return json + "]";
}

void received(GtkWidget* widget, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
              gpointer user_data) {
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto* page = static_cast<PageView*>(user_data);
  g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
  const std::string paths = paths_as_json(uris);
  page->app->deliver({"drop", "", "{\"kind\":\"drop\",\"paths\":" + paths + "}", true}, {page});
}

}  // namespace

void accept_file_drops(PageView& page) {
  GtkWidget* view = GTK_WIDGET(page.view);
  gtk_drag_dest_set(view, GTK_DEST_DEFAULT_ALL, &kUriList, 1, GDK_ACTION_COPY);
  g_signal_connect(view, "drag-motion", G_CALLBACK(swallow_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(swallow_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(swallow_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(received), &page);
}

void refuse_file_drops(PageView& page) { gtk_drag_dest_unset(GTK_WIDGET(page.view)); }

}  // namespace murro::shell
