"""What each of WebKit's drawing paths costs murro, in one run beside
Chromium: CPU per state, PSS after start-up and start-up time, on the CPU path
(the host's own choice where GL is software: shared memory, no GL in our
processes; the pages repaint all they show on every frame) and the composited
path (GL, software on a machine without a GPU).

    python3 -m bench.drawing_paths BUILD [--quick]
"""
import contextlib
import json
import os
import statistics
import sys
import time

from bench import references
from bench.host_bench import (CPU_STATES, Settings, bench_report, cpu_row, fixture_events, murro_cpu,
                              reference_cpu, rounds_beside, row, start)
from tests.e2e.desktop import Desktop, Host, memory_kb, process_tree

TICKS = os.sysconf("SC_CLK_TCK")
PATHS = {
    "CPU path": {"LIBGL_ALWAYS_SOFTWARE": "1"},
    "composited path": {"WEBKIT_FORCE_COMPOSITING_MODE": "1"},
}
SETTLED_S = 9


@contextlib.contextmanager
def on_path(desktop, path):
    """Programs started on the desktop meanwhile draw on the path."""
    desktop.env.update(PATHS[path])
    try:
        yield
    finally:
        for name in PATHS[path]:
            del desktop.env[name]


def murro_cpu_on(desktop, path, pet, settings, event):
    with on_path(desktop, path):
        return murro_cpu(desktop, pet, settings, event)


def thread_ticks(pids):
    """CPU clock ticks so far of every thread of the processes, by process and thread name."""
    ticks = {}
    for pid in pids:
        try:
            with open("/proc/%d/comm" % pid) as comm:
                process = comm.read().strip()
            for tid in os.listdir("/proc/%d/task" % pid):
                with open("/proc/%d/task/%s/stat" % (pid, tid)) as stat:
                    text = stat.read()
                thread = text[text.index("(") + 1:text.rindex(")")]
                fields = text.rsplit(")", 1)[1].split()
                key = "%s/%s" % (process, thread)
                ticks[key] = ticks.get(key, 0) + int(fields[11]) + int(fields[12])
        except (OSError, ValueError):
            pass
    return ticks


def threads_while(desktop, pet, event, seconds):
    """% of a core per thread of the tree over `seconds` while the pet shows `event`."""
    host = start(desktop, pet)
    try:
        host.send(json.dumps(event))
        time.sleep(2)
        pids = process_tree(host.process.pid)
        before, started = thread_ticks(pids), time.time()
        time.sleep(seconds)
        after, elapsed = thread_ticks(pids), time.time() - started
        return {key: 100.0 * (after[key] - before.get(key, 0)) / TICKS / elapsed for key in after}
    finally:
        host.stop()


def startup_ms(desktop, pet):
    started = time.time() * 1000
    host = Host(desktop, executable=pet)
    try:
        return bench_report(host, "first_frame_epoch_ms", timeout=60)["first_frame_epoch_ms"] - started
    finally:
        host.stop()


def settled_pss_mb(desktop, pet):
    """PSS of the tree once started and settled, and each process's share."""
    host = start(desktop, pet)
    try:
        time.sleep(SETTLED_S)
        shares = {}
        for pid in process_tree(host.process.pid):
            with open("/proc/%d/comm" % pid) as comm:
                name = comm.read().strip()
            shares[name] = shares.get(name, 0) + memory_kb([pid], "Pss") / 1024
        return sum(shares.values()), shares
    finally:
        host.stop()


def main():
    build = sys.argv[1]
    settings = Settings("--quick" in sys.argv)
    events = fixture_events()
    pet = os.path.join(build, "bench", "murro_bench")
    desktop = Desktop()
    desktop.x("xset", "s", "off")
    try:
        print("Drawing paths: CPU, %% of one core over %d s, median of %d rounds of Chromium and both paths in turn" %
              (settings.cpu_seconds, settings.cpu_runs))
        print("  %-44s %8s %8s %14s" % ("", "tree", "X server", "frames/s ms/fr"))
        for state in CPU_STATES:
            browser, paths = rounds_beside(
                settings, lambda: reference_cpu(settings, lambda: references.chromium_pet(events[state])),
                [lambda path=path: murro_cpu_on(desktop, path, pet, settings, events[state]) for path in PATHS])
            cpu_row("Chromium app window, %s" % state, browser)
            for path, (figures, ratio) in zip(PATHS, paths):
                cpu_row("murro, %s, %s" % (state, path), figures, ratio)
        print("Drawing paths: threads while barking, %% of one core over %d s (those above 0.3 %%)" %
              settings.cpu_seconds)
        for path in PATHS:
            with on_path(desktop, path):
                shares = threads_while(desktop, pet, events["barking"], settings.cpu_seconds)
            busy = sorted(((share, key) for key, share in shares.items() if share > 0.3), reverse=True)
            threads = ", ".join("%s %.1f" % (key, share) for share, key in busy)
            row(path, "%.1f" % sum(shares.values()), "(%s)" % threads, "%")
        print("Drawing paths: PSS after start-up, start-up to the first frame (median of %d)" %
              settings.startup_runs)
        for path in PATHS:
            with on_path(desktop, path):
                total, shares = settled_pss_mb(desktop, pet)
                times = [startup_ms(desktop, pet) for _ in range(settings.startup_runs)]
            parts = ", ".join("%s %.1f" % (name, mb) for name, mb in sorted(shares.items(), key=lambda s: -s[1]))
            row("%s: PSS" % path, "%.1f" % total, "(%s)" % parts, "MB")
            row("%s: start-up" % path, "%.0f" % statistics.median(times),
                "(min %.0f, max %.0f)" % (min(times), max(times)), "ms")
    finally:
        desktop.close()


if __name__ == "__main__":
    main()
