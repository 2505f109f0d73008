"""Faults of the web engine, caused for real under Xvfb and openbox: an EGL
that cannot start, web processes killed as they launch, one web process that
crashes. Each test prints what a user would notice: whether the process the
producer started is still there, views and web processes started a minute
while failing, the CPU it took, its lines on standard error, and how long the
latest event took to be back on screen.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from tests.e2e.desktop import (MURRO, RED, DesktopTest, Pet, cpu_seconds, host_with_stderr, our_lines, process_tree,
                               wait_until)

FAILING_S = 40  # long enough for the back-off to reach 16 s between tries
BARKING = b'{"state":"barking","title":"orders is empty","severity":"critical","entity":"orders"}'
CALM = b'{"state":"patrolling","title":"all quiet","entity":"orders"}'
MESA_EGL_VENDOR = "/usr/share/glvnd/egl_vendor.d/50_mesa.json"


def webkit_version():
    """The installed WebKitGTK's (major, minor)."""
    version = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True,
                             text=True, check=True).stdout.strip()
    return tuple(int(part) for part in version.split(".")[:2])


def machine_busy_seconds():
    with open("/proc/stat") as stat:
        values = [int(value) for value in stat.readline().split()[1:]]
    return (sum(values) - values[3] - values[4]) / os.sysconf("SC_CLK_TCK")  # all but idle and I/O wait


def children_named(pids, prefix):
    found = set()
    for pid in pids:
        try:
            with open("/proc/%d/comm" % pid) as comm:
                if comm.read().startswith(prefix):
                    found.add(pid)
        except OSError:
            continue
    return found


def children_of(parent, pids):
    found = set()
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as stat:
                if int(stat.read().rsplit(")", 1)[1].split()[1]) == parent:
                    found.add(pid)
        except OSError:
            continue
    return found


def process_state(pid):
    """One letter: R running, S sleeping, T stopped, Z ended and not yet reaped."""
    with open("/proc/%d/stat" % pid) as stat:
        return stat.read().rsplit(")", 1)[1].split()[0]


def continue_if_there(pid):
    try:
        os.kill(pid, signal.SIGCONT)
    except OSError:
        pass


class Watch:
    """Counts the views and web processes a host starts, from a thread,
    killing each web process as it appears while `killing` is set, and
    stopping by itself once `views_killed` views have had theirs killed."""

    def __init__(self, host, views_killed=None):
        self.host, self.views, self.web = host, set(), set()
        self.views_killed = views_killed
        self.killing, self.done = threading.Event(), threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.done.wait(0.005):
            tree = process_tree(self.host.process.pid)
            # Only the host's own children: WebKit's forks keep the view's name until they exec.
            self.views |= children_named(children_of(self.host.process.pid, tree), "murro-view")
            web = children_named(tree, "WebKitWebProces")
            self.web |= web
            # A view is seen before its web process can start, so the next
            # view's is spared even before the test looks again.
            if self.views_killed is not None and len(self.views) > self.views_killed:
                self.killing.clear()
            if self.killing.is_set():
                for pid in web:
                    try:
                        os.kill(pid, 9)
                    except OSError:
                        pass

    def stop(self):
        self.done.set()
        self.thread.join()


class EngineFaultsTest(DesktopTest):
    def host_with_stderr(self, env, command=(MURRO,)):
        """The real host showing the barking event, its standard error kept in a file to read."""
        host, errors = host_with_stderr(self, env, command)
        host.send(BARKING)
        return host, errors

    def our_lines(self, path):
        return our_lines(path)

    def fail_for(self, host, seconds, watch):
        """Lets the engine fail for `seconds`; returns what a user would have seen."""
        cpu, busy, began = cpu_seconds(host.process.pid), machine_busy_seconds(), time.time()
        alive = True
        while time.time() - began < seconds:
            alive = alive and host.alive()
            time.sleep(0.5)
        elapsed = time.time() - began
        return {
            "alive": alive and host.alive(),
            "views a minute": len(watch.views) * 60 / elapsed,
            "web processes a minute": len(watch.web) * 60 / elapsed,
            "host CPU": (cpu_seconds(host.process.pid) - cpu) / elapsed,
            "machine CPU": (machine_busy_seconds() - busy) / elapsed,
        }

    def print_figures(self, fault, figures, lines, back_s):
        print("\n%s: the producer's child %s; %.1f views and %.1f web processes started a minute; "
              "CPU of the host while failing %.1f %% of a core (the machine's %.1f %%); %d lines of ours on "
              "standard error; the latest event on screen %.1f s after the fault's end" %
              (fault, "still there" if figures["alive"] else "GONE", figures["views a minute"],
               figures["web processes a minute"], 100 * figures["host CPU"], 100 * figures["machine CPU"],
               len(lines), back_s), file=sys.stderr)

    def test_web_processes_killed_at_launch_back_off_and_the_pet_comes_back(self):
        host, errors = self.host_with_stderr(self.desktop.env)
        watch = Watch(host)
        self.addCleanup(watch.stop)
        Pet(self.desktop)
        watch.killing.set()
        figures = self.fail_for(host, FAILING_S, watch)
        watch.killing.clear()
        ended = time.time()
        self.assertTrue(self.pet_window_within(90), self.our_lines(errors))
        self.assertTrue(Pet(self.desktop, timeout=60).shows(RED), "the barking event is not on screen again")
        back_s = time.time() - ended
        lines = self.our_lines(errors)
        self.print_figures("web processes killed at launch", figures, lines, back_s)
        self.assertTrue(figures["alive"], "the process the producer started ended")
        # Backing off from 1 s to 16 s, a dozen starts in 40 s at most; without
        # it, hundreds.
        self.assertLessEqual(len(watch.views), 12, "views started while failing")
        self.assertEqual(len([line for line in lines if "keeps failing" in line]), 1, lines)
        self.assertTrue(wait_until(lambda: any("draws again" in line for line in self.our_lines(errors)), 10),
                        self.our_lines(errors))

    def test_an_isolated_crash_comes_back_at_once_as_it_started(self):
        host, errors = self.host_with_stderr(self.desktop.env)
        pet = Pet(self.desktop)
        self.assertTrue(pet.shows(RED))
        first_view = host.view_pid()
        victims = wait_until(host.web_processes, 10)
        self.assertEqual(len(victims or ()), 1, "the pet and the walk share one web process")
        (victim,) = victims
        os.kill(victim, 9)
        killed = time.time()
        self.assertTrue(wait_until(lambda: host.view_pid(timeout=0) not in (None, first_view), 30))

        def only_the_new_views_pet():
            pid = self.desktop.properties(self.desktop.find_window("Murro")).split("_NET_WM_PID(CARDINAL) = ")
            return len(pid) == 2 and int(pid[1].split()[0]) == host.view_pid()
        self.assertTrue(wait_until(only_the_new_views_pet, 30), "the old pet window stays, or no new one came")
        pet = Pet(self.desktop)
        self.assertTrue(pet.shows(RED), "the latest event is not on screen again")
        back_s = time.time() - killed
        self.assertTrue(wait_until(lambda: len(host.web_processes()) == 1, 10))
        self.assertEqual(len(host.web_processes()), 1, "the pages no longer share one web process")
        self.assertEqual(self.our_lines(errors), [])
        print("\nan isolated crash: the latest event on screen again %.1f s after the kill" % back_s,
              file=sys.stderr)

    def test_an_egl_that_cannot_start(self):
        if webkit_version() >= (2, 54):
            self.skipTest("WebKit 2.54 draws without EGL on either path; the GPU path test covers its fallback")
        # Before 2.54 every path opens EGL in the web process: nothing to fall
        # back on, so tries back off until the vendor list is mended.
        folder = tempfile.mkdtemp(prefix="murro-egl-")
        self.addCleanup(shutil.rmtree, folder)
        vendor = os.path.join(folder, "vendor.json")
        host, errors = self.host_with_stderr(dict(self.desktop.env, __EGL_VENDOR_LIBRARY_FILENAMES=vendor))
        watch = Watch(host)
        self.addCleanup(watch.stop)
        figures = self.fail_for(host, FAILING_S, watch)
        shutil.copy(MESA_EGL_VENDOR, vendor)
        mended = time.time()
        self.assertTrue(self.pet_window_within(90), self.our_lines(errors))
        self.assertTrue(Pet(self.desktop, timeout=60).shows(RED), "the barking event is not on screen")
        back_s = time.time() - mended
        lines = self.our_lines(errors)
        self.print_figures("an EGL that cannot start, WebKit %d.%d" % webkit_version(), figures, lines, back_s)
        self.assertTrue(figures["alive"], "the process the producer started ended")
        self.assertLessEqual(len(watch.views), 12, "views started while failing")
        self.assertEqual(len([line for line in lines if "keeps failing" in line]), 1, lines)

    def test_a_gpu_path_that_fails_before_its_first_frame_falls_back_to_the_cpu_path(self):
        if webkit_version() < (2, 54):
            self.skipTest("before 2.54 WebKit's CPU path leaves trails on a transparent view: no way out")
        # A render node makes the host take the GPU path. On 2.54 a broken EGL
        # alone no longer stops the web process, so the fault is a web process
        # killed before the page's first frame, as a GPU driver that crashes
        # the web process at its start would.
        self.assertEqual(os.geteuid(), 0, "a render node of our own needs root")
        if not os.path.isdir("/dev/dri"):
            os.mkdir("/dev/dri")
            self.addCleanup(os.rmdir, "/dev/dri")
        env = dict(self.desktop.env, __EGL_VENDOR_LIBRARY_FILENAMES="/nonexistent/murro-vendor.json")
        # In a mount namespace of its own, so no other program sees the node;
        # "/" may be no mount point (a chroot), so only /dev is made private.
        with_render_node = ("unshare", "--mount", "--propagation", "unchanged", "sh", "-c",
                            "mount --make-rprivate /dev && mount -t tmpfs murro-dri /dev/dri && "
                            'mknod /dev/dri/renderD128 c 226 128 && exec "$0"', MURRO)
        host, errors = self.host_with_stderr(env, with_render_node)
        watch = Watch(host, views_killed=1)
        self.addCleanup(watch.stop)
        watch.killing.set()
        self.assertTrue(wait_until(lambda: len(watch.views) >= 2, 60), "no second view")
        fell_back = time.time()
        self.assertTrue(self.pet_window_within(60), self.our_lines(errors))
        self.assertTrue(Pet(self.desktop, timeout=60).shows(RED), "the barking event is not on screen")
        back_s = time.time() - fell_back
        self.assertTrue(wait_until(lambda: len(self.our_lines(errors)) >= 2, 10), self.our_lines(errors))
        lines = self.our_lines(errors)
        print("\nthe GPU path failing before its first frame: the CPU path drew the latest event %.1f s after the "
              "fallback, after %d views; our lines: %s" % (back_s, len(watch.views), lines), file=sys.stderr)
        self.assertTrue(host.alive())
        self.assertEqual(len(watch.views), 2, "one view on the GPU path, one on the CPU path")
        self.assertIn("starting it again on WebKit's CPU path", lines[0])
        self.assertEqual(lines[1], "murro: the web engine draws again, on WebKit's CPU path")

    def test_a_stopped_web_process_or_view_is_ended_and_the_latest_event_comes_back(self):
        # SIGSTOP stands for a hang: a GPU driver that never returns, a
        # deadlock. Nothing ends by itself; only a watch that expects answers
        # can tell.
        for stopped in ("web process", "view"):
            with self.subTest(stopped=stopped):
                host, errors = self.host_with_stderr(self.desktop.env)
                self.assertTrue(Pet(self.desktop).shows(RED))
                first_view = host.view_pid()
                (victim,) = wait_until(host.web_processes, 10) if stopped == "web process" else (first_view,)
                os.kill(victim, signal.SIGSTOP)
                self.addCleanup(continue_if_there, victim)
                host.send(CALM)  # no red collar
                stopped_at = time.time()
                self.assertTrue(wait_until(lambda: host.view_pid(timeout=0) not in (None, first_view), 60),
                                "no new view %.0f s after the %s was stopped" % (time.time() - stopped_at, stopped))
                self.assertTrue(Pet(self.desktop).shows(RED, present=False, timeout=30),
                                "the latest event is not on screen again")
                back_s = time.time() - stopped_at
                lines = self.our_lines(errors)
                print("\na stopped %s: the producer's child %s; the latest event on screen again %.1f s after the "
                      "stop; our lines: %s" % (stopped, "still there" if host.alive() else "GONE", back_s, lines),
                      file=sys.stderr)
                self.assertTrue(host.alive())
                self.assertFalse(os.path.exists("/proc/%d" % victim) and process_state(victim) != "Z",
                                 "the stopped %s was left behind" % stopped)
                self.assertEqual(len(lines), 1, lines)
                self.assertIn("the web engine hung", lines[0])
                host.stop()

    def pet_window_within(self, seconds):
        """Whether a pet window shows up within `seconds`: a backed-off start may be a while away."""
        return wait_until(lambda: self.desktop.x("xdotool", "search", "--name", "^Murro$").strip(), seconds)


if __name__ == "__main__":
    unittest.main()
