"""python3 -m tests.datahub.standin --catalogue FILE [--schema current|older] [--port 0]

Prints "listening PORT" once it listens on 127.0.0.1, then serves until killed.
"""
import argparse
import os
import signal
import sys

from . import graphql_engine, server
from .catalogue import Catalogue
from .request_log import RequestLog

SCHEMA_FILES = {era: os.path.join(os.path.dirname(__file__), f"schema_{era}.graphql") for era in server.RELEASES}


def main():
    parser = argparse.ArgumentParser(prog="python3 -m tests.datahub.standin", description=__doc__.splitlines()[2])
    parser.add_argument("--catalogue", required=True, help="the catalogue's JSON file, read again when it changes")
    parser.add_argument("--schema", choices=sorted(SCHEMA_FILES), default="current",
                        help="the DataHub release whose GraphQL schema to serve")
    parser.add_argument("--port", type=int, default=0, help="0 for any free port")
    options = parser.parse_args()

    schema = graphql_engine.load_schema(SCHEMA_FILES[options.schema])
    stand_in = server.StandIn(options.port, Catalogue(options.catalogue), options.schema, schema, RequestLog())
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(f"listening {stand_in.server_address[1]}", flush=True)
    try:
        stand_in.serve_forever()
    finally:
        stand_in.stopping.set()


if __name__ == "__main__":
    main()
