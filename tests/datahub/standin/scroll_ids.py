"""scrollAcrossEntities' opaque cursor, made and read back as GMS does.

A scroll id is SearchAfterWrapper as JSON in Base64: the sort values of a
page's last hit, a point-in-time id and its expiry (SearchAfterWrapper.java,
v0.15.0.2 d6646d4eaa and v1.6.0.15 dbeb90230e). Points in time are off unless
POINT_IN_TIME_CREATION_ENABLED (application.yaml, both), so the id holds no
snapshot: each page searches afresh after those sort values, and sees what
changed since the last. The sort is GMS's default, score descending, then
urn ascending (ESUtils.buildSortOrder, both); every score ties here.

A scroll id GMS cannot read fails the search where GMS's does:
- not Base64: java.util.Base64's IllegalArgumentException, which the handler
  reports as BAD_REQUEST with its message (DataHubDataFetcherExceptionHandler,
  both), in the words of the JDK 17 of v0.15.0.2's image and the JDK 25 of
  v1.6.0.15's (docker/datahub-gms/Dockerfile, docker/snippets/setup_java_runtime.sh);
- not a SearchAfterWrapper in JSON as Jackson reads one (an object of those
  three fields only, trailing text ignored): an IllegalStateException, which
  v0.15.0.2 reports as unknown and v1.6.0.15 by its message and the JSON
  parser's (not given here);
- sort values of a type OpenSearch's client refuses (SearchAfterBuilder):
  BAD_REQUEST with its message;
- sort values that do not fit the sort: the search engine refuses them,
  which GMS reports as unknown. Here only a number and a text fit.
"""
import base64
import json
import re

from .graphql_engine import UNKNOWN_ERROR, DataHubError

# Every hit's score: no relevance is modelled, so all tie.
SCORE = 1.0
BASE64 = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
BASE64_VALUES = {char: value for value, char in enumerate(BASE64)}
PADDING = ord("=")
WRAPPER_FIELDS = ("sort", "pitId", "expirationTime")
JSON_WHITESPACE = " \t\r\n"
WHOLE = re.compile(r"^-?\d+$")
# The Java classes Jackson makes of a JSON object and array, as OpenSearch names them.
JAVA_CLASSES = {dict: "class java.util.LinkedHashMap", list: "class java.util.ArrayList"}


def encode(last_urn):
    """The scroll id of a page whose last hit is last_urn."""
    wrapper = {"sort": [SCORE, last_urn], "pitId": None, "expirationTime": 0}
    return base64.b64encode(json.dumps(wrapper, separators=(",", ":")).encode()).decode()


def search_after(scroll_id, era):
    """The sort values GMS searches after, as OpenSearch's client takes them (None or [] for none)."""
    if scroll_id is None:
        return None
    wrapper = _wrapper(_java_base64(scroll_id.encode("utf-8", "replace")), scroll_id, era)
    if wrapper is None:
        # Jackson reads JSON's null as no wrapper at all, which GMS then fails on.
        raise DataHubError("SERVER_ERROR", UNKNOWN_ERROR)
    for value in wrapper.get("sort") or []:
        if type(value) in JAVA_CLASSES:
            raise DataHubError("BAD_REQUEST", f"Can't handle search_after field value of type "
                                              f"[{JAVA_CLASSES[type(value)]}]")
    return wrapper.get("sort")


def position(sort):
    """(score, urn) a page starts after, or None for the first hit, as the search engine takes the sort
    values; ones that do not fit its sort fail the search."""
    if not sort:
        return None
    score, urn = sort if len(sort) == 2 else (None, None)
    if type(score) not in (int, float) or not isinstance(urn, str):
        raise DataHubError("SERVER_ERROR", UNKNOWN_ERROR)
    return score, urn


def after(start, urn):
    """Whether a hit with this urn sorts after the position a scroll id names."""
    return start is None or (-SCORE, urn) > (-start[0], start[1])


def _java_base64(data):
    """java.util.Base64.getDecoder().decode(data), raising its IllegalArgumentException as BAD_REQUEST."""
    if len(data) == 1:
        _bad_base64("Input byte[] should at least have 2 bytes for base64 bytes")
    decoded, bits, shift, at = bytearray(), 0, 18, 0
    while at < len(data):
        char = data[at]
        at += 1
        if char == PADDING:
            # "=" ends the data: after two characters it needs another; after none or one it is wrong.
            if shift == 18 or (shift == 6 and (at == len(data) or data[at] != PADDING)):
                _bad_base64("Input byte array has wrong 4-byte ending unit")
            if shift == 6:
                at += 1
            break
        if char not in BASE64_VALUES:
            _bad_base64(f"Illegal base64 character {char - 256 if char > 127 else char:x}")
        bits |= BASE64_VALUES[char] << shift
        shift -= 6
        if shift < 0:
            decoded += bits.to_bytes(3, "big")
            bits, shift = 0, 18
    if shift == 12:
        _bad_base64("Last unit does not have enough valid bits")
    decoded += bits.to_bytes(3, "big")[:{18: 0, 6: 1, 0: 2}[shift]]
    if at < len(data):
        _bad_base64(f"Input byte array has incorrect ending byte at {at}")
    return bytes(decoded)


def _bad_base64(message):
    raise DataHubError("BAD_REQUEST", message)


def _wrapper(data, scroll_id, era):
    """The SearchAfterWrapper Jackson reads from the bytes (a dict, or None for JSON's null)."""
    try:
        text = data.decode("utf-8").lstrip(JSON_WHITESPACE)
        value, _ = json.JSONDecoder(parse_constant=_not_json).raw_decode(text)
    except ValueError:
        _cannot_map(scroll_id, era)
    if value is not None and not (isinstance(value, dict) and _wrapper_fields(value)):
        _cannot_map(scroll_id, era)
    return value


def _cannot_map(scroll_id, era):
    # IllegalStateException("Invalid scroll Id cannot be mapped: " + scrollId, the parser's exception)
    raise DataHubError("SERVER_ERROR", f"Invalid scroll Id cannot be mapped: {scroll_id}"
                       if era == "current" else UNKNOWN_ERROR)


def _wrapper_fields(value):
    """Whether Jackson maps an object to SearchAfterWrapper's Object[] sort, String pitId and long
    expirationTime: no other field, and none of a type it will not coerce."""
    sort, pit, expiry = (value.get(field) for field in WRAPPER_FIELDS)
    return not set(value) - set(WRAPPER_FIELDS) and (sort is None or isinstance(sort, list)) and \
        not isinstance(pit, (dict, list)) and \
        (expiry is None or type(expiry) in (int, float) or bool(isinstance(expiry, str) and WHOLE.match(expiry)))


def _not_json(constant):
    """Jackson reads no NaN nor Infinity unless told to."""
    raise ValueError(constant)
