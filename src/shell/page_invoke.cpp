// A page's call of a host command: its arguments, read from the page's object,
// and its answer, given exactly once.
#include "shell/app_core.h"

namespace murro::shell {

namespace {

// Lets a unique_ptr give back a GObject reference instead of calling delete.
struct ValueUnref {
  void operator()(JSCValue* value) const { g_object_unref(value); }
};

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};

// The arguments object a page passed; anything but an object has no keys.
class CallArguments {
 public:
  // Takes its own reference, so the arguments stay alive as long as this object does.
  explicit CallArguments(JSCValue* args) : args_(JSC_VALUE(g_object_ref(args))) {}

  std::optional<std::string> string(std::string_view key) const {
    g_autoptr(JSCValue) value = property(key);
    return value ? string_of(value) : std::nullopt;
  }

  // Strict about type: a page's 1 or "true" gives nullopt, since JavaScript's truthiness is not
  // applied.
  std::optional<bool> boolean(std::string_view key) const {
    g_autoptr(JSCValue) value = property(key);
    if (!value || !jsc_value_is_boolean(value)) return std::nullopt;
    return jsc_value_to_boolean(value);
  }

  // Borrowed from the arguments value: the caller must not unref it.
  JSCContext* context() const { return jsc_value_get_context(args_.get()); }

 private:
  // Returns a new reference the caller must release, hence g_autoptr in the callers. The key is
  // copied because a string_view need not end in a null byte, which the C calls require.
  JSCValue* property(std::string_view key) const {
    if (!jsc_value_is_object(args_.get())) return nullptr;
    const std::string name(key);
    if (!jsc_value_object_has_property(args_.get(), name.c_str())) return nullptr;
    return jsc_value_object_get_property(args_.get(), name.c_str());
  }

  std::unique_ptr<JSCValue, ValueUnref> args_;
};

// The page's promise for one call: resolved with null or rejected with a
// message, whichever comes first; later answers are ignored.
class CallReply {
 public:
  explicit CallReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}

  void resolve(JSCContext* context) {
    if (!take_turn()) return;
    g_autoptr(JSCValue) nothing = jsc_value_new_null(context);
    webkit_script_message_reply_return_value(reply_.get(), nothing);
  }

  void reject(std::string_view message) {
    if (!take_turn()) return;
    webkit_script_message_reply_return_error_message(reply_.get(), std::string(message).c_str());
  }

 private:
  // True for the first caller only. There is no lock, so answers must not race from several
  // threads.
  bool take_turn() {
    if (answered_) return false;
    answered_ = true;
    return true;
  }

  std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply_;
  bool answered_ = false;
};

class PageInvoke final : public Invoke {
 public:
  PageInvoke(AppCore& app, std::string command, JSCValue* args, WebKitScriptMessageReply* reply)
      : app_(app), command_(std::move(command)), args_(args), reply_(reply) {}
  // Runs before the members are destroyed, so reply_ is still usable; after an earlier answer it
  // does nothing.
  ~PageInvoke() override { reject("the host did not answer"); }

  const std::string& command() const override { return command_; }
  AppHandle app() const override { return AppHandle(app_.shared_from_this()); }

  // On nullopt the page already has its error, so a handler can simply return; a resolve() after
  // that has no effect.
  std::optional<std::string> string_arg(std::string_view key) override {
    std::optional<std::string> text = args_.string(key);
    if (!text) reject(argument_error(key, "a string"));
    return text;
  }

  std::optional<bool> bool_arg(std::string_view key) override {
    std::optional<bool> flag = args_.boolean(key);
    if (!flag) reject(argument_error(key, "a boolean"));
    return flag;
  }

  void resolve() override { reply_.resolve(args_.context()); }
  void reject(std::string_view message) override { reply_.reject(message); }

 private:
  // For command "show" and key "label" wanting a string: "invalid args for command show: `label`
  // must be a string".
  std::string argument_error(std::string_view key, std::string_view type) const {
    return "invalid args for command " + command_ + ": `" + std::string(key) + "` must be " +
           std::string(type);
  }

  AppCore& app_;
  std::string command_;
  CallArguments args_;
  CallReply reply_;
};

}  // namespace

// The call lives on this stack frame, so a handler must answer before it returns and must not keep
// the Invoke.
void invoke_host_command(AppCore& app, std::string command, JSCValue* args, WebKitScriptMessageReply* reply) {
  PageInvoke call(app, std::move(command), args, reply);
  // If the handler returns false after a failed argument, the argument error stands and this
  // rejection is dropped.
  if (!app.handler(call)) call.reject("unknown command " + call.command());
}

}  // namespace murro::shell
