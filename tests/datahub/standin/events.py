"""DataHub's events API, GET /openapi/v1/events/poll, as GMS serves it.

Follows ExternalEventsController, ExternalEventsService, KafkaExternalEventsPollHandler,
ExternalEventsOffsetCodec and KafkaConsumerPool (metadata-service/openapi-servlet and
events-service) at v1.6.0.15 dbeb90230e. v1.6.0 9b8716a2e9 answers the same: the
poll loop and the offset codec stood in ExternalEventsService there, word for word,
and the controller differs only in usage accounting. v0.15.0.2 has no events API.

Each topic is one Kafka partition, numbered from 0, its records written as the
catalogue changes (change_events.py); the catalogue's events_retained keeps that
many of each, the oldest going first as Kafka's retention would take them.

Not modelled: Kafka's own waits (a broker that is away answers at once), records
of other producers, several partitions, and the bodies of Spring's 404 and 405.
"""
import base64
import binascii
import json
import re
import threading
import time
import urllib.parse

from . import change_events, faults

POLL_PATH = "/openapi/v1/events/poll"
# ExternalEventsController.isAuthorizedToGetEvents and PoliciesConfig: GET_TOPIC_EVENTS reads any topic, the
# others the topics named; application.yaml's kafka.topics with pollEnabled are the topics there are.
ANY_TOPIC = "GET_TOPIC_EVENTS"
TOPIC_PRIVILEGES = {
    change_events.PLATFORM_EVENT: "GET_PLATFORM_EVENTS",
    change_events.VERSIONED: "GET_METADATA_CHANGE_LOG_EVENTS",
    change_events.TIMESERIES: "GET_METADATA_CHANGE_LOG_EVENTS",
}
PRIVILEGES = (ANY_TOPIC,) + tuple(sorted(set(TOPIC_PRIVILEGES.values())))
# ExternalEventsController.MAX_LIMIT and MAX_POLL_TIMEOUT_SECONDS clamp silently; ExternalEventsServiceFactory's
# eventsApi.defaultLimit and defaultPollTimeoutSeconds, which application.yaml leaves to the code's defaults.
DEFAULT_LIMIT = 100
MAX_LIMIT = 5000
DEFAULT_TIMEOUT_S = 5
MAX_TIMEOUT_S = 10
DAY_MS = 24 * 60 * 60 * 1000
# How often a waiting poll looks whether the catalogue file changed.
TICK_S = 0.05
# Records kept of each topic unless the catalogue's events_retained says otherwise.
RETAINED = 10000
INT_MAX = 2 ** 31 - 1
LONG_MAX = 2 ** 63 - 1

UNEXPECTED = "An unexpected error occurred: "
# KafkaExternalEventsPollHandler when KafkaConsumerPool.borrowConsumer found no consumer in time.
TOO_MANY = "Too many simultaneous requests, retry again later."
# What the Kafka client says when partitionsFor finds no broker (KafkaConsumer, not DataHub's words).
KAFKA_AWAY = "Timeout expired while fetching topic metadata"
# GlobalControllerExceptionHandler.handleGenericException, for a parameter Spring could not bind.
UNBOUND = b'{"error":"Internal server error occurred"}'
DECIMAL = re.compile(r"[+-]?[0-9]+")
PARTITION = re.compile(r"[0-9]+")


class EventLog:
    """The topics' records: (time written in ms, the record's text), from each topic's first kept offset."""

    def __init__(self, catalogue):
        self._catalogue = catalogue
        self._changed = threading.Condition()
        self._records = {topic: [] for topic in TOPIC_PRIVILEGES}
        self._first = dict.fromkeys(TOPIC_PRIVILEGES, 0)
        self._emitter = change_events.Emitter(catalogue.snapshot())
        catalogue.on_change = self._append

    def _append(self, snapshot):
        """Called by the catalogue with each new snapshot, as the change is made."""
        now_ms = int(time.time() * 1000)
        written = self._emitter.changes(snapshot, now_ms)
        with self._changed:
            for topic, value in written:
                self._records[topic].append((now_ms, value))
            for topic, records in self._records.items():
                gone = max(0, len(records) - snapshot.events_retained)
                del records[:gone]
                self._first[topic] += gone
            self._changed.notify_all()

    def _end(self, topic):
        return self._first[topic] + len(self._records[topic])

    def _start(self, topic, offsets, lookback_days):
        """KafkaExternalEventsPollHandler.getPartitionOffsets: (the offset map a reply starts from, where to read)."""
        key = offset_key(topic)
        if offsets is None:
            if lookback_days is not None and lookback_days > 0:
                # seekToNDaysAgo, whose days * 24 * 60 * 60 is int arithmetic; a partition with nothing that
                # recent is read from its beginning.
                since = time.time() * 1000 - _int32(lookback_days * 24 * 60 * 60) * 1000
                newer = [n for n, (at, _) in enumerate(self._records[topic]) if at >= since]
                position = self._first[topic] + newer[0] if newer else self._first[topic]
            else:
                position = self._end(topic)
            return {key: position}, position
        # A partition left out is never sought: the consumer starts where auto.offset.reset puts it, and the
        # pool's consumers leave Kafka's default, latest. So does an offset Kafka no longer holds or never had.
        position = offsets.get(key, self._end(topic))
        if not self._first[topic] <= position <= self._end(topic):
            position = self._end(topic)
        return dict(offsets), position

    def poll(self, topic, offsets, limit, timeout_s, lookback_days, stop):
        """(the next offset map, [record texts]): the records from the start on, once `limit` have come or the
        timeout is over; one record coming does not end the wait."""
        deadline = time.monotonic() + timeout_s
        with self._changed:
            reached, position = self._start(topic, offsets, lookback_days)
        taken = []
        while len(taken) < limit and not stop.is_set():
            self._catalogue.snapshot()  # a rewritten file is read, and what it changed written
            with self._changed:
                first = self._first[topic]
                if position < first:
                    # Kafka dropped what was still to be read: the consumer is reset to the end.
                    position = self._end(topic)
                fresh = self._records[topic][position - first:position - first + limit - len(taken)]
                if fresh:
                    taken += [value for _, value in fresh]
                    position += len(fresh)
                    reached[offset_key(topic)] = position
                    continue
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._changed.wait(min(TICK_S, left))
        return reached, taken


def offset_key(topic):
    """The offset map's key for a topic's partition 0: "<Kafka topic>-<partition>"."""
    return f"{topic}-0"


def encode_offset(offsets):
    """ExternalEventsOffsetCodec.encodeOffsetId: base64 of the map's JSON as Jackson writes it."""
    return base64.b64encode(json.dumps(offsets, separators=(",", ":")).encode()).decode()


class PollError(Exception):
    """What the controller's catch-all answers with 500: "An unexpected error occurred: " and this."""


def decode_offset(offset_id, topic):
    """ExternalEventsOffsetCodec.decodeOffsetId, then the seeks KafkaExternalEventsPollHandler makes with it."""
    failed = PollError(f"Failed to decode and parse offsetId: {offset_id}")
    try:
        # Base64.getDecoder() takes the padding as optional; Jackson reads the first value and stops.
        padded = offset_id if "=" in offset_id else offset_id + "=" * (-len(offset_id) % 4)
        raw = base64.b64decode(padded, validate=True).decode("utf-8", "replace")
        offsets, _ = json.JSONDecoder().raw_decode(raw.lstrip())
    except (binascii.Error, ValueError):
        raise failed from None
    if not isinstance(offsets, dict):
        raise failed
    # Jackson would also take 4.2 and "42" as a Long; these are refused here.
    for key, value in offsets.items():
        partition = key[key.rfind("-") + 1:] if "-" in key else ""
        if (not PARTITION.fullmatch(partition) or int(partition) > INT_MAX or isinstance(value, bool)
                or not isinstance(value, int) or abs(value) > LONG_MAX):
            raise failed
    for key, value in sorted(offsets.items()):
        # KafkaConsumer.seek refuses a negative offset, then a partition the consumer was not assigned.
        if value < 0:
            raise PollError("seek offset must not be a negative number")
        if key != offset_key(topic):
            raise PollError(f"No current assignment for partition {key}")
    return offsets


def _int32(number):
    return (number + 2 ** 31) % 2 ** 32 - 2 ** 31


class Unbound(Exception):
    """A parameter Spring could not bind: missing, given twice for an Integer, or no Integer."""


def _parameters(query):
    """@RequestParam binding: a parameter given twice is joined with commas; an Integer given empty is null,
    and otherwise must be one (StringToNumberConverterFactory, NumberUtils.parseNumber)."""
    given = {}
    for name, value in urllib.parse.parse_qsl(query, keep_blank_values=True):
        given[name] = f"{given[name]},{value}" if name in given else value
    if "topic" not in given:
        raise Unbound()
    numbers = {}
    for name in ("limit", "pollTimeoutSeconds", "lookbackWindowDays"):
        text = re.sub(r"\s", "", given[name]) if given.get(name) else None
        if text is not None and not (DECIMAL.fullmatch(text) and -INT_MAX - 1 <= int(text) <= INT_MAX):
            raise Unbound()
        numbers[name] = text and int(text)
    return given["topic"], given.get("offsetId"), numbers


def _reply(handler, status, body=b"", content_type=None):
    handler.send_response(status)
    if content_type:
        handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)
    return status


def _reply_json(handler, status, offset_id=None, events=None, error=None):
    # ExternalEventsResponse, which Jackson writes with its nulls.
    body = {"offsetId": offset_id, "count": None if events is None else len(events),
            "events": None if events is None else [{"contentType": change_events.JSON_TYPE, "value": value}
                                                   for value in events],
            "errorMessage": error}
    return _reply(handler, status, json.dumps(body, ensure_ascii=False, separators=(",", ":")).encode(),
                  "application/json")


def serve(handler, method, token_ok, snapshot, entry):
    """Answers a request to POLL_PATH; returns the HTTP status sent."""
    if not token_ok:
        # AuthenticationEnforcementFilter stands before every servlet.
        return _reply(handler, 401, faults.UNAUTHORIZED_TEXT, "text/plain")
    log = handler.server.events
    if log is None or not snapshot.events_api:
        # No ExternalEventsController: v0.15.0.2 has none. With EVENTS_API_ENABLED=false GMS has no reply of
        # its own either: the controller is scanned but ExternalEventsService is not made, so the OpenAPI
        # servlet cannot start. A 404 is what a client meets nearest: an older release, or a proxy keeping it.
        return _reply(handler, 404, b"Not Found", "text/plain")
    if method != "GET":
        return _reply(handler, 405, b"Method Not Allowed", "text/plain")
    try:
        topic, offset_id, numbers = _parameters(urllib.parse.urlsplit(handler.path).query)
    except Unbound:
        return _reply(handler, 500, UNBOUND, "application/json")
    entry["poll"] = dict(numbers, topic=topic, offsetId=offset_id)
    held = snapshot.privileges
    if not (held is None or ANY_TOPIC in held or TOPIC_PRIVILEGES.get(topic) in held):
        return _reply(handler, 403)
    if topic not in TOPIC_PRIVILEGES:
        return _reply_json(handler, 500, error=f"{UNEXPECTED}Unsupported events topic provided: {topic}")
    limit = min(DEFAULT_LIMIT if numbers["limit"] is None else numbers["limit"], MAX_LIMIT)
    timeout_s = min(DEFAULT_TIMEOUT_S if numbers["pollTimeoutSeconds"] is None else numbers["pollTimeoutSeconds"],
                    MAX_TIMEOUT_S)
    fault = snapshot.fault if snapshot.fault and snapshot.fault["kind"] in faults.EVENTS_ONLY \
        and snapshot.fault["topic"] in (None, topic) else None
    entry["fault"] = fault and fault["kind"]
    if timeout_s <= 0 or (fault and fault["kind"] == "events_429"):
        # borrowConsumer waits out the poll's timeout for a consumer, then gives up.
        handler.server.stopping.wait(max(0, timeout_s))
        return _reply_json(handler, 429, error=TOO_MANY)
    if fault:
        return _reply_json(handler, 500, error=UNEXPECTED + (fault["message"] or KAFKA_AWAY))
    try:
        offsets = None if offset_id is None else decode_offset(offset_id, topic)
    except PollError as error:
        return _reply_json(handler, 500, error=UNEXPECTED + str(error))
    reached, taken = log.poll(topic, offsets, limit, timeout_s, numbers["lookbackWindowDays"],
                              handler.server.stopping)
    entry["poll"]["count"] = len(taken)
    return _reply_json(handler, 200, encode_offset(reached), taken)
