// Whether the web engine works: the first window's page reports its first
// frame through the bridge; a web process that ends, or a page that draws
// nothing while its window is up, is the engine failing.
#include "shell/app_core.h"

namespace murro::shell {

namespace {

// Seconds the first window may be on screen, after its page loaded, without a
// frame: many times what a slow start takes.
constexpr int kBlankSecondsAllowed = 15;
constexpr const char* kBlankSeconds = "murro-blank-seconds";
constexpr guint kDrawnAfterMs = 3000;

void fail(AppCore& app, std::string_view what) {
  if (app.engine.failed) app.engine.failed(what);
}

void web_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& page = *static_cast<PageView*>(data);
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return fail(*page.app, "its web process crashed");
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return fail(*page.app, "its web process went over its memory limit");
    default:
      return fail(*page.app, "its web process was ended");
  }
}

// Counts only the seconds in which the window is shown: a pet that stands
// aside at start draws nothing, and rightly so.
gboolean check_drawn(gpointer data) {
  auto& page = *static_cast<PageView*>(data);
  if (page.app->drew) return G_SOURCE_REMOVE;
  if (!gtk_widget_get_mapped(page.window)) return G_SOURCE_CONTINUE;
  const int blank = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(page.view), kBlankSeconds)) + 1;
  g_object_set_data(G_OBJECT(page.view), kBlankSeconds, GINT_TO_POINTER(blank));
  if (blank < kBlankSecondsAllowed) return G_SOURCE_CONTINUE;
  fail(*page.app, "its page drew nothing in " + std::to_string(kBlankSecondsAllowed) + " s on screen");
  return G_SOURCE_REMOVE;
}

// A web process that cannot composite may still run a frame of script
// before it ends: only one that outlives its first frame for a while draws.
gboolean tell_drawn(gpointer data) {
  auto& app = *static_cast<AppCore*>(data);
  if (app.engine.drew) app.engine.drew();
  return G_SOURCE_REMOVE;
}

void loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(loaded), data);
  g_timeout_add_seconds(1, check_drawn, data);
}

}  // namespace

void watch_engine(AppCore& app, PageView& page) {
  g_signal_connect(page.view, "web-process-terminated", G_CALLBACK(web_process_ended), &page);
  if (&page == app.views.front().get())
    g_signal_connect(page.view, "load-changed", G_CALLBACK(loaded), &page);
}

void page_drew(AppCore& app, PageView& page) {
  if (app.drew || &page != app.views.front().get()) return;
  app.drew = true;
  g_timeout_add(kDrawnAfterMs, tell_drawn, &app);
}

}  // namespace murro::shell
