// The webview shell: a thin layer over GTK 3 and WebKitGTK that gives the host
// windows from a manifest, pages served from the embedded asset set, the host
// bridge in every page, page calls and page events. Nothing more.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets.h"

namespace murro::shell {

// Operations of the host bridge that reach the host and are subject to the
// page permission set. Host commands are always allowed: the host's own
// command handler decides what runs.
inline constexpr std::string_view kOpListen = "listen";
inline constexpr std::string_view kOpEmit = "emit";
inline constexpr std::string_view kOpStartDragging = "start-dragging";

struct WindowSettings {
  std::string label;
  std::string page;  // key of the asset set, without its leading "/"
  std::string title;
  double width = 800;
  double height = 600;
  bool resizable = true;
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool focus = true;
  bool file_drops = true;
};

struct Permission {
  std::vector<std::string> windows;     // labels the grant covers
  std::vector<std::string> operations;  // bridge operations allowed there
};

struct Context {
  std::vector<WindowSettings> windows;
  std::string content_policy;
  std::vector<Permission> permissions;
  const AssetSet* assets = nullptr;
};

class AppCore;

// A desktop notification, one per tag: a later one with the same tag takes
// its place.
struct DesktopNotice {
  std::string tag;
  std::string summary;
  std::string body;           // plain text, never markup
  unsigned char urgency = 1;  // 0 low, 1 normal, 2 critical
  bool actions = false;       // offers the menu's "Open in DataHub" and "Mute 1h"
  bool replace_only = false;  // posted only in place of one with its tag
};

// A window of the running application, found by label. Every operation is a
// request to the main loop and reports whether it could be made.
class Window {
 public:
  Window(std::shared_ptr<AppCore> app, std::string label);
  bool set_ignore_cursor_events(bool ignore) const;
  bool maximize() const;
  bool show() const;
  bool hide() const;
  // Has a screen reader say `text`, whether the window is focused or not.
  // Nothing changes on screen.
  bool announce(std::string text) const;
  // Posts a desktop notification. A pick of one of its actions reaches the
  // window's page as the page event "murro://notice-action", with the action
  // and the tag. Nothing happens where no notification server answers.
  bool notify(DesktopNotice notice) const;

 private:
  std::shared_ptr<AppCore> app_;
  std::string label_;
};

// Cheap to copy; every copy may be used from any thread while the app runs.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> app);
  // Delivers `text` as a string payload to every page listening to `event`, in
  // call order. Waits while too many emissions are in flight, so a fast
  // producer cannot grow memory without bound. False once the app has quit.
  bool emit_text(std::string_view event, std::string_view text) const;
  std::optional<Window> window(std::string_view label) const;

 private:
  std::shared_ptr<AppCore> app_;
};

// One page call of a host command. It is answered exactly once: if the
// handler neither resolves nor rejects it, it is rejected when destroyed.
class Invoke {
 public:
  virtual ~Invoke() = default;
  virtual const std::string& command() const = 0;
  virtual AppHandle app() const = 0;
  // The named argument, or the call is rejected with an argument error.
  virtual std::optional<std::string> string_arg(std::string_view key) = 0;
  virtual std::optional<bool> bool_arg(std::string_view key) = 0;
  virtual void resolve() = 0;
  virtual void reject(std::string_view message) = 0;
};

// Returns false to decline a command; the shell then rejects the call.
using InvokeHandler = std::function<bool(Invoke&)>;
using SetupHook = std::function<void(AppHandle)>;

// How the web engine is to draw, and what the shell tells of it.
struct EngineWatch {
  bool cpu_path = false;        // WebKit's CPU path, where the user chose no path of their own
  std::function<void()> drew;   // the first window's page drew its first frame
  std::function<void()> alive;  // every few seconds while the main loop runs
  // The engine failed (its web process ended, or the first window's page drew
  // nothing); `what` says which. The windows are of no use after it.
  std::function<void(std::string_view what)> failed;
  // The same, when the web process stopped answering.
  std::function<void(std::string_view what)> hung;
};

// Whether WebKit's CPU path is left to try when the engine cannot draw on the
// path it would take here, the user having chosen none.
bool cpu_path_is_a_way_out();

class Builder {
 public:
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& engine(EngineWatch watch);
  // Starts the application. Returns a description of the error when it cannot
  // start; otherwise runs the loop and ends the process with its exit code.
  std::string run(const Context& context);

 private:
  InvokeHandler handler_ = [](Invoke&) { return false; };
  SetupHook setup_ = [](AppHandle) {};
  EngineWatch engine_;
};

}  // namespace murro::shell
