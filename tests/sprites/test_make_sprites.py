"""The art generator and the character file it writes.

Runs the generator only on temporary copies of itself, so the committed
murro.txt is never rewritten by a test; instead a fresh render must equal it.
"""
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from tools.make_icons import read_frames

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOL = os.path.join(REPO, "ui", "sprites", "make_sprites.py")
CHARACTER_FILE = os.path.join(REPO, "ui", "sprites", "murro.txt")

LETTERS = set(".kwgaobd")
COLOURED = set("wgaobd")  # every letter but the outline

FRAME_NAMES = [
    "idle_a", "idle_b", "blink", "walk_a", "walk_b", "walk_c", "walk_d",
    "sniff_a", "sniff_b", "alert_a", "alert_b", "tilt_a", "tilt_b",
    "sleep_a", "sleep_b", "sit", "scribble_a", "scribble_b", "tug_a",
    "tug_b", "wag_a", "wag_b", "search_a", "search_b",
]
SLEEPING = {"sleep_a", "sleep_b"}
BARKING = {"alert_a", "alert_b"}

# Where each standing frame's head ends on rows 10 and 11.
MUZZLE_END = {
    **{name: 29 for name in ["idle_a", "idle_b", "blink", "walk_a", "walk_b",
                             "walk_c", "walk_d", "sniff_a", "sniff_b", "sit",
                             "scribble_a", "scribble_b", "wag_a", "wag_b"]},
    **{name: 26 for name in ["tilt_a", "tilt_b", "tug_a", "tug_b"]},
    **{name: 24 for name in ["search_a", "search_b"]},
}

# Leg layouts as (hind column, fore column, lifted pair, shortened pair).
STAND = (4, 17, None, None)
PAW = (4, 17, "fore", None)
LEGS = {
    "idle_a": STAND, "idle_b": STAND, "blink": STAND, "walk_a": (1, 20, None, None),
    "walk_b": STAND, "walk_c": (8, 13, None, None), "walk_d": STAND,
    "sniff_a": STAND, "sniff_b": PAW, "alert_a": STAND, "tilt_a": STAND,
    "tilt_b": STAND, "sit": (4, 17, None, "hind"), "scribble_a": PAW,
    "scribble_b": STAND, "tug_a": PAW, "tug_b": STAND, "wag_a": STAND,
    "wag_b": STAND, "search_a": STAND, "search_b": PAW,
}


def load_tool():
    found = importlib.util.spec_from_file_location("make_sprites", TOOL)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def coloured_rows(rows):
    return [y for y, row in enumerate(rows) if set(row) & COLOURED]


def last_pixel(row):
    return max(x for x, char in enumerate(row) if char != ".")


def expected_legs(hind_col, fore_col, lift, shorten):
    """Frame cell to letter for two leg clusters placed hind first."""
    cells = {}
    for pair, col in (("hind", hind_col), ("fore", fore_col)):
        rise = 2 if pair == lift else 0
        tall = 3 if pair == shorten else 6
        for y in range(tall):
            if y - rise < 0:
                continue
            for x in range(6):
                if x < 3 or y < 4:
                    cells[(23 + y - rise, col + x)] = "w" if x < 3 else "g"
    return cells


TUCKED_LEGS = {
    (23 + y, col + x): "w" if x < 3 else "g"
    for col in (5, 15) for y in range(3) for x in range(6) if y < 2 or x < 3
}


# Invariants of every frame: each takes (name, rows) and lists what is wrong.
def size_and_letters(name, rows):
    problems = [] if len(rows) == 32 else ["%d rows" % len(rows)]
    problems += ["row %d: %r" % (y, row) for y, row in enumerate(rows)
                 if len(row) != 32 or not set(row) <= LETTERS]
    return problems


def no_red(name, rows):
    return ["red on row %d" % y for y, row in enumerate(rows) if "r" in row]


def collar(name, rows):
    top, cols = (22, range(12, 15)) if name in SLEEPING else (14, range(13, 21))
    want = {(top, x): "b" for x in cols}
    want.update({(top + 1, x): "d" for x in cols})
    got = {(y, x): c for y, row in enumerate(rows) for x, c in enumerate(row) if c in "bd"}
    return [] if got == want else ["collar at %s" % sorted(got)]


def open_mouth(name, rows):
    if name not in BARKING:
        return []
    # Between the upper lip (row 10) and the lower jaw (row 12) a hole.
    problems = [] if set(rows[11][23:30]) == {"k"} else ["gap %r" % rows[11][23:30]]
    if not (set(rows[10][23:30]) & COLOURED and set(rows[12][23:30]) & COLOURED):
        problems.append("no jaws around the gap")
    return problems


def outlined(name, rows):
    problems = []
    for y in range(32):
        for x in range(32):
            if rows[y][x] != ".":
                continue
            for ny, nx in ((y - 1, x), (y + 1, x), (y, x - 1), (y, x + 1)):
                if 0 <= ny < 32 and 0 <= nx < 32 and rows[ny][nx] in COLOURED:
                    problems.append("bare edge at row %d column %d" % (y, x))
    return problems


def facing_right(name, rows):
    # The head holds the rightmost pixel and the tail the leftmost.
    head, tail = (range(17, 27), range(25, 29)) if name in SLEEPING else (range(2, 14), range(15, 23))
    right = max(last_pixel(row) for row in rows if row.strip("."))
    left = min(row.index(c) for row in rows for c in row if c != ".")
    problems = []
    if not any(rows[y].rstrip(".") and last_pixel(rows[y]) == right for y in head):
        problems.append("rightmost pixel is not on the head")
    if not any(rows[y][left] != "." for y in tail):
        problems.append("leftmost pixel is not on the tail")
    return problems


def muzzle(name, rows):
    if name in MUZZLE_END:
        ends = [last_pixel(rows[10]), last_pixel(rows[11])]
        return [] if ends == [MUZZLE_END[name]] * 2 else ["muzzle ends at %s" % ends]
    if name in BARKING:
        return [] if last_pixel(rows[10]) == 30 else ["bark ends at %d" % last_pixel(rows[10])]
    return []


def feet(name, rows):
    lowest = 25 if name == "alert_b" else 28
    problems = []
    if max(coloured_rows(rows)) != lowest:
        problems.append("lowest coloured row %d" % max(coloured_rows(rows)))
    if set(rows[lowest + 1]) != {".", "k"} or "k" not in rows[lowest + 1]:
        problems.append("no outline under the feet")
    if any(set(row) != {"."} for row in rows[lowest + 2:]):
        problems.append("pixels below the outline")
    return problems


def legs(name, rows):
    if name in SLEEPING:
        return []
    want = TUCKED_LEGS if name == "alert_b" else expected_legs(*LEGS[name])
    problems = []
    for y in range(23, 29):
        for x in range(32):
            char = rows[y][x]
            expected = want.get((y, x))
            if expected and char != expected:
                problems.append("row %d column %d is %r, not %r" % (y, x, char, expected))
            if not expected and char in COLOURED:
                problems.append("stray %r at row %d column %d" % (char, y, x))
    return problems


INVARIANTS = [
    size_and_letters, no_red, collar, open_mouth, outlined, facing_right,
    muzzle, feet, legs,
]


class CharacterFileTest(unittest.TestCase):
    def setUp(self):
        with open(CHARACTER_FILE, encoding="ascii") as handle:
            self.text = handle.read()
        self.frames = read_frames(self.text)

    def test_holds_the_frames_in_order(self):
        self.assertEqual(list(self.frames), FRAME_NAMES)

    def test_layout(self):
        lines = self.text.split("\n")
        self.assertTrue(all(line.startswith("#") for line in lines[:27]))
        self.assertEqual(lines[27:29], ["", "# idle_a"])
        self.assertTrue(self.text.endswith(".\n"))
        for line in lines[:27]:
            # A "#" and one lower-case word would open a frame.
            self.assertNotRegex(line, r"^#\s*[a-z_]+\s*$")

    def test_invariants(self):
        for invariant in INVARIANTS:
            for name, rows in self.frames.items():
                with self.subTest(invariant=invariant.__name__, frame=name):
                    self.assertEqual(invariant(name, rows), [])

    def test_shared_pictures(self):
        self.assertEqual(self.frames["idle_a"], self.frames["walk_b"])
        self.assertEqual(self.frames["idle_a"], self.frames["walk_d"])
        self.assertEqual(self.frames["idle_b"], self.frames["wag_b"])

    def test_nose_tip_grows_no_ring(self):
        for name in MUZZLE_END:
            if MUZZLE_END[name] == 29:
                self.assertEqual(self.frames[name][10][29:], "k..", name)


class ToolTest(unittest.TestCase):
    def setUp(self):
        self.tool = load_tool()
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.copy = os.path.join(self.dir, "make_sprites.py")
        shutil.copy(TOOL, self.copy)

    def run_copy(self, cwd):
        return subprocess.run([sys.executable, self.copy], cwd=cwd,
                              capture_output=True, text=True)

    def written(self):
        with open(os.path.join(self.dir, "murro.txt"), "rb") as handle:
            return handle.read()

    def test_writes_the_committed_file_from_any_directory(self):
        elsewhere = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, elsewhere)
        result = self.run_copy(cwd=elsewhere)
        self.assertEqual(result.returncode, 0, result.stderr)
        target = os.path.join(os.path.realpath(self.dir), "murro.txt")
        self.assertEqual(result.stdout, "wrote 24 frames to %s\n" % target)
        first = self.written()
        self.assertEqual(self.run_copy(cwd=self.dir).returncode, 0)
        self.assertEqual(self.written(), first)
        with open(CHARACTER_FILE, "rb") as handle:
            self.assertEqual(first, handle.read())
        self.assertFalse(os.listdir(elsewhere))

    def test_malformed_frame_stops_before_writing(self):
        cases = [
            # (patch appended to the tool's frame table, message)
            ('FRAMES[3] = ("walk_a", FRAMES[3][1][:31])', "walk_a has 31 rows"),
            ('FRAMES[0] = ("idle_a", FRAMES[0][1][:5] + [FRAMES[0][1][5] + "."] + FRAMES[0][1][6:])',
             "idle_a has a row of 33 characters"),
        ]
        with open(TOOL, encoding="utf-8") as handle:
            source = handle.read()
        head, tail = source.split("\n\ndef render():")
        for patch, message in cases:
            with self.subTest(message=message):
                with open(self.copy, "w", encoding="utf-8") as handle:
                    handle.write(head + "\n" + patch + "\n\n\ndef render():" + tail)
                with open(os.path.join(self.dir, "murro.txt"), "wb") as handle:
                    handle.write(b"earlier file\n")
                result = self.run_copy(cwd=self.dir)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(result.stderr.strip(), message)
                self.assertEqual(self.written(), b"earlier file\n")

    def test_part_catalogue(self):
        heads = "awk"
        cases = [
            # (part, rows x columns, drawn rows or None for all, drawn columns, letters)
            ("HEAD", 12, None, (13, 29), heads),
            ("HEAD_BLINK", 12, None, (13, 29), heads),
            ("HEAD_TILT", 12, None, (10, 26), heads),
            ("HEAD_BARK", 12, None, (12, 30), heads),
            ("HEAD_SNIFF", 12, None, (14, 29), heads),
            ("HEAD_SEARCH", 12, None, (8, 24), heads),
            ("SLEEP_HEAD", 10, None, (15, 30), heads),
            ("SLEEP_BODY", 9, None, (4, 29), "awg"),
            ("SLEEP_TAIL", 4, None, (0, 6), "ao"),
            ("SLEEP_COLLAR", 2, None, (12, 15), "bd"),
            ("SLEEP_BREATH", 1, None, (9, 16), "a"),
            ("TORSO", 8, None, (2, 21), "awg"),
            ("COLLAR", 2, None, (13, 20), "bd"),
            ("TAIL_LOW", 6, (1, 5), (0, 3), "ao"),
            ("TAIL_MID", 6, (0, 4), (0, 4), "ao"),
            ("TAIL_WAG", 6, (0, 4), (1, 6), "ao"),
            ("TAIL_DOWN", 6, (2, 5), (1, 4), "ao"),
            ("LEGS_TUCK", 6, (0, 2), (5, 20), "wg"),
        ]
        for name, tall, drawn_rows, drawn_cols, letters in cases:
            with self.subTest(part=name):
                rows = getattr(self.tool, name).strip("\n").split("\n")
                self.assertEqual(len(rows), tall)
                self.assertTrue(all(len(row) == 32 for row in rows))
                pixels = [(y, x) for y, row in enumerate(rows) for x, c in enumerate(row) if c != "."]
                ys = sorted({y for y, _ in pixels})
                self.assertEqual((ys[0], ys[-1]), drawn_rows or (0, tall - 1))
                self.assertEqual(len(ys), ys[-1] - ys[0] + 1)  # no empty row inside a part
                self.assertEqual((min(x for _, x in pixels), max(x for _, x in pixels)), drawn_cols)
                self.assertLessEqual(set("".join(rows)) - {"."}, set(letters))
        self.assertEqual(self.tool.LEG_CLUSTER.strip("\n").split("\n"),
                         ["wwwggg"] * 4 + ["www..."] * 2)
        self.assertEqual(self.tool.COLLAR.strip("\n").split("\n")[0].strip("."), "b" * 8)

    def test_leg_strips(self):
        def pixel_rows(strip, cols):
            rows = strip.split("\n")
            return [23 + y for y, row in enumerate(rows) if any(row[x] != "." for x in cols)]

        cases = [
            # (strip, columns of one pair, first and last frame row it covers)
            (self.tool.LEGS_PAW, range(17, 23), (23, 26)),
            (self.tool.LEGS_PAW, range(4, 10), (23, 28)),
            (self.tool.LEGS_SIT, range(4, 10), (23, 25)),
            (self.tool.LEGS_SIT, range(17, 23), (23, 28)),
        ]
        for strip, cols, (first, last) in cases:
            with self.subTest(cols=cols):
                covered = pixel_rows(strip, cols)
                self.assertEqual((covered[0], covered[-1]), (first, last))
        # Pairs drawn together: the fore pair's near leg covers the hind's far leg.
        walk_c = self.tool.LEGS_WALK_C.split("\n")
        self.assertEqual([row[13] for row in walk_c], ["w"] * 6)
        self.assertEqual(walk_c[0][8:19], "wwwggwwwggg")

    def test_stamp_clips_at_the_frame_edge(self):
        frame = self.tool.grid()
        self.tool.stamp(frame, "\n" + "w" * 40 + "\n" + "g" * 40 + "\n" + "a" * 40 + "\n", 30)
        self.assertEqual(["".join(row) for row in frame[30:]], ["w" * 32, "g" * 32])
        self.assertEqual(["".join(row) for row in frame[:30]], ["." * 32] * 30)

    def test_stamp_keeps_leading_dot_rows(self):
        frame = self.tool.grid()
        self.tool.stamp(frame, self.tool.TAIL_LOW, 16)
        self.assertEqual("".join(frame[16]), "." * 32)
        self.assertNotEqual("".join(frame[17]), "." * 32)

    def test_outline(self):
        frame = self.tool.grid()
        frame[0][0] = "w"   # at the corner: no ring beyond the border
        frame[5][10] = "k"  # drawn outline grows no ring of its own
        edged = self.tool.outline(frame)
        self.assertEqual(frame[0][1], ".")  # the input is left alone
        marked = {(y, x) for y in range(32) for x in range(32) if edged[y][x] == "k"}
        self.assertEqual(marked, {(0, 1), (1, 0), (5, 10)})


if __name__ == "__main__":
    unittest.main()
