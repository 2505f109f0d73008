#!/usr/bin/env python3
"""A stand-in for murro-view in the supervisor's tests: what it does is
chosen by FAKE_VIEW_PLAN, one word per start, and counted in FAKE_VIEW_COUNT.

  tear     read two events, write a whole command and half of another, die by SIGKILL
  echo     write each event it reads back as a command, report drew, exit 0 at the end of input
  fault    report a fault and exit with the engine-fault status
  fail     exit 101, as a view whose window cannot start
  lost     exit 1, as GDK does when its display goes away
"""
import os
import signal
import sys

commands, reports, _ = (int(part) if part.isdigit() else part
                        for part in os.environ["MURRO_VIEW_CHANNELS"].split(","))
with open(os.environ["FAKE_VIEW_COUNT"], "a+") as count:
    count.write("x")
    count.seek(0)
    start = len(count.read()) - 1
plan = os.environ["FAKE_VIEW_PLAN"].split()[start]

if plan == "tear":
    sys.stdin.readline(), sys.stdin.readline()
    os.write(commands, b'{"cmd":"whole"}\n{"cmd":"to')
    os.kill(os.getpid(), signal.SIGKILL)
elif plan == "echo":
    os.write(reports, b"drew\n")
    for line in sys.stdin:
        os.write(commands, ("got " + line).encode())
    sys.exit(0)
elif plan == "fault":
    os.write(reports, b"fault its web process crashed\n")
    sys.exit(75)
elif plan == "fail":
    sys.exit(101)
elif plan == "lost":
    sys.exit(1)
