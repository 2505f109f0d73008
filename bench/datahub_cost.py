"""What one poll of murro-datahub costs DataHub's backend: the requests it
sends, and the search-engine (ES), graph (G), timeseries (TS) and primary
store (DB) queries GMS makes to answer them, estimated from the resolvers the
stand-in ran for each request and what GMS's resolvers do for each (read from
DataHub v1.6.0: CacheableSearcher re-reads every 100-result batch before the
page asked, EntityIncidentsResolver searches the incident index per entity,
EntityAssertionsResolver asks the graph per dataset and, up to v1.6.0, checks
each assertion twice in the primary store, AssertionRunEventResolver asks the
timeseries index per assertion). For catalogues of 10, 1,000 and 10,000
datasets, a tenth of them with three assertions, one in a hundred with an
active incident. Figures only; nothing is asserted.

    python3 -m bench.datahub_cost [build/datahub/murro-datahub] [--before OLD-BINARY]
"""
import argparse
import math
import os
import subprocess
import sys
import tempfile
import time

from tests.datahub.standin_process import StandInProcess

TOKEN = "bench-token"
SIZES = (10, 1000, 10000)
SEARCH_BATCH = 100  # searchService.resultBatchSize
POLL_WITHIN_S = 600
# Requests of a lineage walk, which follow a poll's new findings and are no part of it.
WALK_OPERATIONS = ("murroDownstream", "murroColumns")
# Murro's stand-in: it takes the events and keeps its standard output open, as Murro does, or the
# producer would take it for a Murro that has ended.
RECORDER = "#!/bin/sh\ncat > /dev/null\n"


def catalogue(size, good_faith=True):
    datasets = ["urn:li:dataset:(urn:li:dataPlatform:postgres,shop.t%d,PROD)" % i for i in range(size)]
    assertions = [{"urn": "urn:li:assertion:%d-%d" % (i, n), "entity": datasets[i], "type": "VOLUME",
                   "description": "rows of t%d, check %d" % (i, n),
                   "result": "FAILURE" if (i + n) % 50 == 0 else "SUCCESS", "time": 1767225600000}
                  for i in range(0, size, 10) for n in range(3)]
    incidents = [{"urn": "urn:li:incident:%d" % i, "entity": datasets[i], "title": "t%d is late" % i,
                  "priority": "HIGH"} for i in range(0, size, 100)]
    models = ["urn:li:mlModel:(urn:li:dataPlatform:mlflow,m%d,PROD)" % i for i in range(5)]
    lineage = [{"upstream": datasets[i], "downstream": models[i % 5]} for i in range(0, min(size, 50))]
    return {"token": TOKEN, "entities": [{"urn": urn} for urn in datasets + models], "incidents": incidents,
            "assertions": assertions, "lineage": lineage, "good_faith_introspection": good_faith}


def backend_queries(entry):
    """(ES, G, TS, DB) GMS runs for one logged request."""
    calls = entry.get("resolver_calls") or {}
    variables = entry.get("variables") or {}
    search = variables.get("input") or {}
    es = g = ts = db = 0
    for field, count in calls.items():
        if field == "searchAcrossEntities":
            start, size = search.get("start") or 0, search.get("count")
            size = 10 if size is None else size
            es += count * max(1, math.ceil((start + size) / SEARCH_BATCH))
            db += count * 2  # the existence check of the page, and its entities loaded
        elif field == "scrollAcrossEntities":
            es += count
            db += count * 2
        elif field == "incidents":
            es += count
            db += count * 2
        elif field == "assertions":
            g += count
            db += count
        elif field == "runEvents":
            ts += count
            if entry.get("operation") == "murroAssertions":
                db += count * 2  # EntityAssertionsResolver's exists() per assertion, up to v1.6.0
        elif field == "searchAcrossLineage":
            g += count
            es += count
            db += count
        elif field in ("entity", "entities"):
            db += count
        elif field == "health":
            es, g, ts, db = es + count, g + count, ts + count, db + 3 * count
    return es, g, ts, db


def one_poll(producer, size, folder, good_faith=True):
    standin = StandInProcess(catalogue(size, good_faith))
    recorder = os.path.join(folder, "recorder")
    with open(recorder, "w") as script:
        script.write(RECORDER)
    os.chmod(recorder, 0o755)
    env = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=folder, DATAHUB_GMS_URL=standin.url, DATAHUB_GMS_TOKEN=TOKEN)
    run = subprocess.Popen([producer, "--murro", recorder, "--interval", "3600", "--verbose"], env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    started = time.monotonic()
    try:
        for line in run.stderr:
            if "poll: " in line or time.monotonic() - started > POLL_WITHIN_S:
                break
        seconds = time.monotonic() - started
        entries = [e for e in standin.log()["entries"] if e["path"] == "/api/graphql"]
    finally:
        run.terminate()
        run.wait(15)
        standin.stop()
    # Only the poll: the walks of its new findings come after it.
    poll = [e for e in entries if e.get("operation") not in WALK_OPERATIONS]
    totals = [sum(queries) for queries in zip(*(backend_queries(e) for e in poll))] or [0, 0, 0, 0]
    return len(poll), totals, seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("producer", nargs="?", default="build/datahub/murro-datahub")
    parser.add_argument("--before", help="an earlier murro-datahub to measure beside it")
    arguments = parser.parse_args()
    producers = [("before", arguments.before)] if arguments.before else []
    producers.append(("now", arguments.producer))
    print("datasets producer | requests      ES       G      TS      DB   total | seconds")
    with tempfile.TemporaryDirectory() as folder:
        for size in SIZES:
            for name, producer in producers:
                # The earlier producer learnt the schema by an introspection GMS refuses in bad faith:
                # it is measured as if GMS had let it through.
                requests, (es, g, ts, db), seconds = one_poll(os.path.abspath(producer), size, folder,
                                                              good_faith=name != "before")
                print("%8d %-8s | %8d %7d %7d %7d %7d %7d | %7.1f"
                      % (size, name, requests, es, g, ts, db, es + g + ts + db, seconds))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
