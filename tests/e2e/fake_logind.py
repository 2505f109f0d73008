"""A stand-in for systemd-logind on a private bus, for the session-lock test:
it answers GetSessionByPID with one session and, for each line "lock" or
"unlock" on standard input, announces that session's LockedHint the way
logind does. Prints "ready" once it owns its name. Run by Debian's python3,
whose python3-gi and python3-dbus it uses."""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SESSION = "/org/freedesktop/login1/session/_31"
PROPERTIES = "org.freedesktop.DBus.Properties"


class Manager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="u", out_signature="o")
    def GetSessionByPID(self, pid):
        return dbus.ObjectPath(SESSION)


class Session(dbus.service.Object):
    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    name = dbus.service.BusName("org.freedesktop.login1", bus)
    Manager(bus, "/org/freedesktop/login1")
    session = Session(bus, SESSION)
    loop = GLib.MainLoop()

    def obey(channel, condition):
        line = sys.stdin.readline().strip()
        if not line:
            loop.quit()
            return False
        session.PropertiesChanged("org.freedesktop.login1.Session",
                                  {"LockedHint": dbus.Boolean(line == "lock")}, [])
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, obey)
    print("ready", flush=True)
    loop.run()
    del name


if __name__ == "__main__":
    main()
