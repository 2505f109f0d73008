"""The real murro executable on a desktop that asks for less motion: GTK's
gtk-enable-animations off, in a settings file under the test's own
XDG_CONFIG_HOME, which WebKitGTK reports to the pages as
prefers-reduced-motion: reduce. Under Xvfb and openbox."""
import itertools
import time
import unittest

from tests.e2e.desktop import (COAT, FLOOR, RED, SCREEN, RealPetTest, centre_of, class_less_motion, find_in_pixels,
                               wait_until)
from tests.support.fixture import event_line

SHOWN_WITHIN = 10
PET_AT = (20, 700)  # out of the walk's way, bottom left
HOPS_BOX = (0, 80, SCREEN[0], 610)  # below the banner, above the pet: where the walk's dog stands
NODE_XS = [120 + (SCREEN[0] - 240) * k / 3 for k in range(4)]  # the fixture's four nodes on a maximised overlay
UNMAPPED_BY = 15  # the four-node walk lasts 6.2 s on the page's clock


class ReducedMotionTest(RealPetTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        class_less_motion(cls)

    def dog_in_window(self, colour=COAT):
        """The dog's centre in the pet window, read straight from the server."""
        info = self.pet.info()
        points = find_in_pixels(*self.desktop.grab((info["x"], info["y"], 300, 272)), *colour, FLOOR)
        return centre_of(points) if len(points) > 40 else None

    def test_the_patrolling_dog_stays_where_he_is(self):
        self.host.send(event_line("patrolling"))
        seen = set()
        for _ in range(25):  # five seconds of patrol; a walking dog covers 26 px a second
            seen.add(self.dog_in_window())
            time.sleep(0.2)
        self.assertNotIn(None, seen)
        xs = [x for x, _ in seen]
        # The blink changes the picture a little; a walk would move it by a hundred px.
        self.assertLess(max(xs) - min(xs), 3, "the dog moved: %s" % sorted(seen))

    def test_the_barking_dog_is_red_and_never_leaves_the_floor(self):
        self.host.send(event_line("barking"))
        self.assertTrue(self.pet.shows(RED, True, SHOWN_WITHIN))
        heights = set()
        for _ in range(30):  # about ten barks
            centre = self.dog_in_window(RED)
            self.assertIsNotNone(centre, "the collar is not red")
            heights.add(round(centre[1]))
            time.sleep(0.03)
        # The collar sits where the planted frame has it: the bark's 13.6 px jump never plays.
        self.assertLess(max(heights) - min(heights), 3, "the dog jumped: %s" % sorted(heights))

    def test_the_walk_places_the_dog_on_the_nodes_and_ends(self):
        self.desktop.x("xdotool", "windowmove", self.pet.window, *map(str, PET_AT))
        self.assertTrue(wait_until(lambda: (self.pet.info()["x"], self.pet.info()["y"]) == PET_AT, 5))
        overlay = self.desktop.find_window("Murro blast radius")
        self.host.send(event_line("barking"))
        self.assertTrue(self.pet.shows(RED, True, SHOWN_WITHIN))
        x, y = self.pet.dog()
        self.desktop.x("xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2", "--delay", "80", "1")
        self.assertTrue(self.desktop.wait_mapped(overlay, timeout=10), "the overlay never mapped")
        started = time.time()
        places = []
        # Grabs are quick; asking whether the overlay is still mapped starts a
        # program, which on a loaded machine takes long enough to miss a node.
        for look in itertools.count():
            if time.time() - started > UNMAPPED_BY:
                break
            if look % 10 == 9 and not self.desktop.window_info(overlay)["mapped"]:
                break
            points = find_in_pixels(*self.desktop.grab(HOPS_BOX), *RED)
            if len(points) > 40:
                places.append(HOPS_BOX[0] + centre_of(points)[0])
            time.sleep(0.05)
        self.assertFalse(self.desktop.window_info(overlay)["mapped"], "the overlay did not hide by itself")
        # Every place the collar was seen is one node's place, offset by where
        # the collar sits in the sprite: the same few px at every node. A hop
        # seen mid-way would lie hundreds of px from any node.
        nearest = [min(range(4), key=lambda k: abs(place - NODE_XS[k])) for place in places]
        offsets = [place - NODE_XS[k] for place, k in zip(places, nearest)]
        self.assertLess(max(offsets) - min(offsets), 3, "the dog was seen between nodes: %s" % places)
        # In turn; the first node shows for 0.9 s only, which a loaded machine's
        # first look can miss, every later one for 1.4 s or more.
        self.assertEqual(nearest, sorted(nearest), "the nodes were not visited in turn: %s" % nearest)
        self.assertLessEqual({1, 2, 3}, set(nearest), "the dog was not placed on every node: %s" % nearest)


if __name__ == "__main__":
    unittest.main()
