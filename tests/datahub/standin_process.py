"""A stand-in DataHub started for a test, its catalogue rewritten between polls.

The stand-in runs under Debian's own Python, where Debian's graphql-core is,
whatever interpreter runs the tests.
"""
import json
import os
import subprocess
import tempfile
import urllib.error
import urllib.request

from .standin.catalogue import Snapshot

DEBIAN_PYTHON = "/usr/bin/python3"
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
REQUEST_TIMEOUT_S = 30


class StandInProcess:
    def __init__(self, catalogue, schema="current", port=0):
        self._folder = tempfile.TemporaryDirectory(prefix="murro-standin-")
        self.catalogue_path = os.path.join(self._folder.name, "catalogue.json")
        self.write(catalogue)
        self._stderr_path = os.path.join(self._folder.name, "stderr")
        with open(self._stderr_path, "w") as stderr:
            self.process = subprocess.Popen(
                [DEBIAN_PYTHON, "-m", "tests.datahub.standin", "--catalogue", self.catalogue_path, "--schema", schema,
                 "--port", str(port)],
                cwd=ROOT, stdout=subprocess.PIPE, stderr=stderr, text=True)
        first = self.process.stdout.readline()
        if not first.startswith("listening "):
            self.process.kill()
            self.process.wait()
            raise RuntimeError(f"the stand-in did not start: {first!r} {self.stderr()}")
        self.port = int(first.split()[1])
        self.url = f"http://127.0.0.1:{self.port}"

    def write(self, catalogue):
        """Replaces the catalogue whole (a rename), so no request reads half of it."""
        Snapshot(catalogue, [], {})  # a mistake in a test's catalogue fails here, not in the server
        temporary = self.catalogue_path + ".new"
        with open(temporary, "w", encoding="utf-8") as catalogue_file:
            json.dump(catalogue, catalogue_file)
        os.replace(temporary, self.catalogue_path)

    def request(self, path, body=None, headers=None, timeout=REQUEST_TIMEOUT_S):
        """(status, content type, body bytes); an HTTP error status is a reply like any other."""
        request = urllib.request.Request(self.url + path, data=body, headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as reply:
                return reply.status, reply.headers.get("Content-Type"), reply.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers.get("Content-Type"), error.read()

    def graphql(self, query, variables=None, token=None, operation_name=None, timeout=REQUEST_TIMEOUT_S):
        """(status, reply as JSON or None when it is not JSON)"""
        headers = {"Content-Type": "application/json"}
        if token is not None:
            headers["Authorization"] = f"Bearer {token}"
        body = json.dumps({"query": query, "variables": variables, "operationName": operation_name}).encode()
        status, _, reply = self.request("/api/graphql", body, headers, timeout)
        try:
            return status, json.loads(reply)
        except ValueError:
            return status, None

    def log(self, since=0):
        return json.loads(self.request(f"/_standin/log?since={since}")[2])

    def writes(self):
        return json.loads(self.request("/_standin/writes")[2])

    def stderr(self):
        with open(self._stderr_path) as stderr:
            return stderr.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self._folder.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()
