// The host bridge: the script injected into every page, and the channel by
// which pages call the host. Only our own views, showing our own origin, with
// the token that only their injected bridge knows, get through.
#include <unistd.h>

#include "shell/app_core.h"
#include "shell/bridge_js.h"  // generated from bridge.js: kBridgeScript

namespace murro::shell {

namespace {

constexpr const char* kChannel = "murro";
constexpr std::string_view kTokenPlaceholder = "MURRO-BRIDGE-TOKEN";
constexpr int kTokenBytes = 24;

std::string fresh_token() {
  guint8 bytes[kTokenBytes];
  if (getentropy(bytes, sizeof bytes) != 0) g_error("no random source for the bridge token");
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, bytes, sizeof bytes);
  std::string token(hex);
  g_free(hex);
  return token;
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> text;
  if (jsc_value_is_string(value)) {
    gchar* chars = jsc_value_to_string(value);
    text = chars;
    g_free(chars);
  }
  g_object_unref(value);
  return text;
}

// A page call of a host command, answered exactly once.
class PageInvoke final : public Invoke {
 public:
  PageInvoke(AppCore& app, std::string command, JSCValue* args, WebKitScriptMessageReply* reply)
      : app_(app), command_(std::move(command)), args_(args), reply_(reply) {
    g_object_ref(args_);
    webkit_script_message_reply_ref(reply_);
  }
  ~PageInvoke() override {
    reject("the host did not answer");
    g_object_unref(args_);
    webkit_script_message_reply_unref(reply_);
  }

  const std::string& command() const override { return command_; }
  AppHandle app() const override { return AppHandle(app_.shared_from_this()); }

  std::optional<std::string> string_arg(std::string_view key) override {
    JSCValue* value = property(key);
    std::optional<std::string> text;
    if (value && jsc_value_is_string(value)) {
      gchar* chars = jsc_value_to_string(value);
      text = chars;
      g_free(chars);
    }
    if (value) g_object_unref(value);
    if (!text) reject(argument_error(key, "a string"));
    return text;
  }

  std::optional<bool> bool_arg(std::string_view key) override {
    JSCValue* value = property(key);
    std::optional<bool> flag;
    if (value && jsc_value_is_boolean(value)) flag = jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    if (!flag) reject(argument_error(key, "a boolean"));
    return flag;
  }

  void resolve() override {
    if (answered_) return;
    answered_ = true;
    JSCValue* nothing = jsc_value_new_null(jsc_value_get_context(args_));
    webkit_script_message_reply_return_value(reply_, nothing);
    g_object_unref(nothing);
  }

  void reject(std::string_view message) override {
    if (answered_) return;
    answered_ = true;
    webkit_script_message_reply_return_error_message(reply_, std::string(message).c_str());
  }

 private:
  JSCValue* property(std::string_view key) {
    if (!jsc_value_is_object(args_)) return nullptr;
    const std::string name(key);
    if (!jsc_value_object_has_property(args_, name.c_str())) return nullptr;
    return jsc_value_object_get_property(args_, name.c_str());
  }

  std::string argument_error(std::string_view key, std::string_view type) const {
    return "invalid args for command " + command_ + ": `" + std::string(key) + "` must be " +
           std::string(type);
  }

  AppCore& app_;
  std::string command_;
  JSCValue* args_;
  WebKitScriptMessageReply* reply_;
  bool answered_ = false;
};

void refuse(WebKitScriptMessageReply* reply, const char* why) {
  webkit_script_message_reply_return_error_message(reply, why);
}

void start_dragging(PageView& page) {
  if (page.pressed_button == 0) return;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(page.window));
  gint x = 0, y = 0;
  gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(page.window), static_cast<gint>(page.pressed_button), x, y,
                             GDK_CURRENT_TIME);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  PageView& page = *static_cast<PageView*>(data);
  if (!jsc_value_is_object(message) || string_property(message, "token") != page.token ||
      !page.shows_our_origin()) {
    refuse(reply, "not a page of this application");
    return TRUE;
  }
  const std::string op = string_property(message, "op").value_or("");
  if (op == "invoke") {
    JSCValue* args = jsc_value_object_get_property(message, "args");
    PageInvoke call(*page.app, string_property(message, "command").value_or(""), args, reply);
    g_object_unref(args);
    if (!page.app->handler(call)) call.reject("unknown command " + call.command());
    return TRUE;
  }
  if (!page.allows(op)) {
    refuse(reply, "not permitted in this window");
    return TRUE;
  }
  if (op == kOpEmit) {
    std::optional<std::string> event = string_property(message, "event");
    std::optional<std::string> payload = string_property(message, "payload");
    if (!event || !payload) {
      refuse(reply, "emit needs an event name and a payload");
      return TRUE;
    }
    page.app->deliver({"event", *event, *payload, true}, page.app->all_views());
  } else if (op == kOpStartDragging) {
    start_dragging(page);
  } else if (op == kOpListen) {
    if (std::optional<std::string> event = string_property(message, "event")) {
      page.app->listening(page, *event);
    }
  }
  JSCValue* nothing = jsc_value_new_null(jsc_value_get_context(message));
  webkit_script_message_reply_return_value(reply, nothing);
  g_object_unref(nothing);
  return TRUE;
}

}  // namespace

void install_bridge(PageView& page, WebKitUserContentManager* manager) {
  page.token = fresh_token();
  std::string source(kBridgeScript);
  source.replace(source.find(kTokenPlaceholder), kTokenPlaceholder.size(), page.token);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kChannel, nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::murro", G_CALLBACK(on_message), &page);
}

}  // namespace murro::shell
