// The application: start-up, the run loop, the handle that other threads use,
// window operations and the delivery of page events.
#include <gdk/gdkx.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "shell/app_core.h"
#include "shell/step_aside.h"

namespace murro::shell {

namespace {

struct MainRequest {
  std::shared_ptr<AppCore> app;
  std::function<void()> request;
};

gboolean run_request(gpointer data) {
  auto* request = static_cast<MainRequest*>(data);
  request->request();
  return G_SOURCE_REMOVE;
}

void free_request(gpointer data) { delete static_cast<MainRequest*>(data); }

struct PendingDelivery {
  int remaining;
  std::function<void()> done;
};

void delivered(GObject* view, GAsyncResult* result, gpointer data) {
  // A page that is still loading has no bridge yet: the event is not for it,
  // and its error is dropped with the value.
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  auto* pending = static_cast<PendingDelivery*>(data);
  if (--pending->remaining == 0) {
    if (pending->done) pending->done();
    delete pending;
  }
}

constexpr const char* kDeliverBody =
    "const deliver = window.__murroDeliver;"
    "if (deliver) deliver(kind, name, text, format === 'json', sequence);"
    "return null;";

}  // namespace

bool PageView::allows(std::string_view operation) const {
  return std::find(operations.begin(), operations.end(), operation) != operations.end();
}

bool PageView::shows_our_origin() const {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && g_str_has_prefix(uri, kOrigin);
}

AppCore::AppCore(const Context& context, InvokeHandler handler)
    : context(context), handler(std::move(handler)) {}

PageView* AppCore::find(std::string_view label) const {
  for (const auto& page : views) {
    if (page->settings.label == label) return page.get();
  }
  return nullptr;
}

std::vector<PageView*> AppCore::all_views() const {
  std::vector<PageView*> targets;
  for (const auto& page : views) targets.push_back(page.get());
  return targets;
}

bool AppCore::on_main(std::function<void()> request) {
  {
    std::lock_guard lock(mutex_);
    if (!alive_) return false;
  }
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_request,
                             new MainRequest{shared_from_this(), std::move(request)}, free_request);
  return true;
}

bool AppCore::emit_from_thread(Delivery delivery) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this] { return !alive_ || in_flight_ < kMaxEmissionsInFlight; });
  if (!alive_) return false;
  ++in_flight_;
  const bool schedule = queue_.empty();
  queue_.push_back(std::move(delivery));
  lock.unlock();
  // One drain at a time keeps the deliveries in the order they were emitted.
  if (schedule) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, drain,
                               new std::shared_ptr<AppCore>(shared_from_this()),
                               [](gpointer self) { delete static_cast<std::shared_ptr<AppCore>*>(self); });
  }
  return true;
}

gboolean AppCore::drain(gpointer data) {
  AppCore& app = **static_cast<std::shared_ptr<AppCore>*>(data);
  for (;;) {
    Delivery delivery;
    {
      std::lock_guard lock(app.mutex_);
      if (app.queue_.empty()) break;
      delivery = std::move(app.queue_.front());
      app.queue_.pop_front();
    }
    delivery.sequence = ++app.sequence_;
    app.deliver(delivery, app.all_views(), [&app] {
      std::lock_guard lock(app.mutex_);
      --app.in_flight_;
      app.room_.notify_all();
    });
    app.latest_[delivery.name] = std::move(delivery);
  }
  return G_SOURCE_REMOVE;
}

void AppCore::deliver(const Delivery& delivery, std::vector<PageView*> targets, std::function<void()> done) {
  if (targets.empty()) {
    if (done) done();
    return;
  }
  // The payload travels as an argument of a fixed function body, never as
  // source text, so nothing a producer writes can become code.
  g_auto(GVariantDict) arguments = G_VARIANT_DICT_INIT(nullptr);
  g_variant_dict_insert(&arguments, "kind", "s", delivery.kind.c_str());
  g_variant_dict_insert(&arguments, "name", "s", delivery.name.c_str());
  g_variant_dict_insert_value(
      &arguments, "text", g_variant_new_take_string(g_strndup(delivery.text.data(), delivery.text.size())));
  // Booleans do not cross as arguments; the payload's format goes as text.
  g_variant_dict_insert(&arguments, "format", "s", delivery.is_json ? "json" : "text");
  g_variant_dict_insert(&arguments, "sequence", "d", delivery.sequence);
  g_autoptr(GVariant) packed = g_variant_ref_sink(g_variant_dict_end(&arguments));
  auto* pending = new PendingDelivery{static_cast<int>(targets.size()), std::move(done)};
  for (PageView* page : targets) {
    webkit_web_view_call_async_javascript_function(page->view, kDeliverBody, -1, packed, nullptr, nullptr,
                                                   nullptr, delivered, pending);
  }
}

void AppCore::emit_now(Delivery delivery) {
  delivery.sequence = ++sequence_;
  deliver(delivery, all_views());
  latest_[delivery.name] = std::move(delivery);
}

void AppCore::listening(PageView& page, const std::string& event) {
  auto latest = latest_.find(event);
  if (latest != latest_.end()) deliver(latest->second, {&page});
}

void AppCore::shut_down() {
  std::lock_guard lock(mutex_);
  alive_ = false;
  room_.notify_all();
}

Window::Window(std::shared_ptr<AppCore> app, std::string label)
    : app_(std::move(app)), label_(std::move(label)) {}

namespace {

bool window_request(const std::shared_ptr<AppCore>& app, const std::string& label,
                    void (*operation)(GtkWidget*)) {
  return app->on_main([app, label, operation] {
    if (PageView* page = app->find(label)) operation(page->window);
  });
}

// An empty input shape lets every pointer event through to what lies beneath.
// A reparenting window manager would still catch them on the frame it wraps
// around the window, so a window that ignores the cursor is also left
// unmanaged (override-redirect); that can change only while it is unmapped.
constexpr const char* kUnmanaged = "murro-unmanaged";

void set_unmanaged(GtkWidget* window, bool unmanaged) {
  if (gtk_widget_get_mapped(window)) return;
  gtk_widget_realize(window);
  gdk_window_set_override_redirect(gtk_widget_get_window(window), unmanaged);
  g_object_set_data(G_OBJECT(window), kUnmanaged, GINT_TO_POINTER(unmanaged));
}

void ignore_cursor(GtkWidget* window) {
  const std::unique_ptr<cairo_region_t, decltype(&cairo_region_destroy)> nothing(cairo_region_create(),
                                                                                 cairo_region_destroy);
  gtk_widget_input_shape_combine_region(window, nothing.get());
  set_unmanaged(window, true);
}

void heed_cursor(GtkWidget* window) {
  gtk_widget_input_shape_combine_region(window, nullptr);
  set_unmanaged(window, false);
}

// An overlay covers the monitor of the first window, the pet, wherever that
// is. No window manager maximises an unmanaged window, so it is given that
// monitor's area itself; a layer surface is anchored to that output.
void maximize_window(AppCore& app, GtkWidget* window) {
  GdkMonitor* monitor = monitor_of(app.views.front()->window);
  if (!monitor) return;
  if (app.layer_shell) {
    cover_output(window, monitor);
    return;
  }
  if (!g_object_get_data(G_OBJECT(window), kUnmanaged)) {
    gtk_window_maximize(GTK_WINDOW(window));
    return;
  }
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  gtk_window_move(GTK_WINDOW(window), area.x, area.y);
  gtk_window_resize(GTK_WINDOW(window), area.width, area.height);
}

// XWayland before 23.1 gives the compositor no input region for an X window's
// input shape: a click on the overlay's clear parts still reaches the X
// windows beneath it, through the X server, but no native Wayland window
// (GNOME 43 and sway, whose XWayland is 22.1). No window type or shape
// changes that, so there the overlay, which blocks those windows while it is
// up, is shown for kBlockingOverlayMs at most: the fixture's four-node walk
// plays whole.
constexpr int kInputRegionXWayland = 12301000;  // 23.1.0, as its vendor release
constexpr guint kBlockingOverlayMs = 7000;
constexpr const char* kHideTimer = "murro-hide-timer";

bool blocks_wayland_clicks(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  // XWayland names its outputs XWAYLAND0 and so on; its own extension came later.
  const char* model = gdk_monitor_get_model(gdk_display_get_monitor(display, 0));
  return model && g_str_has_prefix(model, "XWAYLAND") &&
         VendorRelease(GDK_DISPLAY_XDISPLAY(display)) < kInputRegionXWayland;
}

void forget_hide_timer(GtkWidget* window) {
  if (guint timer = GPOINTER_TO_UINT(g_object_steal_data(G_OBJECT(window), kHideTimer)))
    g_source_remove(timer);
}

gboolean hide_when_due(gpointer window) {
  g_object_steal_data(G_OBJECT(window), kHideTimer);
  gtk_widget_hide(GTK_WIDGET(window));
  return G_SOURCE_REMOVE;
}

void hide_window(GtkWidget* window) {
  forget_hide_timer(window);
  gtk_widget_hide(window);
}

void show_window(GtkWidget* window) {
  forget_hide_timer(window);
  gtk_widget_show_all(window);
  if (g_object_get_data(G_OBJECT(window), kUnmanaged) && blocks_wayland_clicks(window)) {
    g_object_set_data(G_OBJECT(window), kHideTimer,
                      GUINT_TO_POINTER(g_timeout_add(kBlockingOverlayMs, hide_when_due, window)));
  }
}

}  // namespace

bool Window::set_ignore_cursor_events(bool ignore) const {
  return window_request(app_, label_, ignore ? ignore_cursor : heed_cursor);
}

bool Window::maximize() const {
  return app_->on_main([app = app_, label = label_] {
    if (PageView* page = app->find(label)) maximize_window(*app, page->window);
  });
}

bool Window::show() const { return window_request(app_, label_, show_window); }

bool Window::hide() const { return window_request(app_, label_, hide_window); }

AppHandle::AppHandle(std::shared_ptr<AppCore> app) : app_(std::move(app)) {}

bool AppHandle::emit_text(std::string_view event, std::string_view text) const {
  return app_->emit_from_thread({"event", std::string(event), std::string(text), false});
}

std::optional<Window> AppHandle::window(std::string_view label) const {
  if (!app_->find(label)) return std::nullopt;
  return Window(app_, std::string(label));
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::engine(EngineWatch watch) {
  engine_ = std::move(watch);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

std::string Builder::run(const Context& context) {
  choose_backend();
  const bool whole_frames = choose_rendering_path(engine_.cpu_path);
  if (!gtk_init_check(nullptr, nullptr)) {
    if (g_getenv("WAYLAND_DISPLAY"))
      return "cannot open an X11 display, and the Wayland compositor offers no layer surfaces: Murro needs "
             "one of the two (XWayland, or a compositor with the wlr layer-shell protocol)";
    return "cannot open a display";
  }
  if (!context.assets) return "no asset set";

  // Two small pages rasterise cheaply on the CPU; GPU rasterisation in the web
  // process holds about 30 MB more, and under software GL it saves no CPU. The
  // web processes inherit this; a user's own setting wins.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  // Software GL (llvmpipe) composites a window this small faster on the
  // compositor's own thread than spread over worker threads that must be woken
  // and joined for every frame: about a quarter less CPU for a walking dog.
  // GPU drivers ignore it.
  g_setenv("LP_NUM_THREADS", "0", FALSE);
  // The pages' scripts are a few small functions run once a frame: JavaScript-
  // Core's baseline JIT runs them as fast as its optimising tiers here, and the
  // tree holds about 12 MB less after a few minutes of events without them.
  g_setenv("JSC_useDFGJIT", "0", FALSE);
  auto app = std::make_shared<AppCore>(context, handler_);
  app->web_context = webkit_web_context_new();
  app->layer_shell = uses_layer_shell();
  app->whole_frames = whole_frames;
  app->engine = engine_;
  // The pages are a handful of embedded files: no page cache, no big memory cache.
  webkit_web_context_set_cache_model(app->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(app->web_context, context);
  for (const auto& settings : context.windows) {
    auto page = std::make_unique<PageView>();
    page->settings = settings;
    page->app = app.get();
    for (const auto& grant : context.permissions) {
      if (std::find(grant.windows.begin(), grant.windows.end(), settings.label) == grant.windows.end())
        continue;
      page->operations.insert(page->operations.end(), grant.operations.begin(), grant.operations.end());
    }
    app->views.push_back(std::move(page));
  }
  for (auto& page : app->views) create_window(*app, *page, *context.assets);
  start_stepping_aside(*app);

  setup_(AppHandle(app));
  gtk_main();

  app->shut_down();
  std::fflush(stdout);
  // The intake thread may still be blocked in a read; it is not joined, and
  // no destructor should run under it.
  _exit(0);
}

}  // namespace murro::shell
