#!/usr/bin/env python3
"""The demo for a machine without a display: the real host on a virtual X
desktop, fed the demo fixture one event at a time, with a picture of the pet
window in every state and two short animations, the barking jump and the
blast-radius walk.

    python3 -m tools.capture_demo [--out DIR] [--murro EXECUTABLE] [--fixture FILE]

(from the repository root, which holds the shared desktop driver it uses).
"""
import argparse
import json
import subprocess
import tempfile
import time
from pathlib import Path

from tests.e2e.desktop import Desktop, Host
from tests.support.fixture import FIXTURE, event_lines

ROOT = Path(__file__).resolve().parent.parent

READY_TIMEOUT_S = 60
READY_COLOURS = 16      # an empty window is one colour; a drawn dog is hundreds
SETTLE_S = 1.0          # the entry squash, the bubble's fade and the "!" slam are over by then
JUMP_SECONDS = 2.5
JUMP_PERIOD_S = 0.08    # the barking cycle is 150 + 170 ms: four shots a cycle at best
WALK_SECONDS = 7.0      # hops of 900 ms with 700 ms pauses, the overlay showing and hiding
WALK_PERIOD_S = 0.15
WALK_SCALE = "50%"
LEGS_HEIGHT = 48        # the bottom of the pet window: legs and body, never the "!" beside the head
DOUBLE_CLICK_GAP_MS = 120
BACKDROP = "#c9d3de"    # behind the pet window's transparent parts in the jump animation


def magick(*arguments):
    return subprocess.run(["convert", *arguments], capture_output=True, text=True, check=True).stdout.strip()


def wait_for_dog(desktop, window, scratch):
    """The page drops events that arrive before its listener is in place, and it
    draws the dog only once the listener is: so wait until there is a dog."""
    shot = scratch / "ready.png"
    deadline = time.time() + READY_TIMEOUT_S
    while time.time() < deadline:
        taken = subprocess.run(["import", "-window", window, str(shot)], env=desktop.env,
                               capture_output=True, timeout=60)
        if taken.returncode == 0 and int(magick(str(shot), "-format", "%k", "info:")) > READY_COLOURS:
            return
        time.sleep(0.25)
    raise RuntimeError("the pet window stayed empty for %d s" % READY_TIMEOUT_S)


def grab_series(desktop, window, folder, period, seconds):
    """Shots of `window` for `seconds`, one every `period` seconds or as fast as
    the machine allows, never two at once: a shot of the whole screen costs the
    page as much time as drawing does. Returns (file, hundredths of a second it
    stays up) pairs, the times as they really were."""
    folder.mkdir()
    shots = []
    begin = time.monotonic()
    while time.monotonic() - begin < seconds:
        taken_at = time.monotonic()
        target = folder / ("%03d.miff" % len(shots))
        subprocess.run(["import", "-silent", "-window", window, str(target)], env=desktop.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        if target.exists():
            shots.append((target, taken_at))
        time.sleep(max(0.0, taken_at + period - time.monotonic()))
    ends = [taken_at for _, taken_at in shots[1:]] + [time.monotonic()]
    return [(str(target), max(1, round((end - taken_at) * 100)))
            for (target, taken_at), end in zip(shots, ends)]


def animation(shots, path, *options):
    """A looping GIF of `shots`, each shown as long as it really lasted."""
    frames = []
    for target, hundredths in shots:
        frames += ["-delay", str(hundredths), target]
    magick("-loop", "0", *frames, *options, str(path))


def dog_centre(desktop, window, scratch):
    """Screen position of the middle of the dog's body, found by its pixels."""
    shot = scratch / "dog.png"
    desktop.screenshot(str(shot), window)
    info = desktop.window_info(window)
    top = info["height"] - LEGS_HEIGHT
    box = magick(str(shot), "-crop", "%dx%d+0+%d" % (info["width"], LEGS_HEIGHT, top), "+repage",
                 "-fuzz", "3%", "-format", "%@", "info:")
    size, x, y = box.split("+")
    width, height = size.split("x")
    return info["x"] + int(x) + int(width) // 2, info["y"] + top + int(y) + int(height) // 2


def capture(out, murro, fixture):
    events = [(str(json.loads(line).get("state", "")), line) for line in event_lines(fixture)]
    barking = next(line for state, line in events if state == "barking")
    out.mkdir(parents=True, exist_ok=True)
    written = []
    desktop = Desktop()
    host = Host(desktop, executable=murro)
    try:
        with tempfile.TemporaryDirectory() as temporary:
            scratch = Path(temporary)
            pet = desktop.find_window("Murro")
            wait_for_dog(desktop, pet, scratch)

            for number, (state, line) in enumerate(events, 1):
                host.send(line)
                time.sleep(SETTLE_S)
                path = out / ("state-%02d-%s.png" % (number, state))
                desktop.screenshot(str(path), pet)
                magick(str(path), "-transparent", "black", str(path))  # the window's see-through parts
                written.append(path)

            host.send(barking)
            time.sleep(SETTLE_S)
            shots = grab_series(desktop, pet, scratch / "jump", JUMP_PERIOD_S, JUMP_SECONDS)
            path = out / "barking-jump.gif"
            animation(shots, path, "-transparent", "black", "-background", BACKDROP, "-alpha", "remove")
            written.append(path)

            x, y = dog_centre(desktop, pet, scratch)
            desktop.x("xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2",
                      "--delay", str(DOUBLE_CLICK_GAP_MS), "1")
            shots = grab_series(desktop, "root", scratch / "walk", WALK_PERIOD_S, WALK_SECONDS)
            path = out / "blast-radius-walk.gif"
            animation(shots, path, "-resize", WALK_SCALE, "-layers", "Optimize")
            written.append(path)
    finally:
        host.stop()
        desktop.close()
    return written


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", type=Path, default=ROOT / "artifacts" / "demo")
    parser.add_argument("--murro", default=str(ROOT / "build" / "murro"))
    parser.add_argument("--fixture", default=FIXTURE)
    options = parser.parse_args()
    written = capture(options.out.resolve(), options.murro, options.fixture)
    print("Murro demo written to %s:" % options.out.resolve())
    for path in written:
        print("  " + path.name)


if __name__ == "__main__":
    main()
