// The host bridge: the script injected into every page, and the channel by
// which pages call the host. Only our own views, showing our own origin, with
// the token that only their injected bridge knows, get through.
#include "shell/app_core.h"
#include "shell/bridge_js.h"  // generated from bridge.js: kBridgeScript

namespace murro::shell {

namespace {

// The signal detail in install_bridge spells this name out again, so the two have to change
// together.
constexpr const char* kChannel = "murro";
// Both placeholders must occur in the bridge script: without a match, find gives npos and replace
// throws std::out_of_range. Only the first occurrence is filled in.
constexpr std::string_view kTokenPlaceholder = "MURRO-BRIDGE-TOKEN";
constexpr std::string_view kWholeFramesPlaceholder = "MURRO-WHOLE-FRAMES";
constexpr std::size_t kTokenBytes = 24;
constexpr std::string_view kOpDrew = "drew";

// A missing property reads as undefined, so it gives nullopt just as a value of the wrong type
// does.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  g_autoptr(JSCValue) value = jsc_value_object_get_property(object, name);
  return string_of(value);
}

void refuse(WebKitScriptMessageReply* reply, const char* why) {
  webkit_script_message_reply_return_error_message(reply, why);
}

void start_dragging(PageView& page) {
  if (page.pressed_button == 0) return;
  if (page.app->layer_shell) {
    begin_margin_drag(page);
    return;
  }
  begin_window_drag(page);
}

// Returning TRUE tells WebKit that the reply is taken care of, so each path here must answer it or
// pass it on to something that does.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  PageView& page = *static_cast<PageView*>(data);
  // The object test comes first because the property reads need one. A missing token is nullopt,
  // which never equals a string, so it is refused like a wrong one.
  if (!jsc_value_is_object(message) || string_property(message, "token") != page.token ||
      !page.shows_our_origin()) {
    refuse(reply, "not a page of this application");
    return TRUE;
  }
  const std::string op = string_property(message, "op").value_or("");
  if (op == "invoke") {
    g_autoptr(JSCValue) args = jsc_value_object_get_property(message, "args");
    // This branch returns early because invoke_host_command answers the reply itself; falling
    // through would answer it a second time with null.
    invoke_host_command(*page.app, string_property(message, "command").value_or(""), args, reply);
    return TRUE;
  }
  // The bridge's own report that the page drew, needing no permission.
  if (op == kOpDrew) {
    page_drew(*page.app, page);
  } else if (!page.allows(op)) {
    refuse(reply, "not permitted in this window");
    return TRUE;
  } else if (op == kOpEmit) {
    std::optional<std::string> event = string_property(message, "event");
    std::optional<std::string> payload = string_property(message, "payload");
    if (!event || !payload) {
      refuse(reply, "emit needs an event name and a payload");
      return TRUE;
    }
    // The payload is passed on as JSON text, and the sending page is among the targets. The
    // sequence stays 0, apart from the host events that count from 1.
    page.app->deliver({"event", *event, *payload, true}, page.app->all_views());
  } else if (op == kOpStartDragging) {
    start_dragging(page);
  } else if (op == kOpListen) {
    // A listen without an event name does nothing, yet still gets the null answer below.
    if (std::optional<std::string> event = string_property(message, "event")) {
      page.app->listening(page, *event);
    }
  }
  g_autoptr(JSCValue) nothing = jsc_value_new_null(jsc_value_get_context(message));
  webkit_script_message_reply_return_value(reply, nothing);
  return TRUE;
}

}  // namespace

std::optional<std::string> string_of(JSCValue* value) {
  if (!jsc_value_is_string(value)) return std::nullopt;
  // The return copies the text into a std::string before g_autofree releases the buffer.
  g_autofree gchar* text = jsc_value_to_string(value);
  return text;
}

// Must run before the page loads, since the script is injected at document start. The signal keeps
// the address of `page`, which stays valid while `views` grows because each PageView is held by
// its own unique_ptr.
void install_bridge(PageView& page, WebKitUserContentManager* manager) {
  std::optional<std::string> token = random_base64(kTokenBytes);
  // g_error ends the process, so the token is always present when it is read below.
  if (!token) g_error("no random source for the bridge token");
  page.token = *token;
  std::string source(kBridgeScript);
  source.replace(source.find(kTokenPlaceholder), kTokenPlaceholder.size(), page.token);
  source.replace(source.find(kWholeFramesPlaceholder), kWholeFramesPlaceholder.size(),
                 page.app->whole_frames ? "yes" : "no");
  // Injecting into the top frame alone keeps the token out of subframes, and document start puts
  // the bridge in place before the page's own scripts run.
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kChannel, nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::murro", G_CALLBACK(on_message), &page);
}

}  // namespace murro::shell
