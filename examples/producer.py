#!/usr/bin/env python3
"""A small Murro producer to start from: it starts Murro as its child, tells it
what it sees, one JSON event per line, and prints the commands the user sends
back, one JSON object per line.

    python3 examples/producer.py [MURRO] [--pause SECONDS]

MURRO is the executable (default: `murro` on the PATH, else build/murro). The
events below stand in for real DataHub checks and repeat until Murro is quit
or this script is stopped (Ctrl-C or SIGTERM), which also stops Murro.
"""
import argparse
import itertools
import json
import shutil
import signal
import subprocess
import sys
import threading
from pathlib import Path

PAUSE_S = 5.0
LOANS_RAW = "urn:li:dataset:(urn:li:dataPlatform:postgres,analytics.loans_raw,PROD)"
FEATURES = "urn:li:dataset:(urn:li:dataPlatform:postgres,analytics.customer_features,PROD)"
MODEL = "urn:li:mlModel:(urn:li:dataPlatform:mlflow,credit_risk_v3,PROD)"
EVENTS = [
    {"v": 1, "state": "patrolling", "title": "loans_raw: no findings", "trust": 92, "band": "healthy"},
    {"v": 1, "state": "sniffing", "title": "walking lineage downstream of loans_raw", "entity": LOANS_RAW},
    {"v": 1, "state": "barking", "title": "loans_raw is 14h stale, SLA is 6h", "severity": "HIGH",
     "entity": LOANS_RAW, "trust": 34, "band": "at-risk",
     "path": [{"urn": LOANS_RAW, "column": "income"},
              {"urn": FEATURES, "column": "income_avg_90d"},
              {"urn": MODEL, "column": None}]},
    {"v": 1, "state": "recovered", "title": "recovered: nothing is failing", "trust": 88, "band": "healthy"},
]


def say(*words):
    # One write per line: the reader thread prints too.
    sys.stdout.write(" ".join(words) + "\n")
    sys.stdout.flush()


def watch():
    """Stands in for your checks: the next event whenever something changes."""
    return itertools.cycle(EVENTS)


def on_command(command):
    """What the user asked for. A real producer acts here: "scan_now",
    "approve", "mute" and "open_datahub" carry the current event's `entity`
    (or null), "drop" the `path` of a file dropped on the dog."""
    say("command", json.dumps(command))


def read_commands(stdout, gone):
    # Keep reading even when there is nothing to do: Murro blocks on a full pipe.
    for raw in stdout:
        try:
            command = json.loads(raw)
        except ValueError:
            continue
        if isinstance(command, dict):
            on_command(command)
    gone.set()  # its standard output closed: Murro has ended


def default_murro():
    return shutil.which("murro") or str(Path(__file__).resolve().parent.parent / "build" / "murro")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("murro", nargs="?", default=default_murro())
    parser.add_argument("--pause", type=float, default=PAUSE_S, help="seconds between events")
    options = parser.parse_args()

    # No arguments, no greeting: events go in on stdin, commands come out on stdout.
    murro = subprocess.Popen([options.murro], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    gone = threading.Event()
    threading.Thread(target=read_commands, args=(murro.stdout, gone), daemon=True).start()
    try:
        for event in watch():
            if gone.is_set():
                break
            line = json.dumps(event, separators=(",", ":"))
            say("event", line)
            murro.stdin.write(line.encode() + b"\n")
            murro.stdin.flush()
            gone.wait(options.pause)
    except (BrokenPipeError, KeyboardInterrupt):
        pass
    finally:
        # Closing stdin would only stop the events; the window stays until Murro is ended.
        stopped_here = not gone.is_set()
        if stopped_here:
            murro.terminate()
        status = murro.wait()
    return 0 if stopped_here else status


if __name__ == "__main__":
    sys.exit(main())
