"""The stand-in's HTTP side: the GMS paths a producer calls, and two of its own.

POST /api/graphql   GraphQL, with `Authorization: Bearer <token>` when the catalogue sets a token
GET  /health        no token needed, as on GMS
GET  /config        no token needed: {"versions": {"acryldata/datahub": {"version", "commit"}}, …}
GET  /openapi/v1/events/poll   DataHub's events API on the current release (events.py)
GET  /_standin/log?since=N   the request log (request_log.py), never touched by faults
GET  /_standin/writes        what each mutation was given, in order
"""
import http.server
import json
import threading
import urllib.parse

from . import events, faults, graphql_engine
from .resolvers import Resolvers

GRAPHQL_PATH = "/api/graphql"
MAX_BODY_BYTES = 4 * 1024 * 1024
# What each schema era's server says it is.
RELEASES = {
    "current": ("v1.6.0.15", "dbeb90230ef84618275cec10f3cf5a4a81b3eb0e"),
    "older": ("v0.15.0.2", "d6646d4eaa3712649f18b2436f36c11db60fd4cc"),
}


class StandIn(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port, catalogue, era, schema, log):
        self.catalogue = catalogue
        self.era = era
        self.schema = schema
        self.log = log
        self.stopping = threading.Event()
        # v0.15.0.2 has no events API.
        self.events = events.EventLog(catalogue) if era == "current" else None
        super().__init__(("127.0.0.1", port), Handler)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "standin"

    def log_message(self, format, *args):
        """The request log says it all; standard error stays for the stand-in's own trouble."""

    def do_GET(self):
        self._serve("GET")

    def do_POST(self):
        self._serve("POST")

    def _serve(self, method):
        url = urllib.parse.urlsplit(self.path)
        body = self._read_body()
        if url.path.startswith("/_standin/"):
            return self._serve_own(url)
        snapshot = self.server.catalogue.snapshot()
        request = _graphql_request(body) if url.path == GRAPHQL_PATH and method == "POST" else None
        named, fields = graphql_engine.outline(request["query"]) if request else (None, ())
        token_sent, token_ok = self._token_check(snapshot.token)
        entry = {"method": method, "path": url.path, "token_sent": token_sent, "token_ok": token_ok,
                 "operation": request and (request.get("operationName") or named), "fields": list(fields),
                 "query": request and request["query"], "variables": request and request.get("variables"),
                 "fault": None, "catalogue_error": self.server.catalogue.error, "resolver_calls": {}}

        fault = snapshot.fault
        if faults.applies(fault, url.path == GRAPHQL_PATH, fields):
            entry["fault"] = fault["kind"]
            if fault["kind"] == "hang":
                # Logged first, as its reply never comes.
                self.server.log.add(status=None, **entry)
                faults.reply(self, fault, self.server.stopping)
                return
            status = faults.reply(self, fault, self.server.stopping)
        else:
            status = self._serve_datahub(method, url.path, request, token_ok, snapshot, entry)
        self.server.log.add(status=status, **entry)

    def _serve_datahub(self, method, path, request, token_ok, snapshot, entry):
        if path == "/health" and method == "GET":
            return self._reply(200, "text/plain", b"")
        if path == "/config" and method == "GET":
            return self._reply_json(200, self._config(snapshot))
        if path == events.POLL_PATH:
            return events.serve(self, method, token_ok, snapshot, entry)
        if path != GRAPHQL_PATH:
            return self._reply(404, "text/plain", b"Not Found")
        if not token_ok:
            return self._reply(401, "text/plain", faults.UNAUTHORIZED_TEXT)
        if method != "POST":
            return self._reply(405, "text/plain", b"Method Not Allowed")
        if request is None:
            # GMS answers a body without a query, or no JSON at all, with a bare 400.
            return self._reply(400, "text/plain", b"")
        release = snapshot.version or RELEASES[self.server.era][0]
        root = Resolvers(snapshot, self.server.era, release, self.server.catalogue).root()
        field_fault = snapshot.fault if snapshot.fault and snapshot.fault["kind"] in faults.IN_THE_QUERY else None
        if field_fault:
            entry["fault"] = field_fault["kind"]
        reply, entry["resolver_calls"] = graphql_engine.run(
            self.server.schema, request["query"], request.get("variables"), request.get("operationName"), root,
            self.server.era, snapshot.introspection, field_fault, snapshot.good_faith)
        # Since the rate limiting came (v1.6.0.15 dbeb90230e), GraphQLController sends the gate's headers on
        # every reply it lets through, on or off: RateLimitHeaderWriter names the source even for a
        # disabled decision.
        headers = [faults.RATE_LIMIT_SOURCE] if self.server.era == "current" else []
        return self._reply(200, "application/json", json.dumps(reply).encode(), headers)

    def _config(self, snapshot):
        version, commit = RELEASES[self.server.era]
        return {"versions": {"acryldata/datahub": {"version": snapshot.version or version, "commit": commit}},
                "noCode": "true", "retention": "true", "statefulIngestionCapable": True, "patchCapable": True,
                "datahub": {"serverType": "quickstart", "serverEnv": "core"}}

    def _serve_own(self, url):
        query = urllib.parse.parse_qs(url.query)
        if url.path == "/_standin/log":
            return self._reply_json(200, self.server.log.since(int(query.get("since", ["0"])[0])))
        if url.path == "/_standin/writes":
            return self._reply_json(200, list(self.server.catalogue.writes))
        return self._reply(404, "text/plain", b"Not Found")

    def _read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_BODY_BYTES:
            self.close_connection = True
            return b""
        return self.rfile.read(length)

    def _token_check(self, token):
        """(whether an Authorization header came, whether it does: no token needed, or the right one)"""
        said = self.headers.get("Authorization")
        return said is not None, token is None or said == f"Bearer {token}"

    def _reply(self, status, content_type, body, headers=()):
        faults.reply_plain(self, status, content_type, body, headers)
        return status

    def _reply_json(self, status, value):
        return self._reply(status, "application/json", json.dumps(value).encode())


def _graphql_request(body):
    """The request's {"query", "variables", "operationName"}, or None if it has no query."""
    try:
        request = json.loads(body)
    except ValueError:
        return None
    if not isinstance(request, dict) or not isinstance(request.get("query"), str):
        return None
    if request.get("variables") is not None and not isinstance(request["variables"], dict):
        return None
    return request
