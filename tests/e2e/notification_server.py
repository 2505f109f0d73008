"""A recording desktop notification server for the notification tests. It owns
org.freedesktop.Notifications on the bus whose address is its argument,
answers as a real server does, and prints each Notify as one JSON line (its
id and every argument, the urgency hint as a number). Lines on standard input:
"invoke ID ACTION" has the user pick an action (ActionInvoked), "close ID"
dismisses a notification (NotificationClosed, reason 2). With --markup it
offers body markup; with --silent it owns the name and never answers. Prints
"ready" once it owns its name. Run by Debian's python3, whose python3-gi and
python3-dbus it uses."""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

INTERFACE = "org.freedesktop.Notifications"
DISMISSED = 2


class Server(dbus.service.Object):
    def __init__(self, bus, markup, silent):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.markup = markup
        self.silent = silent
        self.last_id = 0

    @dbus.service.method(INTERFACE, in_signature="", out_signature="as", async_callbacks=("answer", "fail"))
    def GetCapabilities(self, answer, fail):
        if not self.silent:
            answer(["actions", "body"] + (["body-markup"] if self.markup else []))

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u",
                         async_callbacks=("answer", "fail"))
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout, answer, fail):
        if self.silent:
            return
        if replaces_id:
            notification = replaces_id
        else:
            self.last_id += 1
            notification = self.last_id
        hints = {str(key): (int(value) if isinstance(value, dbus.Byte) else str(value)) for key, value in hints.items()}
        print(json.dumps({"id": notification, "app_name": str(app_name), "replaces_id": int(replaces_id),
                          "app_icon": str(app_icon), "summary": str(summary), "body": str(body),
                          "actions": [str(action) for action in actions], "hints": hints,
                          "expire_timeout": int(expire_timeout)}), flush=True)
        answer(notification)

    @dbus.service.method(INTERFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return "recorder", "murro tests", "1", "1.2"

    @dbus.service.method(INTERFACE, in_signature="u", out_signature="")
    def CloseNotification(self, notification):
        self.NotificationClosed(notification, 3)

    @dbus.service.signal(INTERFACE, signature="us")
    def ActionInvoked(self, notification, action):
        pass

    @dbus.service.signal(INTERFACE, signature="uu")
    def NotificationClosed(self, notification, reason):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    name = dbus.service.BusName(INTERFACE, bus)
    server = Server(bus, "--markup" in sys.argv, "--silent" in sys.argv)
    loop = GLib.MainLoop()

    # Read through the channel, whose watch sees the lines it has buffered too.
    commands = GLib.IOChannel.unix_new(sys.stdin.fileno())

    def obey(channel, condition):
        words = channel.readline().split()
        if not words:
            loop.quit()
            return False
        if words[0] == "invoke":
            server.ActionInvoked(dbus.UInt32(int(words[1])), words[2])
        elif words[0] == "close":
            server.NotificationClosed(dbus.UInt32(int(words[1])), DISMISSED)
        return True

    GLib.io_add_watch(commands, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, obey)
    print("ready", flush=True)
    loop.run()
    del name


if __name__ == "__main__":
    main()
