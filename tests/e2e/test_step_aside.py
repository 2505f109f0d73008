"""The real pages, in a build that counts their animation frames, under Xvfb
and openbox: the windows step aside while another application's window is
full screen on the pet's monitor, while the X server's screen saver is on, and
while the desktop's screen saver or the login manager says the screen is locked.
While aside, the pages draw no frames; events still arrive, and the latest
one shows when the pet comes back, where the user left it."""
import json
import os
import subprocess
import time
import unittest

from tests.e2e.desktop import (RED, Desktop, DesktopTest, Host, Pet, class_bus, read_line_within, stop_process,
                               wait_until)
from tests.support.fixture import event_line

COUNTED = os.environ.get("MURRO_COUNTED", "build/tests/e2e/murro_counted")
FULL_SCREEN_WINDOW = os.environ.get("MURRO_FULL_SCREEN_WINDOW", "build/tests/e2e/full_screen_window")
FAKE_LOGIND = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_logind.py")
SHOWN_WITHIN = 10  # seconds for an event to reach the page and be drawn, on a loaded machine
PET_AT = (20, 700)


def full_screen_window(test):
    """Another application's window, shown and ready for "full X Y" and "leave"."""
    window = subprocess.Popen([FULL_SCREEN_WINDOW], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              env=test.desktop.env, text=True)
    test.addCleanup(window.wait, 10)
    test.addCleanup(window.stdin.close)
    test.addCleanup(window.stdout.close)
    test.assertEqual(read_line_within(window.stdout, 20), "ready")
    return window


class AsideTest(DesktopTest):
    """A counted pet moved to a known place, and what stepping aside looks like."""

    def setUp(self):
        self.host = Host(self.desktop, executable=COUNTED)
        self.addCleanup(self.host.stop)
        self.pet = Pet(self.desktop)
        self.desktop.x("xdotool", "windowmove", self.pet.window, *map(str, PET_AT))
        self.assertTrue(wait_until(lambda: (self.pet.info()["x"], self.pet.info()["y"]) == PET_AT, 5))
        self.overlay = self.desktop.find_window("Murro blast radius")

    def frames(self):
        """{"pet": n, "walk": m}: the animation frames each page has run so far."""
        self.host.send('{"count":"frames"}')
        counts = {}
        while len(counts) < 2:
            line = self.host.read_line(timeout=10)
            self.assertIsNotNone(line, "a page did not report its frames")
            message = json.loads(line)
            if "count" in message:
                counts[message["count"]] = message["frames"]
        return counts

    def assert_aside_and_asleep(self):
        """The pet and the overlay are unmapped and neither page runs a frame;
        an event sent meanwhile still arrives."""
        self.assertTrue(self.desktop.wait_mapped(self.pet.window, False), "the pet did not step aside")
        self.assertFalse(self.desktop.window_info(self.overlay)["mapped"])
        self.host.send(event_line("barking"))
        before = self.frames()
        time.sleep(2)
        self.assertEqual(self.frames(), before, "frames were drawn while aside")

    def assert_aside_while_announced(self):
        """The pet steps aside on self.announce(True) and comes back on
        self.announce(False). The host listens once it has reached the bus, so
        the first is announced again until it is heard."""
        self.host.send(event_line("patrolling"))
        self.assertTrue(self.pet.shows(RED, False, SHOWN_WITHIN))
        self.assertTrue(wait_until(lambda: self.announce(True) or not self.pet.info()["mapped"], 10, interval=0.5))
        self.assert_aside_and_asleep()
        self.announce(False)
        self.assert_back_with_the_latest_event()

    def assert_back_with_the_latest_event(self):
        self.assertTrue(self.desktop.wait_mapped(self.pet.window), "the pet did not come back")
        self.assertEqual((self.pet.info()["x"], self.pet.info()["y"]), PET_AT, "the pet moved")
        self.assertTrue(self.pet.shows(RED, True, SHOWN_WITHIN), "the barking sent while aside is not shown")
        before = self.frames()["pet"]
        self.assertTrue(wait_until(lambda: self.frames()["pet"] > before, 5), "the pet's frames did not resume")
        self.assertFalse(self.desktop.window_info(self.overlay)["mapped"], "an ended walk came back")


class StepAsideTest(AsideTest):
    def start_walk(self):
        """Double-clicks the barking dog and waits for the overlay."""
        self.host.send(event_line("barking"))
        self.assertTrue(self.pet.shows(RED, True, SHOWN_WITHIN))
        x, y = self.pet.dog()
        self.desktop.x("xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2", "--delay", "80", "1")
        self.assertTrue(self.desktop.wait_mapped(self.overlay, timeout=10), "the overlay never mapped")
        self.host.send(event_line("patrolling"))  # the collar goes blue until the next barking
        self.assertTrue(self.pet.shows(RED, False, SHOWN_WITHIN))

    def test_the_screen_saver_puts_the_pet_and_a_walk_aside(self):
        self.start_walk()
        self.desktop.x("xset", "s", "activate")
        self.assert_aside_and_asleep()
        self.desktop.x("xset", "s", "reset")
        self.assert_back_with_the_latest_event()

    def test_a_full_screen_window_on_the_pets_monitor_puts_the_pet_aside(self):
        window = full_screen_window(self)
        self.host.send(event_line("patrolling"))
        self.assertTrue(self.pet.shows(RED, False, SHOWN_WITHIN))
        # Shown but not full screen, and active: the pet stays.
        time.sleep(1)
        self.assertTrue(self.pet.info()["mapped"])
        window.stdin.write("full 100 100\n")
        window.stdin.flush()
        self.assert_aside_and_asleep()
        window.stdin.write("leave\n")
        window.stdin.flush()
        self.assert_back_with_the_latest_event()
        active = self.desktop.x("xprop", "-root", "_NET_ACTIVE_WINDOW").split()[-1]
        self.assertEqual(int(active, 16), int(self.desktop.find_window("full screen"), 16),
                         "coming back took the focus")

    def test_a_full_screen_window_that_is_gone_no_longer_keeps_the_pet_aside(self):
        # openbox goes on naming an active window that quit as the active one.
        for how, command in (("quits", None), ("is unmapped", "hide\n")):
            with self.subTest(how):
                window = full_screen_window(self)
                window.stdin.write("full 100 100\n")
                window.stdin.flush()
                self.assertTrue(self.desktop.wait_mapped(self.pet.window, False), "the pet did not step aside")
                if command:
                    window.stdin.write(command)
                    window.stdin.flush()
                else:
                    window.stdin.close()
                    window.wait(10)
                self.assertTrue(self.desktop.wait_mapped(self.pet.window), "the pet did not come back")


class TwoMonitorTest(AsideTest):
    """Two monitors side by side on one X screen, as RandR names them to the
    window manager; the pet stands on the left one."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(screen=(3200, 1000))
        cls.desktop.x("xrandr", "--setmonitor", "left", "1600/423x1000/265+0+0", "screen")
        cls.desktop.x("xrandr", "--setmonitor", "right", "1600/423x1000/265+1600+0", "none")

    def test_full_screen_on_the_other_monitor_leaves_the_pet_alone(self):
        window = full_screen_window(self)
        window.stdin.write("full 1700 100\n")
        window.stdin.flush()
        other = self.desktop.find_window("full screen")
        self.assertTrue(wait_until(lambda: self.desktop.window_info(other)["x"] == 1600, 10),
                        "the window did not go full screen on the right monitor")
        self.host.send(event_line("barking"))
        self.assertTrue(self.pet.shows(RED, True, SHOWN_WITHIN), "the pet stepped aside")
        before = self.frames()["pet"]
        self.assertTrue(wait_until(lambda: self.frames()["pet"] > before, 5), "the pet's frames stopped")
        # The same window full screen on the pet's monitor still sends it aside.
        window.stdin.write("leave\nfull 100 100\n")
        window.stdin.flush()
        self.assert_aside_and_asleep()


class SessionBusTest(AsideTest):
    """The desktop's screen saver as GNOME, KDE and others announce it on a
    session bus, here a private one started for the test."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        class_bus(cls, "DBUS_SESSION_BUS_ADDRESS")

    def announce(self, active):
        self.desktop.x("dbus-send", "--session", "--type=signal", "/org/freedesktop/ScreenSaver",
                       "org.freedesktop.ScreenSaver.ActiveChanged", "boolean:%s" % str(active).lower())

    def test_the_desktops_screen_saver_puts_the_pet_aside(self):
        self.assert_aside_while_announced()


class LoginLockTest(AsideTest):
    """The session locked as systemd-logind tells it on the system bus, here a
    private bus with a stand-in for logind (fake_logind.py) started for the test."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        address = class_bus(cls, "DBUS_SYSTEM_BUS_ADDRESS").address
        # Debian's own interpreter, whose python3-gi and python3-dbus the stand-in uses.
        cls.logind = subprocess.Popen(["/usr/bin/python3", FAKE_LOGIND, address], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True)
        assert read_line_within(cls.logind.stdout, 20) == "ready", "the stand-in for logind did not start"

    @classmethod
    def tearDownClass(cls):
        stop_process(cls.logind)
        cls.logind.stdout.close()
        cls.logind.stdin.close()
        super().tearDownClass()

    def announce(self, locked):
        self.logind.stdin.write("lock\n" if locked else "unlock\n")
        self.logind.stdin.flush()

    def test_a_locked_session_puts_the_pet_aside(self):
        self.assert_aside_while_announced()


if __name__ == "__main__":
    unittest.main()
