"""The real murro executable on headless sway with a scaled output: every
sprite pixel stays a hard-edged block. Apart from the other Wayland desktops'
tests so that a release where this fails can leave it out alone."""
import time
import unittest

from tests.e2e.desktop import COAT, MURRO, Host, find_in_pixels, read_pixels, scaled_blocks, wait_until
from tests.e2e.test_wayland_desktops import CORNER_MARGIN, PET_SIZE, SETTLED, STILL
from tests.e2e.wayland import SCREEN, Sway


class SwayScaledTest(unittest.TestCase):
    """One output at scale 2, then 1.5: the pet's window keeps its logical size
    and every sprite pixel (4 page pixels) is a block of one colour, 8 or 6
    device pixels wide. At 1.5 GTK 3 draws at 2 and sway scales down."""

    def test_every_sprite_pixel_is_a_whole_block(self):
        for scale, side in ((2, 8), (1.5, 6)):
            with self.subTest(scale=scale):
                sway = Sway(scale=scale)
                try:
                    host = Host(sway, executable=MURRO)
                    box = (SCREEN[0] - CORNER_MARGIN - PET_SIZE[0], SCREEN[1] - CORNER_MARGIN - PET_SIZE[1],
                           *PET_SIZE)
                    shot = "/tmp/murro-sway-scaled-%d.ppm" % id(self)
                    self.assertTrue(wait_until(lambda: len(find_in_pixels(*read_pixels(sway.screenshot(shot, box)),
                                                                          *COAT)) > 400, 60, interval=0.3))
                    host.send(STILL)
                    time.sleep(SETTLED)
                    width, height, pixels = read_pixels(sway.screenshot(shot, box))
                    self.assertEqual((width, height), (PET_SIZE[0] * scale, PET_SIZE[1] * scale))
                    cells, whole = scaled_blocks(width, height, pixels, COAT, side)
                    self.assertGreater(cells, 40)
                    self.assertGreaterEqual(whole / cells, 0.95, "%d of %d blocks whole" % (whole, cells))
                finally:
                    host.stop()
                    sway.close()


if __name__ == "__main__":
    unittest.main()
