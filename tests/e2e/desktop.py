"""A real X desktop for end-to-end tests: Xvfb with a window manager, the
host started as a producer starts it, and the X tools to look at it."""
import json
import os
import re
import select
import signal
import subprocess
import tempfile
import time

SCREEN = (1600, 1000)
MURRO = os.environ.get("MURRO_BIN", "build/murro")
PROBE = os.environ.get("MURRO_PROBE", "build/murro_probe")


class Desktop:
    """Xvfb on a free display (it picks one and tells us), with openbox."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp"],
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
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline and "_NET_SUPPORTING_WM_CHECK" not in self.x("xprop", "-root"):
            time.sleep(0.1)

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
        number = lambda name: int(re.search(name + r":\s+(-?\d+)", text).group(1))
        return {
            "width": number("Width"), "height": number("Height"),
            "x": number("Absolute upper-left X"), "y": number("Absolute upper-left Y"),
            "mapped": "IsViewable" in text,
        }

    def properties(self, window):
        return self.x("xprop", "-id", window)

    def click(self, x, y, button=1):
        self.x("xdotool", "mousemove", str(x), str(y), "click", str(button))

    def screenshot(self, path, window="root"):
        subprocess.run(["import", "-window", window, path], env=self.env, check=True, timeout=60)

    def close(self):
        for process in (self.wm, self.xvfb):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()


class Host:
    """The host as its producer's child, with pipes on its standard streams."""

    def __init__(self, desktop, executable=PROBE, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                 preexec_fn=None):
        self.process = subprocess.Popen([executable], stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                                        env=desktop.env, preexec_fn=preexec_fn)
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

    def report(self, name, timeout=15):
        """The next probe report for `name`; other reports wait their turn."""
        for message in self.unclaimed:
            if message["for"] == name:
                self.unclaimed.remove(message)
                return message["result"]
        deadline = time.time() + timeout
        while time.time() < deadline:
            line = self.read_line(max(0.1, deadline - time.time()))
            if line is None:
                break
            try:
                message = json.loads(line)
            except ValueError:
                continue
            if isinstance(message, dict) and message.get("probe") == "report":
                if message.get("for") == name:
                    return message["result"]
                self.unclaimed.append(message)
        raise AssertionError("no %r report" % name)

    def probe(self, name, **fields):
        self.send(json.dumps(dict(probe=name, **fields)))
        return self.report(name)

    def web_processes(self):
        """Pids of the WebKit web processes this host started."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                with open("/proc/%s/comm" % entry) as comm:
                    name = comm.read().strip()
            except OSError:
                continue
            if int(fields[1]) == self.process.pid and name.startswith("WebKitWebProces"):
                found.append(int(entry))
        return found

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
