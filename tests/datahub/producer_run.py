"""The real murro-datahub watching a stand-in DataHub, with the real Murro as its
child on a test's desktop, and what it sent Murro recorded on the way."""
import json
import os
import signal
import subprocess
import tempfile
import time

from tests.e2e.desktop import MURRO

from .standin_process import StandInProcess

MURRO_DATAHUB = os.environ.get("MURRO_DATAHUB", "build/datahub/murro-datahub")
RECORDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "recording_murro.py")
TOKEN = "t0ken-for-the-producer"
STOP_TIMEOUT_S = 15
# The desktop's handler for web addresses, as GIO finds it: it notes each address it is given.
BROWSER_SCRIPT = '#!/bin/sh\nprintf "%s\\n" "$1" >> "$MURRO_OPENED_RECORD"\n'
BROWSER_ENTRY = """[Desktop Entry]
Type=Application
Name=Address recorder
Exec={script} %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
"""
BROWSER_DEFAULTS = """[Default Applications]
x-scheme-handler/http=murro-test-browser.desktop
x-scheme-handler/https=murro-test-browser.desktop
"""


class ProducerRun:
    def __init__(self, desktop, catalogue, interval_s=1, schema="current", arguments=()):
        self._folder = tempfile.TemporaryDirectory(prefix="murro-datahub-run-")
        self.schema = schema
        self.standin = StandInProcess(dict(catalogue, token=TOKEN), schema)
        self.record_path = self._path("events.jsonl")
        home = self._path("home")
        self.opened_path = self._path("opened")
        env = dict(desktop.env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   DATAHUB_GMS_URL=self.standin.url, DATAHUB_GMS_TOKEN=TOKEN,
                   MURRO_BIN=os.path.abspath(MURRO), MURRO_EVENTS_RECORD=self.record_path,
                   MURRO_OPENED_RECORD=self.opened_path)
        self._install_browser(env)
        for name in ("DATAHUB_GMS_HOST", "DATAHUB_GMS_PORT", "DATAHUB_GMS_PROTOCOL"):
            env.pop(name, None)
        self.stderr_path = self._path("stderr")
        with open(self.stderr_path, "w") as stderr:
            self.producer = subprocess.Popen(
                [MURRO_DATAHUB, "--murro", RECORDER, "--interval", str(interval_s), *arguments],
                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr)

    def _path(self, name):
        return os.path.join(self._folder.name, name)

    def _install_browser(self, env):
        script = self._path("browser.sh")
        with open(script, "w") as script_file:
            script_file.write(BROWSER_SCRIPT)
        os.chmod(script, 0o755)
        applications = os.path.join(env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "murro-test-browser.desktop"), "w") as entry:
            entry.write(BROWSER_ENTRY.format(script=script))
        os.makedirs(env["XDG_CONFIG_HOME"])
        with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as defaults:
            defaults.write(BROWSER_DEFAULTS)

    def opened(self):
        """The web addresses the producer had the desktop open, in order."""
        try:
            with open(self.opened_path, encoding="utf-8") as opened:
                return opened.read().splitlines()
        except FileNotFoundError:
            return []

    def restart_standin(self, catalogue):
        """A new stand-in where the stopped one was, as a DataHub that comes back."""
        port = self.standin.port
        self.standin.stop()
        self.standin = StandInProcess(dict(catalogue, token=TOKEN), self.schema, port=port)

    def write(self, catalogue):
        self.standin.write(dict(catalogue, token=TOKEN))

    def _records(self):
        try:
            with open(self.record_path, encoding="utf-8") as record:
                return [json.loads(line) for line in record if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def events(self):
        """[(time, event)] as Murro got them; a line that is no JSON object is kept as its text."""
        found = []
        for record in self._records():
            if "line" in record:
                try:
                    found.append((record["time"], json.loads(record["line"])))
                except ValueError:
                    found.append((record["time"], record["line"]))
        return found

    def wait_for(self, wanted, timeout_s, after=0):
        """The first event numbered `after` or later for which wanted(event) holds, as (number, time,
        event), or None by the timeout."""
        deadline = time.monotonic() + timeout_s
        while True:
            events = self.events()
            for number in range(after, len(events)):
                if isinstance(events[number][1], dict) and wanted(events[number][1]):
                    return number, events[number][0], events[number][1]
            if time.monotonic() > deadline or self.producer.poll() is not None:
                return None
            time.sleep(0.1)

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as stderr:
            return stderr.read()

    def stop(self):
        """Ends the producer as its user's session would, and Murro with it; returns its exit status."""
        if self.producer.poll() is None:
            self.producer.send_signal(signal.SIGTERM)
            try:
                self.producer.wait(STOP_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                self.producer.kill()
                self.producer.wait()
        murro_pid = next((r["murro_pid"] for r in self._records() if "murro_pid" in r), None)
        if murro_pid is not None:
            try:
                os.kill(murro_pid, signal.SIGKILL)  # only if the producer left it behind
            except ProcessLookupError:
                pass
        self.standin.stop()
        self._folder.cleanup()
        return self.producer.returncode
