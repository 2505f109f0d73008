"""The ways the stand-in fails on purpose.

Written onto a request's handler, in place of GMS's reply:
down           the connection is reset before any reply (stop the process for "refused")
hang           the request is read and never answered, until the client gives up
401            HTTP 401, as for a token DataHub refuses
429            HTTP 429 from GMS's own rate limiting (below)
500            HTTP 500 with a servlet container's text
html           HTTP 200 with an HTML sign-in page, as a proxy in front of DataHub sends
huge           HTTP 200 with a JSON reply of HUGE_BYTES
not_json       HTTP 200, said to be JSON, that is not
`401` and `429` touch only GraphQL requests; the others every DataHub path. A
fault's "field" limits it to requests that select that top-level field.

Raised by a resolver while the query runs (graphql_engine.py), so the reply is
200 with the error beside the data and null where the field was:
graphql_error  every top-level field fails, or only the one "field" names
field_error    the field "field" names fails wherever it is resolved, nested or not
Either may be narrowed by "urn" (the entity whose field fails, or the urn a
top-level field is asked for) and by "start" (only the page that starts there),
and given the "message" the resolver's exception carries.

Met by the events API only (events.py), on every topic or the one "topic" names:
events_429     every Kafka consumer GMS has is taken: 429 once the poll's timeout is over
events_500     Kafka is away: 500 with the Kafka client's words, or "message"
"""
import select
import socket
import struct

HUGE_BYTES = 64 * 1024 * 1024
CHUNK_BYTES = 1024 * 1024
# A hanging request looks this often whether its client has gone.
HANG_POLL_S = 0.5
GRAPHQL_ONLY = ("401", "429")
IN_THE_QUERY = ("graphql_error", "field_error")
EVENTS_ONLY = ("events_429", "events_500")

SIGN_IN_PAGE = b"""<!DOCTYPE html>
<html><head><title>Sign in</title></head>
<body><form method="post" action="/login"><input name="username"><input name="password" type="password">
<button>Sign in</button></form></body></html>
"""
UNAUTHORIZED_TEXT = b"Unauthorized to perform this action."

# GMS's GraphQL gate (GraphQLController.tooManyRequests, RateLimitHeaderWriter, ThrottleResponseHeaders,
# ThrottleResponseSource, ThrottleMechanismType, RateLimitEngine and application.yaml's rateLimits at master
# db53644770, first in v1.6.0.15 dbeb90230e; off unless RATE_LIMITS_ENABLED): 429, {"error": "Rate limit
# exceeded"}, and headers naming the rule that denied. The whole request is denied by the built-in GraphQL
# capacity rule, which always says 60 s (minRetryAfterSeconds); one top-level resolver by its heavy-resolver
# bucket, an endpoint rule, which says at least that plus up to 10 % jitter (EndpointRetryAfterCalculator).
RATE_LIMITED_BODY = b'{"error":"Rate limit exceeded"}'
RATE_LIMIT_SOURCE = ("X-DataHub-RateLimit-Source", "graphql-gate")
CAPACITY_RULE = "_graphql_capacity"
HEAVY_RESOLVER_RULE = "scoped:op:{}"
MIN_RETRY_AFTER_S = 60


def applies(fault, path_is_graphql, fields):
    """Whether a fault from the catalogue replaces GMS's reply to this request."""
    if fault is None or fault["kind"] in IN_THE_QUERY + EVENTS_ONLY or \
            (fault["kind"] in GRAPHQL_ONLY and not path_is_graphql):
        return False
    return fault["field"] is None or fault["field"] in fields


def reply_plain(handler, status, content_type, body, headers=()):
    handler.send_response(status)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(body)))
    for name, value in headers:
        handler.send_header(name, value)
    handler.end_headers()
    handler.wfile.write(body)


def _down(handler, fault, stop):
    # A zero linger makes close() send a reset instead of an orderly end.
    handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    handler.close_connection = True
    handler.connection.close()


def _hang(handler, fault, stop):
    handler.close_connection = True
    while not stop.is_set():
        readable, _, _ = select.select([handler.connection], [], [], HANG_POLL_S)
        if readable and not handler.connection.recv(4096, socket.MSG_PEEK):
            return


def _huge(handler, fault, stop):
    opening, closing = b'{"data":null,"padding":"', b'"}'
    handler.send_response(200)
    handler.send_header("Content-Type", "application/json")
    handler.send_header("Content-Length", str(HUGE_BYTES))
    handler.end_headers()
    handler.wfile.write(opening)
    left = HUGE_BYTES - len(opening) - len(closing)
    chunk = b"x" * CHUNK_BYTES
    while left > 0:
        handler.wfile.write(chunk[:left])
        left -= CHUNK_BYTES
    handler.wfile.write(closing)


def _rate_limited(handler, fault, stop):
    if fault["field"]:
        rule, mechanism = HEAVY_RESOLVER_RULE.format(fault["field"]), "endpoint"
    else:
        rule, mechanism = CAPACITY_RULE, "capacity"
    retry_after = MIN_RETRY_AFTER_S if fault["retry_after"] is None else fault["retry_after"]
    headers = [RATE_LIMIT_SOURCE, ("X-DataHub-RateLimit-Rule", rule), ("X-DataHub-RateLimit-Type", mechanism),
               ("Retry-After", str(retry_after))]
    reply_plain(handler, 429, "application/json;charset=utf-8", RATE_LIMITED_BODY, headers)


REPLIES = {
    "down": _down,
    "hang": _hang,
    "401": lambda handler, fault, stop: reply_plain(handler, 401, "text/plain", UNAUTHORIZED_TEXT),
    "429": _rate_limited,
    "500": lambda handler, fault, stop: reply_plain(handler, 500, "text/plain", b"Internal Server Error"),
    "html": lambda handler, fault, stop: reply_plain(handler, 200, "text/html; charset=utf-8", SIGN_IN_PAGE),
    "huge": _huge,
    "not_json": lambda handler, fault, stop: reply_plain(handler, 200, "application/json",
                                                         b"Service is starting, try again later"),
}

STATUS = {"down": None, "hang": None, "401": 401, "429": 429, "500": 500, "html": 200, "huge": 200, "not_json": 200}


def reply(handler, fault, stop):
    """Writes the fault's reply; returns the HTTP status sent, or None if there was none."""
    kind = fault["kind"]
    try:
        REPLIES[kind](handler, fault, stop)
    except (BrokenPipeError, ConnectionResetError):
        # The client stopped reading, as a producer with a cap on replies does.
        handler.close_connection = True
    return STATUS[kind]
