"""The Debian package as a user gets it: built by CPack from the current build,
unpacked into a scratch root, its control fields read, and the installed
executable started on a virtual desktop; then installed by apt into a clean
root of this machine's Debian release, where it shows the dog."""
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from tests.e2e.desktop import MURRO, Desktop, Host, Pet, stop_process

BUILD = Path(MURRO).resolve().parent
SUMMARY = "Murro, the DataHub watchdog: a desktop window driven by a JSON event stream on stdin"
ICON_SIZES = (16, 32, 48, 64, 128, 256, 512)
# What the executable links against, by the Debian package that provides it.
RUNTIME_PACKAGES = ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libsimdjson", "libbrotli1", "libglib2.0-0", "libc6")
# What a program in the clean root needs of this machine's; the X server is
# reached through its abstract socket, which a root does not hide.
BOUND = ("proc", "sys", "dev", "dev/pts", "dev/shm")


def png_size(path):
    with open(path, "rb") as file:
        header = file.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", header[16:24])


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        scratch = Path(cls.scratch.name)
        subprocess.run(["cpack", "--config", str(BUILD / "CPackConfig.cmake"), "-B", str(scratch / "out")],
                       check=True, capture_output=True, timeout=300)
        packages = list((scratch / "out").glob("*.deb"))
        assert len(packages) == 1, packages
        cls.deb = packages[0]
        cls.root = scratch / "root"
        subprocess.run(["dpkg-deb", "-x", str(cls.deb), str(cls.root)], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", str(self.deb), name], capture_output=True, text=True,
                              check=True).stdout.strip()

    def test_control_fields(self):
        architecture = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout
        self.assertEqual(self.deb.name, "kornu-murro_0.1.0_%s.deb" % architecture.strip())
        for name, expected in [("Package", "kornu-murro"), ("Version", "0.1.0")]:
            with self.subTest(field=name):
                self.assertEqual(self.field(name), expected)
        self.assertEqual(self.field("Description").splitlines()[0], SUMMARY)
        depends = {re.match(r"\s*([^\s(]+)", item).group(1) for item in self.field("Depends").split(",")}
        for package in RUNTIME_PACKAGES:
            with self.subTest(depends=package):
                self.assertTrue(any(name.startswith(package) for name in depends), depends)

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

    def test_the_installed_murro_shows_its_window(self):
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

    def test_apt_installs_it_into_a_clean_root_where_it_shows_the_dog(self):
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
        # mmdebstrap leaves no package lists behind.
        installed = subprocess.run(["chroot", str(clean), "sh", "-c", "apt-get update && apt-get install -y "
                                    "--no-install-recommends /tmp/" + self.deb.name], capture_output=True, text=True,
                                   timeout=900, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        self.assertEqual(installed.returncode, 0, installed.stdout[-3000:] + installed.stderr[-3000:])
        desktop = Desktop()
        self.addCleanup(desktop.close)
        murro = subprocess.Popen(["chroot", str(clean), "/usr/bin/murro"], stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 env={"DISPLAY": desktop.display, "HOME": "/root", "LANG": "C.UTF-8",
                                      "PATH": "/usr/sbin:/usr/bin:/sbin:/bin"})
        self.addCleanup(stop_process, murro)
        Pet(desktop)  # fails unless the dog is drawn
        self.assertIsNone(murro.poll())


if __name__ == "__main__":
    unittest.main()
