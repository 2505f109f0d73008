"""The real murro executable on the desktops most people run, each compositor
nested in Xvfb and started by the test: KDE's kwin_wayland, where the pet is a
layer surface, and GNOME's mutter and gnome-shell, which offer none, where it
is an X11 window through XWayland. Every check is what a user sees and does:
screenshots of the compositor's output and a real pointer."""
import json
import os
import re
import subprocess
import sys
import time
import unittest

from tests.e2e.desktop import (COAT, RED, Host, MURRO, artifact, bounds, centre_of, find_in_pixels, point_to_click,
                               read_line_within, save_pixels, stop_process, wait_until)
from tests.e2e.wayland import SCREEN, GnomeShell, KWin, Mutter
from tests.support.fixture import event_line

CLICK_LOGGER = os.environ.get("MURRO_CLICK_LOGGER", "build/tests/e2e/click_logger")
PET_SIZE = (300, 272)
CORNER_MARGIN = 24
STILL = '{"v":1,"state":"narrating","title":"still"}'  # a state in which the dog stays put
DRAG_SLACK = 12  # px between where the pointer lets go and the dog's centre, grabbed there
# s for the pointer's way in a drag, and its steps: a flick (the dog is
# carried hundreds of px before the page asks for the drag) and a careful hand.
DRAGS = {"quick": (0.2, 10), "slow": (0.9, 30)}
CARD = ((15, 32, 60), (21, 38, 66))  # a walk node card's "#12233f"
DOUBLE_CLICK_TRIES = 5  # on the barking dog, to start the walk
BUBBLE = ((22, 32, 58), (36, 48, 79))  # the bubble's gradient, "#24304f" to "#16203a"
LOGGER = {"x11": ((0, 195, 95), (10, 210, 110)), "wayland": ((195, 0, 195), (210, 10, 210))}
# s for the logger's first frame. It is the first window on a compositor that
# has just started, and a nested gnome-shell under CI's load once took longer
# than 20 s to show it.
LOGGER_DRAWN_S = 60
# The fixture's finding with its path four times over: 16 nodes, 24 s. The
# card of node 4, drawn from 4.8 s on while the bubble is still up, spans
# about x 410 to 555 and y 549 to 585; the pet is dragged to where its bubble
# lies under that card.
BARKING = json.loads(event_line("barking"))
LONG_WALK = json.dumps(dict(BARKING, path=BARKING["path"] * 4))
PET_UNDER_CARD = (333, 460)  # the pet window's top-left for that
PET_BETWEEN_DRAGS = (700, 150)  # and before, after the first drag
WALK_S = 24
CLICKS_THROUGH = 3  # on a window beneath the walk, while it is up
INPUT_REGION_XWAYLAND = 12301000  # 23.1.0: from it on, an X window's input shape reaches the compositor


def outside(points, box):
    """The points outside the box: a bubble fading over a blue desktop passes
    through a card's colour."""
    left, top, width, height = box
    return [(x, y) for x, y in points if not (left <= x < left + width and top <= y < top + height)]


class ClickLogger:
    """Another application's window, X11 or native Wayland, that logs the
    button presses it gets."""

    def __init__(self, desktop, backend, at=None):
        self.colour = LOGGER[backend]
        place = [str(at[0]), str(at[1])] if at else []
        self.process = subprocess.Popen([CLICK_LOGGER, backend, *place], env=dict(desktop.env, GDK_BACKEND=backend),
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        assert read_line_within(self.process.stdout, LOGGER_DRAWN_S) == "ready", "the %s logger never drew" % backend
        if at:
            inside = (at[0] + 40, at[1] + 80, 10, 10)  # clear of a title bar
            assert wait_until(lambda: len(find_in_pixels(*desktop.grab(), *self.colour, inside)) > 50, 10), \
                "the %s logger is not where it asked to be" % backend

    def pixels(self, desktop):
        return find_in_pixels(*desktop.grab(), *self.colour)

    def pressed(self, timeout):
        line = read_line_within(self.process.stdout, timeout)
        return bool(line and line.startswith("press"))

    def close(self):
        stop_process(self.process)
        self.process.stdout.close()


class NestedDesktopTest(unittest.TestCase):
    """One compositor for the class; each test starts the real pet on it."""

    compositor = None
    # The drags before the walk, as (pace, the pet window's top-left after
    # it); the last puts the pet under the card.
    drags = (("quick", PET_BETWEEN_DRAGS), ("slow", PET_UNDER_CARD))

    @classmethod
    def setUpClass(cls):
        cls.desktop = cls.compositor()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def setUp(self):
        self.figures = {}  # for the run's log: what a user would measure
        self.addCleanup(lambda: print("%s: %s" % (self.desktop.name, self.figures), file=sys.stderr))

    def start_pet(self):
        self.host = Host(self.desktop, executable=MURRO)
        self.addCleanup(self.host.stop)
        if not wait_until(lambda: len(self.coat()) > 400, 60, interval=0.3):
            self.shoot("never_drawn")
            self.fail("the dog never showed")

    def logger(self, backend, at=None):
        logger = ClickLogger(self.desktop, backend, at)
        self.addCleanup(logger.close)
        self.assertTrue(wait_until(lambda: len(logger.pixels(self.desktop)) > 20000, 10), "no %s logger" % backend)
        return logger

    def coat(self, box=None):
        return find_in_pixels(*self.desktop.grab(), *COAT, box)

    def dog(self):
        return centre_of(self.coat())

    def shoot(self, name):
        save_pixels(artifact("e2e_%s_%s.png" % (self.desktop.name, name)), *self.desktop.grab())

    def pet_box(self):
        """The pet window's box where the window system tells it."""
        return None

    def still_dog(self):
        """The dog's centre once two looks a moment apart agree."""
        seen = [None]

        def settled():
            seen.append(self.dog())
            return seen[-2] and max(abs(a - b) for a, b in zip(seen[-1], seen[-2])) <= 1 and seen[-1]
        dog = wait_until(settled, 20, interval=0.3)
        self.assertTrue(dog, "the dog never held still")
        return dog

    def drag_pet_to(self, top_left, box, pace):
        """Drags the dog at the pace so that the pet window's top-left goes to
        top_left; the window's box after it. The spot grabbed, the dog's centre,
        must end where the pointer let go."""
        start = self.still_dog()
        end = (start[0] + top_left[0] - box[0], start[1] + top_left[1] - box[1])
        self.desktop.drag(start, end, *DRAGS[pace])

        def error():
            dog = self.dog()
            return max(abs(dog[0] - end[0]), abs(dog[1] - end[1]))
        wait_until(lambda: error() <= DRAG_SLACK, 10, interval=0.3)
        missed = error()
        self.figures.setdefault("drag error %s (px)" % pace, []).append(round(missed))
        if missed > DRAG_SLACK:
            self.shoot("drag_" + pace)
        self.assertLessEqual(missed, DRAG_SLACK, "a %s drag left the dog %d px from the pointer" % (pace, missed))
        dog = self.dog()
        return self.pet_box() or (top_left[0] + round(dog[0] - end[0]), top_left[1] + round(dog[1] - end[1]),
                                  *PET_SIZE)

    def check_pet(self, box):
        """The placement, drags at both paces, transparency over another window and the barking bubble."""
        # Beneath where the pet goes, partly covered by it.
        logger = self.x11 = self.logger("x11", at=(PET_UNDER_CARD[0] + 100, PET_UNDER_CARD[1] + 120))
        self.host.send(STILL)
        # A window manager may take the first click on a new window to activate it, as a user sees.
        x, y = self.still_dog()
        self.desktop.pointer("mousemove", int(x), int(y), "click", 1)
        for pace, top_left in self.drags:
            box = self.drag_pet_to(top_left, box, pace)
        pet = box
        self.host.send(event_line("barking"))
        self.assertTrue(wait_until(lambda: len(find_in_pixels(*self.desktop.grab(), *RED, pet)) > 40, 10))
        bubble = wait_until(lambda: (lambda found: len(found) > 3000 and found)(
            find_in_pixels(*self.desktop.grab(), *BUBBLE, pet)), 10)
        self.assertTrue(bubble, "no bubble")
        self.bubble = bounds(bubble)
        self.shoot("barking")
        # Above the logger's window, which shows through where the page paints nothing.
        self.assertGreater(len(find_in_pixels(*self.desktop.grab(), *logger.colour, pet)), 2000)
        self.assertGreater(len(self.coat(pet)), 400)
        return pet

    def cards_shown(self, pet):
        return len(outside(find_in_pixels(*self.desktop.grab(), *CARD), pet)) > 100

    def start_walk(self, pet):
        """Double-clicks the barking dog of a long walk; waits for its cards
        and says when they showed."""
        self.host.send(LONG_WALK)
        # He barks where he stands, jumping and lunging: where he is is looked up at each try.
        self.assertTrue(wait_until(lambda: len(find_in_pixels(*self.desktop.grab(), *RED, pet)) > 40, 20),
                        "the dog never barked")
        # A window manager may take a click to activate the pet, and a jump may
        # take him from under the pointer between the look and the clicks: on
        # mutter 43 in CI three tries in a row once missed, the bubble (which a
        # click on him shows or hides) left hidden, so some clicks found him
        # and some did not. A user clicks again.
        for _ in range(DOUBLE_CLICK_TRIES):
            x, y = centre_of(self.coat(pet))
            self.desktop.pointer("mousemove", int(x), int(y), "click", "--repeat", 2, "--delay", 80, 1)
            if wait_until(lambda: self.cards_shown(pet), 5):
                return time.time()
        self.shoot("no_walk")
        self.fail("no walk")

    def walk_seconds(self, pet, shown):
        """How long the walk shown at `shown` stays on screen."""
        self.assertTrue(wait_until(lambda: not self.cards_shown(pet), WALK_S + 30, interval=0.3),
                        "the walk never ended")
        seconds = time.time() - shown
        self.figures["walk on screen (s)"] = round(seconds, 1)
        return seconds

    def clicks_through(self, logger, pet):
        """Clicks on the logger's window beneath the walk while it is up, one
        at a time; how many it got."""
        got = again = 0
        for _ in range(CLICKS_THROUGH):
            self.assertTrue(self.cards_shown(pet), "the walk ended before the clicks")
            self.click_on(logger, pet)
            if not logger.pressed(5):
                # KWin 6 once let a click go astray on a busy machine; a user clicks again.
                again += 1
                self.click_on(logger, pet)
                if not logger.pressed(5):
                    continue
            got += 1
        self.figures["clicks through the walk"] = "%d of %d, %d clicked again" % (got, CLICKS_THROUGH, again)
        return got

    def click_on(self, logger, avoid):
        """Clicks a point of the logger's window that shows on screen, clear of the box avoid."""
        left, top, width, height = avoid
        painted = logger.pixels(self.desktop)
        free = [(x, y) for x, y in painted
                if not (left - 20 <= x < left + width + 20 and top - 20 <= y < top + height + 20)]
        point = free and point_to_click(painted, free)
        self.assertTrue(point, "the logger is hidden")
        self.desktop.pointer("mousemove", *point, "click", 1)

    def card_over_bubble(self, pet):
        """Whether a walk card shows inside the bubble's box: a bubble drawn
        above the walk would hide it. A click on the dog, through the walk,
        brings back a bubble that the double-click toggled away."""
        if len(find_in_pixels(*self.desktop.grab(), *BUBBLE, pet)) < 3000:
            x, y = centre_of(self.coat(pet))
            self.desktop.pointer("mousemove", int(x), int(y), "click", 1)
        above = wait_until(lambda: len(find_in_pixels(*self.desktop.grab(), *CARD, self.bubble)) > 300, 10)
        self.shoot("walk_over_pet")
        return above


class KWinTest(NestedDesktopTest):
    """KDE Plasma's compositor: the pet is a layer surface in the bottom-right
    corner, the walk an overlay-layer surface above it that lets every click
    through."""

    compositor = KWin
    # The first drag teaches the pet how KWin reports the pointer
    # (layer_shell.cpp): a slow one before the walk, and a flick after it.
    drags = (("slow", PET_UNDER_CARD),)

    def test_pet_drag_walk_stacking_and_click_through(self):
        self.start_pet()
        corner = (SCREEN[0] - CORNER_MARGIN - PET_SIZE[0], SCREEN[1] - CORNER_MARGIN - PET_SIZE[1], *PET_SIZE)
        self.assertGreater(len(self.coat(corner)), 400, "not in the bottom-right corner")
        pet = self.check_pet(corner)
        wayland = self.logger("wayland")
        shown = self.start_walk(pet)
        self.shoot("walk")
        self.assertEqual(self.clicks_through(wayland, pet), CLICKS_THROUGH,
                         "clicks did not reach the Wayland window beneath the walk")
        self.assertTrue(self.card_over_bubble(pet), "the pet's bubble is drawn above the walk's card")
        self.assertGreater(self.walk_seconds(pet, shown), WALK_S - 4)
        self.host.send(STILL)
        self.drag_pet_to(PET_BETWEEN_DRAGS, pet, "quick")


class MutterTest(NestedDesktopTest):
    """GNOME's compositor without its shell: the pet is an X11 utility window
    through XWayland, kept above; the walk lets clicks through to X11 windows.
    Native Wayland windows get them too from XWayland 23.1 on (GNOME 48);
    before it (GNOME 43) only once the walk is put away, after 7 s."""

    compositor = Mutter

    def pet_box(self):
        info = self.desktop.x("xwininfo", "-name", "Murro")
        numbers = {name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
                   for name in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")}
        return tuple(numbers.values())

    def test_pet_drag_walk_stacking_and_click_through(self):
        # Open before the pet, as a user's window is: the pet then takes the
        # focus, and a click meant for this window is swallowed while the walk is up.
        wayland = self.logger("wayland")
        self.start_pet()
        properties = self.desktop.x("xprop", "-name", "Murro")
        for atom in ("_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"):
            self.assertIn(atom, properties)
        self.assertIn('WM_CLASS(STRING) = "murro", "Murro"', properties)  # the desktop entry's StartupWMClass
        pet = self.check_pet(self.pet_box())
        shown = self.start_walk(pet)
        self.shoot("walk")
        # gnome-shell once let the first of them go astray; a user clicks again.
        self.assertTrue(self.click_on(self.x11, pet) or self.x11.pressed(2) or self.click_on(self.x11, pet) or
                        self.x11.pressed(2), "the clicks did not reach the X11 window beneath the walk")
        # Unmanaged, so mutter stacks it above every managed window, the pet included.
        self.assertIn("Override Redirect State: yes", self.desktop.x("xwininfo", "-name", "Murro blast radius"))
        release = int(re.search(r"vendor release number:\s+(\d+)", self.desktop.x("xdpyinfo")).group(1))
        if release >= INPUT_REGION_XWAYLAND:
            self.assertEqual(self.clicks_through(wayland, pet), CLICKS_THROUGH,
                             "clicks did not reach the Wayland window beneath the walk")
            self.assertGreater(self.walk_seconds(pet, shown), WALK_S - 4, "the walk was cut short")
        else:
            # The walk is put away early, for this window's clicks to arrive.
            self.assertTrue(wait_until(lambda: self.click_on(wayland, pet) or wayland.pressed(0.5), 10),
                            "the Wayland window beneath the walk got no click")
            self.assertLess(self.walk_seconds(pet, shown), 10)


class GnomeShellTest(MutterTest):
    """The whole GNOME Shell on mutter: the same pet, with the shell's top bar
    and overview. It starts in the overview, which Escape leaves."""

    compositor = GnomeShell

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        assert cls.desktop.leave_overview(), "the overview never went away"
