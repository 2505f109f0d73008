"""The real murro executable as a blind user meets it: what Debian's Orca
says of it, through speech-dispatcher and espeak-ng, under Xvfb and openbox,
read from Orca's debug log. The findings come while another application has
the focus, as they usually do, then while the pet stands aside for a blank
screen; then the pet is given the focus."""
import json
import re
import subprocess
import time
import unittest

from tests.e2e.desktop import DRAG_SOURCE, MURRO, Desktop, Host, Pet, read_line_within, stop_process
from tests.e2e.screen_reader import ScreenReader
from tests.support.fixture import event_line

SAID_WITHIN = 10  # generous: Orca, espeak-ng and WebKit share a loaded machine
FOCUSED_WITHIN = 60  # for Orca to hear of an application that has just started
SETTLE = 1.0  # how long nothing more may be said after what was expected
QUIET = 2.5  # how long nothing may be said when nothing is expected; speech comes within 0.2 s
BARKING = json.loads(event_line("barking"))
SICK = json.loads(event_line("sick"))
CRITICAL = dict(BARKING, severity="CRITICAL", title="orders is empty", trust=12)
NAME = "Murro, barking: CRITICAL orders is empty; trust 11 of 100, at risk"  # after the meter step


class ScreenReaderTest(unittest.TestCase):
    """One desktop, one Orca and one host for the whole class; the tests run
    in the order of their names, the pet focused only in the last."""

    @classmethod
    def setUpClass(cls):
        # Class cleanups run, last first, even when a later step here fails.
        cls.desktop = Desktop()
        cls.addClassCleanup(cls.desktop.close)
        cls.desktop.x("xset", "s", "off")  # a blanked screen would put the pet aside
        cls.reader = ScreenReader(cls.desktop)
        cls.addClassCleanup(cls.reader.close)
        cls.desktop.env = cls.reader.env
        cls.host = Host(cls.desktop, executable=MURRO)
        cls.addClassCleanup(cls.host.stop)
        cls.pet = Pet(cls.desktop)
        # Another application, which has the focus while the findings come.
        cls.other = subprocess.Popen([DRAG_SOURCE], env=cls.reader.env, stdout=subprocess.PIPE)
        cls.addClassCleanup(cls.other.stdout.close)
        cls.addClassCleanup(stop_process, cls.other)
        if read_line_within(cls.other.stdout, 20) != "ready":
            raise AssertionError("the other application did not start")
        cls.other_window = cls.desktop.find_window("drag source")
        cls.focus(cls.other_window, "drag source frame")

    @classmethod
    def focus(cls, window, said):
        """Gives the window the focus and waits for Orca to say `said`. On a
        loaded machine Orca may learn of an application that has just started
        only after its window took the focus, and then says nothing of it: the
        focus goes to the pet and back until Orca speaks."""
        deadline = time.time() + FOCUSED_WITHIN
        while True:
            cls.reader.mark()
            cls.desktop.x("xdotool", "windowactivate", window)
            if cls.reader.wait_for(said, SAID_WITHIN) is not None:
                return
            if time.time() >= deadline:
                raise AssertionError("Orca did not say %r on the focus, only %r" % (said, cls.reader.heard()))
            cls.desktop.x("xdotool", "windowactivate", cls.pet.window)

    def hear(self, act, expected):
        """Does `act` and checks that Orca then says exactly `expected`, in order (nothing, when empty)."""
        self.reader.mark()
        act()
        if expected:
            self.assertIsNotNone(self.reader.wait_for(expected[-1], SAID_WITHIN),
                                 "Orca did not say %r; it said %r" % (expected[-1], self.reader.heard()))
        time.sleep(SETTLE if expected else QUIET)
        self.assertEqual(self.reader.heard(), expected)

    def land(self, act):
        """Does `act`, which gives the pet window the focus, and checks that
        Orca names the window and then, last, the dog. GTK's report of the web
        view's own focus ("grayed.") may come between."""
        self.reader.mark()
        act()
        self.assertIsNotNone(self.reader.wait_for(NAME, SAID_WITHIN), "Orca said only %r" % self.reader.heard())
        time.sleep(SETTLE)
        said = self.reader.heard()
        self.assertEqual((said[0], said[-1]), ("Murro frame", NAME), said)
        self.assertLessEqual(set(said[1:-1]), {"grayed"}, said)

    def send(self, *events):
        return lambda: [self.host.send(json.dumps(event)) for event in events]

    def key(self, name):
        return lambda: self.desktop.x("xdotool", "key", name)

    def test_1_findings_are_spoken_while_another_application_has_the_focus(self):
        # One event at a time, each heard or not before the next: Orca drops a
        # notice that a newer one from the same source overtakes in its queue.
        rows = [
            # (event, what Orca says of it)
            (BARKING, ["notification Murro barking: HIGH %s" % BARKING["title"]]),
            (BARKING, []),  # the producer repeats its event: heard once
            (BARKING, []),
            (SICK, ["notification Murro sick: LOW %s" % SICK["title"]]),  # a new state is heard
            (CRITICAL, ["notification Murro barking: CRITICAL orders is empty"]),
            (dict(CRITICAL, trust=11), []),  # a meter step alone is not heard
        ]
        for event, said in rows:
            with self.subTest(event=event["title"], said=said):
                self.hear(self.send(event), said)
        # Said aloud, not only logged: espeak-ng's sound reached the audio device.
        self.assertGreater(self.reader.audio_bytes(), 0, "speech-dispatcher made no sound")

    def test_1a_findings_that_came_while_the_pet_stood_aside_are_summed_up_once_on_its_return(self):
        # Aside, the desktop's notifications speak for the pet: it says nothing itself.
        self.desktop.x("xset", "s", "activate")
        self.assertTrue(self.desktop.wait_mapped(self.pet.window, False), "the pet did not step aside")
        self.hear(self.send(SICK, dict(CRITICAL, trust=11)), [])
        recap = "2 findings while you were away, the worst CRITICAL: orders is empty"
        self.hear(lambda: self.desktop.x("xset", "s", "reset"), ["notification Murro: " + recap])
        # The next event ends the recap; the latest finding again is no news.
        self.hear(self.send(dict(CRITICAL, trust=11)), [])

    def test_2_the_focused_pet_says_its_state_and_finding_and_its_menu_works_by_keyboard(self):
        self.land(lambda: self.desktop.x("xdotool", "windowactivate", self.pet.window))
        rows = [
            ("KP_Enter", [NAME]),  # Where Am I
            ("Menu", ["murro menu", "Scan now"]),
            ("Down", ["Approve pending"]),
            ("Escape", [NAME]),
            ("shift+F10", ["murro menu", "Scan now"]),
            ("Escape", [NAME]),
        ]
        for key, said in rows:
            with self.subTest(key=key):
                self.hear(self.key(key), said)
        self.assertIsNone(self.host.read_line(timeout=0.5), "the menu sent a command")
        # The run's findings follow the commands, newest first, each with its time.
        self.hear(self.key("Menu"), ["murro menu", "Scan now"])
        for key, finding in (("End", "LOW " + SICK["title"]), ("Up", "CRITICAL orders is empty")):
            with self.subTest(key=key):
                self.reader.mark()
                self.key(key)()
                self.assertTrue(self.reader.heard(SAID_WITHIN), "Orca said nothing")
                time.sleep(SETTLE)
                said = self.reader.heard()
                self.assertEqual(len(said), 1, said)
                self.assertRegex(said[0], r"^\d\d:\d\d %s$" % re.escape(finding))
        self.hear(self.key("Escape"), [NAME])
        # A click from another application's focus lands on him too, and a click keeps it there.
        self.focus(self.other_window, "drag source frame")
        info = self.pet.info()
        self.land(lambda: self.desktop.click(info["x"] + 20, info["y"] + 200))
        self.hear(lambda: self.desktop.click(info["x"] + 280, info["y"] + 260), [])
        self.hear(self.key("KP_Enter"), [NAME])
        # A new finding while he has the focus is said once, by his new name.
        # Orca 48 names the page again first, as the focus moves to the name's
        # fresh element ("Murro document web"); Orca 43 says the name alone.
        name = "Murro, sick: LOW %s; trust 38 of 100, at risk" % SICK["title"]
        self.reader.mark()
        self.send(SICK)()
        self.assertIsNotNone(self.reader.wait_for(name, SAID_WITHIN), "Orca said only %r" % self.reader.heard())
        time.sleep(SETTLE)
        self.assertIn(self.reader.heard(), ([name], ["Murro document web", name]))


if __name__ == "__main__":
    unittest.main()
