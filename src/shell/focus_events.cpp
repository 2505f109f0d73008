// A page hears "murro://focus" when its web view has taken the keyboard focus,
// once the toolkit has told assistive technologies so. GTK reports a widget's
// focus from an idle callback; an element the page focuses before that report
// is overridden, in a screen reader's eyes, by the web view itself.
#include "shell/app_core.h"

namespace murro::shell {

namespace {

constexpr const char* kFocusEvent = "murro://focus";

gboolean tell_page(gpointer data) {
  PageView& page = *static_cast<PageView*>(data);
  page.app->deliver({"event", kFocusEvent, "", false}, {&page});
  return G_SOURCE_REMOVE;
}

// GTK's own report waits at the default idle priority; the page's waits after it.
gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  g_idle_add_full(G_PRIORITY_LOW, tell_page, data, nullptr);
  return FALSE;
}

}  // namespace

void report_focus(PageView& page) {
  g_signal_connect_after(page.view, "focus-in-event", G_CALLBACK(on_focus_in), &page);
}

}  // namespace murro::shell
