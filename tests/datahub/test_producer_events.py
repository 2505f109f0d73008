"""murro-datahub on DataHub's events API: the real producer, at its default
interval and never asked to scan, against the stand-in's events endpoint,
with the real Murro as its child. An incident raised or resolved, and an
assertion run that failed, reach the dog within seconds; a stream that is
refused falls back to polling and says so once; a server that was away loses
nothing and repeats nothing. The seconds are printed."""
import os
import re
import statistics
import time
import unittest

from tests.e2e.desktop import DesktopTest, Pet, artifact

from .producer_run import ProducerRun

RAW = "urn:li:dataset:(urn:li:dataPlatform:postgres,analytics.loans_raw,PROD)"
LOANS = "urn:li:dataset:(urn:li:dataPlatform:snowflake,mart.loans,PROD)"
CATALOGUE = {"entities": [{"urn": RAW}, {"urn": LOANS}],
             "lineage": [{"upstream": RAW, "downstream": LOANS}],
             "assertions": [{"urn": "urn:li:assertion:rows", "entity": LOANS, "type": "VOLUME",
                             "description": "row count above 1000", "result": "SUCCESS", "time": 1767225600000}]}
INCIDENT = {"urn": "urn:li:incident:stale", "entity": RAW, "title": "14h stale", "type": "FRESHNESS",
            "priority": "HIGH"}
DEFAULT_INTERVAL_S = 60
STARTED_WITHIN_S = 30
NEWS_WITHIN_S = 3  # from DataHub recording a change to the event for the dog
# The first poll done and both streams waiting: a change after this reaches the dog only by an event.
SETTLE_S = 12  # the streams' first calls wait out GMS's 10 s
ROUNDS = int(os.environ.get("MURRO_NEWS_ROUNDS", "3"))  # more for figures to report
FALLBACK_POLL_S = 2
DOWN_S = 20
BACK_WITHIN_S = 60  # the streams retry a stopped server 5 s, then 10, 20, 40 s after
HOLD_S = 5
# Nothing is sent within a second of the event before: a change right after one would wait that out.
BETWEEN_S = 1.5


def incident_state(state):
    return dict(CATALOGUE, incidents=[dict(INCIDENT, state=state)])


def assertion_result(result, time_ms):
    return dict(CATALOGUE, assertions=[dict(CATALOGUE["assertions"][0], result=result, time=time_ms)])


def barking_about(urn):
    return lambda event: event.get("state") == "barking" and event.get("entity") == urn and event.get("severity")


def state_is(state):
    return lambda event: event.get("state") == state


class ProducerEvents(DesktopTest):
    def start(self, catalogue, interval_s=DEFAULT_INTERVAL_S):
        run = ProducerRun(self.desktop, catalogue, interval_s)
        self.addCleanup(run.stop)
        self.pet = Pet(self.desktop)
        self.assertIsNotNone(run.wait_for(lambda event: True, STARTED_WITHIN_S), run.stderr())
        time.sleep(SETTLE_S)
        return run

    def seconds_to(self, run, catalogue, wanted):
        time.sleep(BETWEEN_S)
        since = len(run.events())
        changed = time.time()
        run.write(catalogue)
        found = run.wait_for(wanted, NEWS_WITHIN_S * 5, after=since)
        self.assertIsNotNone(found, f"nothing came: {run.events()[since:]}; standard error: {run.stderr()[-2000:]}")
        return found[1] - changed

    def test_news_reaches_the_dog_within_seconds(self):
        run = self.start(CATALOGUE)
        # The first poll, and the one after the streams began (what came between is theirs to find), are done.
        asked_before = run.standin.log()["total"]
        raised, resolved, failed = [], [], []
        for round_ in range(ROUNDS):
            raised.append(self.seconds_to(run, incident_state("ACTIVE"), barking_about(RAW)))
            if round_ == 0:
                time.sleep(1)  # the bubble's entry over
                self.pet.shot(artifact("datahub_events_bark.png"))
            resolved.append(self.seconds_to(run, incident_state("RESOLVED"), state_is("recovered")))
            failed.append(self.seconds_to(run, assertion_result("FAILURE", 1767225700000 + round_),
                                          barking_about(LOANS)))
            self.seconds_to(run, assertion_result("SUCCESS", 1767225800000 + round_), state_is("recovered"))
        polls = sum(1 for entry in run.standin.log(asked_before)["entries"] if entry.get("operation") == "murroCount")
        for what, seconds in (("incident raised", raised), ("incident resolved", resolved),
                              ("assertion run failed", failed)):
            print(f"\n{what} to the dog: median {statistics.median(seconds):.2f} s, worst {max(seconds):.2f} s")
            with self.subTest(what):
                self.assertLessEqual(max(seconds), NEWS_WITHIN_S)
        self.assertEqual(polls, 0, "the news came by events, not by polls")

    def test_without_the_privilege_it_polls_and_says_so_once(self):
        # The token's user may read the catalogue but not its events.
        run = self.start(dict(CATALOGUE, privileges=[]), interval_s=FALLBACK_POLL_S)
        since = len(run.events())
        run.write(dict(incident_state("ACTIVE"), privileges=[]))
        self.assertIsNotNone(run.wait_for(barking_about(RAW), 15, after=since), "the polls did not find it")
        time.sleep(HOLD_S)
        said = run.stderr()
        self.assertEqual(len(re.findall(r'"Get Platform Events" privilege', said)), 1, said)
        self.assertEqual(len(re.findall(r'"Get Metadata Change Log Events"', said)), 1, said)

    def test_a_server_away_for_a_while_loses_nothing_and_repeats_nothing(self):
        run = self.start(incident_state("ACTIVE"))
        self.assertIsNotNone(run.wait_for(barking_about(RAW), 10))
        since = len(run.events())
        run.write(dict(incident_state("ACTIVE"), fault="down"))
        self.assertIsNotNone(run.wait_for(state_is("ghost"), 30, after=since), run.events()[since:])
        # While it is away, the incident is resolved and the assertion fails.
        back = dict(assertion_result("FAILURE", 1767225900000), incidents=[dict(INCIDENT, state="RESOLVED")])
        run.write(dict(back, fault="down"))
        time.sleep(DOWN_S)
        run.write(back)
        found = run.wait_for(barking_about(LOANS), BACK_WITHIN_S, after=since)
        self.assertIsNotNone(found, f"the failure made while it was away never barked: {run.events()[since:]}")
        time.sleep(HOLD_S)
        after = [event for _, event in run.events()[since:]]
        self.assertEqual([e for e in after if barking_about(RAW)(e)], [], "the resolved incident barked again")
        self.assertEqual(len([e for e in after if barking_about(LOANS)(e)]), 1, after)


if __name__ == "__main__":
    unittest.main()
