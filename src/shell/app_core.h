// Internals shared by the shell's source files; the host never includes this.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/rendering_path.h"
#include "shell/shell.h"

namespace murro::shell {

inline constexpr const char* kScheme = "murro";
inline constexpr const char* kOrigin = "murro://localhost/";
// Emissions handed to the pages but not yet taken by every one of them.
inline constexpr int kMaxEmissionsInFlight = 32;

class AppCore;

// One window and the web view that shows its page.
struct PageView {
  WindowSettings settings;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string token;  // known only to the bridge injected into our own pages
  std::vector<std::string> operations;
  guint pressed_button = 0;         // the latest button press on the page, for drags
  double press_x = 0, press_y = 0;  // and where in the window it was
  bool button_held = false;         // and whether it has not been let go since
  AppCore* app = nullptr;

  bool allows(std::string_view operation) const;
  bool shows_our_origin() const;
};

// What to deliver to the pages: a named event, or a file drop to one view.
struct Delivery {
  std::string kind;  // "event" or "drop"
  std::string name;
  std::string text;
  bool is_json = false;
  double sequence = 0;  // host events count up from 1; the bridge drops repeats
};

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(const Context& context, InvokeHandler handler);

  const Context& context;
  InvokeHandler handler;
  WebKitWebContext* web_context = nullptr;
  bool layer_shell = false;   // windows are Wayland layer surfaces
  bool whole_frames = false;  // pages repaint all they show on every frame
  EngineWatch engine;
  bool drew = false;        // the first window's page has drawn
  bool loaded = false;      // and has loaded
  gint64 ping_sent_at = 0;  // when its web process was asked for a sign of life still unanswered
  std::vector<std::unique_ptr<PageView>> views;

  PageView* find(std::string_view label) const;
  // Any thread: queue a delivery to every view, waiting for room.
  bool emit_from_thread(Delivery delivery);
  // Main thread: deliver now to the given views; `done` runs once all took it.
  void deliver(const Delivery& delivery, std::vector<PageView*> targets, std::function<void()> done = {});
  std::vector<PageView*> all_views() const;
  // Main thread: delivers to every view now, and to a page that starts
  // listening later, as an emission from another thread would be.
  void emit_now(Delivery delivery);
  // Main thread: a page now listens to `event` and is handed the latest event
  // the host emitted under that name, if any. A page that starts late, or is
  // reloaded after its web process died, shows what the producer last said
  // rather than a state no producer sent.
  void listening(PageView& page, const std::string& event);
  // Main thread: runs `request` there, now if called on it.
  bool on_main(std::function<void()> request);
  void shut_down();

 private:
  static gboolean drain(gpointer self);
  std::mutex mutex_;
  std::condition_variable room_;
  bool alive_ = true;
  int in_flight_ = 0;
  std::deque<Delivery> queue_;
  std::map<std::string, Delivery> latest_;  // main thread only
  double sequence_ = 0;                     // main thread only
};

// windows.cpp
void create_window(AppCore& app, PageView& page, const AssetSet& assets);
// asset_scheme.cpp
void register_asset_scheme(WebKitWebContext* context, const Context& app_context);
// bridge.cpp
void install_bridge(PageView& page, WebKitUserContentManager* manager);
// The value's text when it is a string.
std::optional<std::string> string_of(JSCValue* value);
// page_invoke.cpp: hands a page's call to the host's command handler; the page
// always gets one answer.
void invoke_host_command(AppCore& app, std::string command, JSCValue* args, WebKitScriptMessageReply* reply);
// random_text.cpp: `bytes` random bytes as base64; none without a random source.
std::optional<std::string> random_base64(std::size_t bytes);
// rendering.cpp: the running WebKit's version; the drawing path, chosen
// before GTK starts (the CPU path if asked, where the user chose none), and
// whether pages must repaint all they show each frame.
WebKitVersion running_webkit();
bool choose_rendering_path(bool cpu_path);
// backend.cpp
void choose_backend();
bool uses_layer_shell();
// layer_shell.cpp
void make_layer_surface(PageView& page);
void begin_margin_drag(PageView& page);
void cover_output(GtkWidget* window, GdkMonitor* monitor);
// window_drag.cpp: the window follows the pointer until the button is released.
void begin_window_drag(PageView& page);
// monitors.cpp
GdkMonitor* monitor_of(GtkWidget* window);
void keep_on_screen(GtkWidget* window);
// engine_watch.cpp: tells the host when the first window's page has drawn,
// and when the web engine behind a view has failed.
void watch_engine(AppCore& app, PageView& page);
void page_drew(AppCore& app, PageView& page);
// focus_events.cpp: the page hears when its web view takes the keyboard focus.
void report_focus(PageView& page);
// drops.cpp
void accept_file_drops(PageView& page);
void refuse_file_drops(PageView& page);

}  // namespace murro::shell
