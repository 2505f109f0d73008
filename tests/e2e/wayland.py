"""Real Wayland desktops for end-to-end tests: headless sway (a wlroots
compositor with layer surfaces) and headless weston (none, with XWayland),
started by the tests, with a pointer of our own and screenshots."""
import glob
import json
import os
import pwd
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

from tests.e2e.desktop import Desktop, process_tree, stop_process, wait_until

# sway will not run as root, so a root test runs it as this user.
DESKTOP_USER = "murro-desktop"
SCREEN = (1600, 1000)
OVERVIEW_NEVER_OPENED_S = 8  # answers a second apart
BTN_LEFT, BTN_RIGHT = 0x110, 0x111


def desktop_user():
    """(uid, gid) to run a compositor as: ours when we are not root, else
    DESKTOP_USER, created on first use."""
    if os.geteuid() != 0:
        return os.getuid(), os.getgid()
    try:
        entry = pwd.getpwnam(DESKTOP_USER)
    except KeyError:
        # A second test process may have created it in the meantime; exit code 9 says so.
        result = subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                                 DESKTOP_USER], capture_output=True, text=True, timeout=30)
        if result.returncode not in (0, 9):
            raise RuntimeError("cannot create %s: %s" % (DESKTOP_USER, result.stderr))
        entry = pwd.getpwnam(DESKTOP_USER)
    return entry.pw_uid, entry.pw_gid


class VirtualPointer:
    """A pointer device on a wlroots compositor, through its virtual-pointer
    protocol, spoken on the Wayland socket directly: a headless compositor
    has no input device of its own."""

    def __init__(self, env, layout):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.connect(os.path.join(env["XDG_RUNTIME_DIR"], env["WAYLAND_DISPLAY"]))
        self.layout = layout  # the layout's (width, height) in logical pixels
        self.pending = b""
        self.next_id = 2  # 1 is the display
        registry = self.new_id()
        self.send(1, 1, struct.pack("<I", registry))  # wl_display.get_registry
        offered = {}

        def note(sender, opcode, body):
            if sender == registry and opcode == 0:  # wl_registry.global
                name, length = struct.unpack_from("<II", body)
                interface = body[8:8 + length - 1].decode()
                offered[interface] = (name, struct.unpack_from("<I", body, 8 + (length + 3) // 4 * 4)[0])

        self.roundtrip(note)
        name, _ = offered["zwlr_virtual_pointer_manager_v1"]
        manager = self.new_id()
        self.send(registry, 0, struct.pack("<I", name) + self.string("zwlr_virtual_pointer_manager_v1") +
                  struct.pack("<II", 1, manager))  # wl_registry.bind
        self.pointer = self.new_id()
        self.send(manager, 0, struct.pack("<II", 0, self.pointer))  # create_virtual_pointer, default seat
        self.roundtrip()

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    @staticmethod
    def string(text):
        data = text.encode() + b"\0"
        return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)

    def send(self, target, opcode, body=b""):
        self.socket.sendall(struct.pack("<II", target, (8 + len(body)) << 16 | opcode) + body)

    def roundtrip(self, on_event=lambda sender, opcode, body: None):
        """Waits until the compositor has handled every request sent so far."""
        callback = self.new_id()
        self.send(1, 0, struct.pack("<I", callback))  # wl_display.sync
        self.socket.settimeout(10)
        while True:
            while len(self.pending) < 8 or len(self.pending) < struct.unpack_from("<I", self.pending, 4)[0] >> 16:
                chunk = self.socket.recv(65536)
                if not chunk:
                    raise RuntimeError("the compositor closed the connection")
                self.pending += chunk
            sender, word = struct.unpack_from("<II", self.pending)
            body, self.pending = self.pending[8:word >> 16], self.pending[word >> 16:]
            if sender == 1 and (word & 0xFFFF) == 0:  # wl_display.error
                raise RuntimeError("Wayland protocol error: %r" % body)
            if sender == callback:
                return
            on_event(sender, word & 0xFFFF, body)

    def stamp(self):
        return int(time.monotonic() * 1000) & 0xFFFFFFFF

    def move(self, x, y):
        """To the logical layout point (x, y)."""
        width, height = self.layout
        self.send(self.pointer, 1, struct.pack("<IIIII", self.stamp(), int(x), int(y), width, height))
        self.send(self.pointer, 4, struct.pack("<I", self.stamp()))  # frame
        self.roundtrip()

    def press(self, button=BTN_LEFT, pressed=True):
        self.send(self.pointer, 2, struct.pack("<III", self.stamp(), button, 1 if pressed else 0))
        self.send(self.pointer, 4, struct.pack("<I", self.stamp()))
        self.roundtrip()

    def click(self, x, y, button=BTN_LEFT, times=1):
        self.move(x, y)
        for _ in range(times):
            self.press(button)
            time.sleep(0.05)
            self.press(button, False)
            time.sleep(0.08)

    def drag(self, start, end, seconds=0.8, steps=20):
        """A press at start, moves in even steps over seconds, a short hold and a release at end."""
        self.move(*start)
        self.press()
        for step in range(1, steps + 1):
            time.sleep(seconds / steps)
            self.move(start[0] + (end[0] - start[0]) * step / steps, start[1] + (end[1] - start[1]) * step / steps)
        time.sleep(0.2)
        self.press(pressed=False)

    def close(self):
        self.socket.close()


class Wlroots:
    """What the headless wlroots compositors share once started: screenshots
    by grim, and closing. A subclass sets env, pointer, process, log and runtime."""

    def screenshot(self, path, box=None):
        """A PPM of the layout, or of a logical box (x, y, w, h), at the
        outputs' own scale: device pixels."""
        command = ["grim", "-t", "ppm"]
        if box:
            command += ["-g", "%d,%d %dx%d" % box]
        subprocess.run(command + [path], env=self.env, check=True, timeout=60, capture_output=True)
        return path

    def crash(self):
        """Kills the compositor as a crash would, leaving its sockets' files behind."""
        self.pointer.close()
        self.process.kill()
        self.process.wait()
        self.log.close()

    def start_again(self):
        """Another compositor on the same Wayland socket."""
        self.start()
        self.pointer = VirtualPointer(self.env, self.pointer.layout)

    def launch(self, command, log_name):
        """Starts the compositor; returns the name of its Wayland socket once it answers there."""
        self.log = open(os.path.join(self.runtime, log_name), "a")
        self.process = subprocess.Popen(command, env=self.compositor_env, stdout=self.log,
                                        stderr=subprocess.STDOUT, **self.identity)

        def answering():
            for path in glob.glob(os.path.join(self.runtime, "wayland-*")):
                if not path.endswith(".lock") and listening(path):
                    return os.path.basename(path)
            return None
        socket_name = wait_until(answering, 20)
        if not socket_name:
            self.close()
            raise RuntimeError("%s did not start; its log is in %s" % (command[0], self.log.name))
        before = self.env.get("WAYLAND_DISPLAY")
        if before and socket_name != before:
            self.close()
            raise RuntimeError("%s came back on %s, not on %s" % (command[0], socket_name, before))
        return socket_name

    def close(self):
        if getattr(self, "pointer", None):
            self.pointer.close()
        stop_process(self.process)
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


def listening(path):
    """Whether something accepts connections on the Unix socket."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        try:
            probe.connect(path)
            return True
        except OSError:
            return False


class Sway(Wlroots):
    """Headless sway with its outputs side by side, run as an unprivileged user
    in a runtime directory of its own; clients in `env` reach it, and its X
    server too when it runs XWayland."""

    def __init__(self, outputs=1, scale=1, xwayland=False):
        uid, gid = desktop_user()
        self.runtime = tempfile.mkdtemp(prefix="murro-sway-")
        os.chown(self.runtime, uid, gid)
        os.chmod(self.runtime, 0o700)
        self.config = config = os.path.join(self.runtime, "config")
        with open(config, "w") as file:
            for index in range(outputs):
                # At a fractional scale sway shrinks GTK 3's scale-2 buffer, and
                # Debian 13's sway smooths it by default: a user who wants hard
                # pixels there sets the filter to nearest, as here.
                file.write("output HEADLESS-%d resolution %dx%d position %d 0 scale %s scale_filter nearest\n" % (
                    index + 1, SCREEN[0] * scale, SCREEN[1] * scale, index * SCREEN[0], scale))
            file.write("xwayland %s\ndefault_border normal\n" % ("force" if xwayland else "disable"))
        base = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.compositor_env = dict(base, XDG_RUNTIME_DIR=self.runtime, WLR_BACKENDS="headless",
                                   WLR_RENDERER="pixman", WLR_LIBINPUT_NO_DEVICES="1",
                                   WLR_HEADLESS_OUTPUTS=str(outputs), HOME=self.runtime)
        self.identity = dict(user=uid, group=gid, extra_groups=[]) if os.geteuid() == 0 else {}
        self.outputs_wanted = outputs
        self.env = dict(base, XDG_RUNTIME_DIR=self.runtime)
        self.env.pop("GDK_BACKEND", None)
        self.start()
        if xwayland:
            # sway tells its X display only to the programs it starts; its
            # XWayland admits its own user's clients, and we may be root.
            told = os.path.join(self.runtime, "display")
            self.msg("exec xhost +si:localuser:root && echo $DISPLAY > " + told)
            display = wait_until(lambda: os.path.exists(told) and open(told).read().strip(), 20)
            if not display:
                self.close()
                raise RuntimeError("sway started no XWayland")
            self.env["DISPLAY"] = display
        right = max(output["rect"]["x"] + output["rect"]["width"] for output in self.outputs())
        bottom = max(output["rect"]["y"] + output["rect"]["height"] for output in self.outputs())
        self.pointer = VirtualPointer(self.env, (right, bottom))

    def start(self):
        socket_name = self.launch(["sway", "-c", self.config], "sway.log")
        ipc = wait_until(lambda: glob.glob(os.path.join(self.runtime, "sway-ipc.*.%d.sock" % self.process.pid)), 20)
        if not ipc:
            self.close()
            raise RuntimeError("sway opened no IPC socket; its log is in %s" % self.log.name)
        self.env.update(WAYLAND_DISPLAY=socket_name, SWAYSOCK=ipc[0])
        wait_until(lambda: len(self.outputs()) == self.outputs_wanted, 10)

    def msg(self, *arguments):
        """swaymsg's answer, parsed."""
        result = subprocess.run(["swaymsg", "--raw", *arguments], env=self.env, capture_output=True, text=True,
                                timeout=30)
        return json.loads(result.stdout) if result.stdout.strip() else None

    def outputs(self):
        return [output for output in self.msg("-t", "get_outputs") or [] if output.get("active")]

    def views(self):
        """Every window in sway's tree: its app_id (or X class), rect, border and whether it floats."""
        found = []

        def walk(node, floating):
            if node.get("pid") is not None:
                found.append(dict(app_id=node.get("app_id") or (node.get("window_properties") or {}).get("class"),
                                  name=node.get("name"), rect=node["rect"], border=node.get("border"),
                                  floating=floating, pid=node["pid"]))
            for child in node.get("nodes", []):
                walk(child, floating)
            for child in node.get("floating_nodes", []):
                walk(child, True)

        walk(self.msg("-t", "get_tree"), False)
        return found


class Labwc(Wlroots):
    """Headless labwc, a stacking wlroots compositor with layer surfaces (Debian
    13 on), run as an unprivileged user in a runtime directory of its own with
    one output of SCREEN's size, set by wlr-randr."""

    def __init__(self):
        uid, gid = desktop_user()
        self.runtime = tempfile.mkdtemp(prefix="murro-labwc-")
        os.chown(self.runtime, uid, gid)
        os.chmod(self.runtime, 0o700)
        config = os.path.join(self.runtime, "labwc")
        os.makedirs(config)
        base = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
        base.pop("GDK_BACKEND", None)
        self.config = config
        self.compositor_env = dict(base, XDG_RUNTIME_DIR=self.runtime, WLR_BACKENDS="headless",
                                   WLR_RENDERER="pixman", WLR_LIBINPUT_NO_DEVICES="1", WLR_HEADLESS_OUTPUTS="1",
                                   HOME=self.runtime)
        self.identity = dict(user=uid, group=gid, extra_groups=[]) if os.geteuid() == 0 else {}
        self.env = dict(base, XDG_RUNTIME_DIR=self.runtime)
        self.start()
        self.pointer = VirtualPointer(self.env, SCREEN)

    def start(self):
        self.env["WAYLAND_DISPLAY"] = self.launch(["labwc", "--config-dir", self.config], "labwc.log")
        mode = "%dx%d" % SCREEN
        if not wait_until(lambda: self.randr("--output", "HEADLESS-1", "--custom-mode", mode) is not None and
                          re.search(r"\b%s px.*current" % mode, self.randr() or ""), 20):
            self.close()
            raise RuntimeError("labwc's output never became %s; its log is in %s" % (mode, self.log.name))

    def randr(self, *arguments):
        """wlr-randr's output, None when it failed."""
        result = subprocess.run(["wlr-randr", *arguments], env=self.env, capture_output=True, text=True, timeout=30)
        return result.stdout if result.returncode == 0 else None


class Weston:
    """Headless weston: a Wayland desktop without layer surfaces, with XWayland,
    and screenshots through its own screenshooter."""

    def __init__(self, xwayland=True):
        self.runtime = tempfile.mkdtemp(prefix="murro-weston-")
        os.chmod(self.runtime, 0o700)
        base = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.log_path = os.path.join(self.runtime, "weston.log")
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--use-pixman", "--debug", "--idle-time=0",
             "--width=%d" % SCREEN[0], "--height=%d" % SCREEN[1], "--socket=wayland-murro",
             "--log=" + self.log_path] + (["--xwayland"] if xwayland else []),
            env=dict(base, XDG_RUNTIME_DIR=self.runtime), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.env = dict(base, XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY="wayland-murro")
        self.env.pop("GDK_BACKEND", None)
        if not xwayland:
            if not wait_until(lambda: os.path.exists(os.path.join(self.runtime, "wayland-murro")), 20):
                self.close()
                raise RuntimeError("weston did not start; its log is in %s" % self.log_path)
            return
        display = wait_until(lambda: re.search(r"xserver listening on display (:\d+)", self.log()), 20)
        if not display:
            self.close()
            raise RuntimeError("weston did not start its X server; its log is in %s" % self.log_path)
        self.env["DISPLAY"] = display.group(1)

    def log(self):
        try:
            with open(self.log_path) as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def x(self, *command):
        return subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=30).stdout

    def screenshot(self, path):
        """The whole desktop as weston composed it."""
        folder = tempfile.mkdtemp(dir=self.runtime)
        subprocess.run(["weston-screenshooter"], env=self.env, cwd=folder, check=True, timeout=30,
                       capture_output=True)
        shutil.move(glob.glob(os.path.join(folder, "*.png"))[0], path)
        return path

    def close(self):
        stop_process(self.process)
        shutil.rmtree(self.runtime, ignore_errors=True)


class Nested:
    """A compositor drawing into a window of its own on a larger Xvfb screen,
    at the screen's origin: a grab of the Xvfb root shows its whole output,
    and xdotool there moves its pointer for Wayland and X11 clients alike. It
    runs as an unprivileged user with its own runtime directory and session
    bus; clients in `env` reach it and its XWayland."""

    name = "nested"
    socket = "wayland-murro"

    def __init__(self):
        self.outer = Desktop(wm=None, screen=(SCREEN[0] + 100, SCREEN[1] + 100))
        self.uid, self.gid = desktop_user()
        self.runtime = tempfile.mkdtemp(prefix="murro-%s-" % self.name)
        os.chown(self.runtime, self.uid, self.gid)
        os.chmod(self.runtime, 0o700)
        base = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
        base.pop("GDK_BACKEND", None)
        self.identity = dict(user=self.uid, group=self.gid, extra_groups=[]) if os.geteuid() == 0 else {}
        self.buses = [self.bus("bus"), *[self.bus(name) for name in self.extra_buses()]]
        self.compositor_env = dict(base, XDG_RUNTIME_DIR=self.runtime, HOME=self.runtime,
                                   DISPLAY=self.outer.display, DBUS_SESSION_BUS_ADDRESS=self.address("bus"))
        self.log = open(os.path.join(self.runtime, "compositor.log"), "w")
        try:
            self.process = subprocess.Popen(self.command(), env=self.compositor_env, stdout=self.log,
                                            stderr=subprocess.STDOUT, **self.identity)
        except Exception:  # not installed, say: the outer screen and the buses must not outlive it
            self.close()
            raise
        x_display = wait_until(self.x_display, 40)
        if not x_display:
            self.close()
            raise RuntimeError("%s started no XWayland; its log is in %s" % (self.name, self.log.name))
        self.env = dict(base, XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket,
                        DBUS_SESSION_BUS_ADDRESS=self.address("bus"), **x_display)
        if not wait_until(lambda: os.path.exists(os.path.join(self.runtime, self.socket)), 20):
            self.close()
            raise RuntimeError("%s opened no Wayland socket" % self.name)

    def address(self, name):
        return "unix:path=" + os.path.join(self.runtime, name)

    def bus(self, name):
        process = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--address=" + self.address(name)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **self.identity)
        wait_until(lambda: os.path.exists(os.path.join(self.runtime, name)), 10)
        return process

    def extra_buses(self):
        return []

    def x(self, *command):
        """A command against the compositor's XWayland."""
        return subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=30).stdout

    def grab(self, box=(0, 0) + SCREEN):
        return self.outer.grab(box)

    def pointer(self, *actions):
        """xdotool actions on the outer screen, which the compositor takes as its pointer's."""
        self.outer.x("xdotool", *map(str, actions))

    def drag(self, start, end, seconds=0.9, steps=30):
        """A press at start, moves in even steps over seconds, a short hold and a release at end."""
        actions = ["mousemove", int(start[0]), int(start[1]), "mousedown", 1]
        for step in range(1, steps + 1):
            actions += ["sleep", seconds / steps, "mousemove", int(start[0] + (end[0] - start[0]) * step / steps),
                        int(start[1] + (end[1] - start[1]) * step / steps)]
        self.pointer(*actions, "sleep", 0.3, "mouseup", 1)

    def close(self):
        if getattr(self, "process", None):
            stop_process(self.process)
        self.log.close()
        for bus in self.buses:
            stop_process(bus)
        self.outer.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


class KWin(Nested):
    """kwin_wayland 5.27 with its X11-windowed backend and QPainter rendering
    (its GL path fails on Xvfb). Debian gives the binary a file capability
    that exec refuses here, so a copy runs. It starts a script of ours once
    XWayland is up, which tells us the X display and lets root's clients in."""

    name = "kwin"

    def command(self):
        binary = os.path.join(self.runtime, "kwin_wayland")
        shutil.copy(shutil.which("kwin_wayland"), binary)
        self.told = os.path.join(self.runtime, "x-env")
        script = os.path.join(self.runtime, "announce")
        with open(script, "w") as file:
            file.write("#!/bin/sh\nxhost +si:localuser:root >/dev/null\n"
                       "echo \"$$ $DISPLAY $XAUTHORITY\" > %s.part && mv %s.part %s\nexec sleep infinity\n" % (
                           self.told, self.told, self.told))
        os.chmod(script, 0o755)
        self.compositor_env["KWIN_COMPOSE"] = "Q"
        return [binary, "--x11-display", self.outer.display, "--width", str(SCREEN[0]), "--height", str(SCREEN[1]),
                "--socket", self.socket, "--xwayland", script]

    def x_display(self):
        if not os.path.exists(self.told):
            return None
        with open(self.told) as told:
            self.script, display, *authority = told.read().split()
        return dict(DISPLAY=display, XAUTHORITY=authority[0] if authority else "")

    def close(self):
        # KWin starts the script detached, so it outlives KWin unless ended.
        if getattr(self, "script", None):
            try:
                os.kill(int(self.script), signal.SIGTERM)
            except OSError:
                pass
        super().close()


class Mutter(Nested):
    """GNOME's mutter 43 nested (`--nested --wayland`) on a dummy monitor of
    SCREEN's size. Its XWayland is found among its children, with the
    authority file it was given."""

    name = "mutter"

    def command(self):
        self.compositor_env["MUTTER_DEBUG_DUMMY_MODE_SPECS"] = "%dx%d" % SCREEN
        return ["mutter", "--nested", "--wayland", "--wayland-display=" + self.socket]

    def x_display(self):
        for pid in process_tree(self.process.pid) - {self.process.pid}:
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as file:
                    arguments = file.read().decode().split("\0")
            except OSError:
                continue
            if os.path.basename(arguments[0]) == "Xwayland" and "-auth" in arguments:
                return dict(DISPLAY=arguments[1], XAUTHORITY=arguments[arguments.index("-auth") + 1])
        return None


class GnomeShell(Mutter):
    """gnome-shell 43 nested, with a second bus as its system bus (it ends
    without one). It starts in the overview, which Escape leaves."""

    name = "gnome-shell"

    def extra_buses(self):
        return ["system-bus"]

    def command(self):
        self.compositor_env["MUTTER_DEBUG_DUMMY_MODE_SPECS"] = "%dx%d" % SCREEN
        self.compositor_env["DBUS_SYSTEM_BUS_ADDRESS"] = self.address("system-bus")
        return ["gnome-shell", "--nested", "--wayland", "--wayland-display=" + self.socket, "--unsafe-mode"]

    def overview_active(self):
        """Whether the shell shows its overview; None before it answers. Its
        bus lets in only the user it runs as."""
        reply = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.gnome.Shell", "/org/gnome/Shell",
                                "org.freedesktop.DBus.Properties.Get", "string:org.gnome.Shell",
                                "string:OverviewActive"], env=self.env, capture_output=True, text=True, timeout=30,
                               **self.identity).stdout
        found = re.search(r"boolean (true|false)", reply)
        return found and found.group(1) == "true"

    def leave_overview(self, timeout=60):
        """Presses Escape until the shell says its overview is gone. The shell
        opens it once it has started; a key pressed before that is lost. A
        shell that says it is closed for OVERVIEW_NEVER_OPENED_S answers in a
        row, never having opened it, is taken at its word."""
        seen, closed = [], []

        def left():
            active = self.overview_active()
            if active:
                seen.append(active)
                self.pointer("key", "Escape")
            closed[:] = closed + [True] if active is False else []
            return active is False and (bool(seen) or len(closed) >= OVERVIEW_NEVER_OPENED_S)
        return wait_until(left, timeout, interval=1)
