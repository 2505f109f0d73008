"""The display going away under the pet, for real: the X server killed and
another started on the same display number; headless sway, and labwc where
it is packaged, killed and started again on the same socket, as KDE Plasma
restarts KWin after a crash. Each test prints what a user would notice:
whether the process the producer started is still there, the CPU it took
while no display could be reached, its lines on standard error, and how long
the latest event took to be on screen again once the display was back.
"""
import shutil
import signal
import sys
import time
import unittest

from tests.e2e.desktop import (COAT, RED, Desktop, Pet, cpu_seconds, find_in_pixels, host_with_stderr, our_lines,
                               process_tree, read_pixels, wait_until)
from tests.e2e.wayland import SCREEN, Labwc, Sway

CALM = b'{"state":"patrolling","title":"all quiet","entity":"orders"}'
BARKING = b'{"state":"barking","title":"orders is empty","severity":"critical","entity":"orders"}'
GONE_S = 6  # how long the display stays away
PET_SIZE = (300, 272)
CORNER_MARGIN = 24
LAYER_BOX = (SCREEN[0] - CORNER_MARGIN - PET_SIZE[0], SCREEN[1] - CORNER_MARGIN - PET_SIZE[1], *PET_SIZE)


class LostDisplayTest(unittest.TestCase):
    def lose_and_regain(self, name, env, shows, crash, start_again):
        """Shows a calm pet, takes the display away, sends the barking event,
        brings the display back; the pet must come back barking."""
        host, errors = host_with_stderr(self, env)
        host.send(CALM)
        self.assertTrue(wait_until(lambda: shows(COAT), 60), "no pet on %s" % name)
        crash()
        self.assertTrue(wait_until(lambda: len(process_tree(host.process.pid)) == 1, 20),
                        "the view outlived its display")
        host.send(BARKING)
        cpu, began = cpu_seconds(host.process.pid), time.time()
        time.sleep(GONE_S)
        cpu_share = (cpu_seconds(host.process.pid) - cpu) / (time.time() - began)
        alive_meanwhile = host.alive()
        lines_meanwhile = our_lines(errors)
        start_again()
        back = time.time()
        barking = wait_until(lambda: shows(RED), 60)
        back_s = time.time() - back
        wait_until(lambda: len(our_lines(errors)) > len(lines_meanwhile), 10)
        lines = our_lines(errors)
        with open(errors, errors="replace") as everything:
            other_lines = sum(1 for line in everything if not line.startswith("murro: "))
        print("\n%s gone for %d s and back: the producer's child %s; its CPU while no display could be reached "
              "%.2f %% of a core; the latest event on screen %.1f s after the display was back; our lines %s; "
              "%d lines of others" % (name, GONE_S, "still there" if alive_meanwhile else "GONE", 100 * cpu_share,
                                      back_s, lines, other_lines), file=sys.stderr)
        self.assertTrue(alive_meanwhile, "the process the producer started ended with its display")
        self.assertTrue(barking, "the latest event is not on screen once the display is back")
        self.assertEqual(len(lines_meanwhile), 1, lines_meanwhile)
        self.assertIn("murro: lost the display", lines_meanwhile[0])
        self.assertEqual(lines[1:], ["murro: the display is back, and so is the pet"])
        self.assertLess(cpu_share, 0.02, "the wait for the display spins")
        host.process.send_signal(signal.SIGTERM)
        self.assertTrue(wait_until(lambda: not host.alive(), 10), "the host did not end on SIGTERM")

    def test_an_x_server_that_goes_and_comes_back(self):
        desktop = Desktop()
        self.addCleanup(desktop.close)

        def shows(colour):
            return len(Pet(desktop, timeout=5).find(colour)) > 40
        self.lose_and_regain("the X server " + desktop.display, desktop.env, shows, desktop.crash,
                             desktop.start_again)

    def test_a_sway_that_goes_and_comes_back(self):
        self.on_wlroots(Sway(), "sway")

    @unittest.skipUnless(shutil.which("labwc"), "labwc is packaged from Debian 13 on")
    def test_a_labwc_that_goes_and_comes_back(self):
        self.on_wlroots(Labwc(), "labwc")

    def on_wlroots(self, compositor, name):
        self.addCleanup(compositor.close)
        shot = "/tmp/murro-lost-%s.ppm" % name

        def shows(colour):
            if compositor.process.poll() is not None:
                return False
            pixels = read_pixels(compositor.screenshot(shot, LAYER_BOX))
            return len(find_in_pixels(*pixels, *colour)) > 40
        self.lose_and_regain("%s on %s" % (name, compositor.env["WAYLAND_DISPLAY"]), compositor.env, shows,
                             compositor.crash, compositor.start_again)


if __name__ == "__main__":
    unittest.main()
