"""Each of the stand-in's faults does what it says, touches what it says, and
goes when the catalogue clears it."""
import http.client
import json
import socket
import time
import unittest

from .standin import faults
from .standin_process import StandInProcess

TOKEN = "t0ken-for-tests"
ME = "query Me { me { corpUser { urn } } }"
LINEAGE = """{ searchAcrossLineage(input: {urn: "urn:li:dataset:(urn:li:dataPlatform:hive,a,PROD)",
                                       direction: DOWNSTREAM}) { total } }"""
CATALOGUE = {"token": TOKEN, "entities": [{"urn": "urn:li:dataset:(urn:li:dataPlatform:hive,a,PROD)"}]}
# A hanging request is given this long before the test takes it as hung.
HANG_WAIT_S = 2


def ask(server, path="/api/graphql", query=ME, timeout=10):
    """(status, content type, body), or the name of the exception that came instead of a reply."""
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=timeout)
    try:
        if path == "/api/graphql":
            connection.request("POST", path, json.dumps({"query": query}),
                               {"Content-Type": "application/json", "Authorization": f"Bearer {TOKEN}"})
        else:
            connection.request("GET", path)
        reply = connection.getresponse()
        return reply.status, reply.getheader("Content-Type"), reply.read()
    except (OSError, http.client.HTTPException) as error:
        return type(error).__name__
    finally:
        connection.close()


def is_json(body):
    try:
        json.loads(body)
        return True
    except ValueError:
        return False


def no_reply(outcome):
    return isinstance(outcome, str)


# (fault, what a GraphQL request gets, what GET /health gets)
FAULTS = [
    ("down", lambda r: r in ("ConnectionResetError", "RemoteDisconnected"),
     lambda r: r in ("ConnectionResetError", "RemoteDisconnected")),
    ("hang", lambda r: r in ("TimeoutError", "timeout"), lambda r: r in ("TimeoutError", "timeout")),
    ("401", lambda r: r[0] == 401 and r[2] == faults.UNAUTHORIZED_TEXT, lambda r: r[0] == 200),
    ("500", lambda r: r[0] == 500 and not is_json(r[2]), lambda r: r[0] == 500),
    ("html", lambda r: r[0] == 200 and r[1].startswith("text/html") and b"<form" in r[2],
     lambda r: r[0] == 200 and r[1].startswith("text/html")),
    ("huge", lambda r: r[0] == 200 and len(r[2]) == faults.HUGE_BYTES and is_json(r[2]),
     lambda r: r[0] == 200 and len(r[2]) == faults.HUGE_BYTES),
    ("not_json", lambda r: r[0] == 200 and r[1] == "application/json" and not is_json(r[2]),
     lambda r: r[0] == 200 and not is_json(r[2])),
    ("graphql_error", lambda r: r[0] == 200 and json.loads(r[2]) == {"data": None, "errors": [{
        "message": "An unknown error occurred.", "locations": [], "path": ["me"],
        "extensions": {"code": 500, "type": "SERVER_ERROR", "classification": "DataFetchingException"}}]},
     lambda r: r[0] == 200),
]


class StandInFaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = StandInProcess(CATALOGUE)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_each_fault_does_what_it_says_and_clears(self):
        for kind, graphql_gets, health_gets in FAULTS:
            with self.subTest(kind):
                self.server.write(dict(CATALOGUE, fault=kind))
                since = self.server.log(0)["total"]
                outcome = ask(self.server, timeout=HANG_WAIT_S)
                self.assertTrue(graphql_gets(outcome), f"{kind}: {str(outcome)[:300]}")
                outcome = ask(self.server, "/health", timeout=HANG_WAIT_S)
                self.assertTrue(health_gets(outcome), f"{kind} /health: {str(outcome)[:300]}")
                log = self.server.log(since)["entries"]
                self.assertEqual([(e["path"], e["fault"]) for e in log],
                                 [("/api/graphql", kind), ("/health", None if kind in faults.GRAPHQL_ONLY else kind)])
                self.server.write(CATALOGUE)
                status, _, body = ask(self.server)
                self.assertEqual(status, 200)
                self.assertEqual(json.loads(body), {"data": {"me": {"corpUser": {"urn": "urn:li:corpuser:datahub"}}}})

    def test_a_fault_can_be_limited_to_one_query(self):
        self.server.write(dict(CATALOGUE, fault={"kind": "500", "field": "searchAcrossLineage"}))
        try:
            self.assertEqual(ask(self.server, query=LINEAGE)[0], 500)
            self.assertEqual(ask(self.server, query=ME)[0], 200)
            self.assertEqual(ask(self.server, "/health")[0], 200)
        finally:
            self.server.write(CATALOGUE)
        self.assertEqual(json.loads(ask(self.server, query=LINEAGE)[2]),
                         {"data": {"searchAcrossLineage": {"total": 0}}})

    def test_a_hanging_request_holds_up_no_other(self):
        self.server.write(dict(CATALOGUE, fault={"kind": "hang", "field": "searchAcrossLineage"}))
        since = self.server.log(0)["total"]
        body = json.dumps({"query": LINEAGE}).encode()
        request = (b"POST /api/graphql HTTP/1.1\r\nHost: standin\r\nContent-Type: application/json\r\n"
                   b"Authorization: Bearer %s\r\nContent-Length: %d\r\n\r\n%s" % (TOKEN.encode(), len(body), body))
        with socket.create_connection(("127.0.0.1", self.server.port)) as hung:
            hung.sendall(request)
            deadline = time.monotonic() + HANG_WAIT_S
            while not self.server.log(since)["entries"] and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(self.server.log(since)["entries"][0]["fault"], "hang")
            self.assertEqual(ask(self.server, query=ME)[0], 200)
            hung.settimeout(HANG_WAIT_S)
            with self.assertRaises(TimeoutError):
                hung.recv(1)
        self.server.write(CATALOGUE)


if __name__ == "__main__":
    unittest.main()
