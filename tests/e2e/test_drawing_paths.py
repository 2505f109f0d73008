"""The pet looks the same whichever way WebKit draws it: through GL
compositing, or on the CPU (WEBKIT_DISABLE_COMPOSITING_MODE=1), where the host
gives the view a background of the least alpha and the page repaints all of it
on every frame.
The real murro executable under Xvfb and openbox, on a desktop that asks for
less motion, so every state holds one still picture to compare."""
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from tests.e2e.desktop import MURRO, DesktopTest, Host, Pet, artifact, save_pixels
from tests.support.fixture import event_lines

PATHS = {"composited": {"WEBKIT_FORCE_COMPOSITING_MODE": "1"}, "cpu": {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}}
SETTLE_S = 1.5  # the bubble's 180 ms fade and a state's first picture, with room for a loaded machine
FAR_APART = 48  # a channel step beyond what antialiasing differs by between the two rasterisers
MOST_DIFFERENT = 0.01  # of the window's pixels
CPU_PATH_FROM = (2, 54)  # before, the CPU path leaves trails on a transparent view and murro never takes it


def webkit_version():
    text = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True, text=True,
                          check=True).stdout
    return tuple(int(part) for part in text.split(".")[:2])


def differing(first, second):
    """How many pixels differ by more than FAR_APART in some channel."""
    return sum(1 for k in range(0, len(first), 3)
               if max(abs(first[k + c] - second[k + c]) for c in range(3)) > FAR_APART)


@unittest.skipUnless(webkit_version() >= CPU_PATH_FROM, "this WebKit is never drawn on the CPU path")
class DrawingPathsTest(DesktopTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.config = tempfile.mkdtemp()
        os.makedirs(os.path.join(cls.config, "gtk-3.0"))
        with open(os.path.join(cls.config, "gtk-3.0", "settings.ini"), "w") as settings:
            settings.write("[Settings]\ngtk-enable-animations=0\n")
        cls.desktop.env["XDG_CONFIG_HOME"] = cls.config

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.config)
        super().tearDownClass()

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
                host.send(line)
                time.sleep(SETTLE_S)
                info = pet.info()
                shots[state] = self.desktop.grab((info["x"], info["y"], info["width"], info["height"]))
            return shots
        finally:
            host.stop()

    def test_every_state_looks_the_same_on_both_paths(self):
        composited, cpu = self.pictures("composited"), self.pictures("cpu")
        self.assertEqual(composited.keys(), cpu.keys())
        for state in composited:
            with self.subTest(state=state):
                width, height, pixels = composited[state]
                self.assertEqual((width, height), cpu[state][:2])
                apart = differing(pixels, cpu[state][2])
                if apart > MOST_DIFFERENT * width * height:
                    save_pixels(artifact("e2e_paths_%s_composited.png" % state), *composited[state])
                    save_pixels(artifact("e2e_paths_%s_cpu.png" % state), *cpu[state])
                self.assertLessEqual(apart, MOST_DIFFERENT * width * height,
                                     "%s: %d of %d pixels differ" % (state, apart, width * height))


if __name__ == "__main__":
    unittest.main()
