"""The real murro executable on headless sway with one scaled output. At an
integer scale every sprite pixel is a hard-edged block. At a fractional one
GTK 3, which binds neither wp_fractional_scale_v1 nor wp_viewporter, draws at
the next integer scale and sway shrinks that buffer, so the blocks come out
soft there; what holds at every scale is checked: the pet is whole, in its
corner, its logical size, and a drag keeps the grabbed spot under the pointer."""
import unittest

from tests.e2e.desktop import COAT, MURRO, Host, artifact, centre_of, find_in_pixels, read_pixels, scaled_blocks, \
    wait_until
from tests.e2e.test_wayland_desktops import CORNER_MARGIN, DRAG_SLACK, PET_SIZE, STILL
from tests.e2e.wayland import SCREEN, Sway

# An integer scale and the side of a sprite pixel there, in device pixels. At
# 3 the output is 4800 × 3000, too heavy to draw on the CPU of a busy machine.
CRISP = {2: 8}
FRACTIONAL = (1.25, 1.5, 1.75)
SIZE_SLACK = 3  # logical px between the dog's size at one scale and another: a soft edge's rounding
COUNT_SLACK = 0.15  # share of the coat's logical area a soft edge may add or take
DRAG = (-500, -250)  # logical px


class SwayScaledTest(unittest.TestCase):

    def setUp(self):
        self.shot_path = "/tmp/murro-sway-scaled-%d.ppm" % id(self)

    def start(self, scale):
        """sway at the scale with the pet on it, the dog standing still; the pet's logical box."""
        self.sway = Sway(scale=scale)
        self.addCleanup(self.sway.close)
        self.host = Host(self.sway, executable=MURRO)
        self.addCleanup(self.host.stop)
        self.scale = scale
        self.box = (SCREEN[0] - CORNER_MARGIN - PET_SIZE[0], SCREEN[1] - CORNER_MARGIN - PET_SIZE[1], *PET_SIZE)
        if not wait_until(lambda: len(self.coat()) > 400, 60, interval=0.3):
            self.sway.screenshot(artifact("e2e_sway_scaled_%s_never_drawn.ppm" % scale))
            self.fail("no dog in the bottom-right corner at scale %s" % scale)
        self.host.send(STILL)
        return self.still()

    def shot(self, box=None):
        return read_pixels(self.sway.screenshot(self.shot_path, box or self.box))

    def coat(self, box=None):
        return find_in_pixels(*self.shot(box), *COAT)

    def still(self):
        """The coat's pixels once two looks a moment apart agree, in device pixels of the pet's box."""
        seen = [None]

        def settled():
            seen.append(self.coat())
            return seen[-2] is not None and len(seen[-1]) > 400 and seen[-1] == seen[-2] and seen[-1]
        coat = wait_until(settled, 20, interval=0.3)
        self.assertTrue(coat, "the dog never held still at scale %s" % self.scale)
        return coat

    def logical_size(self, coat):
        """The size of the box around the coat in logical pixels: (width, height). Where
        the dog stands across his window depends on when his page started."""
        xs, ys = [x for x, _ in coat], [y for _, y in coat]
        return round((max(xs) + 1 - min(xs)) / self.scale), round((max(ys) + 1 - min(ys)) / self.scale)

    def check_drag(self):
        """The dog follows a drag one to one, the spot grabbed under the pointer."""
        x, y = centre_of(self.still())
        start = (self.box[0] + x / self.scale, self.box[1] + y / self.scale)
        end = (start[0] + DRAG[0], start[1] + DRAG[1])
        self.sway.pointer.drag(start, end)
        everything = (0, 0) + SCREEN

        def error():
            coat = self.coat(everything)
            if len(coat) < 400:
                return float("inf")
            moved = centre_of(coat)
            return max(abs(moved[0] / self.scale - end[0]), abs(moved[1] / self.scale - end[1]))
        wait_until(lambda: error() <= DRAG_SLACK, 10, interval=0.3)
        missed = error()
        print("scale %s: drag error %.1f px" % (self.scale, missed))
        self.assertLessEqual(missed, DRAG_SLACK, "a drag at scale %s left the dog %.0f px from the pointer" % (
            self.scale, missed))

    def test_integer_scales_draw_every_sprite_pixel_as_a_whole_block(self):
        for scale, side in CRISP.items():
            with self.subTest(scale=scale):
                self.start(scale)
                width, height, pixels = self.shot()
                self.assertEqual((width, height), (PET_SIZE[0] * scale, PET_SIZE[1] * scale))
                cells, whole = scaled_blocks(width, height, pixels, COAT, side)
                self.assertGreater(cells, 40)
                self.assertGreaterEqual(whole / cells, 0.95, "%d of %d blocks whole" % (whole, cells))
                self.doCleanups()

    def test_fractional_scales_keep_the_pet_whole_in_its_corner_its_size_and_draggable(self):
        reference = self.start(1)
        reference_size, reference_count = self.logical_size(reference), len(reference)
        self.doCleanups()
        for scale in FRACTIONAL:
            with self.subTest(scale=scale):
                coat = self.start(scale)
                width, height, _ = self.shot()
                self.assertEqual((width, height), (round(PET_SIZE[0] * scale), round(PET_SIZE[1] * scale)))
                # Nothing of the dog outside the pet's corner box, on the whole output:
                # one look, as his head tilts now and then.
                whole = self.shot((0, 0) + SCREEN)
                box = tuple(round(side * scale) for side in self.box)
                self.assertEqual(len(find_in_pixels(*whole, *COAT)), len(find_in_pixels(*whole, *COAT, box)),
                                 "the dog spills out of his corner")
                size = self.logical_size(coat)
                self.assertLessEqual(max(abs(a - b) for a, b in zip(size, reference_size)), SIZE_SLACK,
                                     "the dog is %s at scale %s against %s at 1" % (size, scale, reference_size))
                area = len(coat) / scale ** 2
                self.assertLessEqual(abs(area - reference_count) / reference_count, COUNT_SLACK,
                                     "the coat covers %.0f logical px at scale %s against %d at 1" % (
                                         area, scale, reference_count))
                self.sway.screenshot(artifact("e2e_sway_scale_%s.ppm" % scale))
                self.check_drag()
                self.doCleanups()


if __name__ == "__main__":
    unittest.main()
