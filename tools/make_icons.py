#!/usr/bin/env python3
"""Draws the application icons from the character file's idle_a frame.

Flat: every sprite pixel one block in its palette colour, no light and no rim,
on full transparency. Writes icons/icon.png (768 x 768), which the build also
embeds as the window icon, icons/icon.ico and the hicolor theme sizes. Run from
anywhere with no arguments.

Also Python's reader of the character file, its palette and its grammar, which
the tests share.
"""
import os
import re
import struct
import zlib

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHARACTER_FILE = os.path.join(REPO, "ui", "sprites", "murro.txt")
ICONS = os.path.join(REPO, "icons")
FRAME = "idle_a"
APP_ID = "io.kornu.murro"
MAIN_SIZE = 768  # 24 px per sprite pixel
ICO_SIZES = [256, 128, 64, 48, 32, 16]
HICOLOR_SIZES = [16, 32, 48, 64, 128, 256, 512]

# The sprite module's palette (ui/sprites.js); the dot is transparent.
PALETTE = {
    "k": "#160f0a", "w": "#d99347", "g": "#a96b2c", "a": "#2a2119",
    "o": "#15100c", "b": "#2668e8", "d": "#16408f", "r": "#f22525",
}


NAME_LINE = re.compile(r"^#\s*([a-z_]+)\s*$")


def read_frames(text):
    """Name to rows of every frame, read as the sprite module reads them: a
    "# name" line opens a frame, any other "#" line closes it, the non-empty
    lines between are its rows, and a frame with no rows is left out."""
    frames, name, rows = {}, None, []
    for line in text.split("\n"):
        line = line.rstrip()
        if line.startswith("#"):
            if name is not None and rows:
                frames[name] = rows
            match = NAME_LINE.match(line)
            name, rows = (match.group(1) if match else None), []
        elif line and name is not None:
            rows.append(line)
    if name is not None and rows:
        frames[name] = rows
    return frames


def rgba(rows, size):
    """size x size RGBA bytes, each pixel sampled from the nearest sprite cell."""
    side = len(rows)
    colours = {letter: bytes.fromhex(hex_[1:]) + b"\xff" for letter, hex_ in PALETTE.items()}
    clear = b"\0\0\0\0"
    lines = []
    for py in range(size):
        row = rows[py * side // size]
        lines.append(b"".join(colours.get(row[px * side // size], clear) for px in range(size)))
    return lines


def png(lines, size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + line for line in lines)  # filter type 0 on every row
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """An ICO holding PNG images, given (size, png bytes) pairs."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        side = 0 if size >= 256 else size  # 0 means 256 in an ICO entry
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        data += image
        offset += len(image)
    return header + entries + data


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)
    print("wrote " + path)


def main():
    with open(CHARACTER_FILE, encoding="ascii") as handle:
        rows = read_frames(handle.read()).get(FRAME)
    if not rows:
        raise SystemExit("no frame %s in %s" % (FRAME, CHARACTER_FILE))

    def picture(size):
        return png(rgba(rows, size), size)

    write(os.path.join(ICONS, "icon.png"), picture(MAIN_SIZE))
    write(os.path.join(ICONS, "icon.ico"), ico([(size, picture(size)) for size in ICO_SIZES]))
    for size in HICOLOR_SIZES:
        name = "%dx%d" % (size, size)
        write(os.path.join(ICONS, "hicolor", name, "apps", APP_ID + ".png"), picture(size))


if __name__ == "__main__":
    main()
