"""The benchmark's same-run references, each on a desktop of its own: the pet
page in Debian's Chromium as an app window of the pet's size (the browser
demo, replaying one event), and Debian's oneko, a native X11 pet, as the floor."""
import functools
import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading

from tests.e2e.desktop import Desktop, stop_process

UI_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui")
CHROMIUM = "/usr/bin/chromium"
ONEKO = "/usr/games/oneko"
PET_SIZE = (300, 272)
CHROMIUM_ARGS = [
    "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
    "--no-first-run", "--disable-sync", "--disable-quic", "--no-default-browser-check", "--password-store=basic",
]


class Subject:
    """A program on its own desktop; its process tree and the X server apart."""

    def __init__(self, command, cleanup=()):
        self.desktop = Desktop()
        self.process = subprocess.Popen(command, env=self.desktop.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.cleanup = list(cleanup)

    def stop(self):
        stop_process(self.process)
        self.desktop.close()
        for step in self.cleanup:
            step()


def chromium_pet(event):
    """Chromium in app mode on the pet page, whose demo replays only `event`."""
    if not os.path.exists(CHROMIUM):
        raise RuntimeError("%s not found; run scripts/install.sh" % CHROMIUM)
    root = tempfile.mkdtemp(prefix="murro-bench-page-")
    pages = os.path.join(root, "ui")
    shutil.copytree(UI_DIR, pages)
    with open(os.path.join(pages, "fixture.jsonl"), "w") as fixture:
        fixture.write(json.dumps(event) + "\n")
    handler = functools.partial(QuietHandler, directory=pages)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/index.html" % server.server_address[1]
    command = [CHROMIUM, *CHROMIUM_ARGS, "--user-data-dir=" + os.path.join(root, "profile"),
               "--window-position=0,0", "--window-size=%d,%d" % PET_SIZE, "--app=" + url]
    return Subject(command, [server.shutdown, lambda: shutil.rmtree(root, ignore_errors=True)])


def oneko():
    if not os.path.exists(ONEKO):
        raise RuntimeError("%s not found; run scripts/install.sh" % ONEKO)
    return Subject([ONEKO])


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
