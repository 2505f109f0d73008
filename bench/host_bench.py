"""Figures for the real executable with the real pages under Xvfb and openbox:
CPU of the whole process tree, with the X server's apart, beside a static
transparent page and, from the same run, the same pet page in Chromium and a
native X11 pet (bench/references.py); memory beside the static page;
start-up to the first frame of the dog, event-to-frame latency, and the
intake's throughput. Prints figures; asserts nothing.

    python3 -m bench.host_bench BUILD_DIR [--quick]

(from the repository root, which holds the shared desktop driver it uses).
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from tests.e2e.desktop import Desktop, Host, memory_kb, process_tree
from tests.support.fixture import event_lines
from bench import references

TICKS = os.sysconf("SC_CLK_TCK")
REPLAY_S = 4.2  # the browser demo's event cadence
CPU_STATES = ("patrolling", "barking", "asleep", "muted")


class Settings:
    def __init__(self, quick):
        self.cpu_seconds = 3 if quick else 30
        self.cpu_runs = 1 if quick else 3
        self.settle_seconds = 4 if quick else 8  # a browser's window up and its page running
        self.soak_seconds = 20 if quick else 600
        self.startup_runs = 3 if quick else 10
        self.latency_events = 40 if quick else 500
        self.flood_lines = 20_000 if quick else 1_000_000


def fixture_events():
    """The fixture's events by state."""
    events = {}
    for line in event_lines():
        event = json.loads(line)
        events[event["state"]] = event
    return events


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total


def cpu_percent(root, seconds, xvfb=None, during=None):
    """% of a core used by the process tree under `root` over `seconds`, and by
    the X server `xvfb` (a process) when given. `during`, when given, is called
    every REPLAY_S meanwhile, as the browser demo replays its event."""
    pids = process_tree(root)
    start_ticks, start = cpu_ticks(pids), time.time()
    x_ticks = cpu_ticks([xvfb.pid]) if xvfb else 0
    end = start + seconds
    while time.time() < end:
        time.sleep(min(REPLAY_S, end - time.time()))
        if during and time.time() < end:
            during()
    elapsed = time.time() - start
    tree = 100.0 * (cpu_ticks(process_tree(root)) - start_ticks) / TICKS / elapsed
    x_server = 100.0 * (cpu_ticks([xvfb.pid]) - x_ticks) / TICKS / elapsed if xvfb else 0.0
    return tree, x_server


def bench_report(host, key, timeout=30):
    deadline = time.time() + timeout
    while (message := host.read_message(deadline - time.time())) is not None:
        if message.get("bench") == "report" and key in message:
            return message
    if host.alive():
        raise RuntimeError("no %s report within %d s" % (key, timeout))
    raise RuntimeError("no %s report: the host ended with %s, saying %r" %
                       (key, host.process.returncode, host.process.stderr.read()[-2000:]))


def start(desktop, executable, wait_first_frame=True):
    host = Host(desktop, executable=executable)
    if wait_first_frame:
        bench_report(host, "first_frame_epoch_ms", timeout=60)
        time.sleep(1)  # both pages listening
    return host


def row(label, value, reference="", unit=""):
    print("  %-44s %12s %s %s" % (label, value, unit, reference))


def medians(runs):
    """Median of each figure over runs of one subject (tree, X server, and
    frames a second where known)."""
    return tuple(statistics.median(r[i] for r in runs) for i in range(len(runs[0])))


def median_cpu(settings, run):
    return medians([run() for _ in range(settings.cpu_runs)])


def rounds_beside(settings, reference, subjects):
    """Runs the reference and then every subject, once each in turn, in each of
    settings.cpu_runs rounds, so that the machine's drift over the rounds
    reaches them all alike. Returns the reference's median figures and, for
    each subject, its median figures and the median of its ratios to the
    reference in the same round."""
    rounds = [[reference()] + [run() for run in subjects] for _ in range(settings.cpu_runs)]

    def ratio_of(column):
        return statistics.median(r[column][0] / r[0][0] if r[0][0] else float("nan") for r in rounds)

    columns = [medians([r[k] for r in rounds]) for k in range(len(subjects) + 1)]
    return columns[0], [(columns[k], ratio_of(k)) for k in range(1, len(subjects) + 1)]


def reference_cpu(settings, make):
    subject = make()
    try:
        time.sleep(settings.settle_seconds)
        return cpu_percent(subject.process.pid, settings.cpu_seconds, subject.desktop.xvfb)
    finally:
        subject.stop()


def pet_frames(host):
    host.send('{"bench":"pet_frames"}')
    return bench_report(host, "pet_frames")["pet_frames"]


def murro_cpu(desktop, executable, settings, event):
    """Tree and X server CPU, and the pet page's frames a second, as it shows `event`."""
    host = start(desktop, executable)
    try:
        line = json.dumps(event)
        host.send(line)
        time.sleep(2)
        frames, started = pet_frames(host), time.time()
        figures = cpu_percent(host.process.pid, settings.cpu_seconds, desktop.xvfb, lambda: host.send(line))
        return figures + ((pet_frames(host) - frames) / (time.time() - started),)
    finally:
        host.stop()


def reference_idle(desktop, executable, settings):
    idle = start(desktop, executable, wait_first_frame=False)
    try:
        time.sleep(4)
        return cpu_percent(idle.process.pid, settings.cpu_seconds, desktop.xvfb)
    finally:
        idle.stop()


def cpu_row(label, figures, ratio=None):
    tree, x_server = figures[:2]
    versus = "%.2fx Chromium" % ratio if ratio is not None else ""
    # Every page frame costs the whole rendering path, so the cost of one is the lever.
    per_frame = "%6.1f %7.2f" % (figures[2], 10 * tree / figures[2]) if len(figures) > 2 and figures[2] else ""
    print("  %-44s %8.1f %8.1f %14s   %s" % (label, tree, x_server, per_frame, versus))


def bench_cpu(desktop, build, settings, events):
    print("CPU, %% of one core over %d s, median of %d rounds; every subject replays its event every %.1f s" %
          (settings.cpu_seconds, settings.cpu_runs, REPLAY_S))
    print("  %-44s %8s %8s %14s" % ("", "tree", "X server", "frames/s ms/fr"))
    idle = os.path.join(build, "bench", "murro_idle")
    cpu_row("static transparent page (reference)",
            median_cpu(settings, lambda: reference_idle(desktop, idle, settings)))
    cpu_row("oneko, a native X11 pet (floor)", median_cpu(settings, lambda: reference_cpu(settings, references.oneko)))
    pet = os.path.join(build, "bench", "murro_bench")
    for state in CPU_STATES:
        browser, [(figures, ratio)] = rounds_beside(
            settings, lambda: reference_cpu(settings, lambda: references.chromium_pet(events[state])),
            [lambda: murro_cpu(desktop, pet, settings, events[state])])
        cpu_row("Chromium app window, %s" % state, browser)
        cpu_row("murro, %s" % state, figures, ratio)
    host = start(desktop, pet)
    barking = dict(events["barking"], bench="walk")
    host.send(json.dumps(barking))
    dog_x = bench_report(host, "receipt_to_frame_ms")["dog_x"]
    window = desktop.window_info(desktop.find_window("Murro"))
    desktop.x("xdotool", "mousemove", str(window["x"] + int(dog_x) + 64), str(window["y"] + 272 - 50),
              "click", "--repeat", "2", "--delay", "80", "1")
    time.sleep(9)  # the four-node walk lasts 6.2 s
    host.send('{"bench":"walk_frames"}')
    before = bench_report(host, "walk_frames")["walk_frames"]
    figures = cpu_percent(host.process.pid, settings.cpu_seconds, desktop.xvfb)
    host.send('{"bench":"walk_frames"}')
    after = bench_report(host, "walk_frames")["walk_frames"]
    host.stop()
    cpu_row("murro, barking, overlay hidden after a walk", figures)
    row("overlay animation frames while hidden", after - before, "(walk played %d frames)" % before)


def bench_reduced_motion(desktop, build, settings, events):
    """The same states on a desktop that asks for less motion: GTK's
    animations off, which the pages see as prefers-reduced-motion."""
    print("CPU with less motion asked for (gtk-enable-animations=0), %% of one core over %d s, median of %d" %
          (settings.cpu_seconds, settings.cpu_runs))
    print("  %-44s %8s %8s %14s" % ("", "tree", "X server", "frames/s ms/fr"))
    config = tempfile.mkdtemp()
    os.makedirs(os.path.join(config, "gtk-3.0"))
    with open(os.path.join(config, "gtk-3.0", "settings.ini"), "w") as ini:
        ini.write("[Settings]\ngtk-enable-animations=0\n")
    desktop.env["XDG_CONFIG_HOME"] = config
    try:
        pet = os.path.join(build, "bench", "murro_bench")
        for state in ("patrolling", "barking", "recovered", "asleep", "muted"):
            cpu_row("murro, %s, less motion" % state,
                    median_cpu(settings, lambda: murro_cpu(desktop, pet, settings, events[state])))
    finally:
        del desktop.env["XDG_CONFIG_HOME"]
        shutil.rmtree(config)


def bench_memory(desktop, build, settings, events):
    print("Memory, PSS summed over the process tree")
    idle = start(desktop, os.path.join(build, "bench", "murro_idle"), wait_first_frame=False)
    time.sleep(10)
    ref = memory_kb(process_tree(idle.process.pid), "Pss")
    idle.stop()
    row("static transparent pages (reference)", "%.1f" % (ref / 1024), unit="MB")
    host = start(desktop, os.path.join(build, "bench", "murro_bench"))
    time.sleep(9)
    settled = memory_kb(process_tree(host.process.pid), "Pss")
    row("after start-up settles", "%.1f" % (settled / 1024), "(%.2fx)" % (settled / ref), "MB")
    ordered = list(events.values())
    deadline, n = time.time() + settings.soak_seconds, 0
    while time.time() < deadline:
        host.send(json.dumps(ordered[n % len(ordered)]))
        n += 1
        time.sleep(0.1)
    host.send(json.dumps(events["patrolling"]))
    time.sleep(3)
    soaked = memory_kb(process_tree(host.process.pid), "Pss")
    host.stop()
    row("after %d s of fixture events (%d events)" % (settings.soak_seconds, n), "%.1f" % (soaked / 1024),
        "(%.2fx)" % (soaked / ref), "MB")


def started_epoch_ms(pid):
    """When the process started, in ms since the epoch, to the kernel's clock tick."""
    with open("/proc/uptime") as uptime:
        boot = time.time() - float(uptime.read().split()[0])
    with open("/proc/%d/stat" % pid) as stat:
        return (boot + int(stat.read().rsplit(")", 1)[1].split()[19]) / TICKS) * 1000


def start_up_ms(desktop, executable):
    """One start of a bench host: exec to the dog's first frame, in phases."""
    started = time.time() * 1000
    host = Host(desktop, executable=executable)
    try:
        report = bench_report(host, "first_frame_epoch_ms", timeout=60)
        first_frame = report["first_frame_epoch_ms"]
        navigation = first_frame - report["in_page_ms"]
        web = min(started_epoch_ms(pid) for pid in host.web_processes())
    finally:
        host.stop()
    return {"host": web - started, "web process": navigation - web, "page": report["in_page_ms"],
            "total": first_frame - started}


def bench_startup(desktop, build, settings):
    """Exec to the dog's first frame, cut where the web process starts and
    where it begins to navigate to the pet page."""
    phases = {"host": [], "web process": [], "page": [], "total": []}
    for _ in range(settings.startup_runs):
        for phase, ms in start_up_ms(desktop, os.path.join(build, "bench", "murro_bench")).items():
            phases[phase].append(ms)
    times = phases["total"]
    print("Start-up, exec to the first frame of the dog, median of %d" % settings.startup_runs)
    row("median", "%.0f" % statistics.median(times), "(min %.0f, max %.0f)" % (min(times), max(times)), "ms")
    # Clock ticks date the web process's start: each of the first two is +/- 10 ms.
    row("host: exec to the web process started", "%.0f" % statistics.median(phases["host"]), unit="ms")
    row("web process: started to navigating", "%.0f" % statistics.median(phases["web process"]), unit="ms")
    row("page: navigation to first frame", "%.0f" % statistics.median(phases["page"]), unit="ms")


def bench_latency(desktop, build, settings, events):
    host = start(desktop, os.path.join(build, "bench", "murro_bench"))
    in_page, round_trip = [], []
    for n in range(settings.latency_events):
        event = dict(events["barking" if n % 2 else "patrolling"], bench=n)
        written = time.time()
        host.send(json.dumps(event))
        report = bench_report(host, "receipt_to_frame_ms")
        round_trip.append((time.time() - written) * 1000)
        in_page.append(report["receipt_to_frame_ms"])
        time.sleep(0.03)
    host.stop()

    def p95(values):
        return sorted(values)[int(0.95 * (len(values) - 1))]

    print("Latency over %d events" % settings.latency_events)
    row("page receipt to next frame, median", "%.1f" % statistics.median(in_page), "(p95 %.1f)" % p95(in_page), "ms")
    row("write to frame reported back, median", "%.1f" % statistics.median(round_trip),
        "(p95 %.1f; includes the report's way back)" % p95(round_trip), "ms")


def bench_flood(desktop, build, settings, events):
    """The probe build echoes every event, so each line crosses the whole host."""
    host = Host(desktop, executable=os.path.join(build, "murro_probe"))
    while b'"for":"walk-loaded"' not in (host.read_line(30) or b"walk-loaded"):
        pass
    time.sleep(1)
    idle_rss = memory_kb(process_tree(host.process.pid), "Rss")
    body = json.dumps(events["barking"])[1:]
    lines = settings.flood_lines

    def write():
        batch = []
        for n in range(lines):
            batch.append('{"n":%d,%s\n' % (n, body))
            if len(batch) == 1000:
                host.process.stdin.write("".join(batch).encode())
                batch = []
        host.process.stdin.write("".join(batch).encode())
        host.process.stdin.flush()

    peak = [idle_rss]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], memory_kb(process_tree(host.process.pid), "Rss"))
            time.sleep(0.5)

    started = time.time()
    threading.Thread(target=write, daemon=True).start()
    threading.Thread(target=sample, daemon=True).start()
    received, last = 0, None
    while received < lines:
        line = host.read_line(60)
        if line is None:
            break
        if line.startswith(b'{"n":'):
            received += 1
            last = line
    elapsed = time.time() - started
    done.set()
    host.stop()
    print("Intake end to end (probe pages echo every event), %d lines" % lines)
    row("events per second", "%.0f" % (received / elapsed), "(%d received, last n=%s)" %
        (received, json.loads(last)["n"] if last else None))
    row("peak RSS of the tree during the flood", "%.1f" % (peak[0] / 1024), "(idle %.1f MB)" % (idle_rss / 1024), "MB")


def main():
    build = sys.argv[1]
    settings = Settings("--quick" in sys.argv)
    events = fixture_events()
    print("JSON check against validate_utf8 (intake_bench):")
    subprocess.run([os.path.join(build, "bench", "intake_bench")], check=True)
    desktop = Desktop()
    # An X server left without input blanks its screen after ten minutes, and
    # a blank screen puts the pet aside: a full run is longer than that.
    desktop.x("xset", "s", "off")
    try:
        bench_startup(desktop, build, settings)
        bench_latency(desktop, build, settings, events)
        bench_cpu(desktop, build, settings, events)
        bench_reduced_motion(desktop, build, settings, events)
        bench_memory(desktop, build, settings, events)
        bench_flood(desktop, build, settings, events)
    finally:
        desktop.close()


if __name__ == "__main__":
    main()
