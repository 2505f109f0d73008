"""What a poll costs: the real murro-datahub polling stand-ins of 10, 1,000 and
10,000 datasets with 0, 1 and 100 live findings, at a one-second interval.
The figures (requests and events a poll, the producer's CPU and memory) are
printed; what is asserted is what must hold at any size: the producer stays
up and never floods Murro."""
import os
import time
import unittest

from tests.e2e.desktop import DesktopTest, Pet

from .producer_run import ProducerRun

POLL_S = 1
SIZES = (10, 1000, 10000)
FINDINGS = (0, 1, 100)
SETTLE_POLLS = 2  # the first polls learn the schema and announce the findings
MEASURED_POLLS = 3
POLLS_WITHIN_S = 120  # for a 10,000-entity catalogue on a loaded machine
MIN_EVENT_GAP_S = 0.9
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def catalogue(size, findings):
    datasets = [f"urn:li:dataset:(urn:li:dataPlatform:hive,db.t{i},PROD)" for i in range(size)]
    return {
        "entities": [{"urn": urn} for urn in datasets],
        "incidents": [{"urn": f"urn:li:incident:{i}", "entity": datasets[i % size], "title": f"t{i} is late",
                       "priority": "HIGH"} for i in range(findings)],
        # Each finding has a short way downstream to walk.
        "lineage": [{"upstream": datasets[i], "downstream": datasets[i + 1]} for i in range(min(findings, size - 1))],
    }


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        line = next(line for line in status if line.startswith("VmRSS:"))
    return int(line.split()[1]) / 1024


class ProducerScale(DesktopTest):
    def polls(self, run):
        return run.stderr().count("murro-datahub: poll: ")

    def wait_for_polls(self, run, count):
        deadline = time.monotonic() + POLLS_WITHIN_S
        while self.polls(run) < count and time.monotonic() < deadline and run.producer.poll() is None:
            time.sleep(0.05)
        return self.polls(run) >= count

    def look(self, run):
        return time.time(), run.standin.log()["total"], len(run.events()), cpu_seconds(run.producer.pid)

    def test_what_a_poll_costs(self):
        print("\nentities findings | requests/poll events/poll CPU ms/poll RSS MB")
        for size in SIZES:
            for findings in FINDINGS:
                with self.subTest(size=size, findings=findings):
                    # Polls at the interval, as without the events API: what is measured is a poll.
                    run = ProducerRun(self.desktop, catalogue(size, findings), POLL_S,
                                      arguments=("--verbose", "--events", "no"))
                    try:
                        Pet(self.desktop)
                        self.assertTrue(self.wait_for_polls(run, SETTLE_POLLS), run.stderr()[-2000:])
                        begun, requests, events, cpu = self.look(run)
                        self.assertTrue(self.wait_for_polls(run, SETTLE_POLLS + MEASURED_POLLS), run.stderr()[-2000:])
                        ended, requests_after, events_after, cpu_after = self.look(run)
                        print(f"{size:8} {findings:8} | {(requests_after - requests) / MEASURED_POLLS:13.1f} "
                              f"{(events_after - events) / MEASURED_POLLS:11.1f} "
                              f"{(cpu_after - cpu) * 1000 / MEASURED_POLLS:11.0f} {rss_mb(run.producer.pid):6.1f}")
                        self.assertIsNone(run.producer.poll(), "the producer ended")
                        sent = [t for t, _ in run.events()]
                        self.assertTrue(all(b - a >= MIN_EVENT_GAP_S for a, b in zip(sent, sent[1:])),
                                        "two events less than a second apart")
                    finally:
                        run.stop()


if __name__ == "__main__":
    unittest.main()
