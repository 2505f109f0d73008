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


def ask_with_headers(server, query):
    """(status, headers, body) of a GraphQL request."""
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    try:
        connection.request("POST", "/api/graphql", json.dumps({"query": query}),
                           {"Content-Type": "application/json", "Authorization": f"Bearer {TOKEN}"})
        reply = connection.getresponse()
        return reply.status, reply.headers, reply.read()
    finally:
        connection.close()


def mention(query, word, nth):
    """{line, column} of the nth time a word stands in a query."""
    at = -1
    for _ in range(nth + 1):
        at = query.index(word, at + 1)
    return {"line": query.count("\n", 0, at) + 1, "column": at - query.rfind("\n", 0, at)}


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
    ("429", lambda r: r[0] == 429 and json.loads(r[2]) == {"error": "Rate limit exceeded"}, lambda r: r[0] == 200),
    ("graphql_error", lambda r: r[0] == 200 and json.loads(r[2]) == {"errors": [{
        "message": "An unknown error occurred.", "locations": [{"line": 1, "column": 12}], "path": ["me"],
        "extensions": {"code": 500, "type": "SERVER_ERROR", "classification": "DataFetchingException"}}],
        "data": {"me": None}, "extensions": {}},
     lambda r: r[0] == 200),
]

A = "urn:li:dataset:(urn:li:dataPlatform:hive,a,PROD)"
B = "urn:li:dataset:(urn:li:dataPlatform:hive,b,PROD)"
SEVERAL = dict(CATALOGUE, entities=[{"urn": A}, {"urn": B}],
               incidents=[{"urn": "urn:li:incident:a", "entity": A}, {"urn": "urn:li:incident:b", "entity": B}],
               assertions=[{"urn": "urn:li:assertion:a", "entity": A}, {"urn": "urn:li:assertion:b", "entity": B}])
PAGE = "query Page($start: Int) { searchAcrossEntities(input: {query: \"*\", start: $start, count: 1}) { total } }"
BOTH = f"""{{ a: dataset(urn: "{A}") {{ assertions {{ total }} incidents {{ total }} }}
             b: dataset(urn: "{B}") {{ assertions {{ total }} incidents {{ total }} }} }}"""
RESULTS = "{ searchAcrossEntities(input: {query: \"*\"}) { total searchResults { entity { urn } } } }"
FINE = {"total": 1}

# (what, field fault, query, variables, the data beside the errors, [(error path, the field's nth mention)])
FIELD_ERRORS = [
    ("a whole top-level field", {"field": "searchAcrossEntities"}, PAGE, {"start": 0},
     {"searchAcrossEntities": None}, [(["searchAcrossEntities"], 0)]),
    ("one page: the second fails", {"field": "searchAcrossEntities", "start": 1}, PAGE, {"start": 1},
     {"searchAcrossEntities": None}, [(["searchAcrossEntities"], 0)]),
    ("one page: the first answers", {"field": "searchAcrossEntities", "start": 1}, PAGE, {"start": 0},
     {"searchAcrossEntities": {"total": 2}}, []),
    ("assertions of every dataset", {"field": "assertions"}, BOTH, None,
     {"a": {"assertions": None, "incidents": FINE}, "b": {"assertions": None, "incidents": FINE}},
     [(["a", "assertions"], 0), (["b", "assertions"], 1)]),
    ("incidents of one dataset", {"field": "incidents", "urn": B}, BOTH, None,
     {"a": {"assertions": FINE, "incidents": FINE}, "b": {"assertions": FINE, "incidents": None}},
     [(["b", "incidents"], 1)]),
    # Entity! in [SearchResult!]!: the null climbs to searchAcrossEntities, the nearest nullable field.
    ("a non-null field nulls its nearest nullable parent", {"field": "entity"}, RESULTS, None,
     {"searchAcrossEntities": None}, [(["searchAcrossEntities", "searchResults", 0, "entity"], 0)]),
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
                graphql_only = kind in faults.GRAPHQL_ONLY + faults.IN_THE_QUERY
                self.assertEqual([(e["path"], e["fault"]) for e in log],
                                 [("/api/graphql", kind), ("/health", None if graphql_only else kind)])
                self.server.write(CATALOGUE)
                status, _, body = ask(self.server)
                self.assertEqual(status, 200)
                self.assertEqual(json.loads(body), {"data": {"me": {"corpUser": {"urn": "urn:li:corpuser:datahub"}}},
                                                    "extensions": {}})

    def test_a_field_error_fails_only_its_part_of_the_reply(self):
        for what, fault, query, variables, data, errors in FIELD_ERRORS:
            with self.subTest(what):
                self.server.write(dict(SEVERAL, fault=dict(fault, kind="field_error")))
                status, reply = self.server.graphql(query, variables, token=TOKEN)
                self.assertEqual(status, 200)
                self.assertEqual(reply["data"], data)
                self.assertEqual(reply["extensions"], {})
                self.assertEqual(reply.get("errors", []), [
                    {"message": "An unknown error occurred.", "locations": [mention(query, path[-1], nth)],
                     "path": path, "extensions": {"code": 500, "type": "SERVER_ERROR",
                                                  "classification": "DataFetchingException"}}
                    for path, nth in errors])
        self.server.write(dict(SEVERAL, fault={"kind": "field_error", "field": "incidents",
                                               "message": "Failed to retrieve incidents from GMS"}))
        self.assertEqual(self.server.graphql(BOTH, token=TOKEN)[1]["errors"][0]["message"],
                         "Failed to retrieve incidents from GMS")
        self.server.write(CATALOGUE)

    def test_rate_limiting_names_the_rule_and_when_to_retry(self):
        for fault, rule, mechanism, retry_after in [
                ({"kind": "429"}, "_graphql_capacity", "capacity", "60"),
                ({"kind": "429", "field": "searchAcrossLineage", "retry_after": 64},
                 "scoped:op:searchAcrossLineage", "endpoint", "64")]:
            with self.subTest(rule):
                self.server.write(dict(CATALOGUE, fault=fault))
                status, headers, body = ask_with_headers(self.server, LINEAGE)
                self.assertEqual((status, json.loads(body)), (429, {"error": "Rate limit exceeded"}))
                self.assertEqual({name: headers.get(name) for name in (
                    "X-DataHub-RateLimit-Source", "X-DataHub-RateLimit-Rule", "X-DataHub-RateLimit-Type",
                    "Retry-After")}, {"X-DataHub-RateLimit-Source": "graphql-gate", "X-DataHub-RateLimit-Rule": rule,
                                      "X-DataHub-RateLimit-Type": mechanism, "Retry-After": retry_after})
        self.server.write(CATALOGUE)
        status, headers, _ = ask_with_headers(self.server, LINEAGE)
        self.assertEqual((status, headers.get("X-DataHub-RateLimit-Source"), headers.get("Retry-After")),
                         (200, "graphql-gate", None))

    def test_a_fault_can_be_limited_to_one_query(self):
        self.server.write(dict(CATALOGUE, fault={"kind": "500", "field": "searchAcrossLineage"}))
        try:
            self.assertEqual(ask(self.server, query=LINEAGE)[0], 500)
            self.assertEqual(ask(self.server, query=ME)[0], 200)
            self.assertEqual(ask(self.server, "/health")[0], 200)
        finally:
            self.server.write(CATALOGUE)
        self.assertEqual(json.loads(ask(self.server, query=LINEAGE)[2]),
                         {"data": {"searchAcrossLineage": {"total": 0}}, "extensions": {}})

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
