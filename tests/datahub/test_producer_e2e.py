"""murro-datahub for real: the built producer watching a stand-in DataHub and
driving the real Murro under Xvfb and openbox. What it tells Murro is recorded
on the way (recording_murro.py); what the dog shows is looked at on screen.

Xvfb runs no compositor, so a see-through dog is blended with black."""
import os
import re
import tempfile
import time
import unittest

from tests.e2e.desktop import COAT, RED, DesktopTest, Pet, artifact, drag_files, wait_until

from .producer_run import ProducerRun

RAW = "urn:li:dataset:(urn:li:dataPlatform:postgres,analytics.loans_raw,PROD)"
LOANS = "urn:li:dataset:(urn:li:dataPlatform:snowflake,mart.loans,PROD)"
MODEL = "urn:li:mlModel:(urn:li:dataPlatform:mlflow,credit_risk_v3,PROD)"
QUERY = "urn:li:query:loans_from_raw"
# SQL-parsed lineage: the query that wrote loans stands in the path between the two datasets.
CATALOGUE = {
    "entities": [{"urn": RAW}, {"urn": LOANS}, {"urn": MODEL}],
    "lineage": [{"upstream": RAW, "downstream": LOANS, "via": QUERY,
                 "columns": [{"upstream": "income", "downstream": "income"}]},
                {"upstream": LOANS, "downstream": MODEL}],
}
INCIDENT = {"urn": "urn:li:incident:stale", "entity": RAW, "title": "loans_raw is 14h stale", "type": "FRESHNESS",
            "priority": "HIGH"}
WITH_INCIDENT = dict(CATALOGUE, incidents=[INCIDENT])
RESOLVED = dict(CATALOGUE, incidents=[dict(INCIDENT, state="RESOLVED")])
FAILED_ASSERTION = dict(CATALOGUE, assertions=[
    {"urn": "urn:li:assertion:rows", "entity": LOANS, "type": "VOLUME", "description": "row count above 1000",
     "result": "FAILURE", "time": 1767225700000}])

POLL_S = 1
SLOW_POLL_S = 3600  # nothing but a command makes it poll
ANSWER_WITHIN_S = 10  # a command's answer, shown after at most a second's wait
FAULT_POLL_S = 0.5  # the shortest the producer takes, so its back-off tops out soon
FIRST_EVENT_WITHIN_S = 30
FINDING_WITHIN_S = 15  # a poll, the lineage walk and a second between events, on a loaded machine
SHOWN_WITHIN_S = 10  # an event to reach the page and be drawn
# The producer's request time-out is 30 s; back-off tops out at 16 polls.
HANG_NOTICED_WITHIN_S = 45
BACK_WITHIN_S = 16 * POLL_S + FINDING_WITHIN_S
FAULT_HOLD_S = 5  # how long a fault stays once shown, to see that nothing floods
MIN_EVENT_GAP_S = 0.9  # "nothing more than once a second", give or take the clock
HOSTILE_TITLE = "<b onclick=alert(1)>loans</b>\x07\x1b[31m\u202e" + "x" * 1_000_000
MANY = 2000  # entities, each with an active incident
MAX_TITLE_CHARS = 160  # what docs/datahub.md says a title is cut to
FADED_COAT = ((40, 25, 8), (90, 60, 30))  # the coat at about a third of its strength over black
HALF_COAT = ((55, 35, 12), (122, 84, 44))  # the coat at half its strength over black

# (fault, the state it must show, what its title must say, what standard error must say)
FAULTS = [
    ("down", "ghost", r"reach|connect|reset|recv|closed|empty", None),
    ("hang", "ghost", r"reach|time", None),
    ("500", "ghost", r"500", None),
    ("html", "ghost", r"html|login|sign", None),
    # The server answered, so the checks could not run; it is not out of reach.
    ("huge", "unchecked", r"larger than", None),
    ("not_json", "ghost", r"JSON", None),
    ("401", "unchecked", r"token", r"token"),
    ("graphql_error", "unchecked", r"unknown error", None),
    # Master's rate limiting, with a short Retry-After so that the wait ends within the test.
    ({"kind": "429", "retry_after": 2}, "unchecked", r"limiting", r"429"),
]
# Parts of a poll failing while the rest answers, as a resolver whose backend is down fails:
# (what, the fault) — each must say unchecked, and nothing is told again once it clears.
PARTIAL_FAULTS = [
    ("every search", {"kind": "graphql_error", "field": "scrollAcrossEntities"}),
    # Incidents are scrolled themselves; an entity's own `incidents` are read where a model's inputs are.
    ("one entity's incidents, as a model's inputs", {"kind": "field_error", "field": "incidents", "urn": RAW}),
    ("the latest runs of assertions", {"kind": "field_error", "field": "runEvents"}),
]
PARTIAL_HOLD_S = 5
# Past the first page: a critical incident behind 30 low ones, a failed assertion behind 250 that pass.
LOW_INCIDENTS = 30
PASSING_ASSERTIONS = 250


def state_is(*states):
    return lambda event: event.get("state") in states


def barking_about(urn):
    """A barking finding (an event with a severity) about the urn, not an answer shown while barking."""
    return lambda event: event.get("state") == "barking" and event.get("entity") == urn and event.get("severity")


class ProducerEndToEnd(DesktopTest):
    def start(self, catalogue, schema="current", poll_s=POLL_S, events=True):
        # Without the events API, every poll comes at the interval: what GraphQL faults are found by.
        run = ProducerRun(self.desktop, catalogue, poll_s, schema, arguments=() if events else ("--events", "no"))
        self.addCleanup(run.stop)
        pet = Pet(self.desktop)
        self.assertIsNotNone(run.wait_for(lambda event: True, FIRST_EVENT_WITHIN_S),
                             "no event in %d s; standard error: %s" % (FIRST_EVENT_WITHIN_S, run.stderr()))
        return run, pet

    def assert_never_floods(self, run, since):
        """No two events less than a second apart, and none the same as the one before it."""
        events = run.events()[max(since - 1, 0):]
        for (before_time, before), (time_sent, event) in zip(events, events[1:]):
            self.assertGreaterEqual(time_sent - before_time, MIN_EVENT_GAP_S, f"{before} then {event}")
            self.assertNotEqual(before, event, "the same event twice in a row")

    def test_an_incident_barks_with_its_path_and_resolved_he_recovers(self):
        # The releases, and a server that refuses introspection (GRAPHQL_QUERY_INTROSPECTION_ENABLED=false).
        for schema, introspection in (("current", True), ("older", True), ("current", False)):
            with self.subTest(schema=schema, introspection=introspection):
                run, pet = self.start(dict(CATALOGUE, introspection=introspection), schema)
                self.assertEqual(pet.find(RED), [], "a red collar with nothing wrong")
                since = len(run.events())
                raised = time.time()
                run.write(dict(WITH_INCIDENT, introspection=introspection))
                found = run.wait_for(barking_about(RAW), FINDING_WITHIN_S, after=since)
                self.assertIsNotNone(found, f"no barking event: {run.events()[since:]}")
                number, sent, event = found
                self.assertTrue(pet.shows(RED, True, SHOWN_WITHIN_S), "the collar never went red")
                print(f"\n{schema}, introspection {introspection}: "
                      f"incident raised to barking event {sent - raised:.1f} s, "
                      f"to the red collar {time.time() - raised:.1f} s")
                self.assertEqual(event["severity"].lower(), "high")
                self.assertRegex(event["title"], "loans_raw")
                self.assertRegex(event["title"], "stale")
                self.assertTrue(event["link"].startswith(run.standin.url + "/dataset/"), event["link"])
                self.assertEqual([hop["urn"] for hop in event["path"]], [RAW, LOANS, MODEL])
                self.assertEqual([hop["column"] for hop in event["path"]], ["income", "income", None])

                since = len(run.events())
                run.write(dict(RESOLVED, introspection=introspection))
                found = run.wait_for(state_is("recovered"), FINDING_WITHIN_S, after=since)
                self.assertIsNotNone(found, f"no recovered event: {run.events()[since:]}")
                self.assertTrue(pet.shows(RED, False, SHOWN_WITHIN_S), "the collar stayed red")
                self.assert_never_floods(run, 0)

                self.assertEqual(run.stop(), 0, "the producer did not end cleanly on SIGTERM")
                self.assertTrue(wait_until(lambda: '"Murro"' not in self.desktop.x("xwininfo", "-root", "-tree"),
                                           10), "Murro's window outlived its producer")

    def test_approved_from_the_menu_a_failed_assertion_becomes_an_incident(self):
        # The priority goes as the enum's name in the current release, as its number (2) in the older.
        for schema, priority in (("current", "MEDIUM"), ("older", 2)):
            with self.subTest(schema=schema):
                run, pet = self.start(FAILED_ASSERTION, schema)
                offer = run.wait_for(state_is("tugging"), FINDING_WITHIN_S)
                self.assertIsNotNone(offer, f"no offer to raise an incident: {run.events()}")
                self.assertEqual(offer[2]["entity"], LOANS)
                self.assertEqual(run.standin.writes(), [], "written to DataHub before approval")
                pet.choose("approve")
                raised = run.wait_for(barking_about(LOANS), FINDING_WITHIN_S + POLL_S, after=offer[0] + 1)
                self.assertIsNotNone(raised, f"the raised incident never barked: {run.events()[offer[0]:]}")
                states = [e.get("state") for _, e in run.events()[offer[0] + 1:raised[0]]]
                self.assertIn("scribbling", states, "the write to DataHub was never shown")
                self.assertLess(states.index("narrating"), states.index("scribbling"), states)
                [write] = run.standin.writes()
                self.assertEqual(write["mutation"], "raiseIncident")
                self.assertEqual(write["input"]["resourceUrn"], LOANS)
                self.assertEqual(write["input"]["priority"], priority)
                self.assertRegex(write["input"]["title"], "loans")
                self.assertEqual(raised[2]["severity"].lower(), "medium")
                self.assertEqual([hop["urn"] for hop in raised[2]["path"]], [LOANS, MODEL])
                run.stop()

    def test_a_raise_without_the_privilege_says_which_is_missing(self):
        run, pet = self.start(dict(FAILED_ASSERTION, privileges=[]))
        offer = run.wait_for(state_is("tugging"), FINDING_WITHIN_S)
        self.assertIsNotNone(offer, f"no offer to raise an incident: {run.events()}")
        pet.choose("approve")
        refused = run.wait_for(lambda event: "could not raise" in event.get("title", ""), FINDING_WITHIN_S,
                               after=offer[0] + 1)
        self.assertIsNotNone(refused, f"the refusal was never said: {run.events()[offer[0]:]}")
        self.assertEqual(refused[2]["state"], "unchecked")
        self.assertIn("Edit Incidents privilege is missing", refused[2]["title"])
        self.assertRegex(run.stderr(), "grant the token's user the Edit Incidents privilege")
        self.assertEqual(run.standin.writes(), [], "nothing was written")

    def test_findings_past_the_first_page_are_read(self):
        lows = [{"urn": f"urn:li:incident:low{i}", "entity": RAW, "title": f"minor {i}", "priority": "LOW",
                 "created": 1767225600000 + i} for i in range(LOW_INCIDENTS)]
        # Incidents come newest first: the critical one, the oldest, is on a later page.
        critical = dict(INCIDENT, priority="CRITICAL", created=1767225500000)
        passing = [{"urn": f"urn:li:assertion:ok{i}", "entity": LOANS, "type": "VOLUME",
                    "description": f"check {i}", "result": "SUCCESS", "time": 1767225700000}
                   for i in range(PASSING_ASSERTIONS)]
        failing = {"urn": "urn:li:assertion:zz_last", "entity": LOANS, "type": "VOLUME",
                   "description": "row count above 1000", "result": "FAILURE", "time": 1767225700000}
        run, _ = self.start(dict(CATALOGUE, incidents=lows + [critical], assertions=passing + [failing]))
        worst = run.wait_for(lambda event: barking_about(RAW)(event) and event["severity"].lower() == "critical",
                             FINDING_WITHIN_S)
        self.assertIsNotNone(worst, f"the critical incident past the first page never barked: {run.events()}")
        self.assertIsNotNone(run.wait_for(barking_about(LOANS), FINDING_WITHIN_S),
                             f"the failed assertion past the first page never barked: {run.events()}")

    def test_a_poll_answered_in_part_is_unchecked_and_tells_nothing_again(self):
        catalogue = dict(FAILED_ASSERTION, incidents=[INCIDENT])
        run, pet = self.start(catalogue, events=False)
        for urn in (RAW, LOANS):
            self.assertIsNotNone(run.wait_for(barking_about(urn), FINDING_WITHIN_S), f"{urn} never barked")
        for what, fault in PARTIAL_FAULTS:
            with self.subTest(what):
                since = len(run.events())
                failed = time.time()
                run.write(dict(catalogue, fault=fault))
                found = run.wait_for(state_is("unchecked"), FINDING_WITHIN_S, after=since)
                self.assertIsNotNone(found, f"no unchecked event: {run.events()[since:]}")
                self.assertIn("could not check everything", found[2]["title"])
                time.sleep(PARTIAL_HOLD_S)
                pet.shot(artifact(f"datahub_e2e_partial_{what.replace(' ', '_')}.png"))
                states = [event.get("state") for _, event in run.events()[since:]]
                for clear in ("recovered", "asleep", "patrolling"):
                    self.assertNotIn(clear, states, f"{clear} on a partial answer")
                since, since_time = len(run.events()), time.time()
                run.write(catalogue)
                back = run.wait_for(lambda event: event.get("state") == "barking", FINDING_WITHIN_S, after=since)
                self.assertIsNotNone(back, f"the finding was not shown again: {run.events()[since:]}")
                time.sleep(PARTIAL_HOLD_S)
                after = [event for _, event in run.events()[since:]]
                told = [event for event in after if event.get("state") in ("sniffing", "tugging")]
                self.assertEqual(told, [], "a known finding was told again as new")
                self.assertLessEqual(len([e for e in after if e.get("state") == "barking"]), 1, after)
                print(f"\n{what} failing: unchecked {found[1] - failed:.1f} s after, "
                      f"{len(after)} events in {PARTIAL_HOLD_S} s once it answered again, none of them new, "
                      f"shown again {back[1] - since_time:.1f} s after")

    def test_a_model_below_an_incident_is_sick_before_the_incident_barks(self):
        run, _ = self.start(CATALOGUE)
        since = len(run.events())
        run.write(dict(CATALOGUE, incidents=[dict(INCIDENT, entity=LOANS, title="rows went missing")]))
        bark = run.wait_for(barking_about(LOANS), FINDING_WITHIN_S, after=since)
        self.assertIsNotNone(bark, f"no barking event: {run.events()[since:]}")
        sick = run.wait_for(state_is("sick"), 0, after=since)
        self.assertIsNotNone(sick, f"no sick event before the bark: {run.events()[since:]}")
        self.assertLess(sick[0], bark[0], "the worst is shown last")
        self.assertEqual(sick[2]["entity"], MODEL)
        self.assertTrue(sick[2]["severity"], "the sick model is listed among the findings")

    def test_a_model_downstream_of_an_incident_outside_the_watch_is_sick(self):
        run = ProducerRun(self.desktop, CATALOGUE, POLL_S, arguments=("--watch", "platform mlflow"))
        self.addCleanup(run.stop)
        pet = Pet(self.desktop)
        since = len(run.events())
        # A HIGH incident one hop up costs the model enough trust to leave the healthy band.
        run.write(dict(CATALOGUE, incidents=[dict(INCIDENT, entity=LOANS, title="rows went missing")]))
        found = run.wait_for(state_is("sick"), FINDING_WITHIN_S, after=since)
        self.assertIsNotNone(found, f"no sick event: {run.events()}; standard error: {run.stderr()}")
        self.assertEqual(found[2]["entity"], MODEL)
        self.assertRegex(found[2]["title"], "credit_risk_v3")
        self.assertRegex(found[2]["title"], "loans")
        self.assertNotEqual(found[2]["band"], "healthy")

        def dimmed(shot):
            return not pet.find(COAT, path=shot) and len(pet.find(HALF_COAT, path=shot)) > 300
        shot = artifact("datahub_e2e_sick.png")
        self.assertTrue(wait_until(lambda: dimmed(pet.shot(shot)), SHOWN_WITHIN_S), "he is not drawn dimmed")
        self.assertEqual(pet.find(RED), [], "a sick model is no live finding")

    def test_a_hostile_title_and_a_cycle_reach_murro_plain_and_bounded(self):
        hostile = dict(CATALOGUE, incidents=[dict(INCIDENT, title=HOSTILE_TITLE)],
                       lineage=CATALOGUE["lineage"] + [{"upstream": MODEL, "downstream": RAW}])
        run, pet = self.start(CATALOGUE)
        since = len(run.events())
        run.write(hostile)
        found = run.wait_for(barking_about(RAW), FINDING_WITHIN_S, after=since)
        self.assertIsNotNone(found, f"no barking event: {run.events()[since:]}")
        hops = [hop["urn"] for hop in found[2]["path"]]
        self.assertEqual(hops, [RAW, LOANS, MODEL], "the walk went round the cycle")
        self.assertTrue(pet.shows(RED, True, SHOWN_WITHIN_S))
        titles = [event.get("title", "") for _, event in run.events()[since:]]
        for what, bad in [("longer than a bubble shows", lambda title: len(title) > MAX_TITLE_CHARS),
                          ("with a control character", lambda title: re.search("[\x00-\x1f\x7f-\x9f]", title)),
                          ("with a direction override, which turns the text round",
                           lambda title: re.search("[\u202a-\u202e\u2066-\u2069]", title))]:
            with self.subTest(what):
                self.assertEqual([title for title in titles if bad(title)], [], f"titles {what}")

    def test_among_thousands_of_incidents_the_worst_barks_and_nothing_floods(self):
        many = [{"urn": f"urn:li:incident:{i}", "entity": f"urn:li:dataset:(urn:li:dataPlatform:hive,db.t{i},PROD)",
                 "title": f"t{i} is late", "priority": "LOW"} for i in range(MANY)]
        run, _ = self.start(CATALOGUE)
        since = len(run.events())
        run.write(dict(CATALOGUE, incidents=[dict(INCIDENT, priority="CRITICAL")] + many))
        found = run.wait_for(barking_about(RAW), FINDING_WITHIN_S, after=since)
        shown = [(e.get("state"), e.get("severity"), e.get("title")) for _, e in run.events()[since:][:5]]
        self.assertIsNotNone(found, f"the one critical incident never barked among {MANY} low ones: {shown}…")
        self.assertEqual(found[2]["severity"].lower(), "critical")
        time.sleep(FAULT_HOLD_S)
        self.assertIsNone(run.producer.poll(), "the producer ended")
        self.assert_never_floods(run, since)

    def test_the_menu_and_a_dropped_file_do_what_they_say(self):
        run, pet = self.start(CATALOGUE, poll_s=SLOW_POLL_S)
        run.write(WITH_INCIDENT)
        since = len(run.events())
        pet.choose("scan_now")
        found = run.wait_for(barking_about(RAW), FINDING_WITHIN_S, after=since)
        self.assertIsNotNone(found, f"Scan now did not poll: {run.events()[since:]}")
        link = found[2]["link"]

        pet.choose("open_datahub")
        self.assertTrue(wait_until(lambda: run.opened() == [link], ANSWER_WITHIN_S),
                        f"opened {run.opened()}, not {link}")

        since = len(run.events())
        pet.choose("approve")
        answer = run.wait_for(lambda event: re.search("nothing.*approv", event.get("title", ""), re.I),
                              ANSWER_WITHIN_S, after=since)
        self.assertIsNotNone(answer, f"no word that nothing waits for approval: {run.events()[since:]}")

        since = len(run.events())
        with tempfile.TemporaryDirectory() as folder:
            dropped = os.path.join(folder, "loans.csv")
            open(dropped, "w").close()
            self.assertTrue(drag_files(self.desktop, [dropped], pet.dog()), "the drag did not end")
        looked_up = run.wait_for(lambda event: event.get("entity") == LOANS, FINDING_WITHIN_S, after=since)
        self.assertIsNotNone(looked_up, f"loans.csv did not show the loans dataset: {run.events()[since:]}")

        # Mute goes with the latest event's entity: wait for the finding to be shown again.
        back = run.wait_for(barking_about(RAW), ANSWER_WITHIN_S, after=looked_up[0])
        self.assertIsNotNone(back, f"the finding was not shown again: {run.events()[looked_up[0]:]}")
        since = len(run.events())
        pet.choose("mute")
        muted = run.wait_for(state_is("muted"), ANSWER_WITHIN_S, after=since)
        self.assertIsNotNone(muted, f"no muted event: {run.events()[since:]}")
        self.assertTrue(pet.shows(RED, False, SHOWN_WITHIN_S), "muted, the collar stayed red")
        pet.choose("scan_now")
        time.sleep(FAULT_HOLD_S)
        self.assertEqual([e for _, e in run.events()[muted[0]:] if barking_about(RAW)(e)], [],
                         "a muted finding barked again")

    def test_a_stopped_server_makes_him_a_ghost_and_the_finding_comes_back(self):
        run, pet = self.start(WITH_INCIDENT)
        self.assertIsNotNone(run.wait_for(barking_about(RAW), FINDING_WITHIN_S))
        since = len(run.events())
        run.standin.stop()
        found = run.wait_for(state_is("ghost"), FINDING_WITHIN_S, after=since)
        self.assertIsNotNone(found, f"no ghost event: {run.events()[since:]}")
        self.assertRegex(found[2]["title"], re.compile("reach|refused|connect", re.I))

        def see_through(shot):
            return not pet.find(COAT, path=shot) and len(pet.find(FADED_COAT, path=shot)) > 300
        shot = artifact("datahub_e2e_ghost.png")
        self.assertTrue(wait_until(lambda: see_through(pet.shot(shot)), SHOWN_WITHIN_S), "he is no ghost")

        time.sleep(FAULT_HOLD_S)
        self.assertIsNone(run.producer.poll(), "the producer ended")
        self.assert_never_floods(run, since)
        since = len(run.events())
        run.restart_standin(WITH_INCIDENT)
        self.assertIsNotNone(run.wait_for(barking_about(RAW), BACK_WITHIN_S, after=since),
                             f"the finding did not come back: {run.events()[since:]}")
        self.assertTrue(pet.shows(RED, True, SHOWN_WITHIN_S))

    def test_each_fault_leaves_him_up_saying_what_went_wrong_until_it_clears(self):
        run, _ = self.start(WITH_INCIDENT, poll_s=FAULT_POLL_S, events=False)
        self.assertIsNotNone(run.wait_for(barking_about(RAW), FINDING_WITHIN_S))
        for kind, state, title_says, stderr_says in FAULTS:
            with self.subTest(str(kind)):
                since, stderr_before = len(run.events()), len(run.stderr())
                started = time.time()
                run.write(dict(WITH_INCIDENT, fault=kind))
                found = run.wait_for(state_is(state), HANG_NOTICED_WITHIN_S if kind == "hang" else FINDING_WITHIN_S,
                                     after=since)
                self.assertIsNotNone(found, f"no {state} event: {run.events()[since:]}")
                noticed = found[1] - started
                self.assertRegex(found[2]["title"], re.compile(title_says, re.I))
                if stderr_says:
                    self.assertRegex(run.stderr()[stderr_before:], re.compile(stderr_says, re.I))
                requests_before = run.standin.log()["total"]
                time.sleep(FAULT_HOLD_S)
                asked = run.standin.log(requests_before)["entries"]
                requests = len(asked)
                # Each poll begins with the count of what is watched.
                polls = sum(1 for entry in asked if entry.get("operation") == "murroCount")
                self.assertIsNone(run.producer.poll(), "the producer ended")
                # Backing off, it polls no more often than at the interval, however many queries a poll makes.
                self.assertLessEqual(polls, FAULT_HOLD_S / FAULT_POLL_S + 2)
                self.assert_never_floods(run, since)

                cleared = time.time()
                run.write(WITH_INCIDENT)
                back = run.wait_for(barking_about(RAW), BACK_WITHIN_S + (30 if kind == "hang" else 0), after=since)
                self.assertIsNotNone(back, f"the finding did not come back: {run.events()[since:]}")
                print(f"\n{kind}: shown as {state} in {noticed:.1f} s, {requests} requests in {FAULT_HOLD_S} s "
                      f"of it, the finding back {back[1] - cleared:.1f} s after it cleared")


if __name__ == "__main__":
    unittest.main()
