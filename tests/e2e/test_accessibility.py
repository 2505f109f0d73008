"""The real murro executable as a screen reader meets it: its accessible tree
and the notices it raises, read through AT-SPI (Debian's at-spi2-core and
python3-pyatspi) on a private session bus started for the test, under Xvfb
and openbox."""
import json
import os
import re
import sys
import unittest

from tests.e2e.desktop import RED, RealPetTest, class_bus, wait_until
from tests.support.fixture import event_line

try:
    import pyatspi
except ImportError:
    # Debian's python3-pyatspi lives in the system interpreter's packages; a
    # different python3 first on the PATH still finds it there.
    sys.path.append("/usr/lib/python3/dist-packages")
    import pyatspi
from gi.repository import GLib

SHOWN_WITHIN = 10
BARKING = json.loads(event_line("barking"))
SICK = json.loads(event_line("sick"))


def descendants(accessible):
    yield accessible
    for index in range(accessible.childCount):
        child = accessible.getChildAtIndex(index)
        if child is not None:
            yield from descendants(child)


def attributes(accessible):
    return dict(item.split(":", 1) for item in accessible.getAttributes())


def states(accessible):
    return {pyatspi.stateToString(state) for state in accessible.getState().getStates()}


class Notices:
    """The host's spoken notices as AT-SPI carries them: an accessible of the
    notification role that comes up, named with what is to be said."""

    EVENT = "object:state-changed:showing"

    def __init__(self):
        self.said = []
        pyatspi.Registry.registerEventListener(self.heard, self.EVENT)

    def heard(self, event):
        if event.detail1 and event.source.getRoleName() == "notification":
            self.said.append(event.source.name)

    def wait_for(self, text, timeout):
        def pump():
            while GLib.MainContext.default().iteration(False):
                pass
            return text in self.said
        return wait_until(pump, timeout)

    def close(self):
        pyatspi.Registry.deregisterEventListener(self.heard, self.EVENT)


class AccessibilityTest(RealPetTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The host and this reader meet on the same bus and the same display.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = class_bus(cls, "DBUS_SESSION_BUS_ADDRESS").address
        os.environ["DISPLAY"] = cls.desktop.display

    def page(self):
        """The pet page's accessible document, once the host shows up on the bus."""
        def find():
            desktop = pyatspi.Registry.getDesktop(0)
            for index in range(desktop.childCount):
                application = desktop.getChildAtIndex(index)
                if application is None or application.name != "murro":
                    continue
                for node in descendants(application):
                    if node.getRoleName() == "document web" and node.name == "Murro":
                        return node
            return None
        document = wait_until(find, 30, interval=0.5)
        self.assertIsNotNone(document, "no accessible pet page on the bus")
        return document

    def find(self, role, where=None):
        """The first accessible of the role in the page (or under `where`), or None."""
        for node in descendants(where or self.page()):
            if node.getRoleName() == role:
                return node
        return None

    def announced(self):
        """(text, politeness) of the page's live region, or None."""
        for node in descendants(self.page()):
            if "live" in attributes(node):
                return node.queryText().getText(0, -1), attributes(node)["live"], attributes(node)["atomic"]
        return None

    def show(self, line, red):
        self.host.send(line)
        self.assertTrue(self.pet.shows(RED, red, SHOWN_WITHIN), "the event did not show: %s" % line)

    def test_the_bubble_announces_each_finding_with_its_politeness(self):
        rows = [
            # (event, the announced text (the chip in capitals, as shown), politeness, the host's notice,
            #  the dog's name after the finding's text, the meter's value and text)
            (BARKING, "HIGH " + BARKING["title"], "assertive", "Murro barking: HIGH " + BARKING["title"],
             "Murro, barking: HIGH %s; " % BARKING["title"], (34, "trust 34 of 100, at risk")),
            (SICK, "LOW " + SICK["title"], "polite", "Murro sick: LOW " + SICK["title"],
             "Murro, sick: LOW %s; " % SICK["title"], (38, "trust 38 of 100, at risk")),
            ({"v": 1, "state": "recovered", "title": "fine", "trust": 88, "band": "healthy"}, "fine", "polite",
             "Murro recovered: fine", "Murro, recovered: fine; ", (88, "trust 88 of 100, healthy")),
            ({"v": 1, "state": "barking", "title": "cap", "trust": 130, "band": "WATCH"}, "cap", "assertive",
             "Murro barking: cap", "Murro, barking: cap; ", (100, "trust 100 of 100, watch")),
        ]
        notices = Notices()
        self.addCleanup(notices.close)
        for event, text, politeness, notice, name, (value, value_text) in rows:
            with self.subTest(event=event["title"]):
                self.show(json.dumps(event), event["state"] == "barking")
                said = wait_until(lambda: self.announced() if self.announced()[0] == text else None, 5)
                self.assertEqual(said, (text, politeness, "true"), "the live region never said %r" % text)
                self.assertTrue(notices.wait_for(notice, 5), "no notice %r, only %r" % (notice, notices.said))
                dogs = [node.name for node in descendants(self.page()) if node.getRoleName() == "image"]
                self.assertEqual(dogs, [name + value_text])
                meter = self.find("level bar")
                self.assertEqual(meter.name, "trust")
                self.assertEqual(meter.queryValue().currentValue, value)
                self.assertEqual(attributes(meter)["valuetext"], value_text)

    def test_the_menu_is_a_menu_the_keyboard_can_use(self):
        self.show(event_line("barking"), True)
        self.assertIsNone(self.find("menu"), "a closed menu is not in the tree")
        info = self.pet.info()
        self.desktop.click(info["x"] + 150, info["y"] + 20, button=3)
        menu = wait_until(lambda: self.find("menu"), 5)
        self.assertIsNotNone(menu, "the open menu is not in the tree")
        items = [node for node in descendants(menu) if node.getRoleName() == "menu item"]
        names = [item.name for item in items]
        self.assertEqual(names[:4], ["Scan now", "Approve pending", "Mute 1h", "Open in DataHub"])
        # The run's findings follow, each with its time: here the one barking event.
        self.assertEqual(len(names), 5, names)
        self.assertRegex(names[4], r"^\d\d:\d\d HIGH %s$" % re.escape(BARKING["title"]))
        finding = names[4]

        def focused():
            return [item.name for item in items if "focused" in states(item)]

        self.assertEqual(wait_until(focused, 5), ["Scan now"], "opening the menu focuses its first entry")
        for key, expected in (("Down", "Approve pending"), ("Down", "Mute 1h"), ("Up", "Approve pending"),
                              ("End", finding), ("Down", "Scan now"), ("Up", finding), ("Up", "Open in DataHub")):
            self.desktop.x("xdotool", "key", key)
            self.assertEqual(wait_until(lambda: focused() == [expected] and focused(), 5), [expected], key)
        self.desktop.x("xdotool", "key", "Escape")
        self.assertTrue(wait_until(lambda: self.find("menu") is None, 5), "Escape did not close the menu")
        self.assertIsNone(self.host.read_line(timeout=1), "Escape sent a command")
        # Open again: Down, then Enter picks "Approve pending" and closes the menu.
        self.desktop.click(info["x"] + 150, info["y"] + 20, button=3)
        menu = wait_until(lambda: self.find("menu"), 5)
        self.assertIsNotNone(menu)
        self.assertTrue(wait_until(lambda: any("focused" in states(item) for item in descendants(menu)), 5),
                        "the menu opened again without focus")
        self.desktop.x("xdotool", "key", "Down", "Return")
        line = self.host.read_line(timeout=10)
        self.assertEqual(json.loads(line), {"cmd": "approve", "args": {"entity": BARKING["entity"]}})
        self.assertTrue(wait_until(lambda: self.find("menu") is None, 5), "picking did not close the menu")


if __name__ == "__main__":
    unittest.main()
