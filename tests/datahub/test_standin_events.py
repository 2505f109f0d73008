"""The stand-in's events API (GET /openapi/v1/events/poll) polls, refuses and
fails as GMS's ExternalEventsController does, and writes what GMS's hooks
write when the catalogue changes."""
import base64
import http.client
import json
import threading
import unittest
import urllib.parse

from .standin_process import StandInProcess

TOKEN = "t0ken-for-tests"
LOANS = "urn:li:dataset:(urn:li:dataPlatform:snowflake,mart.loans,PROD)"
ROWS = "urn:li:assertion:rows"
STALE = {"urn": "urn:li:incident:stale", "entity": LOANS, "title": "14h stale", "type": "FRESHNESS"}
CATALOGUE = {"token": TOKEN, "entities": [{"urn": LOANS}], "incidents": [STALE],
             "assertions": [{"urn": ROWS, "entity": LOANS, "type": "VOLUME", "result": "SUCCESS", "time": 1000}]}
PE = "PlatformEvent_v1"
VERSIONED = "MetadataChangeLog_Versioned_v1"
TIMESERIES = "MetadataChangeLog_Timeseries_v1"
UNEXPECTED = "An unexpected error occurred: "
TOO_MANY = "Too many simultaneous requests, retry again later."
REPLY_TIMEOUT_S = 30
# The longest poll GMS allows, for a call that must not wait it out.
LONGEST_S = 10


def ran(result, time_ms):
    """The catalogue with the assertion's latest run changed: one run event, one change event."""
    return dict(CATALOGUE, assertions=[dict(CATALOGUE["assertions"][0], result=result, time=time_ms)])


def poll(server, topic=PE, token=TOKEN, method="GET", **params):
    """(status, headers, body as JSON or the bytes when it is none)"""
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=REPLY_TIMEOUT_S)
    query = urllib.parse.urlencode(dict({"topic": topic} if topic is not None else {}, **params))
    try:
        connection.request(method, f"/openapi/v1/events/poll?{query}",
                           headers={"Authorization": f"Bearer {token}"} if token else {})
        reply = connection.getresponse()
        body = reply.read()
    finally:
        connection.close()
    try:
        return reply.status, reply.headers, json.loads(body)
    except ValueError:
        return reply.status, reply.headers, body


def failed(message):
    """ExternalEventsResponse of a failed poll, as Jackson writes it."""
    return {"offsetId": None, "count": None, "events": None, "errorMessage": message}


def now_cursor(server, topic=PE):
    """A poll with no offset and a zero limit: at once, where the topic ends."""
    status, _, reply = poll(server, topic, limit=0)
    assert status == 200 and reply["count"] == 0, reply
    return reply["offsetId"]


def offset_of(position, topic=PE):
    """GMS's offsetId: base64 of {"<topic>-<partition>": next offset}, in Jackson's compact JSON."""
    return encoded({f"{topic}-0": position})


def encoded(value):
    return base64.b64encode(json.dumps(value, separators=(",", ":")).encode()).decode()


def position_of(offset_id):
    return json.loads(base64.b64decode(offset_id))


def records(reply):
    return [json.loads(event["value"]) for event in reply["events"]]


def payload(platform_event):
    """A GenericPayload's or GenericAspect's JSON: each character one byte of UTF-8."""
    return json.loads(platform_event["value"].encode("latin-1").decode("utf-8"))


def in_background(call):
    """A thread running call(); its result lands in thread.result."""
    def run():
        thread.result = call()
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread


class LongPoll(unittest.TestCase):
    def test_a_call_returns_once_its_limit_is_met_and_not_before(self):
        with StandInProcess(CATALOGUE) as server:
            cursor = now_cursor(server)
            one = in_background(lambda: poll(server, offsetId=cursor, limit=1, pollTimeoutSeconds=LONGEST_S))
            many = in_background(lambda: poll(server, offsetId=cursor, limit=10, pollTimeoutSeconds=5))
            server.write(ran("FAILURE", 2000))
            one.join(REPLY_TIMEOUT_S)
            # The limit-1 call came back on the first event, well inside the 5 s the other waits out.
            self.assertTrue(many.is_alive(), "the call with the larger limit returned on the first event")
            status, _, reply = one.result
            self.assertEqual((status, reply["count"]), (200, 1))
            self.assertEqual(payload(records(reply)[0]["payload"])["parameters"]["assertionResult"], "FAILURE")
            self.assertEqual(position_of(reply["offsetId"]), {f"{PE}-0": position_of(cursor)[f"{PE}-0"] + 1})
            server.write(ran("SUCCESS", 3000))
            many.join(REPLY_TIMEOUT_S)
            status, _, reply = many.result
            self.assertEqual([payload(r["payload"])["parameters"]["assertionResult"] for r in records(reply)],
                             ["FAILURE", "SUCCESS"], "it did not keep collecting until its timeout")

    def test_cursors_start_at_now_resume_replay_and_expire(self):
        with StandInProcess(dict(CATALOGUE, events_retained=2)) as server:
            server.write(dict(ran("FAILURE", 2000), events_retained=2))
            first = now_cursor(server)
            self.assertEqual(position_of(first), {f"{PE}-0": 1}, "what came before now is not the cursor's")
            server.write(dict(ran("ERROR", 3000), events_retained=2))
            later = now_cursor(server)
            # (offsetId or lookback, the results read, where the reply's offset stands)
            for given, results, reached in [
                ({"offsetId": first}, ["ERROR"], 2),
                ({"offsetId": first}, ["ERROR"], 2),  # the client owns the cursor: the same offset reads the same
                ({"offsetId": offset_of(0)}, ["FAILURE", "ERROR"], 2),
                ({"offsetId": later}, [], 2),
                ({"lookbackWindowDays": 1}, ["FAILURE", "ERROR"], 2),
                # An offset past the end reads from the end, and the reply gives it back.
                ({"offsetId": offset_of(7)}, [], 7),
                # A map without the partition is never sought: the consumer starts at the end.
                ({"offsetId": base64.b64encode(b"{}").decode()}, [], None),
            ]:
                with self.subTest(given=given):
                    status, _, reply = poll(server, limit=5, pollTimeoutSeconds=1, **given)
                    self.assertEqual(status, 200, reply)
                    self.assertEqual([payload(r["payload"])["parameters"]["assertionResult"] for r in records(reply)],
                                     results)
                    self.assertEqual(position_of(reply["offsetId"]), {f"{PE}-0": reached} if reached else {})
            server.write(dict(ran("SUCCESS", 4000), events_retained=2))
            # Kept: ERROR and SUCCESS. An offset older than that is moved to the end, silently, and given back.
            status, _, reply = poll(server, offsetId=offset_of(0), limit=5, pollTimeoutSeconds=1)
            self.assertEqual((status, reply["count"], position_of(reply["offsetId"])), (200, 0, {f"{PE}-0": 0}))

    def test_an_offset_gms_cannot_read_is_refused_in_its_words(self):
        unreadable = "Failed to decode and parse offsetId: {}"
        with StandInProcess(CATALOGUE) as server:
            for offset_id, said in [
                ("not*base64", unreadable),
                ("", unreadable),
                (encoded([1, 2]), unreadable),
                (encoded({"PlatformEvent_v1": 3}), unreadable),
                (encoded({"PlatformEvent_v1-x": 3}), unreadable),
                (encoded({"PlatformEvent_v1-0": "three"}), unreadable),
                # Another topic's cursor, or another partition: seeking one the consumer was not given.
                (offset_of(3, VERSIONED), "No current assignment for partition MetadataChangeLog_Versioned_v1-0"),
                (encoded({"PlatformEvent_v1-1": 3}), "No current assignment for partition PlatformEvent_v1-1"),
                (offset_of(-1), "seek offset must not be a negative number"),
            ]:
                said = said.format(offset_id)
                with self.subTest(offset_id):
                    status, _, reply = poll(server, offsetId=offset_id, limit=5, pollTimeoutSeconds=1)
                    self.assertEqual((status, reply), (500, failed(UNEXPECTED + said)))


class Refusals(unittest.TestCase):
    # (catalogue changes, request, status, body or None for any JSON with count 0)
    CASES = [
        ({}, {"token": None}, 401, b"Unauthorized to perform this action."),
        ({}, {"token": "wrong"}, 401, b"Unauthorized to perform this action."),
        ({"privileges": []}, {}, 403, b""),
        ({"privileges": ["EDIT_ENTITY"]}, {"topic": VERSIONED}, 403, b""),
        ({"privileges": ["GET_PLATFORM_EVENTS"]}, {"topic": VERSIONED}, 403, b""),
        ({"privileges": ["GET_PLATFORM_EVENTS"]}, {}, 200, None),
        ({"privileges": ["GET_METADATA_CHANGE_LOG_EVENTS"]}, {"topic": TIMESERIES}, 200, None),
        ({"privileges": ["GET_METADATA_CHANGE_LOG_EVENTS"]}, {}, 403, b""),
        # Only a user who may read any topic learns that one is not there.
        ({"privileges": ["GET_PLATFORM_EVENTS"]}, {"topic": "WorkEvent_v1"}, 403, b""),
        ({"privileges": ["GET_TOPIC_EVENTS"]}, {"topic": "WorkEvent_v1"}, 500,
         failed(UNEXPECTED + "Unsupported events topic provided: WorkEvent_v1")),
        ({"events_api": False}, {}, 404, b"Not Found"),
        ({}, {"topic": None}, 500, {"error": "Internal server error occurred"}),
        ({}, {"limit": "ten"}, 500, {"error": "Internal server error occurred"}),
        ({}, {"limit": "99999999999"}, 500, {"error": "Internal server error occurred"}),
        ({}, {"limit": "", "pollTimeoutSeconds": "1"}, 200, None),
        ({}, {"method": "POST"}, 405, b"Method Not Allowed"),
        # No consumer is borrowed in no time at all.
        ({}, {"pollTimeoutSeconds": 0}, 429, failed(TOO_MANY)),
        ({"fault": {"kind": "events_429"}}, {"pollTimeoutSeconds": 1}, 429, failed(TOO_MANY)),
        ({"fault": {"kind": "events_429", "topic": VERSIONED}}, {}, 200, None),
        ({"fault": {"kind": "events_500"}}, {}, 500,
         failed(UNEXPECTED + "Timeout expired while fetching topic metadata")),
        ({"fault": {"kind": "events_500", "message": "Broker may not be available."}}, {}, 500,
         failed(UNEXPECTED + "Broker may not be available.")),
        # A GraphQL-only fault leaves the events API be.
        ({"fault": "429"}, {}, 200, None),
    ]

    def test_each_refusal_is_gms_s(self):
        with StandInProcess(CATALOGUE) as server:
            for changes, request, status, body in self.CASES:
                with self.subTest(changes=changes, request=request):
                    server.write(dict(CATALOGUE, **changes))
                    given = dict({"limit": 0}, **request)
                    got, headers, reply = poll(server, **given)
                    self.assertEqual(got, status, reply)
                    if body is None:
                        self.assertEqual(reply["count"], 0)
                    else:
                        self.assertEqual(reply, body)
                    self.assertIsNone(headers.get("Retry-After"))

    def test_the_older_release_has_no_events_api(self):
        with StandInProcess(CATALOGUE, schema="older") as server:
            self.assertEqual(poll(server, limit=0)[0], 404)
            self.assertEqual(poll(server, token="wrong", limit=0)[0], 401)


RAISE = "mutation Raise($input: RaiseIncidentInput!) { raiseIncident(input: $input) }"
RESOLVE = """mutation Resolve($urn: String!, $input: IncidentStatusInput!) {
                 updateIncidentStatus(urn: $urn, input: $input) }"""


def relationships(reply):
    changes = [payload(r["payload"]) for r in records(reply) if r["name"] == "relationshipChangeEvent"]
    return [(c["relationshipType"], c["operation"], c["sourceUrn"], c["destinationUrn"]) for c in changes]


def change_logs(reply):
    """(entity urn, aspect name, aspect, previous aspect or None) of each change log entry."""
    def aspect(wrapped):
        return wrapped and payload(wrapped["com.linkedin.pegasus2avro.mxe.GenericAspect"])
    return [(r["entityUrn"]["string"], r["aspectName"]["string"], aspect(r["aspect"]),
             aspect(r["previousAspectValue"])) for r in records(reply)]


class EventsMade(unittest.TestCase):
    def test_an_incident_raised_then_resolved(self):
        with StandInProcess(CATALOGUE) as server:
            cursors = {topic: now_cursor(server, topic) for topic in (PE, VERSIONED)}
            given = {"type": "OPERATIONAL", "title": "Café rows dropped", "resourceUrn": LOANS, "priority": "HIGH"}
            urn = server.graphql(RAISE, {"input": given}, token=TOKEN)[1]["data"]["raiseIncident"]
            server.graphql(RESOLVE, {"urn": urn, "input": {"state": "RESOLVED", "message": "refilled"}}, token=TOKEN)
            replies = {topic: poll(server, topic, offsetId=cursor, limit=20, pollTimeoutSeconds=1)[2]
                       for topic, cursor in cursors.items()}

        self.assertEqual(relationships(replies[PE]), [
            ("IncidentOn", "ADD", urn, LOANS),
            ("ActiveIncidents", "ADD", LOANS, urn),
            ("ActiveIncidents", "REMOVE", LOANS, urn),
            ("ResolvedIncidents", "ADD", LOANS, urn),
        ])
        logs = change_logs(replies[VERSIONED])
        self.assertEqual([(entity, aspect) for entity, aspect, _, _ in logs],
                         [(urn, "incidentInfo"), (LOANS, "incidentsSummary")] * 2)
        (_, _, raised, before), _, (_, _, resolved, previous), (_, _, summary, _) = logs
        self.assertIsNone(before)
        self.assertEqual((raised["title"], raised["entities"], raised["priority"], raised["status"]["state"]),
                         ("Café rows dropped", [LOANS], 1, "ACTIVE"))
        self.assertEqual(previous, raised)
        self.assertEqual((resolved["status"]["state"], resolved["status"]["message"]), ("RESOLVED", "refilled"))
        self.assertEqual([d["urn"] for d in summary["activeIncidentDetails"]], [STALE["urn"]])
        self.assertEqual([d["urn"] for d in summary["resolvedIncidentDetails"]], [urn])
        # Avro's JSON: every optional field present, a union's value under its branch's name.
        first = records(replies[VERSIONED])[0]
        self.assertEqual(list(first), ["auditHeader", "entityType", "entityUrn", "entityKeyAspect", "changeType",
                                       "aspectName", "aspect", "systemMetadata", "headers", "previousAspectValue",
                                       "previousSystemMetadata", "created"])
        self.assertEqual((first["entityType"], first["changeType"]), ("incident", "UPSERT"))
        self.assertEqual(first["created"]["com.linkedin.pegasus2avro.common.AuditStamp"]["actor"],
                         "urn:li:corpuser:datahub")

    def test_an_assertion_run_failing(self):
        with StandInProcess(CATALOGUE) as server:
            cursors = {topic: now_cursor(server, topic) for topic in (PE, TIMESERIES)}
            server.write(ran("FAILURE", 2000))
            now_cursor(server)  # read before the next rewrite
            server.write(ran("FAILURE", 2000))  # the same run again is no news
            replies = {topic: poll(server, topic, offsetId=cursor, limit=20, pollTimeoutSeconds=1)[2]
                       for topic, cursor in cursors.items()}

        [event] = records(replies[PE])
        self.assertEqual((event["name"], event["payload"]["contentType"]), ("entityChangeEvent", "application/json"))
        change = payload(event["payload"])
        self.assertEqual(change["auditStamp"]["time"], event["header"]["timestampMillis"])
        self.assertEqual({key: change[key] for key in ("entityType", "entityUrn", "category", "operation", "version")},
                         {"entityType": "assertion", "entityUrn": ROWS, "category": "RUN", "operation": "COMPLETED",
                          "version": 0})
        self.assertEqual(change["parameters"], {"assertionResult": "FAILURE", "asserteeUrn": LOANS,
                                                "runId": f"{ROWS}-2000", "runResult": "COMPLETE"})
        [(entity, aspect, run, previous)] = change_logs(replies[TIMESERIES])
        self.assertEqual((entity, aspect, previous), (ROWS, "assertionRunEvent", None))
        self.assertEqual(run, {"timestampMillis": 2000, "runId": f"{ROWS}-2000", "asserteeUrn": LOANS,
                               "status": "COMPLETE", "result": {"type": "FAILURE"}, "assertionUrn": ROWS})

    def test_text_past_ascii_is_its_utf_8_bytes_one_character_each(self):
        with StandInProcess(CATALOGUE) as server:
            cursor = now_cursor(server, VERSIONED)
            server.write(dict(CATALOGUE, incidents=[dict(STALE, title="é")]))
            status, _, reply = poll(server, VERSIONED, offsetId=cursor, limit=1, pollTimeoutSeconds=1)
        value = records(reply)[0]["aspect"]["com.linkedin.pegasus2avro.mxe.GenericAspect"]["value"]
        self.assertIn('"title":"Ã©"', value)
        self.assertEqual(payload({"value": value})["title"], "é")


if __name__ == "__main__":
    unittest.main()
