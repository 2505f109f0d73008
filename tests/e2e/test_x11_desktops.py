"""The real murro executable on X desktops other than the one the other tests
use: a tiling window manager (i3), two monitors side by side, and a screen
scaled by 2; and drags at a flick's pace and a careful hand's under openbox
and i3. Xvfb runs no compositor, so transparent parts show black."""
import json
import os
import re
import subprocess
import tempfile
import unittest

from tests.e2e.desktop import (COAT, MURRO, OPENBOX, RED, SCREEN, Desktop, DesktopTest, Host, Pet, centre_of,
                               find_in_pixels, scaled_blocks, settled, wait_until)
from tests.support.fixture import event_line

I3_CONFIG = "font pango:monospace 8\nfocus_follows_mouse no\n"
MODES = {"full": (3200, 1000), "half": (1600, 1000), "small": (1200, 600)}
STILL = '{"v":1,"state":"narrating","title":"still"}'  # a state in which the dog stays put
STILL_WITHIN = 20  # s for the dog to hold still between two looks
DRAG_SLACK = 12  # px between where the pointer lets go and the dog's centre, grabbed there
# s for the pointer's way in a drag, and its steps: a flick (hundreds of px
# before the page asks for the drag) and a careful hand.
DRAGS = {"quick": (0.2, 10), "slow": (0.9, 30)}


def start_walk(desktop, host, pet):
    """Double-clicks the barking dog; the overlay's window id once it is mapped."""
    host.send(event_line("barking"))
    assert pet.shows(RED, True, 10), "the barking event did not show"
    x, y = pet.dog()
    desktop.x("xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2", "--delay", "80", "1")
    overlay = desktop.find_window("Murro blast radius")
    assert desktop.wait_mapped(overlay, timeout=10), "the overlay never mapped"
    return overlay


def button_of(desktop, window):
    """The centre of an xmessage's button: the last child in its tree."""
    tree = desktop.x("xwininfo", "-id", window, "-tree").strip().splitlines()
    w, h, x, y = map(int, re.search(r"(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", tree[-1]).groups())
    return x + w // 2, y + h // 2


class TilingTest(unittest.TestCase):
    """i3: the pet floats above a tiled window with no border or title; the
    overlay covers the screen and lets clicks through to the tiled window."""

    @classmethod
    def setUpClass(cls):
        cls.config = tempfile.NamedTemporaryFile("w", suffix=".i3", delete=False)
        cls.config.write(I3_CONFIG)
        cls.config.close()
        cls.desktop = Desktop(wm=("i3", "-c", cls.config.name))

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()
        os.unlink(cls.config.name)

    def setUp(self):
        # Tiled first, so it fills the screen where the pet will appear.
        self.tiled = subprocess.Popen(["xmessage", "-buttons", "okay:7", "a tiled window"], env=self.desktop.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.tiled.kill)
        self.tiled_window = self.desktop.find_window("xmessage")
        self.desktop.wait_mapped(self.tiled_window)
        self.host = Host(self.desktop, executable=MURRO)
        self.addCleanup(self.host.stop)
        self.pet = Pet(self.desktop)

    def i3_nodes(self):
        """X window id -> (its i3 node, the floating state of its nearest container)."""
        found = {}

        def walk(node, floating):
            floating = node.get("floating") or floating
            if node.get("window"):
                found[node["window"]] = (node, floating)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child, floating)

        # One CI run once found i3's tree empty while another test file was busy;
        # it is asked again, and a lasting failure says what i3-msg said.
        asked = [None]

        def tree():
            asked[0] = subprocess.run(["i3-msg", "-t", "get_tree"], env=self.desktop.env, capture_output=True,
                                      text=True, timeout=30)
            return asked[0].returncode == 0 and asked[0].stdout.strip() and json.loads(asked[0].stdout)
        got = wait_until(tree, 20, interval=0.5)
        self.assertTrue(got, "i3-msg: %r; i3 %s" % (asked[0].stderr.strip(), "running" if self.desktop.wm.poll()
                                                    is None else "ended with %s" % self.desktop.wm.poll()))
        walk(got, None)
        return found

    def test_the_pet_floats_undecorated_above_a_tiled_window(self):
        nodes = self.i3_nodes()
        pet, floating = nodes[int(self.pet.window, 16)]
        self.assertIn(floating, ("auto_on", "user_on"))
        self.assertEqual(pet["border"], "none")
        tiled, tiled_floating = nodes[int(self.tiled_window, 16)]
        self.assertIn(tiled_floating, (None, "auto_off", "user_off"))
        info = self.pet.info()
        box = (info["x"], info["y"], info["width"], info["height"])
        # The tiled window spans the pet's place; the dog still shows there on screen.
        rect = tiled["rect"]
        self.assertTrue(rect["x"] <= box[0] and box[0] + box[2] <= rect["x"] + rect["width"], (rect, box))
        self.assertGreater(len(find_in_pixels(*self.desktop.grab(box), *COAT)), 400)
        properties = self.desktop.properties(self.pet.window)
        self.assertIn("_NET_WM_WINDOW_TYPE_UTILITY", properties)
        self.assertRegex(properties, r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0")

    def test_a_click_on_the_overlay_reaches_the_tiled_window(self):
        button = button_of(self.desktop, self.tiled_window)
        overlay = start_walk(self.desktop, self.host, self.pet)
        info = self.desktop.window_info(overlay)
        self.assertEqual((info["x"], info["y"], info["width"], info["height"]), (0, 0, 1600, 1000))
        self.assertNotIn(int(overlay, 16), self.i3_nodes())  # left to itself, not tiled
        self.desktop.click(*button)
        self.assertEqual(self.tiled.wait(10), 7)


class MonitorTest(DesktopTest):
    """A wide Xvfb screen whose one RandR output, the monitor, is set to a
    part of it: what lies outside is off every monitor. openbox."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(screen=(3200, 1000))
        for name, (width, height) in MODES.items():
            cls.desktop.x("xrandr", "--newmode", name, "0", str(width), str(width + 1), str(width + 2),
                          str(width + 3), str(height), str(height + 1), str(height + 2), str(height + 3))
            cls.desktop.x("xrandr", "--addmode", "screen", name)

    def set_monitor(self, mode):
        # The screen keeps its size: xrandr would otherwise shrink it to fit.
        self.desktop.x("xrandr", "--fb", "3200x1000", "--output", "screen", "--mode", mode)

    def start(self, mode, at):
        self.set_monitor(mode)
        self.host = Host(self.desktop, executable=MURRO)
        self.addCleanup(self.host.stop)
        self.pet = Pet(self.desktop)
        self.desktop.x("xdotool", "windowmove", self.pet.window, *map(str, at))
        self.assertTrue(wait_until(lambda: (self.pet.info()["x"], self.pet.info()["y"]) == at, 5))

    def test_the_overlay_covers_the_monitor_the_pet_is_on_not_the_whole_screen(self):
        # Xvfb keeps its output at the origin; a RandR monitor can show it elsewhere.
        self.desktop.x("xrandr", "--setmonitor", "RIGHT", "1600/400x1000/250+1600+0", "screen")
        self.addCleanup(self.desktop.x, "xrandr", "--delmonitor", "RIGHT")
        self.start("full", (2700, 600))
        overlay = start_walk(self.desktop, self.host, self.pet)
        info = self.desktop.window_info(overlay)
        self.assertEqual((info["x"], info["y"], info["width"], info["height"]), (1600, 0, 1600, 1000))

    def test_a_pet_left_off_the_monitor_is_moved_wholly_back_onto_it(self):
        # The monitor spans the screen with the pet near its right edge, then
        # changes; the whole pet must then lie on the monitor's new area.
        for change, mode, area in [("narrows", "half", (0, 0, 1600, 1000)),
                                   ("shrinks both ways", "small", (0, 0, 1200, 600))]:
            with self.subTest(change):
                self.start("full", (2700, 650))
                self.set_monitor(mode)

                def inside():
                    info = self.pet.info()
                    return (area[0] <= info["x"] and info["x"] + info["width"] <= area[0] + area[2] and
                            area[1] <= info["y"] and info["y"] + info["height"] <= area[1] + area[3])

                self.assertTrue(wait_until(inside, 5), "the pet stayed at %s" % self.pet.info())
                self.assertTrue(self.pet.shows(COAT))
                self.host.stop()


class DragTest(unittest.TestCase):
    """A drag keeps the spot grabbed under the pointer at either pace, on a
    stacking and a tiling window manager."""

    def test_the_dog_ends_where_the_pointer_lets_go(self):
        folder = tempfile.TemporaryDirectory()
        self.addClassCleanup(folder.cleanup)  # outlives each desktop's cleanups
        config = os.path.join(folder.name, "config")
        with open(config, "w") as file:
            file.write(I3_CONFIG)
        for name, wm in (("openbox", OPENBOX), ("i3", ("i3", "-c", config))):
            desktop = Desktop(wm=wm)
            self.addCleanup(desktop.close)
            host = Host(desktop, executable=MURRO)
            self.addCleanup(host.stop)
            everything = (0, 0) + SCREEN

            def dog():
                coat = find_in_pixels(*desktop.grab(everything), *COAT)
                return centre_of(coat) if len(coat) > 400 else None

            self.assertTrue(wait_until(dog, 60), "the dog never showed under %s" % name)
            host.send(STILL)
            for pace, by in (("quick", (-330, -450)), ("slow", (400, 300))):
                with self.subTest(wm=name, pace=pace):
                    seen = [None]
                    start = wait_until(lambda: seen.append(dog()) or (seen[-1] and seen[-1] == seen[-2] and seen[-1]),
                                       20, interval=0.3)
                    self.assertTrue(start, "the dog never held still")
                    end = (start[0] + by[0], start[1] + by[1])
                    seconds, steps = DRAGS[pace]
                    gesture = ["mousemove", int(start[0]), int(start[1]), "mousedown", 1]
                    for step in range(1, steps + 1):
                        gesture += ["sleep", seconds / steps, "mousemove", int(start[0] + by[0] * step / steps),
                                    int(start[1] + by[1] * step / steps)]
                    desktop.x("xdotool", *map(str, gesture), "sleep", "0.3", "mouseup", "1")

                    def error():
                        now = dog()
                        return max(abs(now[0] - end[0]), abs(now[1] - end[1])) if now else float("inf")
                    wait_until(lambda: error() <= DRAG_SLACK, 10, interval=0.3)
                    missed = error()
                    print("%s: drag error %s %.1f px" % (name, pace, missed))
                    self.assertLessEqual(missed, DRAG_SLACK, "a %s drag left the dog %.0f px from the pointer" % (
                        pace, missed))
            self.doCleanups()


class ScaledScreenTest(DesktopTest):
    """GDK_SCALE on X11: sizes stay logical and every sprite pixel is a hard
    block of scale × 4 device pixels."""

    def test_the_dog_is_drawn_in_whole_blocks_at_scales_1_and_2(self):
        for scale in (1, 2):
            with self.subTest(scale=scale):
                self.desktop.env["GDK_SCALE"] = str(scale)
                host = Host(self.desktop, executable=MURRO)
                try:
                    window = self.desktop.find_window("Murro")
                    self.desktop.wait_mapped(window)
                    info = self.desktop.window_info(window)
                    self.assertEqual((info["width"], info["height"]), (300 * scale, 272 * scale))
                    box = (info["x"], info["y"], info["width"], info["height"])
                    self.assertTrue(wait_until(lambda: find_in_pixels(*self.desktop.grab(box), *COAT), 60))
                    host.send(STILL)
                    pixels = settled(lambda: self.desktop.grab(box), STILL_WITHIN)
                    cells, whole = scaled_blocks(*pixels, COAT, 4 * scale)
                    self.assertGreater(cells, 40)
                    self.assertGreaterEqual(whole / cells, 0.95, "%d of %d blocks whole" % (whole, cells))
                finally:
                    host.stop()
                    self.desktop.env.pop("GDK_SCALE")


if __name__ == "__main__":
    unittest.main()
