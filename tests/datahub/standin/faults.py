"""The ways the stand-in fails on purpose, each written onto a request's handler.

down           the connection is reset before any reply (stop the process for "refused")
hang           the request is read and never answered, until the client gives up
401            HTTP 401, as for a token DataHub refuses
500            HTTP 500 with a servlet container's text
html           HTTP 200 with an HTML sign-in page, as a proxy in front of DataHub sends
huge           HTTP 200 with a JSON reply of HUGE_BYTES
not_json       HTTP 200, said to be JSON, that is not
graphql_error  HTTP 200 with a GraphQL error as DataHub sends one (extensions code and type)

`401` and `graphql_error` touch only GraphQL requests; the others every DataHub path.
"""
import json
import select
import socket
import struct

HUGE_BYTES = 64 * 1024 * 1024
CHUNK_BYTES = 1024 * 1024
# A hanging request looks this often whether its client has gone.
HANG_POLL_S = 0.5
GRAPHQL_ONLY = ("401", "graphql_error")

SIGN_IN_PAGE = b"""<!DOCTYPE html>
<html><head><title>Sign in</title></head>
<body><form method="post" action="/login"><input name="username"><input name="password" type="password">
<button>Sign in</button></form></body></html>
"""
UNAUTHORIZED_TEXT = b"Unauthorized to perform this action."


def applies(fault, path_is_graphql, fields):
    """Whether a fault from the catalogue touches this request."""
    if fault is None or (fault["kind"] in GRAPHQL_ONLY and not path_is_graphql):
        return False
    return fault["field"] is None or fault["field"] in fields


def reply_plain(handler, status, content_type, body):
    handler.send_response(status)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


def _down(handler, fields, stop):
    # A zero linger makes close() send a reset instead of an orderly end.
    handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    handler.close_connection = True
    handler.connection.close()


def _hang(handler, fields, stop):
    handler.close_connection = True
    while not stop.is_set():
        readable, _, _ = select.select([handler.connection], [], [], HANG_POLL_S)
        if readable and not handler.connection.recv(4096, socket.MSG_PEEK):
            return


def _huge(handler, fields, stop):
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


def _graphql_error(handler, fields, stop):
    error = {"message": "An unknown error occurred.", "locations": [], "path": list(fields[:1]),
             "extensions": {"code": 500, "type": "SERVER_ERROR", "classification": "DataFetchingException"}}
    reply_plain(handler, 200, "application/json", json.dumps({"errors": [error], "data": None}).encode())


REPLIES = {
    "down": _down,
    "hang": _hang,
    "401": lambda handler, fields, stop: reply_plain(handler, 401, "text/plain", UNAUTHORIZED_TEXT),
    "500": lambda handler, fields, stop: reply_plain(handler, 500, "text/plain", b"Internal Server Error"),
    "html": lambda handler, fields, stop: reply_plain(handler, 200, "text/html; charset=utf-8", SIGN_IN_PAGE),
    "huge": _huge,
    "not_json": lambda handler, fields, stop: reply_plain(handler, 200, "application/json",
                                                          b"Service is starting, try again later"),
    "graphql_error": _graphql_error,
}

STATUS = {"down": None, "hang": None, "401": 401, "500": 500, "html": 200, "huge": 200, "not_json": 200,
          "graphql_error": 200}


def reply(handler, kind, fields, stop):
    """Writes the fault's reply; returns the HTTP status sent, or None if there was none."""
    try:
        REPLIES[kind](handler, fields, stop)
    except (BrokenPipeError, ConnectionResetError):
        # The client stopped reading, as a producer with a cap on replies does.
        handler.close_connection = True
    return STATUS[kind]
