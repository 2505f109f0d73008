"""A real X desktop for end-to-end tests: Xvfb with a window manager, the
host started as a producer starts it, and the X tools to look at it."""
import ctypes
import ctypes.util
import json
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

SCREEN = (1600, 1000)
MURRO = os.environ.get("MURRO_BIN", "build/murro")
PROBE = os.environ.get("MURRO_PROBE", "build/murro_probe")
DRAG_SOURCE = os.environ.get("MURRO_DRAG_SOURCE", "build/tests/e2e/drag_source")
ARTIFACTS = "artifacts"
SHOT_TIMEOUT_S = 20
SHOT_TRIES = 3


def stop_process(process, timeout=10):
    """Asks the process to end, and kills it if it has not within timeout seconds."""
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class PrivateBus:
    """A D-Bus daemon of the test's own, reached at `address`: a session bus,
    or one made by the configuration file `config`."""

    def __init__(self, config=None):
        kind = "--session" if config is None else "--config-file=" + config
        self.process = subprocess.Popen(["dbus-daemon", kind, "--nofork", "--print-address"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = read_line_within(self.process.stdout, 20)

    def close(self):
        stop_process(self.process)
        self.process.stdout.close()


def class_bus(test_class, variable, config=None):
    """A PrivateBus that the test class's desktop names in `variable`
    (DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS), closed once the class is done."""
    bus = PrivateBus(config)
    test_class.addClassCleanup(bus.close)
    test_class.desktop.env[variable] = bus.address
    return bus


def class_less_motion(test_class):
    """Has the test class's desktop ask for less motion: gtk-enable-animations
    off in a settings file under its own XDG_CONFIG_HOME, which WebKitGTK
    reports to pages as prefers-reduced-motion: reduce. Removed once the class is done."""
    config = tempfile.mkdtemp()
    test_class.addClassCleanup(shutil.rmtree, config)
    os.makedirs(os.path.join(config, "gtk-3.0"))
    with open(os.path.join(config, "gtk-3.0", "settings.ini"), "w") as settings:
        settings.write("[Settings]\ngtk-enable-animations=0\n")
    test_class.desktop.env["XDG_CONFIG_HOME"] = config


def wait_until(condition, timeout, interval=0.1):
    """The first true value of condition(), or None when timeout seconds pass."""
    deadline = time.time() + timeout
    while True:
        value = condition()
        if value or time.time() >= deadline:
            return value or None
        time.sleep(interval)


def settled(look, timeout, interval=0.3):
    """look() once two looks in a row agree, or the last look when timeout seconds pass."""
    deadline = time.time() + timeout
    previous = look()
    while True:
        time.sleep(interval)
        current = look()
        if current == previous or time.time() >= deadline:
            return current
        previous = current


def artifact(name):
    """A path under artifacts/ for a file that people look at after a run."""
    os.makedirs(ARTIFACTS, exist_ok=True)
    return os.path.join(ARTIFACTS, name)


def read_pixels(path):
    """(width, height, RGB bytes) of an image, row by row."""
    with open(path, "rb") as file:
        data = file.read()
    if not data.startswith(b"P6"):  # screenshots taken as .ppm need no conversion
        data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True, check=True,
                              timeout=60).stdout
    match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    pixels = data[match.end():]
    if match.group(3) == b"65535":
        pixels = pixels[::2]  # big-endian samples: keep the high bytes
    return int(match.group(1)), int(match.group(2)), pixels


def save_pixels(path, width, height, data):
    """Writes (width, height, RGB bytes) as an image; the name's extension picks the format."""
    header = b"P6 %d %d 255\n" % (width, height)
    subprocess.run(["convert", "ppm:-", path], input=header + data, check=True, timeout=60)


def find_colour(path, low, high, box=None):
    """(x, y) of every pixel whose red, green and blue lie within low..high
    channel by channel, inside box (x, y, width, height) when given."""
    return find_in_pixels(*read_pixels(path), low, high, box)


def find_in_pixels(width, height, data, low, high, box=None):
    """find_colour over (width, height, RGB bytes)."""
    left, top, box_width, box_height = box or (0, 0, width, height)

    def channel(a, b):
        return b"[" + re.escape(bytes([a])) + b"-" + re.escape(bytes([b])) + b"]"

    # A lookahead matches at every offset; only offsets on a pixel boundary count.
    pattern = re.compile(b"(?=" + b"".join(channel(a, b) for a, b in zip(low, high)) + b")")
    found = []
    for row in range(max(0, top), min(height, top + box_height)):
        start = (row * width + max(0, left)) * 3
        end = (row * width + min(width, left + box_width)) * 3
        for match in pattern.finditer(data, start, end - 2):
            offset = match.start() - row * width * 3
            if offset % 3 == 0:
                found.append((offset // 3, row))
    return found


def scaled_blocks(width, height, data, colour, side):
    """(cells, whole): the side × side cells of a grid that hold pixels of the
    colour range, and how many of them are one colour throughout, for the
    grid alignment that makes the most whole. A sprite scaled by `side`
    without smoothing makes every cell whole; a blurred one leaves the cells
    on its edges mixed."""
    points = find_in_pixels(width, height, data, colour[0], colour[1])
    best = (0, 0)
    for dx in range(side):
        for dy in range(side):
            cells = {((x - dx) // side, (y - dy) // side) for x, y in points}
            whole = 0
            for column, row in cells:
                left, top = column * side + dx, row * side + dy
                if left < 0 or top < 0 or left + side > width or top + side > height:
                    continue
                first = data[(top * width + left) * 3:(top * width + left) * 3 + 3] * side
                whole += all(data[((top + line) * width + left) * 3:((top + line) * width + left + side) * 3] == first
                             for line in range(side))
            if whole > best[1]:
                best = (len(cells), whole)
    return best


class _XImage(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int) for name in ("width", "height", "xoffset", "format")] + [
        ("data", ctypes.c_void_p)] + [(name, ctypes.c_int) for name in (
            "byte_order", "bitmap_unit", "bitmap_bit_order", "bitmap_pad", "depth", "bytes_per_line",
            "bits_per_pixel")]


def centre_of(points):
    """The mean point of a non-empty list of (x, y)."""
    return (sum(x for x, _ in points) / len(points), sum(y for _, y in points) / len(points))


def bounds(points):
    """The box (x, y, width, height) around a non-empty list of (x, y)."""
    xs, ys = [x for x, _ in points], [y for _, y in points]
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


# px kept clear of the edges of another application's painted window: drawn
# with client-side decorations (GTK's on KWin) it paints its resize borders
# and title bar too, and a click there resizes or moves it rather than
# reaching it. The title bar's band is the wider.
WINDOW_EDGE_PX, WINDOW_TOP_PX = 48, 80


def point_to_click(window_points, shown):
    """A point of shown, the part of a window's painted points that may be
    clicked, well inside the window; None where shown has none."""
    left, top, width, height = bounds(window_points)
    inside = [(x, y) for x, y in shown
              if left + WINDOW_EDGE_PX <= x < left + width - WINDOW_EDGE_PX and
              top + WINDOW_TOP_PX <= y < top + height - WINDOW_EDGE_PX]
    return inside[len(inside) // 2] if inside else None


OPENBOX = ("openbox", "--sm-disable")


class Desktop:
    """Xvfb on a free display (it picks one and tells us), with a window
    manager: openbox unless told, none for wm=None."""

    def __init__(self, wm=OPENBOX, screen=SCREEN):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % screen, "-nolisten", "tcp"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], 20)
            if not ready:
                raise RuntimeError("Xvfb did not start")
            chunk = os.read(read_end, 16)
            if not chunk:
                raise RuntimeError("Xvfb ended before naming its display")
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.xlib = None
        self.screen, self.wm_command = screen, wm
        self.start_wm()

    def start_wm(self):
        self.wm = self.wm_command and subprocess.Popen(list(self.wm_command), env=self.env,
                                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while self.wm and time.time() < deadline and "_NET_SUPPORTING_WM_CHECK" not in self.x("xprop", "-root"):
            time.sleep(0.1)

    def crash(self):
        """Kills the X server and the window manager, as a crash would."""
        for process in (self.wm, self.xvfb):
            if process:
                process.kill()
                process.wait()
        self.xlib = None  # its connection went with the server

    def start_again(self):
        """Another X server on the same display number, and the window manager."""
        self.xvfb = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "%dx%dx24" % self.screen,
                                      "-nolisten", "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(lambda: subprocess.run(["xdpyinfo"], env=self.env, capture_output=True).returncode == 0,
                          20):
            raise RuntimeError("no X server came back on %s" % self.display)
        self.start_wm()

    def grab(self, box):
        """(width, height, RGB bytes) of a box (x, y, width, height) of the screen.
        Read straight from the server: a screenshot tool takes a second or more
        on a loaded machine, too slow to follow a walk."""
        if self.xlib is None:
            self.xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
            self.xlib.XOpenDisplay.restype = ctypes.c_void_p
            self.xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
            self.xlib.XDefaultRootWindow.restype = ctypes.c_ulong
            self.xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [
                ctypes.c_uint] * 2 + [ctypes.c_ulong, ctypes.c_int]
            self.xlib.XGetImage.restype = ctypes.POINTER(_XImage)
            self.xlib.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
            self.xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
            self.connection = self.xlib.XOpenDisplay(self.display.encode())
        x, y, width, height = box
        image = self.xlib.XGetImage(self.connection, self.xlib.XDefaultRootWindow(self.connection),
                                    x, y, width, height, 0xFFFFFFFF, 2)  # all planes, ZPixmap
        try:
            line = image.contents.bytes_per_line
            raw = ctypes.string_at(image.contents.data, line * height)
        finally:
            self.xlib.XDestroyImage(image)
        # 32-bit little-endian pixels are blue, green, red, unused.
        packed = b"".join(raw[row * line:row * line + width * 4] for row in range(height))
        rgb = bytearray(width * height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = packed[2::4], packed[1::4], packed[0::4]
        return width, height, bytes(rgb)

    def x(self, *command):
        return subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=30).stdout

    def find_window(self, title, timeout=20):
        """The X window id whose name is exactly `title`, mapped or not."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            for line in self.x("xwininfo", "-root", "-tree").splitlines():
                match = re.match(r'\s*(0x[0-9a-f]+) "(.*)": ', line)
                if match and match.group(2) == title:
                    return match.group(1)
            time.sleep(0.1)
        raise AssertionError("no window named %r" % title)

    def window_info(self, window):
        text = self.x("xwininfo", "-id", window)

        def number(name):
            return int(re.search(name + r":\s+(-?\d+)", text).group(1))

        return {
            "width": number("Width"), "height": number("Height"),
            "x": number("Absolute upper-left X"), "y": number("Absolute upper-left Y"),
            "mapped": "IsViewable" in text,
        }

    def properties(self, window):
        return self.x("xprop", "-id", window)

    def click(self, x, y, button=1):
        self.x("xdotool", "mousemove", str(x), str(y), "click", str(button))

    def wait_mapped(self, window, mapped=True, timeout=10):
        """Whether the window reached the wanted mapped state within timeout."""
        return bool(wait_until(lambda: self.window_info(window)["mapped"] == mapped, timeout))

    def screenshot(self, path, window="root"):
        # import waits for a click on the window to take when the id it was
        # given names none, so a look at a window that has gone is cut short.
        subprocess.run(["import", "-window", window, path], env=self.env, check=True, timeout=SHOT_TIMEOUT_S,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        if self.xlib is not None:
            self.xlib.XCloseDisplay(self.connection)
        for process in (self.wm, self.xvfb):
            if process:
                stop_process(process)


# The pet window's floor strip, its bottom 128 px, where the dog stands. The
# speech bubble lives above it and has red chips and trust segments of its own.
FLOOR = (0, 144, 300, 128)
COAT = ((120, 75, 30), (235, 160, 80))  # the lit coat and its shade, at full strength
RED = ((180, 0, 0), (255, 70, 70))  # the collar in a finding; no frame of the art is red
PROBE_GREEN = ((0, 120, 0), (10, 136, 10))  # the probe page's whole background, "rgb(0, 128, 0)"
# The menu's commands, top to bottom, one row each, and where they stand when
# it lists no findings. Findings are listed below them, after a rule, and move
# them up; the menu's own bottom stays where it is.
MENU = ["scan_now", "approve", "mute", "open_datahub"]
MENU_X = 60
MENU_ROW = 23  # px from one entry's centre to the next
MENU_LAST = 247  # the last command's centre, with no findings listed
MENU_RULE_TO_LAST = 15  # from the rule over the findings up to the last command's centre
MENU_BACKGROUND = ((18, 28, 54), (26, 36, 62))
MENU_CORNER = (12, 255, 4, 4)  # inside the open menu, whatever it lists
RULE = ((32, 44, 75), (40, 52, 83))
RULE_BOX = (20, 136, 250, 136)  # the rule is long and low; the bubble, which shares its colour, is higher


def menu_rows(pixels):
    """{command: the row of its centre} in the pet window's pixels (width,
    height, RGB bytes) while the menu is open; None while it is not."""
    if len(find_in_pixels(*pixels, *MENU_BACKGROUND, MENU_CORNER)) < 4:
        return None
    counts = {}
    for _, y in find_in_pixels(*pixels, *RULE, RULE_BOX):
        counts[y] = counts.get(y, 0) + 1
    rules = [y for y, count in counts.items() if count >= RULE_BOX[2] * 0.8]
    last = max(rules) - MENU_RULE_TO_LAST if rules else MENU_LAST
    return {command: last - MENU_ROW * (len(MENU) - 1 - index) for index, command in enumerate(MENU)}


class Pet:
    """The real pet window of a started host, as a user sees and handles it."""

    def __init__(self, desktop, timeout=60):
        self.desktop = desktop
        desktop.wait_mapped(self.window, timeout=timeout)
        # The page drops events that come before its listener, and it starts
        # drawing only once the listener is in place.
        if not wait_until(lambda: self.find(COAT), timeout, interval=0.2):
            desktop.screenshot(artifact("e2e_never_drawn.png"), self.window)
            raise AssertionError("the dog was never drawn in %d s (window %s)" % (timeout, self.info()))

    @property
    def window(self):
        """The pet's window, found anew each time: a window id does not outlive
        its view, and a view that failed has been replaced."""
        return self.desktop.find_window("Murro")

    def info(self):
        return self.desktop.window_info(self.window)

    def shot(self, path="/tmp/murro-pet-%d.ppm" % os.getpid()):
        for _ in range(SHOT_TRIES):
            try:
                self.desktop.screenshot(path, self.window)
                return path
            except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
                continue  # the window went between the look and the shot
        raise AssertionError("no screenshot of the pet window in %d tries" % SHOT_TRIES)

    def find(self, colour, box=FLOOR, path=None):
        """Pixels of the colour range in the window, in window coordinates."""
        return find_colour(path or self.shot(), colour[0], colour[1], box)

    def shows(self, colour, present=True, timeout=10):
        """Whether the floor strip comes to show the colour (or stop showing it)."""
        return bool(wait_until(lambda: (len(self.find(colour)) > 40) == present, timeout, interval=0.1))

    def dog(self):
        """The centre of the drawn dog, in screen coordinates."""
        info = self.info()
        points = self.find(COAT)
        if not points:
            raise AssertionError("no dog in the pet window")
        x, y = centre_of(points)
        return int(info["x"] + x), int(info["y"] + y)

    def choose(self, command):
        """Open the menu with a right click and click one of its entries."""
        info = self.info()
        self.desktop.click(info["x"] + 150, info["y"] + 20, button=3)
        rows = wait_until(lambda: menu_rows(read_pixels(self.shot())), 5)
        if not rows:
            raise AssertionError("the menu did not open")
        self.desktop.click(info["x"] + MENU_X, info["y"] + rows[command])


class DesktopTest(unittest.TestCase):
    """Tests that share one desktop, started once for their class."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()


class RealPetTest(DesktopTest):
    """Each test starts the real executable and finds its pet window."""

    def setUp(self):
        self.host = Host(self.desktop, executable=MURRO)
        self.addCleanup(self.host.stop)
        self.pet = Pet(self.desktop)


class Host:
    """The host as its producer's child, with pipes on its standard streams."""

    def __init__(self, desktop, executable=PROBE, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                 preexec_fn=None, env=None):
        self.process = subprocess.Popen([executable], stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                                        env=env or desktop.env, preexec_fn=preexec_fn)
        self.pending = b""
        self.unclaimed = []  # probe reports read while waiting for another

    def send(self, line):
        data = line if isinstance(line, bytes) else line.encode()
        self.process.stdin.write(data if data.endswith(b"\n") else data + b"\n")
        self.process.stdin.flush()

    def read_line(self, timeout=15):
        """The next command line as bytes, without its line feed; None on timeout."""
        deadline = time.time() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.time()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if not ready:
                return None
            chunk = os.read(self.process.stdout.fileno(), 1 << 20)
            if not chunk:
                return None
            self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line

    def read_message(self, timeout):
        """The next command line that is a JSON object, parsed, skipping any
        other line; None once timeout seconds pass."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            line = self.read_line(max(0.05, deadline - time.time()))
            if line is None:
                return None
            try:
                message = json.loads(line)
            except ValueError:
                continue
            if isinstance(message, dict):
                return message
        return None

    def report(self, name, timeout=15):
        """The next probe report for `name`; other reports wait their turn."""
        for message in self.unclaimed:
            if message["for"] == name:
                self.unclaimed.remove(message)
                return message["result"]
        deadline = time.time() + timeout
        while (message := self.read_message(deadline - time.time())) is not None:
            if message.get("probe") == "report":
                if message.get("for") == name:
                    return message["result"]
                self.unclaimed.append(message)
        raise AssertionError("no %r report" % name)

    def probe(self, name, **fields):
        self.send(json.dumps(dict(probe=name, **fields)))
        return self.report(name)

    def web_processes(self):
        """Pids of the WebKit web processes this host started, through its view."""
        found = []
        for pid in process_tree(self.process.pid):
            try:
                with open("/proc/%d/comm" % pid) as comm:
                    if comm.read().startswith("WebKitWebProces"):
                        found.append(pid)
            except OSError:
                continue
        return found

    def view_pid(self, timeout=30):
        """The pid of the view process that shows this host's windows: the
        host's child, started anew whenever its web engine fails."""
        def view():
            for pid in process_tree(self.process.pid) - {self.process.pid}:
                try:
                    with open("/proc/%d/stat" % pid) as stat:
                        if int(stat.read().rsplit(")", 1)[1].split()[1]) == self.process.pid:
                            return pid
                except OSError:
                    continue
            return None
        return wait_until(view, timeout)

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        if self.alive():
            self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            if stream:
                stream.close()


def host_with_stderr(test, env, command=(MURRO,)):
    """The real host as a producer's child, its standard error kept in a file
    to read, stopped when the test is done: (host, the file's path)."""
    errors = tempfile.NamedTemporaryFile(prefix="murro-stderr-")
    test.addCleanup(errors.close)
    host = Host.__new__(Host)
    host.process = subprocess.Popen(list(command), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=errors, env=env)
    host.pending, host.unclaimed = b"", []
    test.addCleanup(host.stop)
    return host, errors.name


def our_lines(path):
    """The lines of ours in a host's standard error."""
    with open(path, errors="replace") as errors:
        return [line.rstrip("\n") for line in errors if line.startswith("murro: ")]


def cpu_seconds(pid):
    """CPU time of a process and of the children it has reaped."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return sum(int(value) for value in fields[11:15]) / os.sysconf("SC_CLK_TCK")


def process_tree(root):
    """The pid and the pids of all its descendants."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    parents[int(entry)] = int(stat.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    tree, frontier = {root}, [root]
    while frontier:
        parent = frontier.pop()
        for pid, ppid in parents.items():
            if ppid == parent and pid not in tree:
                tree.add(pid)
                frontier.append(pid)
    return tree


def memory_kb(pids, field):
    """A field of smaps_rollup ("Rss", "Pss") summed over the pids, in kB."""
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as rollup:
                for line in rollup:
                    if line.startswith(field + ":"):
                        total += int(line.split()[1])
        except OSError:
            pass  # a process that ended between the listing and the read
    return total


def read_line_within(stream, timeout):
    """The next line of a child's text or byte pipe, without waiting past timeout; None then."""
    fd, line = stream.fileno(), b""
    deadline = time.time() + timeout
    while not line.endswith(b"\n"):
        left = deadline - time.time()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return None
        byte = os.read(fd, 1)  # one byte at a time, so nothing after the line is taken
        if not byte:
            return None
        line += byte
    return line.rstrip(b"\n").decode(errors="replace")


def drag_files(desktop, paths, target):
    """Drags the files (str or bytes paths) from a drag source window to the
    screen point target and lets go; True once the source saw its drag end."""
    source = subprocess.Popen([os.fsencode(DRAG_SOURCE), *map(os.fsencode, paths)], env=desktop.env,
                              stdout=subprocess.PIPE)
    try:
        if read_line_within(source.stdout, 20) != "ready":
            return False
        window = desktop.find_window("drag source")
        desktop.wait_mapped(window)
        start = desktop.window_info(window)
        sx, sy = start["x"] + 80, start["y"] + 60
        tx, ty = target
        # Small steps with pauses, so that both toolkits see the drag pass over.
        gesture = ["mousemove", str(sx), str(sy), "mousedown", "1"]
        for step in range(1, 21):
            gesture += ["sleep", "0.05", "mousemove", str(sx + (tx - sx) * step // 20),
                        str(sy + (ty - sy) * step // 20)]
        desktop.x("xdotool", *gesture, "sleep", "0.3", "mouseup", "1")
        return read_line_within(source.stdout, 10) == "dragged"
    finally:
        stop_process(source)
        source.stdout.close()
