"""The real murro executable and its real pet page under Xvfb and openbox:
what events show, what the menu and a dropped file send, and the drag gate.

Xvfb runs no compositor, so the transparent parts of the pet window show
black: a translucent dog is blended with that black."""
import json
import os
import subprocess
import tempfile
import time
import unittest

from tests.e2e.desktop import (COAT, DRAG_SOURCE, RED, RealPetTest, artifact, centre_of, settled,
                               wait_until)
from tests.support.fixture import event_line

FADED_COAT = ((40, 25, 8), (90, 60, 30))  # the coat at about a third of its strength over black
SHOUT = ((150, 150, 150), (255, 255, 255))  # the pale "z"; the dog has no pale grey
SHOUT_BOX = (0, 136, 300, 136)  # everything below the bubble, where the "z" drifts
SHOWN_WITHIN = 10  # seconds for an event to reach the page and be drawn, on a loaded machine
BUBBLE_SHOWN_WITHIN = 10  # s for the bubble's fade-in and the entry squash to end
BARKING = json.loads(event_line("barking"))


class PetTest(RealPetTest):
    def show(self, line, red):
        """Sends an event and waits until the collar's colour says it arrived."""
        self.host.send(line)
        self.assertTrue(self.pet.shows(RED, red, SHOWN_WITHIN), "the event did not show: %s" % line)

    def assert_command(self, expected):
        line = self.host.read_line(timeout=10)
        self.assertIsNotNone(line, "no command line for %r" % (expected,))
        self.assertEqual(json.loads(line), expected)

    def test_each_event_changes_what_the_window_shows(self):
        def barking(shot):
            return len(self.pet.find(RED, path=shot)) > 40

        def ghost(shot):
            return not self.pet.find(COAT, path=shot) and len(self.pet.find(FADED_COAT, path=shot)) > 300

        heights = set()

        def asleep(shot):
            # The "z" fades in and out as it drifts up: look until it was seen at two heights.
            points = self.pet.find(SHOUT, SHOUT_BOX, path=shot)
            if len(points) > 10:
                heights.add(round(centre_of(points)[1]))
            return len(heights) > 1 and max(heights) - min(heights) > 3

        # Before any event: the patrolling dog in full colour with its blue collar.
        shot = self.pet.shot(artifact("e2e_pet_patrolling.png"))
        self.assertGreater(len(self.pet.find(COAT, path=shot)), 300)
        self.assertEqual(self.pet.find(RED, path=shot), [])
        for state, seen in (("barking", barking), ("ghost", ghost), ("asleep", asleep)):
            with self.subTest(state=state):
                self.host.send(event_line(state))
                shot = artifact("e2e_pet_%s.png" % state)
                self.assertTrue(wait_until(lambda: seen(self.pet.shot(shot)), SHOWN_WITHIN, interval=0.2))

    def test_mute_names_the_current_entity(self):
        rows = [
            # (event, whether it paints the collar red, the entity the command carries)
            (event_line("barking"), True, BARKING["entity"]),
            (event_line("narrating"), False, None),  # no entity
            ('{"v":1,"state":"barking","title":"t","entity":""}', True, None),
            (event_line("sniffing"), False, BARKING["entity"]),
        ]
        for line, red, entity in rows:
            with self.subTest(line=line):
                self.show(line, red)
                self.pet.choose("mute")
                self.assert_command({"cmd": "mute", "args": {"entity": entity}})

    def test_drag_gate(self):
        self.show(event_line("barking"), True)  # he stands still, so he is where the screenshot found him
        x, y = self.pet.dog()
        before = self.pet.info()
        # A quick flick: both moves come well within the gate's first 120 ms.
        self.desktop.x("xdotool", "mousemove", str(x), str(y), "mousedown", "1",
                       "mousemove", str(x + 30), str(y), "mousemove", str(x + 60), str(y + 20), "mouseup", "1")
        time.sleep(1)
        self.assertEqual(self.pet.info(), before)
        # Held still first: the 30 px move starts the drag, the next one carries the window.
        self.desktop.x("xdotool", "mousemove", str(x), str(y), "mousedown", "1", "sleep", "0.25",
                       "mousemove", str(x + 30), str(y), "sleep", "0.3",
                       "mousemove", str(x + 60), str(y + 20), "sleep", "0.3", "mouseup", "1")
        after = wait_until(lambda: self.pet.info()["x"] != before["x"] and self.pet.info(), 5)
        self.assertTrue(after, "the window did not move")
        self.assertGreaterEqual(after["x"] - before["x"], 10)
        self.assertGreaterEqual(after["y"] - before["y"], 10)

    def test_a_dropped_pair_of_files_sends_the_first_path(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        paths = [os.path.join(folder.name, name) for name in ("first file.csv", "second.csv")]
        for path in paths:
            with open(path, "w") as file:
                file.write("id\n")
        source = subprocess.Popen([DRAG_SOURCE, *paths], env=self.desktop.env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(source.stdout.close)
        self.addCleanup(source.wait, 10)
        self.addCleanup(source.terminate)
        self.assertEqual(source.stdout.readline().strip(), "ready")
        window = self.desktop.find_window("drag source")
        self.desktop.wait_mapped(window)
        start, target = self.desktop.window_info(window), self.pet.info()
        sx, sy = start["x"] + 80, start["y"] + 60
        tx, ty = target["x"] + 150, target["y"] + 150
        # Small steps with pauses, so that both toolkits see the drag pass over.
        gesture = ["mousemove", str(sx), str(sy), "mousedown", "1"]
        for step in range(1, 21):
            gesture += ["sleep", "0.05", "mousemove",
                        str(sx + (tx - sx) * step // 20), str(sy + (ty - sy) * step // 20)]
        self.desktop.x("xdotool", *gesture, "sleep", "0.3", "mouseup", "1")
        self.assert_command({"cmd": "drop", "args": {"path": paths[0]}})
        self.assertEqual(source.stdout.readline().strip(), "dragged")
        self.assertIsNone(self.host.read_line(timeout=1))  # one command for the pair
        # Still the pet page: the next event still changes the dog.
        self.show(event_line("barking"), True)

    def test_a_finding_after_a_line_that_is_not_utf8_still_shows(self):
        self.host.send(b'{"state":"patrolling","title":"stale: caf\xe9_orders"}')
        self.show(event_line("barking"), True)

    def test_the_bubble_stays_whole_in_every_frame_while_the_dog_moves(self):
        # Whichever path WebKit draws by: its CPU path keeps of a transparent
        # view only what each frame repaints, and lost all but a strip of it.
        info = self.pet.info()
        above_the_floor = (info["x"], info["y"], info["width"], SHOUT_BOX[1])

        def lit_now():
            pixels = self.desktop.grab(above_the_floor)[2]
            return sum(1 for k in range(0, len(pixels), 3) if pixels[k:k + 3] != b"\0\0\0")

        for state in ("barking", "patrolling"):
            with self.subTest(state=state):
                before = lit_now()
                self.host.send(event_line(state))
                # A new title makes a new bubble; it is looked at once its fade-in and the entry squash end.
                wait_until(lambda: lit_now() != before, BUBBLE_SHOWN_WITHIN)
                settled(lit_now, BUBBLE_SHOWN_WITHIN)
                lit = []
                for _ in range(12):
                    lit.append(lit_now())
                    time.sleep(0.2)
                self.assertGreater(min(lit), 8000, "the bubble was not whole in every look: %s" % lit)
                self.assertGreater(min(lit), 0.95 * max(lit), "the bubble was not whole in every look: %s" % lit)

    def test_after_the_end_of_input_the_dog_stays_and_commands_go_out(self):
        self.show(event_line("barking"), True)
        self.host.process.stdin.close()
        self.host.process.stdin = None
        for _ in range(3):
            time.sleep(0.5)
            self.assertGreater(len(self.pet.find(RED)), 40)
        self.pet.choose("scan_now")
        self.assert_command({"cmd": "scan_now", "args": {"entity": BARKING["entity"]}})
        self.assertTrue(self.host.alive())


if __name__ == "__main__":
    unittest.main()
