"""The example producer in examples/ run for real: it starts the probe host, whose
page echoes every event line it is given back as a command line, so what the
example prints shows both directions of the protocol working."""
import json
import os
import select
import signal
import subprocess
import sys
import time
import unittest

from tests.e2e.desktop import PROBE, Desktop

EXAMPLE = "examples/producer.py"
PAUSE_S = "0.3"
TIMEOUT_S = 120


def example_events():
    """The events the example sends, read out of the script without running it."""
    code = "import json, runpy; print(json.dumps(runpy.run_path(%r)['EVENTS']))" % EXAMPLE
    return json.loads(subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                     check=True).stdout)


def run_start(sent, echoed):
    """Where in `sent` the echoes run without a gap, or None."""
    for start in range(len(sent) - len(echoed) + 1):
        if sent[start:start + len(echoed)] == echoed:
            return start
    return None


class ProducerExampleTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.producer = subprocess.Popen([sys.executable, EXAMPLE, PROBE, "--pause", PAUSE_S],
                                         stdout=subprocess.PIPE, env=self.desktop.env)
        self.addCleanup(self.stop_producer)

    def stop_producer(self):
        if self.producer.poll() is None:
            self.producer.kill()
            self.producer.wait()
        self.producer.stdout.close()

    def lines(self):
        """The example's output lines as (kind, parsed JSON) until TIMEOUT_S."""
        pending = b""
        deadline = time.time() + TIMEOUT_S
        while time.time() < deadline:
            ready, _, _ = select.select([self.producer.stdout], [], [], deadline - time.time())
            chunk = os.read(self.producer.stdout.fileno(), 1 << 16) if ready else b""
            if not chunk:
                return
            pending += chunk
            while b"\n" in pending:
                line, _, pending = pending.partition(b"\n")
                kind, _, text = line.decode().partition(" ")
                yield kind, json.loads(text)

    def test_events_come_back_in_order_and_none_is_lost_once_the_page_listens(self):
        events = example_events()
        sent, echoed, ready = [], [], None  # ready: how many events went out before the page listened
        for kind, value in self.lines():
            if kind == "event":
                sent.append(value)
            elif value.get("probe") != "report":
                echoed.append(value)
            elif value.get("for") == "ready" and ready is None:
                ready = len(sent)
            start = run_start(sent, echoed)
            if ready is not None and start is not None and start + len(echoed) >= ready + len(events):
                break
        self.assertIsNotNone(ready, "the probe page never reported ready")
        start = run_start(sent, echoed)
        self.assertIsNotNone(start, "the echoes are not a run of the events sent: %r" % echoed)
        self.assertLessEqual(start, ready, "an event sent after the page listened was lost")
        self.assertGreaterEqual(start + len(echoed), ready + len(events), "a round of events never came back")

        # Stopping the producer stops Murro with it: no window left behind.
        self.producer.send_signal(signal.SIGTERM)
        self.assertEqual(self.producer.wait(30), 0)
        self.assertNotIn('"Murro"', self.desktop.x("xwininfo", "-root", "-tree"))


if __name__ == "__main__":
    unittest.main()
