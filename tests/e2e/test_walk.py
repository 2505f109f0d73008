"""The blast-radius walk of the real murro executable under Xvfb and openbox:
a double-click on the dog maps the overlay over the desktop, the dog hops the
event's path with its red collar while clicks pass through, and the overlay
goes away by itself.

Xvfb runs no compositor, so the overlay's transparent parts show black over
the whole screen; the red collar is what the tests follow."""
import re
import subprocess
import time
import unittest

from tests.e2e.desktop import (RED, SCREEN, RealPetTest, artifact, centre_of, find_in_pixels, save_pixels,
                               wait_until)
from tests.support.fixture import event_line

SHOWN_WITHIN = 10  # seconds for an event to reach the page and be drawn, on a loaded machine
MAPPED_WITHIN = 30  # seconds from a double-click to the overlay, on a loaded machine
PET_AT = (20, 700)  # out of the hops' way, bottom left
# The band the collar crosses as the dog hops the arc (nodes at 43-55 % of the
# height, jumps of 60 px), above the pet; narrow, so that a look is quick.
HOPS_BOX = (0, 280, SCREEN[0], 340)
ONE_HOP = '{"v":1,"state":"barking","title":"one hop","path":[{"urn":"urn:li:dataset:(p,a.b,PROD)","column":"c"}]}'
CARD = ((15, 32, 60), (21, 38, 66))  # a node card's "#12233f"
LAST_CARD_BOX = (1380, 630, 200, 40)  # under the fourth node, 120 px in from the right at 55 % height
PAST_THE_THIRD_NODE = 1000  # the collar passes it 2.3 s in, just before the third node (1026 px)
# A walk of four nodes lasts 6.2 s on the page's clock; a loaded machine draws
# it late, never early.
STILL_MAPPED_AT = 3
UNMAPPED_BY = 30


class WalkTest(RealPetTest):
    def setUp(self):
        super().setUp()
        self.desktop.x("xdotool", "windowmove", self.pet.window, *map(str, PET_AT))
        self.assertTrue(wait_until(lambda: (self.pet.info()["x"], self.pet.info()["y"]) == PET_AT, 5))
        self.overlay = self.desktop.find_window("Murro blast radius")

    def double_click_dog(self, line, red=True):
        """Sends an event, waits until the pet shows it, then double-clicks the dog."""
        self.host.send(line)
        self.assertTrue(self.pet.shows(RED, red, SHOWN_WITHIN), "the event did not show: %s" % line)
        x, y = self.pet.dog()
        self.desktop.x("xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2", "--delay", "80", "1")
        return x, y

    def start_walk(self):
        """Walks the fixture's barking event; the time the overlay was seen mapped."""
        self.double_click_dog(event_line("barking"))
        self.assertTrue(self.desktop.wait_mapped(self.overlay, timeout=MAPPED_WITHIN), "the overlay never mapped")
        return time.time()

    def collar(self):
        """The red collar's centre on the desktop, or None when none shows."""
        points = find_in_pixels(*self.desktop.grab(HOPS_BOX), RED[0], RED[1])
        return (HOPS_BOX[0] + centre_of(points)[0], HOPS_BOX[1] + centre_of(points)[1]) if len(points) > 40 else None

    def last_card(self):
        """Whether the last node's card shows."""
        return len(find_in_pixels(*self.desktop.grab(LAST_CARD_BOX), CARD[0], CARD[1])) > 100

    def test_the_dog_hops_the_path_and_the_overlay_goes_away(self):
        mapped_at = self.start_walk()
        info = self.desktop.window_info(self.overlay)
        self.assertGreaterEqual(info["width"], SCREEN[0] - 10)
        self.assertGreaterEqual(info["height"], SCREEN[1] - 60)
        # Follow the collar until the walk is over. Every look has to be quick:
        # the dog rests on the last node for only 2.1 s of the page's clock.
        xs = []
        middle = None
        last_seen_mapped = mapped_at
        while time.time() < mapped_at + UNMAPPED_BY:
            looked_at = time.time()
            position = self.collar()
            if position:  # only the overlay draws a collar here, so it is mapped
                last_seen_mapped = looked_at
                xs.append(round(position[0]))
                if middle is None and len(xs) > 1 and xs[-2] < SCREEN[0] / 2 <= xs[-1]:
                    middle = self.desktop.grab((0, 0) + SCREEN)  # saved afterwards: a file takes too long
            elif self.desktop.window_info(self.overlay)["mapped"]:
                last_seen_mapped = looked_at
            else:
                break
            time.sleep(0.1)
        if middle:
            save_pixels(artifact("e2e_walk_mid.png"), *middle)
        self.assertGreater(last_seen_mapped - mapped_at, STILL_MAPPED_AT, "the walk ended early")
        self.assertTrue(self.desktop.wait_mapped(self.overlay, False, timeout=mapped_at + UNMAPPED_BY - time.time()),
                        "the overlay stayed")
        self.assertGreaterEqual(len(xs), 2, "the collar was seen too rarely: %s" % xs)
        # Forwards only; the gait and the jump on the last node shift the collar by a pixel or two.
        self.assertTrue(all(b > a - 10 for a, b in zip(xs, xs[1:])), "the dog went back along the path: %s" % xs)
        self.assertLess(xs[0], 700, xs)
        self.assertGreater(xs[-1], 1200, xs)  # the last node, 120 px in from the right

    def test_clicks_pass_through_the_overlay(self):
        beneath = subprocess.Popen(["xmessage", "-geometry", "+1300+120", "-buttons", "okay:7", "beneath"],
                                   env=self.desktop.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(beneath.kill)
        window = self.desktop.find_window("xmessage")
        self.desktop.wait_mapped(window)
        # Its button is the last child in the tree: "WxH+X+Y  +ABSX+ABSY".
        tree = self.desktop.x("xwininfo", "-id", window, "-tree").strip().splitlines()
        w, h, x, y = map(int, re.search(r"(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", tree[-1]).groups())
        self.start_walk()
        self.desktop.click(x + w // 2, y + h // 2)
        self.pet.choose("scan_now")
        # Still up after both clicks, so it was up for them; what they did may come later.
        self.assertTrue(self.desktop.window_info(self.overlay)["mapped"])
        self.assertEqual(beneath.wait(30), 7)
        self.assertIn(b'"cmd":"scan_now"', self.host.read_line(timeout=30) or b"")

    def test_no_walk_without_two_hops(self):
        # Each event changes the collar, which tells that it arrived before the double-click.
        for line, red in ((ONE_HOP, True), ('{"v":1,"state":"sniffing","title":"no path"}', False)):
            with self.subTest(line=line):
                self.double_click_dog(line, red)
                self.assertFalse(self.desktop.wait_mapped(self.overlay, timeout=2.5))
        # The same double-click on a walkable event does map it.
        self.start_walk()

    def test_a_second_walk_restarts_from_the_first_node(self):
        x, y = self.double_click_dog(event_line("barking"))
        self.assertTrue(self.desktop.wait_mapped(self.overlay, timeout=MAPPED_WITHIN), "the overlay never mapped")

        # Late in the walk: past the third node, or on the last hop, whose card
        # stays until the walk ends. A loaded machine may skip either's frames.
        def late_in_the_walk():
            if self.last_card():
                return True
            collar = self.collar()
            return collar and collar[0] > PAST_THE_THIRD_NODE

        self.assertTrue(wait_until(late_in_the_walk, UNMAPPED_BY, interval=0.1),
                        "the walk never got past its third node")
        self.host.send(event_line("barking"))
        time.sleep(0.2)
        # The overlay covers the pet; the double-click passes through to it.
        self.desktop.x("xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2", "--delay", "80", "1")
        restarted_at = time.time()

        def from_the_start():
            collar = self.collar()
            return collar and collar[0] < PAST_THE_THIRD_NODE and not self.last_card()

        self.assertTrue(wait_until(from_the_start, UNMAPPED_BY, interval=0.1),
                        "the walk did not start again at the left")
        # Past that point the first walk had at most 3.9 s left; the new one has 6.2.
        time.sleep(max(0, restarted_at + 4.5 - time.time()))
        self.assertTrue(self.desktop.window_info(self.overlay)["mapped"])


if __name__ == "__main__":
    unittest.main()
