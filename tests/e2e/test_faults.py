"""Faults of the real host under Xvfb and openbox: a flood of events, standard
streams that close mid-run, a producer that is killed, a web process that dies
in a flood, a soak of the real pages, and dropped files with hostile names.

The flood and the soak print their figures. Their sizes come from the
environment, so a longer run is one variable away:

    MURRO_FLOOD_LINES=1000000 MURRO_SOAK_SECONDS=600 python3 -m unittest -v tests/e2e/test_faults.py
"""
import ctypes
import json
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from tests.e2e.desktop import (PROBE, RED, DesktopTest, Host, RealPetTest, drag_files, memory_kb,
                               process_tree, read_line_within, wait_until)
from tests.support.fixture import event_lines

FLOOD_LINES = int(os.environ.get("MURRO_FLOOD_LINES", "200000"))
FLOOD_ENTITIES = 10
FLOOD_BURST = 256  # lines that go to the pages at once before the flood is paced
SOAK_SECONDS = int(os.environ.get("MURRO_SOAK_SECONDS", "120"))
# A queue without a bound grows in the host's own processes. The web process's
# JavaScript heap swells in a flood (by 200 to 370 MB seen on WebKit 2.54) and
# shrinks again once its collector catches up, so it is judged after the flood.
FLOOD_HOST_RSS_BOUND_KB = 64 * 1024
FLOOD_SETTLED_RSS_BOUND_KB = 128 * 1024
FLOOD_SETTLE_S = 30
FLOOD_BOUND_KB = 60 * 1024  # the whole tree with the real pages, at its peak in a flood
PSS, PRIVATE = 0, 1
FLOOD_AFTER_S = 20
SOAK_PSS_BOUND_KB = 100 * 1024
SOAK_RATE = 10  # events per second
QUIET = 2  # seconds in which an unexpected line would have shown up
PR_SET_CHILD_SUBREAPER = 36


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as comm:
            return comm.read().strip()
    except OSError:
        return str(pid)


def flood_line(n):
    """Line n of a flood about ten entities, each of which has a finding
    every other time round."""
    severity = b',"severity":"high"' if n // FLOOD_ENTITIES % 2 else b""
    return b'{"n":%d,"entity":"e%d"%s,"title":"flood"}' % (n, n % FLOOD_ENTITIES, severity)


def last_of_each_kind(lines):
    """{(entity, whether a finding): n of the last such line} of flood line numbers."""
    return {(n % FLOOD_ENTITIES, n // FLOOD_ENTITIES % 2): n for n in lines}


def flood_batches(count, size=1000):
    return (b"".join(flood_line(n) + b"\n" for n in range(start, min(start + size, count)))
            for start in range(0, count, size))


def stream_lines(host, idle_timeout):
    """The host's command lines as they come, without their line feeds; ends
    when nothing arrives for idle_timeout seconds or the pipe ends. Reads in
    big chunks: a flood comes back faster than a line at a time can follow."""
    fd, pending = host.process.stdout.fileno(), host.pending
    lines, taken = [], 0
    try:
        while True:
            lines, taken = pending.split(b"\n"), 0
            pending = lines.pop()
            for line in lines:
                taken += 1
                yield line
            if not select.select([fd], [], [], idle_timeout)[0]:
                return
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                return
            pending += chunk
    finally:  # whatever was read but not taken goes back to the host's reader
        host.pending = b"".join(line + b"\n" for line in lines[taken:]) + pending


def write_in_thread(host, chunks, then=None):
    """Writes the byte chunks to the host's standard input from a thread, so
    that a host that stops reading can only stall the thread, never the test.
    then(), if given, runs after the chunks and returns more bytes (or None)."""
    def write():
        try:
            for chunk in chunks:
                host.process.stdin.write(chunk)
            host.process.stdin.flush()
            more = then() if then else None
            if more:
                host.process.stdin.write(more)
                host.process.stdin.flush()
        except (BrokenPipeError, ValueError, AttributeError):
            pass  # the host was stopped under us
    threading.Thread(target=write, daemon=True).start()


class ProbeFaultsTest(DesktopTest):
    def start(self):
        host = Host(self.desktop)
        self.addCleanup(host.stop)
        host.report("ready", timeout=60)
        host.report("walk-loaded", timeout=60)
        return host

    def click_pet(self, host):
        info = self.desktop.window_info(self.desktop.find_window("Murro"))
        self.desktop.click(info["x"] + 20, info["y"] + 20)
        self.assertIn("x", host.report("click"))

    def close_pet(self):
        pet = self.desktop.find_window("Murro")
        self.desktop.x("xdotool", "windowactivate", "--sync", pet)
        self.desktop.x("xdotool", "key", "alt+F4")  # the window manager asks the window to close

    def test_a_flood_comes_back_in_order_with_the_latest_of_each_kind_in_bounded_memory(self):
        host = self.start()
        time.sleep(1)

        def rss():
            """The whole tree's, and that of the tree but its web processes."""
            tree = process_tree(host.process.pid)
            return memory_kb(tree, "Rss"), memory_kb(tree - set(host.web_processes()), "Rss")
        idle = rss()
        samples, done = [idle], threading.Event()

        def sample():
            while not done.wait(0.5):
                samples.append(rss())

        threading.Thread(target=sample, daemon=True).start()
        self.addCleanup(done.set)
        started = time.time()
        write_in_thread(host, flood_batches(FLOOD_LINES))
        came_back, lines = [], stream_lines(host, idle_timeout=60)
        for line in lines:
            n = json.loads(line)["n"]
            self.assertEqual(line, flood_line(n))
            self.assertGreater(n, came_back[-1] if came_back else -1, "out of order")
            came_back.append(n)
            if n == FLOOD_LINES - 1:
                break
        lines.close()
        elapsed = time.time() - started
        done.set()
        self.assertEqual(came_back[-1:], [FLOOD_LINES - 1], "the flood's last line did not come back")
        self.assertEqual(came_back[:FLOOD_BURST], list(range(FLOOD_BURST)), "the first burst was not whole")
        # A line that waited may be replaced by a newer one about the same entity
        # and of the same kind, so the latest of each kind always arrives.
        self.assertEqual(last_of_each_kind(came_back), last_of_each_kind(range(FLOOD_LINES)))
        peak = max(whole for whole, _ in samples)
        host_peak = max(ours for _, ours in samples)

        def shrunk():
            whole = rss()[0]
            return whole if whole < idle[0] + FLOOD_SETTLED_RSS_BOUND_KB else None
        settled = wait_until(shrunk, FLOOD_SETTLE_S, interval=0.5) or rss()[0]
        print("\nflood: %d lines in %.1f s, %.0f events/s, %d of them handed to the page; RSS of the tree idle "
              "%.1f MB, peak %.1f MB, after %.1f MB; of the tree but its web processes idle %.1f MB, peak %.1f MB" %
              (FLOOD_LINES, elapsed, FLOOD_LINES / elapsed, len(came_back), idle[0] / 1024, peak / 1024,
               settled / 1024, idle[1] / 1024, host_peak / 1024), file=sys.stderr)
        self.assertLess(host_peak, idle[1] + FLOOD_HOST_RSS_BOUND_KB, "the host grew in the flood")
        self.assertLess(settled, idle[0] + FLOOD_SETTLED_RSS_BOUND_KB, "the tree kept what the flood took")
        host.send(b'{"after":"flood"}')
        self.assertEqual(host.read_line(), b'{"after":"flood"}')  # nothing more than the flood came back

    def test_standard_input_closed_at_the_end_of_a_last_line(self):
        rows = [
            # (bytes written before standard input closes, lines echoed)
            (b'{"a":1}\n{"partial":', [b'{"a":1}']),
            (b'{"a":1}\n{"last":true}', [b'{"a":1}', b'{"last":true}']),
            (b'{"cr":1}\r', [b'{"cr":1}']),  # a lone CR is white space, trimmed like any other
            (b'{"a":1}\n{"cut":"\xc3', [b'{"a":1}']),  # input ends inside a character: not UTF-8
        ]
        for written, echoed in rows:
            with self.subTest(written=written):
                host = self.start()
                host.process.stdin.write(written)
                host.process.stdin.close()
                host.process.stdin = None
                for line in echoed:
                    self.assertEqual(host.read_line(), line)
                self.assertIsNone(host.read_line(timeout=QUIET))
                self.assertTrue(host.alive())
                self.click_pet(host)
                host.stop()

    def test_standard_input_that_cannot_be_read(self):
        rows = [
            ("a directory", "/", os.O_RDONLY),  # every read fails with EISDIR
            ("write-only", "/dev/null", os.O_WRONLY),  # every read fails with EBADF
        ]
        for name, path, flags in rows:
            with self.subTest(stdin=name):
                fd = os.open(path, flags)
                host = Host(self.desktop, stdin=fd)
                os.close(fd)
                self.addCleanup(host.stop)
                host.report("ready", timeout=60)
                time.sleep(1)
                self.assertTrue(host.alive())
                self.click_pet(host)
                host.stop()

    def test_after_its_output_closes_the_host_still_obeys_its_input_and_quits_with_status_0(self):
        host = self.start()
        host.process.stdout.close()
        host.process.stdout = None
        for n in range(50):
            host.send(b'{"n":%d}' % n)  # each is echoed into a closed pipe
        # Still read and obeyed: the overlay, which can be seen without standard output.
        walk = self.desktop.find_window("Murro blast radius")
        host.send(json.dumps({"probe": "invoke", "command": "set_walk_overlay", "args": {"visible": True}}))
        self.assertTrue(self.desktop.wait_mapped(walk, timeout=15))
        host.send(json.dumps({"probe": "invoke", "command": "set_walk_overlay", "args": {"visible": False}}))
        self.assertTrue(self.desktop.wait_mapped(walk, mapped=False, timeout=15))
        self.assertTrue(host.alive())
        self.close_pet()
        self.assertEqual(host.process.wait(15), 0)

    def test_a_killed_producer_leaves_the_host_running_until_the_pet_is_closed(self):
        # The host's parent is the producer; once it dies, this test becomes
        # the host's parent, so it can read the host's exit status.
        libc = ctypes.CDLL(None, use_errno=True)
        self.assertEqual(libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0)
        self.addCleanup(libc.prctl, PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)
        producer_code = (
            "import subprocess, sys\n"
            "host = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE)\n"
            "print(host.pid, flush=True)\n"
            "for line in host.stdout:\n"
            "    if b'\"for\":\"ready\"' in line:\n"
            "        break\n"
            "host.stdin.write(b'{\"state\":\"barking\"}\\n')\n"
            "host.stdin.flush()\n"
            "print('ready', flush=True)\n"
            "sys.stdin.read()\n")
        producer = subprocess.Popen([sys.executable, "-c", producer_code, PROBE], env=self.desktop.env,
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(lambda: (producer.kill(), producer.wait(), producer.stdin.close(), producer.stdout.close()))
        pid = int(read_line_within(producer.stdout, 30) or 0)
        self.assertTrue(pid, "the producer did not start the host")
        status = []

        def ended():
            if not status:
                found, code = os.waitpid(pid, os.WNOHANG)
                if found:
                    status.append(os.waitstatus_to_exitcode(code))
            return bool(status)

        def stop_host():
            try:
                if not ended():
                    os.kill(pid, signal.SIGKILL)
                    os.waitpid(pid, 0)
            except ChildProcessError:  # still the producer's child: the test failed before the kill
                os.kill(pid, signal.SIGKILL)

        self.addCleanup(stop_host)
        self.assertEqual(read_line_within(producer.stdout, 60), "ready")
        producer.kill()
        producer.wait(10)
        pet = self.desktop.find_window("Murro")
        info = self.desktop.window_info(pet)
        self.desktop.click(info["x"] + 20, info["y"] + 20)  # the click's report meets a broken pipe
        time.sleep(2)
        self.assertFalse(ended(), "the host ended with status %s" % status)
        self.assertTrue(self.desktop.window_info(pet)["mapped"])
        self.close_pet()
        self.assertTrue(wait_until(ended, 15), "the host did not end when its window closed")
        self.assertEqual(status, [0])

    def test_a_web_process_killed_in_a_flood_hangs_nothing(self):
        host = self.start()
        victims = host.web_processes()
        self.assertEqual(len(victims), 1)
        back, fresh = threading.Event(), b'{"fresh":true}'
        batches = [b"".join(flood_line(n) + b"\n" for n in range(start, start + 100)) for start in range(0, 3000, 100)]
        write_in_thread(host, batches, then=lambda: back.wait(120) and fresh + b"\n")
        lines = stream_lines(host, idle_timeout=30)
        echoed = 0
        for line in lines:
            echoed += line.startswith(b'{"n":')
            if echoed == 100:
                for pid in victims:
                    os.kill(pid, signal.SIGKILL)
                break
        self.assertEqual(echoed, 100)
        killed, after = time.time(), 0
        deadline = killed + 60
        for line in lines:
            after += line.startswith(b'{"n":')
            if b'"for":"ready"' in line:  # the reloaded page listens again
                back.set()
                break
            self.assertLess(time.time(), deadline, "the page did not come back")
        self.assertTrue(back.is_set(), "the page did not come back")
        deadline = time.time() + 30
        for line in lines:
            if line == fresh:
                break
            self.assertLess(time.time(), deadline, "no echo of a line written after the page came back")
        else:
            self.fail("no echo of a line written after the page came back")
        print("\nweb process killed after 100 of 3000 flood lines came back; %d more came back before the page "
              "was back; a fresh line came back %.1f s after the kill" % (after, time.time() - killed),
              file=sys.stderr)
        self.assertTrue(host.alive())


class RealPagesFaultsTest(RealPetTest):
    def pss(self):
        return memory_kb(process_tree(self.host.process.pid), "Pss")

    def test_a_flood_costs_the_real_pages_little_and_they_show_its_last_event(self):
        # Every state once, so what the pages make on first use is there before.
        for line in event_lines():
            self.host.send(line)
            time.sleep(0.2)

        def memory_of_each():
            """{pid: (PSS, private dirty kB)}. A process's PSS moves when another
            program that shares its libraries (any WebKit program) starts or
            ends, and so does its private clean memory (a library's pages
            become private once it alone maps them): the bound is on what it
            wrote itself, its heaps among them."""
            return {pid: (memory_kb({pid}, "Pss"), memory_kb({pid}, "Private_Dirty"))
                    for pid in process_tree(self.host.process.pid)}

        def total(memory, which):
            return sum(figures[which] for figures in memory.values())
        before, deadline = memory_of_each(), time.time() + FLOOD_SETTLE_S
        while time.time() < deadline:  # until start-up's growth is over
            time.sleep(2)
            previous, before = before, memory_of_each()
            if abs(total(before, PRIVATE) - total(previous, PRIVATE)) < 2048:
                break
        samples, done = [], threading.Event()

        def sample():
            while not done.wait(0.25):
                samples.append(memory_of_each())

        threading.Thread(target=sample, daemon=True).start()
        self.addCleanup(done.set)
        last = b'{"state":"barking","severity":"critical","entity":"e0","title":"the last"}'
        started = time.time()
        for batch in flood_batches(FLOOD_LINES):
            self.host.process.stdin.write(batch)
        self.host.process.stdin.flush()
        written_s = time.time() - started
        self.host.send(last)
        self.assertTrue(self.pet.shows(RED, timeout=30), "the flood's last event is not on screen")
        time.sleep(FLOOD_AFTER_S)
        done.set()
        after = memory_of_each()
        peak = max(samples, key=lambda sample: total(sample, PRIVATE))

        def figures(memory):
            return "PSS %.1f MB, private dirty %.1f MB (%s)" % (
                total(memory, PSS) / 1024, total(memory, PRIVATE) / 1024,
                ", ".join("%s %.0f/%.0f MB" % (process_name(pid), pss / 1024, private / 1024)
                          for pid, (pss, private) in sorted(memory.items())))
        print("\nflood of the real pages: %d lines written in %.2f s, %.0f lines/s; before: %s; at the peak: %s; "
              "%d s after: %s" % (FLOOD_LINES, written_s, FLOOD_LINES / written_s, figures(before), figures(peak),
                                  FLOOD_AFTER_S, figures(after)), file=sys.stderr)
        self.assertLess(total(peak, PRIVATE), total(before, PRIVATE) + FLOOD_BOUND_KB, "the flood swelled the tree")
        self.assertTrue(self.host.alive())

    def test_a_soak_of_fixture_events_leaks_nothing_to_speak_of(self):
        events = event_lines()
        time.sleep(5)  # start-up settles
        start = self.pss()
        samples, sent = [start], 0
        began = time.time()
        next_sample = began + 10
        while time.time() - began < SOAK_SECONDS:
            self.host.send(events[sent % len(events)])
            sent += 1
            time.sleep(max(0, began + sent / SOAK_RATE - time.time()))
            if time.time() >= next_sample:
                samples.append(self.pss())
                next_sample += 10
        self.host.send(events[0])
        time.sleep(3)
        end = self.pss()
        samples.append(end)
        print("\nsoak: %d events in %d s; PSS of the tree start %.1f MB, end %.1f MB, max %.1f MB" %
              (sent, SOAK_SECONDS, start / 1024, end / 1024, max(samples) / 1024), file=sys.stderr)
        self.assertTrue(self.host.alive())
        self.assertLess(end, start + SOAK_PSS_BOUND_KB)

    def test_hostile_file_names_each_give_one_well_formed_drop_command(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        rows = [
            # (file name as bytes, a pattern the name in the command must match whole)
            (b'say "woof".csv', re.escape('say "woof".csv')),
            (b"back\\slash.csv", re.escape("back\\slash.csv")),
            (b"line\nfeed.csv", re.escape("line\nfeed.csv")),
            (b"bad\xff\xfebytes.csv", "bad\ufffd+bytes\\.csv"),  # shown, not dropped
            (b'all "of\\ it\n\xe9.csv', re.escape('all "of\\ it\n') + "\ufffd+" + re.escape(".csv")),
        ]
        for name, pattern in rows:
            with self.subTest(name=name):
                path = os.path.join(os.fsencode(folder.name), name)
                os.close(os.open(path, os.O_WRONLY | os.O_CREAT, 0o644))
                info = self.pet.info()
                self.assertTrue(drag_files(self.desktop, [path], (info["x"] + 150, info["y"] + 150)))
                line = self.host.read_line(timeout=10)
                self.assertIsNotNone(line, "no command for the drop")
                command = json.loads(line)
                self.assertEqual(list(command), ["cmd", "args"])
                self.assertEqual(command["cmd"], "drop")
                dropped = command["args"]["path"]
                self.assertIsInstance(dropped, str)
                self.assertEqual(os.path.dirname(dropped), folder.name)
                self.assertTrue(re.fullmatch(pattern, os.path.basename(dropped)), dropped)
                self.assertIsNone(self.host.read_line(timeout=QUIET))  # no stray second line
        self.assertTrue(self.host.alive())


if __name__ == "__main__":
    unittest.main()
