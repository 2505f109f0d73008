"""What murro-datahub costs DataHub while nothing happens: the requests an
hour at its default settings (GraphQL and the events API apart), and its own
CPU time and memory, for catalogues of 10, 1,000 and 10,000 datasets at rest,
against the stand-in DataHub. Each run lasts --minutes and is scaled to an
hour, after a start-up of SETTLE_S left out (the first poll, and the streams'
first calls). Figures only; nothing is asserted.

    python3 -m bench.datahub_rest [build/datahub/murro-datahub] [--before OLD-BINARY] [--minutes 5]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

from bench.datahub_cost import TOKEN, catalogue
from bench.datahub_poll import cpu_seconds, resident_kib
from tests.datahub.standin_process import StandInProcess

SIZES = (10, 1000, 10000)
# Murro's stand-in: it takes the events and keeps its standard output open, as Murro does, or the
# producer would take it for a Murro that has ended.
RECORDER = "#!/bin/sh\ncat > /dev/null\n"
EVENTS_PATH = "/openapi/v1/events/poll"
SETTLE_S = 90


def at_rest(producer, size, minutes, folder, good_faith=True):
    standin = StandInProcess(catalogue(size, good_faith))
    recorder = os.path.join(folder, "recorder")
    with open(recorder, "w") as script:
        script.write(RECORDER)
    os.chmod(recorder, 0o755)
    home = tempfile.mkdtemp(dir=folder)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, XDG_STATE_HOME=home, DATAHUB_GMS_URL=standin.url,
               DATAHUB_GMS_TOKEN=TOKEN)
    run = subprocess.Popen([producer, "--murro", recorder], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(SETTLE_S)
        settled, cpu_settled = standin.log()["total"], cpu_seconds(run.pid)
        time.sleep(minutes * 60)
        cpu, memory = cpu_seconds(run.pid) - cpu_settled, resident_kib(run.pid) / 1024
        entries = standin.log(settled)["entries"]
    finally:
        run.terminate()
        run.wait(15)
        standin.stop()
    scale = 60 / minutes
    graphql = sum(1 for e in entries if e["path"] == "/api/graphql") * scale
    events = sum(1 for e in entries if e["path"] == EVENTS_PATH) * scale
    return graphql, events, cpu * scale, memory


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("producer", nargs="?", default="build/datahub/murro-datahub")
    parser.add_argument("--before", help="an earlier murro-datahub to measure beside it")
    parser.add_argument("--minutes", type=float, default=5)
    parser.add_argument("--sizes", type=int, nargs="*", default=SIZES)
    arguments = parser.parse_args()
    producers = [("before", arguments.before)] if arguments.before else []
    producers.append(("now", arguments.producer))
    print("datasets producer | GraphQL/h  events/h | CPU s/h  RSS MB")
    with tempfile.TemporaryDirectory() as folder:
        for size in arguments.sizes:
            for name, producer in producers:
                # The earlier producer's introspection is let through, as in bench/datahub_cost.py.
                graphql, events, cpu, memory = at_rest(os.path.abspath(producer), size, arguments.minutes, folder,
                                                       good_faith=name != "before")
                print("%8d %-8s | %9.0f %9.0f | %7.1f %7.1f" % (size, name, graphql, events, cpu, memory))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
