"""`murro-datahub --check` against the stand-in DataHub: what it would watch,
whether the server answers, which release it is and whether the token works,
in plain words, and never the token itself."""
import os
import subprocess
import tempfile
import unittest

from .producer_run import MURRO_DATAHUB
from .standin_process import StandInProcess

TOKEN = "s3cret-for-the-check"
CHECK_TIMEOUT_S = 60

ORDERS = "urn:li:dataset:(urn:li:dataPlatform:postgres,shop.orders,PROD)"
# One more low incident than a poll reads, and a critical one, which is never the one cut off.
TOO_MANY_INCIDENTS = [{"urn": f"urn:li:incident:{i:05}", "entity": ORDERS, "title": f"late {i}", "priority": "LOW"}
                      for i in range(10_001)] + [{"urn": "urn:li:incident:zz", "entity": ORDERS, "title": "empty",
                                                  "priority": "CRITICAL"}]

# (what, release, catalogue, token sent, exit status, what the report must say)
CHECKS = [
    ("the current release", "current", {}, TOKEN, 0,
     ["DataHub v1.6.0.15", "token works", "shows its schema to introspection", "A poll took"]),
    ("the older release", "older", {}, TOKEN, 0, ["DataHub v0.15.0.2", "token works", "A poll took"]),
    ("introspection turned off", "current", {"introspection": False}, TOKEN, 0,
     ["refuses introspection", "needs none", "A poll took"]),
    ("a search that fails beside data", "current",
     {"fault": {"kind": "graphql_error", "field": "scrollAcrossEntities"}}, TOKEN, 1,
     ["left part of it unanswered", "An unknown error occurred"]),
    ("more active incidents than are read", "current", {"incidents": TOO_MANY_INCIDENTS}, TOKEN, 0,
     ["1000 active incidents", "read only so far: active incidents past the first 10,000, the least urgent",
      "The worst: a CRITICAL incident on orders, empty."]),
    ("a token DataHub refuses", "current", {}, "not-" + TOKEN, 1, ["refused the token", "Access Tokens"]),
    ("no token at all", "current", {}, None, 1, ["refused the token"]),
    ("a sign-in page in front", "current", {"fault": "html"}, TOKEN, 1, ["does not answer", "HTML"]),
    ("a server error", "current", {"fault": "500"}, TOKEN, 1, ["does not answer", "500"]),
    ("a reply that is not JSON", "current", {"fault": "not_json"}, TOKEN, 1, ["does not answer", "JSON"]),
    ("a GraphQL error", "current", {"fault": "graphql_error"}, TOKEN, 1, ["answers, but", "unknown error"]),
]


def check(url, token):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, DATAHUB_GMS_URL=url, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        env.pop("DATAHUB_GMS_TOKEN", None)
        if token is not None:
            env["DATAHUB_GMS_TOKEN"] = token
        return subprocess.run([MURRO_DATAHUB, "--check"], env=env, capture_output=True, text=True,
                              timeout=CHECK_TIMEOUT_S)


class ProducerCheck(unittest.TestCase):
    def test_the_check_says_what_it_found(self):
        for what, release, catalogue, token, status, says in CHECKS:
            with self.subTest(what), StandInProcess(dict(catalogue, token=TOKEN), release) as server:
                result = check(server.url, token)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                for words in says:
                    self.assertIn(words, result.stdout)
                self.assertIn(server.url, result.stdout)
                self.assertNotIn(TOKEN, result.stdout + result.stderr)
                print(f"\n{what}: {server.log()['total']} requests")

    def test_a_server_that_is_not_there(self):
        server = StandInProcess({})
        url = server.url
        server.stop()
        result = check(url, TOKEN)
        self.assertEqual(result.returncode, 1)
        self.assertIn("does not answer", result.stdout)


if __name__ == "__main__":
    unittest.main()
