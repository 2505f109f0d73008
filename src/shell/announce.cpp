// Spoken notices: a window tells a screen reader something without showing
// anything. The notice is an accessible of the notification role that says
// it has just come up; Orca speaks such a notification from any application,
// focused or not, where a web page's live region is heard only from the
// focused application, and not at all from WebKitGTK when its text is replaced.
#include "shell/app_core.h"

namespace murro::shell {

namespace {

constexpr const char* kNotice = "murro-notice";

// One label per window, never shown or packed: only its accessible is used.
AtkObject* notice_of(GtkWidget* window) {
  auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), kNotice));
  if (!label) {
    label = gtk_label_new(nullptr);
    g_object_ref_sink(label);
    g_object_set_data_full(G_OBJECT(window), kNotice, label,
                           reinterpret_cast<GDestroyNotify>(gtk_widget_destroy));
    atk_object_set_role(gtk_widget_get_accessible(label), ATK_ROLE_NOTIFICATION);
  }
  return gtk_widget_get_accessible(label);
}

}  // namespace

bool Window::announce(std::string text) const {
  return app_->on_main([app = app_, label = label_, text = std::move(text)] {
    PageView* page = app->find(label);
    if (!page) return;
    AtkObject* notice = notice_of(page->window);
    atk_object_set_name(notice, text.c_str());
    atk_object_notify_state_change(notice, ATK_STATE_SHOWING, TRUE);
  });
}

}  // namespace murro::shell
