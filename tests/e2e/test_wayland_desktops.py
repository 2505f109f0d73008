"""The real murro executable on Wayland desktops, each started by the test:
headless sway, which offers layer surfaces, with two outputs (scaled ones
are in test_sway_scaled.py); headless labwc, a stacking compositor that offers
them too; and headless weston, which does not, where
murro falls back to X11 through XWayland. sway composites, so transparent parts show what is beneath."""
import json
import os
import re
import shutil
import subprocess
import time
import unittest
from types import SimpleNamespace

from tests.e2e.desktop import (COAT, MENU_X, MURRO, PROBE_GREEN, RED, Host, artifact, bounds, centre_of, find_colour,
                               find_in_pixels, menu_rows, point_to_click, read_line_within, read_pixels, settled,
                               stop_process, wait_until)
from tests.e2e.wayland import BTN_RIGHT, SCREEN, Labwc, Sway, Weston
from tests.support.fixture import event_line

PET_SIZE = (300, 272)
CORNER_MARGIN = 24  # the pet's distance from its output's bottom-right corner
STILL = '{"v":1,"state":"narrating","title":"still"}'  # a state in which the dog stays put
STILL_WITHIN = 20  # s for the dog to hold still between two looks
DRAG_SLACK = 12  # px between the pointer's and the dog's moves in a drag
CARD = ((15, 32, 60), (21, 38, 66))  # a walk node card's "#12233f"
# The fixture's finding with its path four times over: 15 hops, 24 s, time
# enough to look at the walk and click through it on a loaded machine.
BARKING = json.loads(event_line("barking"))
LONG_WALK = json.dumps(dict(BARKING, path=BARKING["path"] * 4))
CLICK_LOGGER = os.environ.get("MURRO_CLICK_LOGGER", "build/tests/e2e/click_logger")
WAYLAND_LOGGER = ((195, 0, 195), (210, 10, 210))  # the click logger's magenta, as a native Wayland window
# s for the pointer's way in a drag, and its steps: a flick (hundreds of px
# before the page asks for the drag) and a careful hand.
DRAGS = {"quick": (0.2, 10), "slow": (0.9, 30)}
CLICKS_THROUGH = 3
WALK_S = 24  # the long walk's length


class SwayDesktop(unittest.TestCase):
    """A test class's own sway; a test starts the real pet on one output."""

    outputs, scale = 1, 1

    @classmethod
    def setUpClass(cls):
        cls.sway = Sway(outputs=cls.outputs, scale=cls.scale)

    @classmethod
    def tearDownClass(cls):
        cls.sway.close()

    def start_pet(self, output="HEADLESS-1"):
        """The pet on the output, and its box there in logical layout pixels."""
        self.sway.msg("focus output " + output)
        self.host = Host(self.sway, executable=MURRO)
        self.addCleanup(self.host.stop)
        rect = next(found["rect"] for found in self.sway.outputs() if found["name"] == output)
        self.box = (rect["x"] + rect["width"] - CORNER_MARGIN - PET_SIZE[0],
                    rect["y"] + rect["height"] - CORNER_MARGIN - PET_SIZE[1], *PET_SIZE)
        if not wait_until(lambda: len(self.coat()) > 400, 60, interval=0.3):
            self.sway.screenshot(artifact("e2e_sway_never_drawn.ppm"))
            self.fail("no dog in the bottom-right corner of %s" % output)

    def shot(self, box):
        return read_pixels(self.sway.screenshot("/tmp/murro-sway-%d.ppm" % id(self), box))

    def coat(self, box=None):
        return find_in_pixels(*self.shot(box or self.box), *COAT)

    def dog(self):
        """The dog's centre in layout coordinates."""
        x, y = centre_of(self.coat())
        return self.box[0] + x / self.scale, self.box[1] + y / self.scale


class SwayTest(SwayDesktop):
    """Two outputs side by side at scale 1."""

    outputs = 2

    def test_the_pet_is_a_layer_surface_above_a_tiled_window_and_drags_by_its_margins(self):
        self.sway.msg("focus output HEADLESS-1")
        terminal = subprocess.Popen(["weston-terminal"], env=self.sway.env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        self.addCleanup(terminal.wait)
        self.addCleanup(terminal.kill)
        self.assertTrue(wait_until(lambda: any(view["pid"] == terminal.pid for view in self.sway.views()), 20))
        self.start_pet()
        views = self.sway.views()
        # Not a window of sway's: no title bar, no border, nothing to switch to.
        self.assertEqual([view for view in views if view["pid"] == self.host.view_pid()], [])
        tiled = next(view["rect"] for view in views if view["pid"] == terminal.pid)
        x, y, width, height = self.box
        self.assertTrue(tiled["x"] <= x and x + width <= tiled["x"] + tiled["width"] and
                        tiled["y"] <= y and y + height <= tiled["y"] + tiled["height"], (tiled, self.box))
        self.sway.screenshot(artifact("e2e_sway_pet_over_terminal.ppm"))

        self.host.send(STILL)
        # One to one at either pace: the spot grabbed stays under the pointer.
        everything = (0, 0, 1600, 1000)
        for pace, by in (("slow", (-600, -300)), ("quick", (330, 250))):
            with self.subTest(pace=pace):
                coat = find_in_pixels(*settled(lambda: self.shot(everything), STILL_WITHIN), *COAT)
                start = centre_of(coat)
                end = (start[0] + by[0], start[1] + by[1])
                self.sway.pointer.drag(start, end, *DRAGS[pace])

                def error():
                    moved = centre_of(find_in_pixels(*self.shot(everything), *COAT))
                    return max(abs(moved[0] - end[0]), abs(moved[1] - end[1]))
                wait_until(lambda: error() <= DRAG_SLACK, 10, interval=0.3)
                missed = error()
                print("sway: drag error %s %.1f px" % (pace, missed))
                self.assertLessEqual(missed, DRAG_SLACK, "a %s drag left the dog %.0f px from the pointer" % (
                    pace, missed))

    def test_a_drag_asked_for_after_the_release_ends_where_the_pointer_let_go_and_follows_no_more(self):
        # The probe page is all green and asks for a drag only when told: here
        # after the button is up, as a busy page's request may come.
        self.sway.msg("focus output HEADLESS-1")
        host = Host(self.sway)
        self.addCleanup(host.stop)
        host.report("ready", timeout=30)
        everything = (0, 0, 1600, 1000)

        def page_box():
            green = find_in_pixels(*self.shot(everything), *PROBE_GREEN)
            return bounds(green) if len(green) > 20000 else None
        before = wait_until(page_box, 30, interval=0.3)
        if not before:
            self.sway.screenshot(artifact("e2e_sway_no_probe_page.ppm"))
        self.assertTrue(before, "the probe page never showed")
        grabbed = (before[0] + 150, before[1] + 136)
        let_go = (grabbed[0] - 200, grabbed[1] - 150)
        self.sway.pointer.drag(grabbed, let_go, 0.3, 6)
        self.assertTrue(host.probe("drag")["ok"])

        def moved():
            box = page_box()
            return box if box and box[:2] != before[:2] else None
        after = wait_until(moved, 10, interval=0.3)
        self.assertTrue(after, "the window stayed where it was")
        self.assertLessEqual(max(abs(after[0] - (before[0] - 200)), abs(after[1] - (before[1] - 150))), 2, after)
        # The button is up: the pointer crossing the window takes it nowhere.
        for step in range(1, 6):
            self.sway.pointer.move(let_go[0] + 20 * step, let_go[1] + 10 * step)
            time.sleep(0.05)
        time.sleep(0.5)
        self.assertEqual(page_box(), after)

    def test_the_overlay_covers_the_pets_output_and_clicks_pass_through_it(self):
        self.start_pet("HEADLESS-2")
        self.host.send(LONG_WALK)
        self.assertTrue(wait_until(lambda: len(find_in_pixels(*self.shot(self.box), *RED)) > 40, 10))
        self.sway.pointer.click(*self.dog(), times=2)
        right, left = (1600, 0, 1600, 700), (0, 0, 1600, 1000)  # the right one above the pet
        self.assertTrue(wait_until(lambda: len(find_in_pixels(*self.shot(right), *CARD)) > 100, 10),
                        "no walk on the pet's output")
        self.sway.screenshot(artifact("e2e_sway_walk.ppm"))
        self.assertEqual(find_in_pixels(*self.shot(left), *CARD), [])
        self.assertEqual([view for view in self.sway.views() if view["pid"] == self.host.view_pid()], [])
        # The menu of the pet beneath the overlay, opened and used through it.
        x, y = self.box[:2]
        self.sway.pointer.click(x + 150, y + 20, button=BTN_RIGHT)
        rows = wait_until(lambda: menu_rows(self.shot(self.box)), 5)
        self.assertTrue(rows, "the menu did not open")
        self.sway.pointer.click(x + MENU_X, y + rows["scan_now"])
        self.assertIn(b'"cmd":"scan_now"', self.host.read_line(timeout=10) or b"")
        self.assertGreater(len(find_in_pixels(*self.shot(right), *CARD)), 100, "the walk ended early")


class SwayXWaylandTest(unittest.TestCase):
    """sway with the host on X11 through its XWayland, as when a user asks for
    GTK's X11 backend: sway floats the utility window and draws no border. The
    overlay shows, but sway does not let clicks through it there: XWayland
    gives sway no input region for an X window's empty input shape."""

    @classmethod
    def setUpClass(cls):
        cls.sway = Sway(xwayland=True)

    @classmethod
    def tearDownClass(cls):
        cls.sway.close()

    def test_the_pet_floats_without_a_border_above_a_tiled_window_and_the_walk_shows(self):
        terminal = subprocess.Popen(["weston-terminal"], env=self.sway.env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        self.addCleanup(terminal.wait)
        self.addCleanup(terminal.kill)
        host = Host(SimpleNamespace(env=dict(self.sway.env, GDK_BACKEND="x11")), executable=MURRO)
        self.addCleanup(host.stop)
        pet = wait_until(lambda: next((view for view in self.sway.views() if view["pid"] == host.view_pid()), None),
                         30)
        self.assertTrue(pet, "sway never listed the pet")
        self.assertTrue(pet["floating"])
        self.assertIn(pet["border"], ("csd", "none"))  # sway 1.7 says csd, 1.10 none: it draws none
        tiled = next(view["rect"] for view in self.sway.views() if view["pid"] == terminal.pid)
        rect = pet["rect"]
        box = (rect["x"], rect["y"], rect["width"], rect["height"])
        self.assertTrue(tiled["x"] <= box[0] and box[0] + box[2] <= tiled["x"] + tiled["width"], (tiled, box))
        shot = "/tmp/murro-sway-x-%d.ppm" % id(self)

        def coat():
            return find_in_pixels(*read_pixels(self.sway.screenshot(shot, box)), *COAT)

        self.assertTrue(wait_until(lambda: len(coat()) > 400, 60, interval=0.5), "the dog never showed")

        host.send(LONG_WALK)
        self.assertTrue(wait_until(lambda: len(find_in_pixels(*read_pixels(self.sway.screenshot(shot, box)),
                                                              *RED)) > 40, 10))
        x, y = centre_of(coat())
        self.sway.pointer.click(box[0] + x, box[1] + y, times=2)
        self.assertTrue(wait_until(lambda: len(find_in_pixels(*read_pixels(self.sway.screenshot(
            shot, (0, 0, 1600, 1000))), *CARD)) > 100, 15), "no walk")


@unittest.skipUnless(shutil.which("labwc"), "labwc is packaged from Debian 13 on")
class LabwcTest(unittest.TestCase):
    """labwc, a stacking wlroots compositor: the pet is a layer surface in the
    bottom-right corner, drags follow the pointer at any pace, and the walk
    lets clicks through to a window beneath it."""

    def setUp(self):
        self.labwc = Labwc()
        self.addCleanup(self.labwc.close)
        self.host = Host(self.labwc, executable=MURRO)
        self.addCleanup(self.host.stop)
        self.shot_path = "/tmp/murro-labwc-%d.ppm" % id(self)
        self.box = (SCREEN[0] - CORNER_MARGIN - PET_SIZE[0], SCREEN[1] - CORNER_MARGIN - PET_SIZE[1], *PET_SIZE)

    def shot(self, box=(0, 0) + SCREEN):
        return read_pixels(self.labwc.screenshot(self.shot_path, box))

    def still_dog(self):
        """The dog's centre on the output once two looks a moment apart agree."""
        seen = [None]

        def settled():
            coat = find_in_pixels(*self.shot(), *COAT)
            seen.append(centre_of(coat) if len(coat) > 400 else None)
            return seen[-1] and seen[-2] and max(abs(a - b) for a, b in zip(seen[-1], seen[-2])) <= 1 and seen[-1]
        dog = wait_until(settled, 20, interval=0.3)
        self.assertTrue(dog, "the dog never held still")
        return dog

    def drag_error(self, pace, by):
        """Drags the dog by (dx, dy) at the pace; how far he ends from the pointer, in px."""
        start = self.still_dog()
        end = (start[0] + by[0], start[1] + by[1])
        self.labwc.pointer.drag(start, end, *DRAGS[pace])

        def error():
            coat = find_in_pixels(*self.shot(), *COAT)
            moved = centre_of(coat) if len(coat) > 400 else (float("inf"),) * 2
            return max(abs(moved[0] - end[0]), abs(moved[1] - end[1]))
        wait_until(lambda: error() <= DRAG_SLACK, 10, interval=0.3)
        missed = error()
        print("labwc: drag error %s %.1f px" % (pace, missed))
        return missed

    def test_the_pet_is_a_layer_surface_in_the_corner_that_drags_at_any_pace_and_the_walk_lets_clicks_through(self):
        self.assertTrue(wait_until(lambda: len(find_in_pixels(*self.shot(self.box), *COAT)) > 400, 60, interval=0.3),
                        "no dog in the bottom-right corner")
        whole = self.shot()  # one look, as he may be moving
        self.assertEqual(len(find_in_pixels(*whole, *COAT)), len(find_in_pixels(*whole, *COAT, self.box)))
        self.labwc.screenshot(artifact("e2e_labwc_pet.ppm"))
        self.host.send(STILL)
        for pace, by in (("slow", (-600, -300)), ("quick", (330, 250))):
            with self.subTest(pace=pace):
                missed = self.drag_error(pace, by)
                self.assertLessEqual(missed, DRAG_SLACK, "a %s drag left the dog %.0f px from the pointer" % (
                    pace, missed))

        logger = subprocess.Popen([CLICK_LOGGER, "wayland"], env=dict(self.labwc.env, GDK_BACKEND="wayland"),
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(logger.stdout.close)
        self.addCleanup(stop_process, logger)
        self.assertEqual(read_line_within(logger.stdout, 60), "ready", "the logger never drew")
        self.host.send(LONG_WALK)
        self.assertTrue(wait_until(lambda: len(find_in_pixels(*self.shot(), *RED)) > 40, 10))
        # He jumps as he barks: a double-click that missed him is tried again.
        for _ in range(3):
            pet = centre_of(find_in_pixels(*self.shot(), *COAT))
            self.labwc.pointer.click(*pet, times=2)
            if wait_until(lambda: len(find_in_pixels(*self.shot(), *CARD)) > 100, 5):
                break
        self.assertGreater(len(find_in_pixels(*self.shot(), *CARD)), 100, "no walk")
        shown = time.time()
        self.labwc.screenshot(artifact("e2e_labwc_walk.ppm"))
        got = 0
        for _ in range(CLICKS_THROUGH):
            self.assertGreater(len(find_in_pixels(*self.shot(), *CARD)), 100, "the walk ended before the clicks")
            painted = find_in_pixels(*self.shot(), *WAYLAND_LOGGER)
            free = [(x, y) for x, y in painted if abs(x - pet[0]) > 200 or abs(y - pet[1]) > 200]
            point = free and point_to_click(painted, free)
            self.assertTrue(point, "the logger is hidden")
            self.labwc.pointer.click(*point)
            line = read_line_within(logger.stdout, 5)
            got += bool(line and line.startswith("press"))
        print("labwc: clicks through the walk %d of %d" % (got, CLICKS_THROUGH))
        self.assertEqual(got, CLICKS_THROUGH, "clicks did not reach the window beneath the walk")
        self.assertTrue(wait_until(lambda: len(find_in_pixels(*self.shot(), *CARD)) < 100, WALK_S + 30, interval=0.3),
                        "the walk never ended")
        print("labwc: walk on screen %.1f s" % (time.time() - shown))
        self.assertGreater(time.time() - shown, WALK_S - 4, "the walk was cut short")


class WestonTest(unittest.TestCase):
    """weston offers no layer surfaces: murro comes up on X11 through XWayland."""

    def setUp(self):
        self.weston = Weston()
        self.addCleanup(self.weston.close)
        self.host = Host(self.weston, executable=MURRO)
        self.addCleanup(self.host.stop)

    def test_the_pet_falls_back_to_an_undecorated_utility_window_on_xwayland(self):
        def pet_window():
            match = re.search(r'(0x[0-9a-f]+) "Murro": ', self.weston.x("xwininfo", "-root", "-tree"))
            return match and match.group(1)

        window = wait_until(pet_window, 30)
        self.assertTrue(window, "no X window named Murro on weston's XWayland")
        properties = self.weston.x("xprop", "-id", window)
        self.assertIn("_NET_WM_WINDOW_TYPE_UTILITY", properties)
        self.assertRegex(properties, r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0")
        # weston's window manager keeps no skip-taskbar state (it has no taskbar) and no above state.
        shot = "/tmp/murro-weston-%d.png" % id(self)
        self.assertTrue(wait_until(lambda: len(find_colour(self.weston.screenshot(shot), *COAT)) > 400, 60,
                                   interval=1), "the dog never showed on weston's screen")


class WestonWithoutX11Test(unittest.TestCase):
    """A Wayland desktop with neither layer surfaces nor XWayland: murro says
    so on standard error and ends with a failure, rather than coming up as an
    ordinary window that would be listed, stacked and in the way."""

    def test_murro_explains_and_fails(self):
        weston = Weston(xwayland=False)
        self.addCleanup(weston.close)
        result = subprocess.run([MURRO], env=weston.env, input=b"", capture_output=True, timeout=60)
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(result.stderr.decode().strip().splitlines(), [
            "murro: failed to start the window: cannot open an X11 display, and the Wayland compositor offers no "
            "layer surfaces: Murro needs one of the two (XWayland, or a compositor with the wlr layer-shell "
            "protocol)"])


if __name__ == "__main__":
    unittest.main()
