"""The character file has two readers, the page's (ui/sprites.js) and
Python's (tools/make_icons.py), and its palette three copies: the page's,
Python's and the file's own header. They must agree, and the committed icon
must be the file's idle_a as drawn now."""
import json
import os
import re
import shutil
import struct
import subprocess
import unittest
import zlib

from tools import make_icons

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SPRITE_MODULE = os.path.join(REPO, "ui", "sprites.js")
HEADER_COLOUR = re.compile(r"^#\s+([a-z])\s+.*(#[0-9A-Fa-f]{6})\s*$")

# Runs the shipped sprite module and answers with its palette and, for each
# text on standard input, the frames it parses.
PAGE_READER = """
const fs = require('node:fs');
const vm = require('node:vm');
const window = {};
vm.runInNewContext(fs.readFileSync(process.argv[1], 'utf8'), { window });
const { PALETTE, parseSprites } = window.MurroSprites;
const texts = JSON.parse(fs.readFileSync(0, 'utf8'));
process.stdout.write(JSON.stringify({ palette: PALETTE, frames: texts.map((text) => parseSprites(text)) }));
"""

# Texts at the edges of the grammar, each read by both readers.
GRAMMAR_CASES = [
    "# a\nxx\nyy\n",
    "# a\nxx\n#\nyy\n",  # a bare "#" closes the frame; yy belongs to none
    "# a\nxx  \n\n# b\n# c\nzz",  # b has no rows; trailing spaces trimmed; no final line feed
    "#a\nxx\n#  b  \nyy\n",  # spaces around the name are allowed
    "# A\nxx\n# a-b\nyy\n# ok\nzz\n",  # names are lower case letters and "_"
    "rows before any name\n# a\nxx\n# a\nyy\n",  # a name given twice keeps the second
    "# a\r\nxx\r\n",
    "",
]


def read_with_page(texts):
    node = shutil.which("node")
    if node is None:
        raise AssertionError("node is not installed")
    answer = subprocess.run([node, "-e", PAGE_READER, SPRITE_MODULE], input=json.dumps(texts),
                            capture_output=True, text=True, check=True, timeout=60)
    return json.loads(answer.stdout)


def png_pixels(path):
    """The filtered scanlines of a PNG, as make_icons writes them."""
    with open(path, "rb") as handle:
        data = handle.read()
    at, compressed = 8, b""
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        if data[at + 4:at + 8] == b"IDAT":
            compressed += data[at + 8:at + 8 + length]
        at += 12 + length
    return zlib.decompress(compressed)


class CharacterReadersTest(unittest.TestCase):
    def setUp(self):
        with open(make_icons.CHARACTER_FILE, encoding="ascii") as handle:
            self.text = handle.read()

    def test_one_palette(self):
        page = read_with_page([])["palette"]
        self.assertEqual(page, make_icons.PALETTE)
        header = {}
        for line in self.text.split("\n"):
            match = HEADER_COLOUR.match(line)
            if match:
                header[match.group(1)] = match.group(2).lower()
        self.assertGreaterEqual(len(header), 5, "the header names the art's colours")
        self.assertEqual(header, {letter: page[letter] for letter in header})

    def test_one_grammar(self):
        texts = GRAMMAR_CASES + [self.text]
        for text, frames in zip(texts, read_with_page(texts)["frames"]):
            with self.subTest(text=text[:40]):
                self.assertEqual(list(frames.items()), list(make_icons.read_frames(text).items()))

    def test_the_committed_icon_is_idle_a_as_drawn_now(self):
        rows = make_icons.read_frames(self.text)[make_icons.FRAME]
        drawn = b"".join(b"\0" + line for line in make_icons.rgba(rows, make_icons.MAIN_SIZE))
        self.assertTrue(png_pixels(os.path.join(make_icons.ICONS, "icon.png")) == drawn,
                        "icons/ is out of date: run python3 tools/make_icons.py")


if __name__ == "__main__":
    unittest.main()
