// A locked session, as the desktop announces it on D-Bus:
// - on the session bus, the screen savers of GNOME, KDE, Xfce, MATE and
//   Cinnamon all send "ActiveChanged(b)" from their own ScreenSaver interface
//   (org.gnome.ScreenSaver, org.freedesktop.ScreenSaver and kin);
// - on the system bus, systemd-logind keeps "LockedHint" on our session.
// Either bus may be missing (a bare X server, a container); then nothing is
// heard from it. Every call is asynchronous, so a slow bus never holds the loop.
#include <gio/gio.h>
#include <unistd.h>

#include "shell/step_aside.h"

namespace murro::shell {

namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginSession = "org.freedesktop.login1.Session";

void on_screen_saver(GDBusConnection*, const char*, const char*, const char* interface, const char*,
                     GVariant* parameters, gpointer data) {
  if (!interface || !g_str_has_suffix(interface, ".ScreenSaver")) return;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean active = FALSE;
  g_variant_get(parameters, "(b)", &active);
  static_cast<StepAside*>(data)->set(Reason::kDesktopScreenSaver, active);
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (!bus) return;
  g_dbus_connection_signal_subscribe(bus, nullptr, nullptr, "ActiveChanged", nullptr, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_screen_saver, data, nullptr);
}

void on_session_properties(GDBusConnection*, const char*, const char*, const char*, const char*,
                           GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  GVariant* changed = g_variant_get_child_value(parameters, 1);
  gboolean locked = FALSE;
  if (g_variant_lookup(changed, "LockedHint", "b", &locked)) {
    static_cast<StepAside*>(data)->set(Reason::kSessionLocked, locked);
  }
  g_variant_unref(changed);
}

struct SessionLookup {
  GDBusConnection* bus;
  StepAside* aside;
};

void on_our_session(GObject* source, GAsyncResult* result, gpointer data) {
  auto* lookup = static_cast<SessionLookup*>(data);
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply) {
    const char* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    g_dbus_connection_signal_subscribe(lookup->bus, kLogin, "org.freedesktop.DBus.Properties",
                                       "PropertiesChanged", path, kLoginSession, G_DBUS_SIGNAL_FLAGS_NONE,
                                       on_session_properties, lookup->aside, nullptr);
    g_variant_unref(reply);
  } else {
    g_object_unref(lookup->bus);  // not in a login session: nothing to hear
  }
  delete lookup;
}

void on_system_bus(GObject*, GAsyncResult* result, gpointer data) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (!bus) return;
  g_dbus_connection_call(bus, kLogin, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                         "GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(getpid())),
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, on_our_session,
                         new SessionLookup{bus, static_cast<StepAside*>(data)});
}

}  // namespace

void watch_session_lock(StepAside& aside) {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, &aside);
  g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, on_system_bus, &aside);
}

}  // namespace murro::shell
