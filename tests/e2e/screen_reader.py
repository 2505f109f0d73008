"""Debian's Orca, speaking through speech-dispatcher and espeak-ng, run headless
for a test: what it says is read from its debug log's "SPEECH OUTPUT:" lines.

Everything it needs lives in a private home and runtime directory: with no
sound server speech-dispatcher stops answering and Orca blocks for good, so
ALSA's default device is a file; the accessibility bus and speech-dispatcher
are started by activation rather than as children, so they are found and
ended by the runtime directory in their environment."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

from tests.e2e.desktop import PrivateBus, artifact, stop_process, wait_until

ORCA = shutil.which("orca") or "/usr/bin/orca"
STARTED_WITHIN = 60
# Orca's log line: SPEECH OUTPUT: 'text' and then, depending on the call, its
# voice as {...}, [{...}] or voice=NAME, after a space or not.
SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*)'\s*(?:\[?\{.*\}\]?|voice=\S+)?\s*$")
MARKER = "SPEECH OUTPUT: "
# Orca 43 (Debian 12) and Orca 48 (Debian 13) word the same speech apart: 48
# says a notification's role as an utterance of its own, leaves off the closing
# full stop and reads an image's role after its name. Utterances are kept in
# one form: "notification Murro barking: HIGH ...", with neither. Orca 48
# also says which of its own modes it switches to as a menu opens and closes:
# that is about Orca, not about us, and is left out.
ROLE_ALONE = "notification"
ROLE_AFTER = " image"
ORCA_MODES = ("Browse mode", "Focus mode")
ASOUNDRC = 'pcm.!default { type file slave.pcm "null" file "%s" format "raw" }\n'
SPEECHD_CONF = """AudioOutputMethod "alsa"
AddModule "espeak-ng" "sd_espeak-ng" "/etc/speech-dispatcher/modules/espeak-ng.conf"
DefaultModule espeak-ng
DefaultLanguage "en"
"""
# Orca's debug file is opened block-buffered; a line-buffered one shows each
# utterance as it is made. Run as Orca's own launcher, with its arguments.
LAUNCHER = """import builtins, runpy, sys
real_open = builtins.open
def line_buffered(file, mode="r", *args, **kwargs):
    if file == sys.argv[-1] and mode == "w":
        return real_open(file, mode, 1)
    return real_open(file, mode, *args, **kwargs)
builtins.open = line_buffered
sys.argv = sys.argv[1:]
runpy.run_path(sys.argv[0], run_name="__main__")
"""


class ScreenReader:
    """Orca on `desktop`'s display and a private session bus of its own, which
    `env` points the applications it should hear at."""

    def __init__(self, desktop):
        if not os.access(ORCA, os.X_OK):
            raise AssertionError("Orca is not installed (scripts/install.sh installs it)")
        others = processes_named("orca")
        if others:
            raise AssertionError("Orca will not start beside this user's other Orca (pids %s)" % others)
        self.root = tempfile.mkdtemp(prefix="murro-orca-")
        home, runtime = os.path.join(self.root, "home"), os.path.join(self.root, "run")
        os.makedirs(os.path.join(home, ".config", "speech-dispatcher"))
        os.makedirs(runtime, mode=0o700)
        self.audio_path = os.path.join(self.root, "speech.raw")
        with open(os.path.join(home, ".asoundrc"), "w") as file:
            file.write(ASOUNDRC % self.audio_path)
        with open(os.path.join(home, ".config", "speech-dispatcher", "speechd.conf"), "w") as file:
            file.write(SPEECHD_CONF)
        self.runtime = runtime
        self.bus = PrivateBus()
        self.env = dict(desktop.env, HOME=home, XDG_RUNTIME_DIR=runtime, DBUS_SESSION_BUS_ADDRESS=self.bus.address,
                        GSETTINGS_BACKEND="memory", LANG="C.UTF-8")
        for unwanted in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "NO_AT_BRIDGE"):
            self.env.pop(unwanted, None)
        self.log_path = os.path.join(self.root, "orca-debug.log")
        # Orca's echo of the keys the test presses is left out of what it says.
        command = [interpreter_of(ORCA), "-c", LAUNCHER, ORCA, "--disable", "key-echo", "--debug", "--debug-file",
                   self.log_path]
        self.orca = subprocess.Popen(command, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.read = 0  # how much of the log's speech has been taken
        if not wait_until(lambda: self.orca.poll() is not None or any("Screen reader on" in s for s in self.spoken()),
                          STARTED_WITHIN, interval=0.2) or self.orca.poll() is not None:
            self.close()
            raise AssertionError("Orca did not start speaking within %d s" % STARTED_WITHIN)

    def spoken(self):
        """Everything Orca has said so far, utterance by utterance."""
        return [text for _, text in self.spoken_at()]

    def spoken_at(self):
        """(when, text) of every utterance so far; when is the log's time of
        day (seconds since local midnight)."""
        try:
            with open(self.log_path, errors="replace") as file:
                lines = [line for line in file if MARKER in line]
        except FileNotFoundError:
            return []
        # A line in an unforeseen form is kept whole rather than lost.
        utterances = [(time_of_day(line), match.group(1) if (match := SPOKEN.search(line))
                       else line.split(MARKER, 1)[1].strip()) for line in lines]
        spoken = []
        for when, text in utterances:
            text = text.removesuffix(".").removesuffix(ROLE_AFTER)
            if text in ORCA_MODES:
                continue
            if spoken and spoken[-1][1] == ROLE_ALONE:
                spoken[-1] = (spoken[-1][0], ROLE_ALONE + " " + text)
            else:
                spoken.append((when, text))
        return spoken

    def audio_bytes(self):
        """How much sound espeak-ng has made through speech-dispatcher so far."""
        try:
            return os.path.getsize(self.audio_path)
        except FileNotFoundError:
            return 0

    def mark(self):
        """Forget what has been said; `heard` looks only after this."""
        self.read = len(self.spoken())

    def heard(self, timeout=0):
        """What was said since the last mark, waiting up to timeout seconds for anything."""
        wait_until(lambda: len(self.spoken()) > self.read, timeout, interval=0.05)
        return self.spoken()[self.read:]

    def wait_for(self, text, timeout):
        """The seconds until an utterance containing `text` is said after the
        last mark, or None when it is not said within timeout."""
        start = time.time()
        if wait_until(lambda: any(text in said for said in self.spoken()[self.read:]), timeout, interval=0.05):
            return time.time() - start
        return None

    def log(self):
        with open(self.log_path, errors="replace") as file:
            return file.read()

    def close(self):
        stop_process(self.orca)
        # Activated services (the accessibility bus, speech-dispatcher) are
        # known by the runtime directory they were given.
        for pid in processes_in(self.runtime):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        self.bus.close()
        if os.path.exists(self.log_path):  # kept for whoever looks into a failure
            shutil.copy(self.log_path, artifact("orca-debug.log"))
        shutil.rmtree(self.root, ignore_errors=True)


def time_of_day(line):
    """The seconds since local midnight of an Orca log line's HH:MM:SS.ffffff stamp, or None."""
    match = re.match(r"(\d\d):(\d\d):(\d\d\.\d+) ", line)
    return int(match.group(1)) * 3600 + int(match.group(2)) * 60 + float(match.group(3)) if match else None


def now_of_day():
    """The current time as seconds since local midnight, as Orca stamps its log."""
    now = time.time()
    local = time.localtime(now)
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec + now % 1


def interpreter_of(script):
    """The interpreter named on a script's first line: Debian's Python, whose
    packages Orca needs, whatever python3 comes first on the PATH."""
    with open(script) as file:
        return file.readline()[2:].split()[0]


def processes_named(name):
    """Pids of this user's processes whose name is `name`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/comm" % entry) as comm:
                    if comm.read().strip() == name and os.stat("/proc/" + entry).st_uid == os.getuid():
                        found.append(int(entry))
            except OSError:
                pass
    return found


def processes_in(runtime):
    """Pids of this user's processes whose XDG_RUNTIME_DIR is `runtime`."""
    wanted = ("XDG_RUNTIME_DIR=%s" % runtime).encode()
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/environ" % entry, "rb") as environ:
                    if wanted in environ.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                pass
    return found
