"""What a poll of murro-datahub costs: requests to DataHub and events to Murro
per poll, and the producer's CPU time and memory, for catalogues of 10, 1,000
and 10,000 datasets with 0, 1 and 100 live findings, against the stand-in
DataHub. Figures only; nothing is asserted.

    python3 -m bench.datahub_poll [build/datahub/murro-datahub] [--polls N] [--quick]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

from tests.datahub.standin_process import StandInProcess

TOKEN = "bench-token"
SIZES = (10, 1000, 10000)
LIVE = (0, 1, 100)
POLL_LINE = re.compile(r"poll: (\d+) requests")
# Murro's stand-in for the benchmark: it records the events and sends nothing.
RECORDER = """import sys, time
with open(%r, "a") as out:
    for line in sys.stdin:
        out.write("%%f\\n" %% time.time())
        out.flush()
"""


def catalogue(size, live):
    datasets = ["urn:li:dataset:(urn:li:dataPlatform:postgres,shop.t%d,PROD)" % i for i in range(size)]
    incidents = [{"urn": "urn:li:incident:%d" % i, "entity": datasets[i], "title": "table %d is empty" % i,
                  "priority": "HIGH", "state": "ACTIVE"} for i in range(min(live, size))]
    lineage = [{"upstream": datasets[i], "downstream": datasets[i + 1]} for i in range(min(size - 1, 200))]
    return {"token": TOKEN, "entities": [{"urn": urn} for urn in datasets], "incidents": incidents,
            "assertions": [], "lineage": lineage}


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def measure(producer, size, live, polls, interval, folder):
    standin = StandInProcess(catalogue(size, live))
    events_path = os.path.join(folder, "events-%d-%d" % (size, live))
    recorder = os.path.join(folder, "recorder.py")
    with open(recorder, "w") as script:
        script.write("#!%s\n" % sys.executable + RECORDER % events_path)
    os.chmod(recorder, 0o755)
    env = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=folder, DATAHUB_GMS_URL=standin.url, DATAHUB_GMS_TOKEN=TOKEN)
    # Polls at the interval, as without the events API: what is measured is a poll.
    run = subprocess.Popen([producer, "--murro", recorder, "--interval", str(interval), "--verbose", "--events", "no"],
                           env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    requests, poll_times, started = [], [], time.monotonic()
    try:
        for line in run.stderr:
            found = POLL_LINE.search(line)
            if found:
                requests.append(int(found.group(1)))
                poll_times.append(time.time())
            if len(requests) > polls or time.monotonic() - started > 900:
                break
        cpu, memory = cpu_seconds(run.pid), resident_kib(run.pid)
        elapsed = time.monotonic() - started
    finally:
        run.terminate()
        run.wait(15)
        standin.stop()
    event_times = []
    if os.path.exists(events_path):
        with open(events_path) as events:
            event_times = [float(line) for line in events]
    # Events between one poll's end and the next's, for each poll but the last.
    sent = [sum(1 for t in event_times if start <= t < end) for start, end in zip(poll_times, poll_times[1:])]
    return requests[:-1], sent, cpu, memory, elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("producer", nargs="?", default="build/datahub/murro-datahub")
    parser.add_argument("--polls", type=int, default=3)
    parser.add_argument("--interval", type=float, default=15, help="seconds between polls: room for every event")
    parser.add_argument("--quick", action="store_true", help="only the smallest catalogue")
    options = parser.parse_args()
    header = ("entities", "live", "requests, poll by poll", "events, poll by poll", "s a poll", "CPU s", "RSS KiB")
    print("%9s %5s %24s %22s %9s %7s %8s" % header)
    with tempfile.TemporaryDirectory(prefix="murro-bench-") as folder:
        for size in SIZES[:1] if options.quick else SIZES:
            for live in LIVE:
                requests, sent, cpu, memory, elapsed = measure(options.producer, size, live, options.polls,
                                                               options.interval, folder)
                print("%9d %5d %24s %22s %9.1f %7.2f %8d" % (
                    size, live, " ".join(map(str, requests)), " ".join(map(str, sent)),
                    elapsed / max(1, len(requests) + 1), cpu, memory))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
