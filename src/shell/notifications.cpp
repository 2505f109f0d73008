// Desktop notifications, through the freedesktop Notifications interface on
// the session bus: what the pet would have shown while it stands aside.
// Plain Notify rather than GNotification, which needs a D-Bus-activatable
// application, and a producer's child is not one.
//
// One notification per tag: a later notice with the same tag replaces it.
// Every call is asynchronous with a deadline, so a server that never answers
// holds nothing up; with no bus or no server, nothing happens and nothing is
// said. Any program on the bus can send a signal named ActionInvoked, so a
// signal counts only from the server's own connection and only for a
// notification posted here.
#include <gio/gio.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_core.h"

namespace murro::shell {

namespace {

constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "Murro";
constexpr const char* kAppIcon = "io.kornu.murro";
constexpr const char* kDesktopEntry = "io.kornu.murro";
constexpr const char* kActionEvent = "murro://notice-action";
constexpr int kCallTimeoutMs = 5000;
constexpr int kServerDefaultExpiry = -1;
// The menu's commands a notification offers, each with the menu's label.
constexpr const char* kActions[][2] = {{"open_datahub", "Open in DataHub"}, {"mute", "Mute 1h"}};

// The text as a JSON string, quotes included.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      g_snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool offered(const char* action) {
  for (const auto& pair : kActions) {
    if (g_strcmp0(action, pair[0]) == 0) return true;
  }
  return false;
}

class Notifier {
 public:
  void post(std::shared_ptr<AppCore> app, std::string label, DesktopNotice notice);

 private:
  // What is up, or on its way, under one tag.
  struct Slot {
    guint32 id = 0;  // the server's, once it has answered; 0 for none
    bool in_flight = false;
    std::optional<DesktopNotice> next;  // came while one was in flight: the latest wins
  };
  struct Call {
    Notifier* notifier;
    DesktopNotice notice;
  };

  void connect();
  void send(DesktopNotice notice);
  void sent(const std::string& tag, guint32 id);
  void forget_all();
  static void on_bus(GObject*, GAsyncResult* result, gpointer data);
  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data);
  static void on_notify(GObject* source, GAsyncResult* result, gpointer data);
  static void on_signal(GDBusConnection*, const char* sender, const char*, const char*, const char* signal,
                        GVariant* parameters, gpointer data);
  static void on_owner(GDBusConnection*, const char*, const char* owner, gpointer data);
  static void on_no_owner(GDBusConnection*, const char*, gpointer data);
  void action(guint32 id, const char* action);
  void closed(guint32 id);

  std::shared_ptr<AppCore> app_;
  std::string label_;
  enum class Bus { kNone, kConnecting, kReady, kMissing } bus_state_ = Bus::kNone;
  GDBusConnection* bus_ = nullptr;
  std::string owner_;                    // the server's unique name on the bus
  std::vector<DesktopNotice> waiting_;   // for the bus
  std::map<std::string, Slot> slots_;    // by tag
  std::map<guint32, std::string> tags_;  // the server's ids of ours, to their tags
};

void Notifier::post(std::shared_ptr<AppCore> app, std::string label, DesktopNotice notice) {
  app_ = std::move(app);
  label_ = std::move(label);
  switch (bus_state_) {
    case Bus::kMissing:
      return;
    case Bus::kNone:
      connect();
      [[fallthrough]];
    case Bus::kConnecting:
      waiting_.push_back(std::move(notice));
      return;
    case Bus::kReady:
      break;
  }
  auto slot = slots_.find(notice.tag);
  const bool up = slot != slots_.end() && (slot->second.id != 0 || slot->second.in_flight);
  if (notice.replace_only && !up) return;
  if (slot != slots_.end() && slot->second.in_flight) {
    slot->second.next = std::move(notice);
    return;
  }
  send(std::move(notice));
}

void Notifier::connect() {
  bus_state_ = Bus::kConnecting;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, this);
}

void Notifier::on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<Notifier*>(data);
  self->bus_ = g_bus_get_finish(result, nullptr);
  std::vector<DesktopNotice> waiting = std::move(self->waiting_);
  self->waiting_.clear();
  if (!self->bus_) {
    self->bus_state_ = Bus::kMissing;
    return;
  }
  self->bus_state_ = Bus::kReady;
  for (const char* signal : {"ActionInvoked", "NotificationClosed"}) {
    g_dbus_connection_signal_subscribe(self->bus_, nullptr, kServerInterface, signal, kServerPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_signal, self, nullptr);
  }
  g_bus_watch_name_on_connection(self->bus_, kServer, G_BUS_NAME_WATCHER_FLAGS_NONE, on_owner, on_no_owner,
                                 self, nullptr);
  for (DesktopNotice& notice : waiting) self->post(self->app_, self->label_, std::move(notice));
}

// Whether the server takes markup in the body is asked anew each time, since
// another server may have taken the name since the last notification.
void Notifier::send(DesktopNotice notice) {
  slots_[notice.tag].in_flight = true;
  g_dbus_connection_call(bus_, kServer, kServerPath, kServerInterface, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                         on_capabilities, new Call{this, std::move(notice)});
}

void Notifier::on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (!reply) {
    call->notifier->sent(call->notice.tag, 0);
    delete call;
    return;
  }
  g_autofree const char** capabilities = nullptr;
  g_variant_get(reply, "(^a&s)", &capabilities);
  const bool markup = capabilities && g_strv_contains(capabilities, "body-markup");

  const DesktopNotice& notice = call->notice;
  // The body is the producer's text: where the server reads markup it is
  // escaped, so it never becomes a link, a tag or an image.
  g_autofree char* body =
      markup ? g_markup_escape_text(notice.body.c_str(), -1) : g_strdup(notice.body.c_str());
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (notice.actions) {
    for (const auto& pair : kActions) {
      g_variant_builder_add(&actions, "s", pair[0]);
      g_variant_builder_add(&actions, "s", pair[1]);
    }
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopEntry));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(notice.urgency));
  const guint32 replaces = call->notifier->slots_[notice.tag].id;
  g_dbus_connection_call(G_DBUS_CONNECTION(source), kServer, kServerPath, kServerInterface, "Notify",
                         g_variant_new("(susssasa{sv}i)", kAppName, replaces, kAppIcon,
                                       notice.summary.c_str(), body, &actions, &hints, kServerDefaultExpiry),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, on_notify,
                         call);
}

void Notifier::on_notify(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  guint32 id = 0;
  if (reply) g_variant_get(reply, "(u)", &id);
  call->notifier->sent(call->notice.tag, id);
  delete call;
}

// The server has answered with the notification's id, or not at all (0);
// whatever came for the tag meanwhile goes next.
void Notifier::sent(const std::string& tag, guint32 id) {
  Slot& slot = slots_[tag];
  slot.in_flight = false;
  if (id != 0) {
    if (slot.id != 0 && slot.id != id) tags_.erase(slot.id);
    slot.id = id;
    tags_[id] = tag;
  }
  if (slot.next) {
    DesktopNotice next = std::move(*slot.next);
    slot.next.reset();
    post(app_, label_, std::move(next));
  } else if (slot.id == 0) {
    slots_.erase(tag);
  }
}

void Notifier::on_signal(GDBusConnection*, const char* sender, const char*, const char*, const char* signal,
                         GVariant* parameters, gpointer data) {
  auto* self = static_cast<Notifier*>(data);
  if (self->owner_.empty() || g_strcmp0(sender, self->owner_.c_str()) != 0) return;
  if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const char* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    self->action(id, action);
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    self->closed(id);
  }
}

// The page turns the pick into the menu's own command, with the tag's entity.
void Notifier::action(guint32 id, const char* action) {
  auto tag = tags_.find(id);
  if (tag == tags_.end() || !offered(action)) return;
  PageView* page = app_->find(label_);
  if (!page) return;
  const std::string payload =
      "{\"action\":" + json_string(action) + ",\"tag\":" + json_string(tag->second) + "}";
  app_->deliver(Delivery{"event", kActionEvent, payload, true, 0}, {page});
}

void Notifier::closed(guint32 id) {
  auto tag = tags_.find(id);
  if (tag == tags_.end()) return;
  auto slot = slots_.find(tag->second);
  if (slot != slots_.end() && slot->second.id == id) {
    slot->second.id = 0;
    if (!slot->second.in_flight) slots_.erase(slot);
  }
  tags_.erase(tag);
}

void Notifier::on_owner(GDBusConnection*, const char*, const char* owner, gpointer data) {
  auto* self = static_cast<Notifier*>(data);
  if (!self->owner_.empty() && self->owner_ != owner) self->forget_all();
  self->owner_ = owner;
}

void Notifier::on_no_owner(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<Notifier*>(data);
  self->owner_.clear();
  self->forget_all();
}

// Another server, or none, knows nothing of the ids the last one gave.
void Notifier::forget_all() {
  tags_.clear();
  for (auto slot = slots_.begin(); slot != slots_.end();) {
    slot->second.id = 0;
    slot = slot->second.in_flight ? std::next(slot) : slots_.erase(slot);
  }
}

}  // namespace

bool Window::notify(DesktopNotice notice) const {
  return app_->on_main([app = app_, label = label_, notice = std::move(notice)]() mutable {
    static Notifier notifier;  // one per process, for its life
    notifier.post(app, label, std::move(notice));
  });
}

}  // namespace murro::shell
