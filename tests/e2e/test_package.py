"""The Debian package as a user and a packager get it: built by
scripts/package.sh, judged by lintian and by the checkers of what it carries,
built again elsewhere to the same bytes, started from its unpacked files on a
virtual desktop, and installed by apt into a clean root of this machine's
Debian release, where it runs under the demo producer."""
import gzip
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from tests.e2e.desktop import RED, Desktop, Host, Pet

ROOT = Path(__file__).resolve().parents[2]
DEMO_PRODUCER = Path(os.environ.get("MURRO_DEMO_PRODUCER", "build/demo_producer")).resolve()
PACKAGE = "kornu-murro"
DOC = Path("usr/share/doc") / PACKAGE
MAX_SYNOPSIS = 80  # lintian's synopsis-too-long
ICON_SIZES = (16, 32, 48, 64, 128, 256, 512)
# What the executable links against, by the Debian package that provides it.
RUNTIME_PACKAGES = ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libsimdjson", "libbrotli1", "libglib2.0-0", "libc6")
# What the man page must tell: its sections, the exit statuses and the
# variables that change how Murro draws.
MAN_PAGE_WORDS = ("NAME", "SYNOPSIS", "DESCRIPTION", "PROTOCOL", "ENVIRONMENT", "EXIT STATUS", "101",
                  "murro: failed to start the window", "producer.md", "DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND",
                  "GDK_GL", "LIBGL_ALWAYS_SOFTWARE", "WEBKIT_DISABLE_COMPOSITING_MODE",
                  "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_FORCE_COMPOSITING_MODE", "__EGL_VENDOR_LIBRARY_FILENAMES",
                  "__EGL_VENDOR_LIBRARY_DIRS")
DEMO_PAUSE_S = "2"
# What a program in the clean root needs of this machine's; the X server is
# reached through its abstract socket, which a root does not hide.
BOUND = ("proc", "sys", "dev", "dev/pts", "dev/shm")


def png_size(path):
    with open(path, "rb") as file:
        header = file.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", header[16:24])


def build_package(out):
    """Runs scripts/package.sh into out and returns the path it names last."""
    built = subprocess.run(["bash", "scripts/package.sh", str(out)], cwd=ROOT, capture_output=True, text=True,
                           timeout=1800)
    assert built.returncode == 0, built.stderr[-5000:]
    return Path(built.stdout.splitlines()[-1])


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, timeout=600)


def stop_group(process):
    """Ends the process and the children it started (the producer and its murro)."""
    os.killpg(process.pid, signal.SIGTERM)
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


def changelog_entry():
    """The version and date of debian/changelog's latest entry."""
    fields = {}
    for name in ("Version", "Date"):
        fields[name] = subprocess.run(["dpkg-parsechangelog", "-l", str(ROOT / "debian" / "changelog"), "-S", name],
                                      capture_output=True, text=True, check=True).stdout.strip()
    date = subprocess.run(["date", "-u", "-d", fields["Date"], "+%Y-%m-%d"], capture_output=True, text=True,
                          check=True).stdout.strip()
    return fields["Version"], date


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        scratch = Path(cls.scratch.name)
        cls.deb = build_package(scratch / "first")
        cls.root = scratch / "root"
        subprocess.run(["dpkg-deb", "-x", str(cls.deb), str(cls.root)], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", str(self.deb), name], capture_output=True, text=True,
                              check=True).stdout.strip()

    def test_control_fields(self):
        version, _ = changelog_entry()
        architecture = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout
        self.assertEqual(self.deb.name, "%s_%s_%s.deb" % (PACKAGE, version, architecture.strip()))
        for name, expected in [("Package", PACKAGE), ("Version", version)]:
            with self.subTest(field=name):
                self.assertEqual(self.field(name), expected)
        synopsis = self.field("Description").splitlines()[0]
        self.assertLessEqual(len(synopsis), MAX_SYNOPSIS)
        self.assertIn("DataHub watchdog", synopsis)
        depends = {re.match(r"\s*([^\s(]+)", item).group(1) for item in self.field("Depends").split(",")}
        for package in RUNTIME_PACKAGES:
            with self.subTest(depends=package):
                self.assertTrue(any(name.startswith(package) for name in depends), depends)

    def test_lintian_finds_no_error_or_warning(self):
        # Info and pedantic tags are advice; an error or a warning is a fault.
        judged = run("lintian", "--fail-on", "error,warning", str(self.deb))
        self.assertEqual(judged.returncode, 0, judged.stdout + judged.stderr)

    def test_files(self):
        usr = self.root / "usr"
        self.assertTrue(os.access(usr / "bin" / "murro", os.X_OK))
        for size in ICON_SIZES:
            with self.subTest(size=size):
                icon = usr / "share" / "icons" / "hicolor" / ("%dx%d" % (size, size)) / "apps" / "io.kornu.murro.png"
                self.assertEqual(png_size(icon), (size, size))
        self.assertEqual(png_size(usr / "share" / "pixmaps" / "io.kornu.murro.png"), (768, 768))
        entry = (usr / "share" / "applications" / "io.kornu.murro.desktop").read_text()
        for line in ("Exec=murro", "Icon=io.kornu.murro", "StartupWMClass=Murro", "NoDisplay=true"):
            with self.subTest(line=line):
                self.assertIn(line + "\n", entry)

    def test_what_a_producer_author_needs_is_in_the_doc_folder(self):
        doc = self.root / DOC
        with gzip.open(doc / "producer.md.gz", "rt") as guide:
            self.assertEqual(guide.read(), (ROOT / "docs" / "producer.md").read_text())
        for installed, source in [("protocol/event.schema.json", "docs/protocol/event.schema.json"),
                                  ("protocol/command.schema.json", "docs/protocol/command.schema.json"),
                                  ("examples/producer.py", "examples/producer.py")]:
            with self.subTest(installed=installed):
                self.assertEqual((doc / installed).read_bytes(), (ROOT / source).read_bytes())

    def test_copyright_and_changelog(self):
        doc = self.root / DOC
        copyright_file = (doc / "copyright").read_text()
        self.assertTrue(copyright_file.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("License: Expat\nComment: The MIT licence", copyright_file)
        # The licence text in both places says the same, paragraph by paragraph.
        licence = (ROOT / "LICENSE").read_text().split("\n\n")[2:]
        stanza = copyright_file.split("\nLicense: Expat\n")[-1]
        in_copyright = [" ".join(line.strip() for line in paragraph.splitlines())
                        for paragraph in stanza.split("\n .\n")]
        self.assertEqual(in_copyright, [" ".join(paragraph.split()) for paragraph in licence])
        self.assertIn("The Murro authors", (ROOT / "LICENSE").read_text())
        with gzip.open(doc / "changelog.Debian.gz", "rt") as changelog:
            self.assertEqual(changelog.read(), (ROOT / "debian" / "changelog").read_text())

    def test_the_manual_page_reads(self):
        page = self.root / "usr" / "share" / "man" / "man1" / "murro.1.gz"
        shown = subprocess.run(["man", "-l", str(page)], capture_output=True, text=True,
                               env=dict(os.environ, MANWIDTH="200", MAN_KEEP_FORMATTING="", LANG="C.UTF-8"))
        self.assertEqual((shown.returncode, shown.stderr), (0, ""))
        for word in MAN_PAGE_WORDS:
            with self.subTest(word=word):
                self.assertIn(word, shown.stdout)

    def test_metainfo_and_desktop_entry_pass_their_checkers(self):
        share = self.root / "usr" / "share"
        metainfo = share / "metainfo" / "io.kornu.murro.metainfo.xml"
        for checker in (["appstreamcli", "validate", "--pedantic", "--no-net", str(metainfo)],
                        ["desktop-file-validate", str(share / "applications" / "io.kornu.murro.desktop")]):
            with self.subTest(checker=checker[0]):
                checked = run(*checker)
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_metainfo_names_the_changelog_release_and_a_committed_screenshot(self):
        component = ElementTree.parse(self.root / "usr" / "share" / "metainfo" / "io.kornu.murro.metainfo.xml")
        version, date = changelog_entry()
        release = component.find("releases/release")
        self.assertEqual((release.get("version"), release.get("date")), (version.rsplit("-", 1)[0], date))
        # The screenshot is published from the repository's copy.
        image = component.find("screenshots/screenshot/image")
        committed = ROOT / "packaging" / "screenshots" / image.text.rsplit("/", 1)[-1]
        self.assertEqual(png_size(committed), (int(image.get("width")), int(image.get("height"))))

    def test_a_second_build_elsewhere_gives_the_same_bytes(self):
        again = build_package(Path(self.scratch.name) / "second" / "elsewhere")
        self.assertEqual(again.name, self.deb.name)
        if again.read_bytes() != self.deb.read_bytes():
            listings = run("bash", "-c", 'diff <(dpkg-deb -c "$1") <(dpkg-deb -c "$2")', "diff", str(self.deb),
                           str(again))
            self.fail("the two builds differ; their file lists:\n" + listings.stdout[-3000:])

    def test_the_unpacked_murro_shows_its_window(self):
        desktop = Desktop()
        self.addCleanup(desktop.close)
        host = Host(desktop, executable=str(self.root / "usr" / "bin" / "murro"))
        self.addCleanup(host.stop)
        window = desktop.find_window("Murro")
        deadline = time.time() + 30
        while not desktop.window_info(window)["mapped"] and time.time() < deadline:
            time.sleep(0.1)
        info = desktop.window_info(window)
        self.assertEqual((info["mapped"], info["width"], info["height"]), (True, 300, 272))
        self.assertIn('WM_CLASS(STRING) = "murro", "Murro"', desktop.properties(window))
        self.assertTrue(host.alive())

    def test_apt_installs_it_into_a_clean_root_where_it_runs_under_the_demo_producer(self):
        with open("/etc/os-release") as release:
            codename = re.search(r"^VERSION_CODENAME=(\w+)$", release.read(), re.M).group(1)
        clean = Path(self.scratch.name) / "clean"
        made = subprocess.run(["mmdebstrap", "--variant=apt", codename, str(clean)], capture_output=True, text=True,
                              timeout=600)
        self.assertEqual(made.returncode, 0, made.stderr[-3000:])
        for fs in BOUND:
            subprocess.run(["mount", "--bind", "/" + fs, str(clean / fs)], check=True)
            self.addCleanup(subprocess.run, ["umount", "-l", str(clean / fs)])
        shutil.copy("/etc/resolv.conf", clean / "etc" / "resolv.conf")
        shutil.copy(self.deb, clean / "tmp" / self.deb.name)
        # The producer and its events are the test's, not the package's.
        shutil.copy(DEMO_PRODUCER, clean / "tmp" / "demo_producer")
        shutil.copy(ROOT / "ui" / "fixture.jsonl", clean / "tmp" / "fixture.jsonl")
        # mmdebstrap leaves no package lists behind.
        installed = subprocess.run(["chroot", str(clean), "sh", "-c", "apt-get update && apt-get install -y "
                                    "--no-install-recommends /tmp/" + self.deb.name], capture_output=True, text=True,
                                   timeout=900, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        self.assertEqual(installed.returncode, 0, installed.stdout[-3000:] + installed.stderr[-3000:])
        desktop = Desktop()
        self.addCleanup(desktop.close)
        producer = subprocess.Popen(["chroot", str(clean), "/tmp/demo_producer", "/usr/bin/murro",
                                     "/tmp/fixture.jsonl", DEMO_PAUSE_S],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    start_new_session=True,
                                    env={"DISPLAY": desktop.display, "HOME": "/root", "LANG": "C.UTF-8",
                                         "PATH": "/usr/sbin:/usr/bin:/sbin:/bin"})
        self.addCleanup(stop_group, producer)
        pet = Pet(desktop)  # fails unless the dog is drawn
        # The fixture's fourth event barks: the red collar shows that the
        # producer's events reach the installed pages.
        self.assertTrue(pet.shows(RED, timeout=120))
        self.assertIsNone(producer.poll())


if __name__ == "__main__":
    unittest.main()
