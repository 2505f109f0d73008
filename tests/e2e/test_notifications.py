"""The real host under Xvfb and openbox, on a private session bus with a
recording notification server (notification_server.py): while the pet stands
aside (here for the X server's screen saver), each finding becomes a desktop
notification, one per entity, and picking one of its actions writes the menu's
command with that finding's entity. While the pet can be seen nothing is
posted, and without a server, or with one that never answers, the host
carries on as before and says nothing."""
import json
import os
import subprocess

from tests.e2e.desktop import (MURRO, RED, DesktopTest, Host, Pet, class_bus, read_line_within, stop_process,
                               wait_until)

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "notification_server.py")
BUS_WITHOUT_SERVICES = os.path.join(HERE, "bus_without_services.conf")
# Quotes, a backslash and a control character must survive the way back from the server.
ORDERS = "urn:li:dataset:(urn:li:dataPlatform:postgres,shop.\"orders\"\\x\u0001,PROD)"
LOANS = "urn:li:dataset:(urn:li:dataPlatform:postgres,analytics.loans_raw,PROD)"
SHOWN_WITHIN = 10  # seconds for an event to reach the page, on a loaded machine
ANSWERED_WITHIN = 15


def event(**fields):
    return json.dumps(dict(v=1, **fields))


class NotificationDesktop(DesktopTest):
    """A desktop on a private session bus, with the host and a server started per test."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        class_bus(cls, "DBUS_SESSION_BUS_ADDRESS", BUS_WITHOUT_SERVICES)
        # That bus cannot start the accessibility bus either, which GTK would
        # warn of on standard error; the screen reader tests have their own.
        cls.desktop.env["NO_AT_BRIDGE"] = "1"

    def start_server(self, *flags):
        """The recording server, with its answers on `self.server.stdout`."""
        # Debian's own interpreter, whose python3-gi and python3-dbus it uses.
        self.server = subprocess.Popen(["/usr/bin/python3", SERVER, self.desktop.env["DBUS_SESSION_BUS_ADDRESS"],
                                        *flags], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.server.stdout.close)
        self.addCleanup(stop_process, self.server)
        self.addCleanup(self.server.stdin.close)
        self.assertEqual(read_line_within(self.server.stdout, 20), "ready")

    def start_host(self):
        self.host = Host(self.desktop, executable=MURRO)
        self.addCleanup(self.host.stop)
        self.pet = Pet(self.desktop)

    def posted(self):
        """The next Notify the server recorded."""
        line = read_line_within(self.server.stdout, ANSWERED_WITHIN)
        self.assertIsNotNone(line, "nothing was posted")
        return json.loads(line)

    def tell_server(self, line):
        self.server.stdin.write(line + "\n")
        self.server.stdin.flush()

    def step_aside(self):
        self.desktop.x("xset", "s", "activate")
        self.assertTrue(self.desktop.wait_mapped(self.pet.window, False), "the pet did not step aside")
        self.addCleanup(self.desktop.x, "xset", "s", "reset")

    def come_back(self):
        self.desktop.x("xset", "s", "reset")
        self.assertTrue(self.desktop.wait_mapped(self.pet.window), "the pet did not come back")


class NotificationTest(NotificationDesktop):
    def test_findings_while_aside_are_posted_one_per_entity_and_their_actions_write_their_entity(self):
        self.start_server()
        self.start_host()
        # Seen: the pet is the notification.
        self.host.send(event(state="barking", severity="HIGH", title="seen while up", entity=LOANS))
        self.assertTrue(self.pet.shows(RED, True, SHOWN_WITHIN))
        self.step_aside()
        self.host.send(event(state="barking", severity="CRITICAL", title="orders is empty", entity=ORDERS))
        self.host.send(event(state="patrolling", title="no findings", entity=ORDERS))  # no finding
        self.host.send(event(state="sick", severity="LOW", title="loans drifted", entity=LOANS))
        self.host.send(event(state="barking", severity="high", title="orders is late", entity=ORDERS))
        self.host.send(event(state="recovered", title="loans is fine", entity=LOANS))
        self.host.send(event(state="recovered", title="nothing was up", entity="urn:li:dataset:other"))
        self.host.send(event(state="sniffing", title="walking", entity=LOANS))

        orders = self.posted()
        self.assertEqual(
            {key: orders[key] for key in ("app_name", "replaces_id", "app_icon", "summary", "body", "actions",
                                          "hints")},
            {"app_name": "Murro", "replaces_id": 0, "app_icon": "io.kornu.murro",
             "summary": "Murro barking: CRITICAL", "body": "orders is empty",
             "actions": ["open_datahub", "Open in DataHub", "mute", "Mute 1h"],
             "hints": {"desktop-entry": "io.kornu.murro", "urgency": 2}})
        loans = self.posted()
        rows = [
            # [what was posted, summary, body, urgency, replaces, actions offered]
            [loans, "Murro sick: LOW", "loans drifted", 1, 0, True],
            [self.posted(), "Murro barking: HIGH", "orders is late", 1, orders["id"], True],
            [self.posted(), "Murro recovered", "loans is fine", 0, loans["id"], False],
        ]
        for posted, summary, body, urgency, replaces, actions in rows:
            self.assertEqual([posted["summary"], posted["body"], posted["hints"]["urgency"], posted["replaces_id"],
                              bool(posted["actions"])], [summary, body, urgency, replaces, actions])
        self.assertNotEqual(orders["id"], loans["id"])

        # Only the server's own signals count, and only for notifications of ours.
        self.desktop.x("dbus-send", "--session", "--type=signal", "/org/freedesktop/Notifications",
                       "org.freedesktop.Notifications.ActionInvoked", "uint32:%d" % orders["id"], "string:mute")
        self.tell_server("invoke 99 mute")
        self.tell_server("invoke %d approve" % orders["id"])  # not an action we offered
        # The latest event named loans_raw; the action is about orders.
        self.tell_server("invoke %d mute" % orders["id"])
        self.assertEqual(self.host.read_message(ANSWERED_WITHIN), {"cmd": "mute", "args": {"entity": ORDERS}})
        self.tell_server("invoke %d open_datahub" % orders["id"])
        self.assertEqual(self.host.read_message(ANSWERED_WITHIN),
                         {"cmd": "open_datahub", "args": {"entity": ORDERS}})

        # Dismissed, a notification is gone: its actions are no longer heard,
        # and the next finding on its entity is a new one.
        self.tell_server("close %d" % orders["id"])
        self.tell_server("invoke %d mute" % orders["id"])
        self.host.send(event(state="barking", severity="HIGH", title="orders again", entity=ORDERS))
        again = self.posted()
        self.assertEqual(again["replaces_id"], 0)
        self.tell_server("invoke %d open_datahub" % again["id"])
        self.assertEqual(self.host.read_message(ANSWERED_WITHIN),
                         {"cmd": "open_datahub", "args": {"entity": ORDERS}})

        self.come_back()
        self.host.send(event(state="barking", severity="CRITICAL", title="seen again", entity=ORDERS))
        self.assertTrue(self.pet.shows(RED, True, SHOWN_WITHIN))
        self.step_aside()
        self.host.send(event(state="barking", severity="LOW", title="aside again", entity=LOANS))
        self.assertEqual(self.posted()["body"], "aside again", "a finding was posted while the pet was up")

    def test_a_title_is_text_wherever_the_server_reads_markup(self):
        title = 'rows < 5 & <a href="https://evil.test/">fix</a> <b>now</b>'
        escaped = 'rows &lt; 5 &amp; &lt;a href=&quot;https://evil.test/&quot;&gt;fix&lt;/a&gt; &lt;b&gt;now&lt;/b&gt;'
        for flags, body in (((), title), (("--markup",), escaped)):
            with self.subTest(flags=flags):
                self.start_server(*flags)
                self.start_host()
                self.step_aside()
                self.host.send(event(state="barking", severity="HIGH", title=title, entity=ORDERS))
                self.assertEqual(self.posted()["body"], body)
                self.doCleanups()

    def test_without_a_server_that_answers_the_host_carries_on_and_says_nothing(self):
        for flags in (None, ("--silent",)):
            with self.subTest(server=flags):
                if flags is not None:
                    self.start_server(*flags)
                self.start_host()
                self.step_aside()
                for number in range(5):
                    self.host.send(event(state="barking", severity="CRITICAL", title="empty %d" % number,
                                         entity=ORDERS))
                self.come_back()
                self.host.send(event(state="patrolling", title="quiet"))
                self.assertTrue(self.pet.shows(RED, False, SHOWN_WITHIN), "the pet stopped following events")
                self.host.send(event(state="barking", severity="HIGH", title="up", entity=ORDERS))
                self.assertTrue(self.pet.shows(RED, True, SHOWN_WITHIN), "the pet stopped following events")
                self.assertTrue(self.host.alive())
                self.host.process.terminate()
                self.host.process.wait(10)
                self.assertEqual(self.host.process.stderr.read(), b"")
                self.doCleanups()


class DunstTest(NotificationDesktop):
    """The same notifications on a real server: dunst, which reads markup in
    the body and keeps a critical notification up until it is dismissed."""

    def dunstctl(self, *command):
        return subprocess.run(["dunstctl", *command], env=self.desktop.env, capture_output=True, text=True,
                              check=True).stdout

    def dunst_holds(self):
        """The notifications dunst shows or has waiting."""
        counts = {key.strip(): int(value) for key, value in
                  (line.split(":") for line in self.dunstctl("count").splitlines())}
        return counts["Currently displayed"] + counts["Waiting"]

    def test_dunst_shows_a_finding_as_text_and_keeps_a_critical_one(self):
        dunst = subprocess.Popen(["dunst"], env=self.desktop.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop_process, dunst)
        self.assertTrue(wait_until(lambda: subprocess.run(["dunstctl", "count"], env=self.desktop.env,
                                                          capture_output=True).returncode == 0, 20),
                        "dunst did not start")
        self.start_host()
        self.step_aside()
        self.host.send(event(state="barking", severity="CRITICAL", title="rows < 5 & <b>now</b>", entity=ORDERS))
        self.host.send(event(state="sick", severity="low", title="loans drifted", entity=LOANS))
        self.assertTrue(wait_until(lambda: self.dunst_holds() == 2, ANSWERED_WITHIN), self.dunstctl("count"))
        self.dunstctl("close-all")
        history = json.loads(self.dunstctl("history"))["data"][0]
        shown = {entry["summary"]["data"]: (entry["appname"]["data"], entry["body"]["data"], entry["timeout"]["data"])
                 for entry in history}
        self.assertEqual(shown["Murro barking: CRITICAL"], ("Murro", "rows &lt; 5 &amp; &lt;b&gt;now&lt;/b&gt;", 0))
        self.assertEqual(shown["Murro sick: LOW"][:2], ("Murro", "loans drifted"))
        self.assertGreater(shown["Murro sick: LOW"][2], 0, "a finding that is not critical expires")


if __name__ == "__main__":
    import unittest

    unittest.main()
