#!/usr/bin/env python3
"""The real Murro with a recorder on its standard input, for a producer under
test to start as its `--murro`. Each event line the producer writes goes on
to Murro ($MURRO_BIN) and, with the time it came, to $MURRO_EVENTS_RECORD as
one JSON line {"time", "line"}; the first line there is {"murro_pid"}. Murro's
commands go straight back to the producer, a SIGTERM goes on to Murro, and
this ends when Murro does, with its status."""
import json
import os
import signal
import subprocess
import sys
import threading
import time


def main():
    murro = subprocess.Popen([os.environ["MURRO_BIN"]], stdin=subprocess.PIPE)
    signal.signal(signal.SIGTERM, lambda *_: murro.terminate())
    threading.Thread(target=lambda: os._exit(murro.wait()), daemon=True).start()
    with open(os.environ["MURRO_EVENTS_RECORD"], "a", encoding="utf-8") as record:
        record.write(json.dumps({"murro_pid": murro.pid}) + "\n")
        record.flush()
        for line in sys.stdin.buffer:
            record.write(json.dumps({"time": time.time(), "line": line.decode("utf-8", "replace").rstrip("\r\n")})
                         + "\n")
            record.flush()
            try:
                murro.stdin.write(line)
                murro.stdin.flush()
            except BrokenPipeError:
                pass
    murro.stdin.close()
    sys.exit(murro.wait())


if __name__ == "__main__":
    main()
