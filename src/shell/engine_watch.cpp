// Whether the web engine works: the first window's page reports its first
// frame through the bridge; a web process that ends, one that stops
// answering, or a page that draws nothing while its window is up, is the
// engine failing. The main loop also tells that it still runs, every few
// seconds, for the supervisor to see.
#include "shell/app_core.h"

namespace murro::shell {

namespace {

// Seconds the first window may be on screen, after its page loaded, without a
// frame: many times what a slow start takes.
constexpr int kBlankSecondsAllowed = 15;
constexpr const char* kBlankSeconds = "murro-blank-seconds";
constexpr guint kDrawnAfterMs = 3000;
// How often the main loop says it runs and asks the web process for a sign
// of life. A web process that leaves the question unanswered this long is
// hung (stopped, deadlocked, a GPU driver that never returns): its longest
// answer under two CPU burners was 1 ms.
constexpr guint kAliveEverySeconds = 2;
constexpr gint64 kUnansweredAllowedUs = 10 * G_USEC_PER_SEC;
constexpr const char* kPingWorld = "murro-ping";

void fail(AppCore& app, std::string_view what) {
  if (app.engine.failed) app.engine.failed(what);
}

void web_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);

void answered(GObject* view, GAsyncResult* result, gpointer data) {
  g_autoptr(JSCValue) value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  static_cast<AppCore*>(data)->ping_sent_at = 0;
}

// A hung web process is ended before the view is: left stopped, it would
// outlive us. The pages share it, and its end is this fault, not another.
void end_hung_web_process(AppCore& app, PageView& page) {
  for (const auto& each : app.views)
    g_signal_handlers_disconnect_by_func(each->view, reinterpret_cast<gpointer>(web_process_ended),
                                         each.get());
  webkit_web_view_terminate_web_process(page.view);
  if (app.engine.hung)
    app.engine.hung("its web process did not answer for " +
                    std::to_string(kUnansweredAllowedUs / G_USEC_PER_SEC) + " s");
}

gboolean tell_alive(gpointer data) {
  auto& page = *static_cast<PageView*>(data);
  AppCore& app = *page.app;
  if (app.engine.alive) app.engine.alive();
  if (!app.loaded) return G_SOURCE_CONTINUE;
  const gint64 now = g_get_monotonic_time();
  if (app.ping_sent_at == 0) {
    app.ping_sent_at = now;
    webkit_web_view_evaluate_javascript(page.view, "0", -1, kPingWorld, nullptr, nullptr, answered, &app);
  } else if (now - app.ping_sent_at >= kUnansweredAllowedUs) {
    end_hung_web_process(app, page);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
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
  static_cast<PageView*>(data)->app->loaded = true;
  g_timeout_add_seconds(1, check_drawn, data);
}

}  // namespace

void watch_engine(AppCore& app, PageView& page) {
  g_signal_connect(page.view, "web-process-terminated", G_CALLBACK(web_process_ended), &page);
  if (&page != app.views.front().get()) return;
  g_signal_connect(page.view, "load-changed", G_CALLBACK(loaded), &page);
  g_timeout_add_seconds(kAliveEverySeconds, tell_alive, &page);
}

void page_drew(AppCore& app, PageView& page) {
  if (app.drew || &page != app.views.front().get()) return;
  app.drew = true;
  g_timeout_add(kDrawnAfterMs, tell_drawn, &app);
}

}  // namespace murro::shell
