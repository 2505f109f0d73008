"""The pet looks the same whichever way WebKit draws it: through GL
compositing, or on the CPU, the path the host takes itself where GL is
software, where the view gets a background of the least alpha and the page
repaints all of it on every frame.
The real murro executable under Xvfb and openbox, on a desktop that asks for
less motion, so every state holds one still picture to compare."""
import json
import subprocess
import unittest

from tests.e2e.desktop import (FLOOR, MURRO, DesktopTest, Host, Pet, artifact, class_less_motion, save_pixels, settled,
                               wait_until)
from tests.support.fixture import event_lines

PATHS = {"composited": {"WEBKIT_FORCE_COMPOSITING_MODE": "1"}, "cpu": {"LIBGL_ALWAYS_SOFTWARE": "1"}}
CHANGED_WITHIN = 20  # s for a state's picture to show and hold still
FAR_APART = 48  # a channel step beyond what antialiasing differs by between the two rasterisers
MOST_DIFFERENT = 0.01  # of the window's pixels
LIT = 16  # a channel above this is drawn; a transparent pixel reads black
DOG_TOP = FLOOR[1] - 9  # the bubble's tail, above the floor, points at the dog and goes where he goes
CPU_PATH_FROM = (2, 54)  # before, the CPU path leaves trails on a transparent view and murro never takes it


def webkit_version():
    text = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True, text=True,
                          check=True).stdout
    return tuple(int(part) for part in text.split(".")[:2])


def differing(first, second):
    """How many pixels of two equal (width, height, RGB) pictures differ by more
    than FAR_APART in some channel."""
    return sum(1 for k in range(0, len(first[2]), 3)
               if max(abs(first[2][k + c] - second[2][k + c]) for c in range(3)) > FAR_APART)


def crop(picture, box):
    width, _, pixels = picture
    x, y, w, h = box
    rows = (pixels[(y + row) * width * 3 + x * 3:(y + row) * width * 3 + (x + w) * 3] for row in range(h))
    return w, h, b"".join(rows)


def lit_box(picture, box, floor=LIT):
    """The smallest box around what is drawn (any channel above `floor`) in a box of the picture."""
    width, _, pixels = picture
    x0, y0, w, h = box
    lit = [(x, y) for y in range(y0, y0 + h) for x in range(x0, x0 + w)
           if max(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) > floor]
    if not lit:
        return None
    xs, ys = [x for x, _ in lit], [y for _, y in lit]
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def apart(first, second):
    """Pixels that differ between two pictures of the pet window: the bubble as
    it stands, the dog and the bubble's tail wherever he stands in each (his
    place comes of the time the page started, not of the drawing path)."""
    width, height, _ = first
    above = (0, 0, width, DOG_TOP)
    count = differing(crop(first, above), crop(second, above))
    floor = (0, DOG_TOP, width, height - DOG_TOP)
    dogs = lit_box(first, floor), lit_box(second, floor)
    if None in dogs or dogs[0][2:] != dogs[1][2:]:
        return count + floor[2] * floor[3]  # one dog missing or of another size: all of the floor counts
    return count + differing(crop(first, dogs[0]), crop(second, dogs[1]))


@unittest.skipUnless(webkit_version() >= CPU_PATH_FROM, "this WebKit is never drawn on the CPU path")
class DrawingPathsTest(DesktopTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        class_less_motion(cls)

    def pictures(self, path):
        """The pet window's picture of each fixture state, drawn on a path."""
        host = Host(self.desktop, executable=MURRO, env=dict(self.desktop.env, **PATHS[path]))
        try:
            pet = Pet(self.desktop)
            shots = {}
            for line in event_lines():
                state = json.loads(line)["state"]
                if state in shots:
                    continue
                info = pet.info()
                box = (info["x"], info["y"], info["width"], info["height"])
                before = self.desktop.grab(box)
                host.send(line)
                # Each state's bubble differs from the last one's, so a changed
                # picture is the new state's; it is taken once it holds still.
                wait_until(lambda: self.desktop.grab(box) != before, CHANGED_WITHIN)
                shots[state] = settled(lambda: self.desktop.grab(box), CHANGED_WITHIN)
            return shots
        finally:
            host.stop()

    def test_the_cpu_path_loads_no_egl_driver(self):
        host = Host(self.desktop, executable=MURRO, env=dict(self.desktop.env, **PATHS["cpu"]))
        try:
            Pet(self.desktop)
            with open("/proc/%d/maps" % host.view_pid()) as maps:
                drivers = {line.split()[-1] for line in maps if "libEGL_" in line}
            self.assertEqual(drivers, set())
        finally:
            host.stop()

    def test_every_state_looks_the_same_on_both_paths(self):
        composited, cpu = self.pictures("composited"), self.pictures("cpu")
        self.assertEqual(composited.keys(), cpu.keys())
        for state in composited:
            with self.subTest(state=state):
                width, height, _ = composited[state]
                self.assertEqual((width, height), cpu[state][:2])
                different = apart(composited[state], cpu[state])
                if different > MOST_DIFFERENT * width * height:
                    save_pixels(artifact("e2e_paths_%s_composited.png" % state), *composited[state])
                    save_pixels(artifact("e2e_paths_%s_cpu.png" % state), *cpu[state])
                self.assertLessEqual(different, MOST_DIFFERENT * width * height,
                                     "%s: %d of %d pixels differ" % (state, different, width * height))


if __name__ == "__main__":
    unittest.main()
