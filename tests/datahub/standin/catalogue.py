"""The stand-in's catalogue: a JSON file that a test rewrites between polls.

The file is read again whenever it changes (its inode, size or mtime), so a
test that replaces it (write a temporary file, then rename) is seen by the
next request. A file that does not parse or names an unknown key keeps the
last good catalogue and is reported on standard error and in the log.

The producer's writes (raiseIncident, updateIncidentStatus) are kept in
memory, over whatever the file says, and the file is never written: a test
that rewrites the file keeps them, and reads them from the server's log.
"""
import json
import os
import sys
import threading
import time

from . import events, urns

# When an incident or run names no time: 2026-01-01 00:00 UTC, in ms.
DEFAULT_TIME_MS = 1767225600000
# DataHub stores a priority as a number, 0 (P0) the most urgent; newer
# releases name them.
PRIORITIES = ("CRITICAL", "HIGH", "MEDIUM", "LOW")
DEFAULT_USER = "urn:li:corpuser:datahub"
# The platform DataHub gives assertions run outside it.
ASSERTION_PLATFORM = "urn:li:dataPlatform:great-expectations"

TOP_KEYS = {"version", "token", "fault", "user", "introspection", "good_faith_introspection", "privileges", "entities",
            "incidents", "assertions", "lineage", "events_api", "events_retained"}
ENTITY_KEYS = {"urn", "name", "platform", "domain", "owners", "tags", "description"}
INCIDENT_KEYS = {"urn", "entity", "title", "description", "type", "customType", "priority", "state", "stage",
                 "message", "created", "source", "sourceUrn", "assignees"}
ASSERTION_KEYS = {"urn", "entity", "type", "description", "result", "time"}
EDGE_KEYS = {"upstream", "downstream", "via", "columns"}
COLUMN_KEYS = {"upstream", "downstream", "transformOperation"}
FAULTS = {"down", "hang", "401", "429", "500", "html", "huge", "not_json", "graphql_error", "field_error",
          "events_429", "events_500"}
FAULT_KEYS = {"kind", "field", "start", "urn", "message", "retry_after", "topic"}
# The privileges the incident resolvers ask for (PoliciesConfig.java, AuthorizationUtils.ALL_PRIVILEGES_GROUP,
# v0.15.0.2 d6646d4eaa and v1.6.0.15 dbeb90230e): either lets a user raise and update incidents.
PRIVILEGES = ("EDIT_ENTITY_INCIDENTS", "EDIT_ENTITY")
INCIDENT_STATES = ("ACTIVE", "RESOLVED")
RESULTS = ("SUCCESS", "FAILURE", "ERROR", "INIT")
# AssertionType (entity.graphql, v0.15.0.2 d6646d4eaa and v1.6.0.15 dbeb90230e)
ASSERTION_TYPES = ("DATASET", "FRESHNESS", "VOLUME", "SQL", "FIELD", "DATA_SCHEMA", "CUSTOM")


class CatalogueError(ValueError):
    pass


def _check_keys(record, allowed, what):
    if not isinstance(record, dict):
        raise CatalogueError(f"{what} must be an object, not {record!r}")
    unknown = set(record) - allowed
    if unknown:
        raise CatalogueError(f"{what} has unknown keys {sorted(unknown)}")


def _need_urn(value, what):
    if urns.kind(value) is None:
        raise CatalogueError(f"{what} is no urn of a kind modelled here: {value!r}")
    return value


def priority_number(priority):
    """A catalogue's or a raised incident's priority as DataHub stores it: a name or a number → number."""
    if priority is None or (isinstance(priority, int) and not isinstance(priority, bool)):
        return priority
    if priority in PRIORITIES:
        return PRIORITIES.index(priority)
    raise CatalogueError(f"priority must be one of {PRIORITIES} or a number, not {priority!r}")


def priority_name(number):
    """The IncidentPriority name of a stored priority, or None for a number newer releases do not name."""
    return PRIORITIES[number] if isinstance(number, int) and 0 <= number < len(PRIORITIES) else None


def _optional(record, key, kind, what):
    value = record.get(key)
    if value is not None and (not isinstance(value, kind) or isinstance(value, bool)):
        raise CatalogueError(f"{what}'s {key} must be {'a whole number' if kind is int else 'text'}, not {value!r}")
    return value


def check_fault(fault):
    """A fault is null, a name, or {"kind": name, "field": the GraphQL field it touches, …}: see faults.py."""
    if fault is None:
        return None
    if isinstance(fault, str):
        fault = {"kind": fault}
    _check_keys(fault, FAULT_KEYS, "fault")
    if fault.get("kind") not in FAULTS:
        raise CatalogueError(f"fault kind must be one of {sorted(FAULTS)}, not {fault.get('kind')!r}")
    if fault["kind"] == "field_error" and not fault.get("field"):
        raise CatalogueError("a field_error fault names the field that fails")
    return dict({key: _optional(fault, key, str, "a fault") for key in ("field", "urn", "message", "topic")},
                kind=fault["kind"], start=_optional(fault, "start", int, "a fault"),
                retry_after=_optional(fault, "retry_after", int, "a fault"))


def check_privileges(privileges):
    """The token's user's privileges: null for all of them, else a list of DataHub's names."""
    if privileges is None:
        return None
    if not isinstance(privileges, list) or any(p not in PRIVILEGES + events.PRIVILEGES for p in privileges):
        raise CatalogueError(f"privileges must be a list of {PRIVILEGES + events.PRIVILEGES} (the ones checked "
                             f"here), not {privileges!r}")
    return set(privileges)


def _entity(record):
    _check_keys(record, ENTITY_KEYS, "an entity")
    urn = _need_urn(record.get("urn"), "an entity's urn")
    urn_name = urns.derived_name(urn)
    short_name = urn_name.rsplit(".", 1)[-1] if urns.kind(urn) == "dataset" else urn_name
    platform = record.get("platform") or urns.derived_platform(urn)
    return {
        "urn": urn, "kind": urns.kind(urn), "urn_name": urn_name,
        "name": record.get("name") or short_name,
        "platform": platform and _need_urn(platform, f"{urn}'s platform"),
        "domain": record.get("domain") and _need_urn(record["domain"], f"{urn}'s domain"),
        "owners": [_need_urn(o, f"an owner of {urn}") for o in record.get("owners") or []],
        "tags": [_need_urn(t, f"a tag of {urn}") for t in record.get("tags") or []],
        "description": record.get("description"),
    }


def _incident(record):
    _check_keys(record, INCIDENT_KEYS, "an incident")
    state = record.get("state", "ACTIVE")
    if state not in INCIDENT_STATES:
        raise CatalogueError(f"an incident's state must be one of {INCIDENT_STATES}, not {state!r}")
    created = record.get("created", DEFAULT_TIME_MS)
    return {
        "urn": _need_urn(record.get("urn"), "an incident's urn"),
        "entity": _need_urn(record.get("entity"), "an incident's entity"),
        "title": record.get("title"), "description": record.get("description"),
        "type": record.get("type", "OPERATIONAL"), "customType": record.get("customType"),
        "priority": priority_number(record.get("priority")),
        "state": state, "stage": record.get("stage"), "message": record.get("message"),
        "created": created, "updated": created,
        "source": record.get("source", "MANUAL"), "sourceUrn": record.get("sourceUrn"),
        "assignees": list(record.get("assignees") or []),
    }


def _assertion(record):
    _check_keys(record, ASSERTION_KEYS, "an assertion")
    result = record.get("result")
    if result is not None and result not in RESULTS:
        raise CatalogueError(f"an assertion's result must be one of {RESULTS} or null, not {result!r}")
    assertion_type = record.get("type", "DATASET")
    ran_at = _optional(record, "time", int, "an assertion")
    if assertion_type not in ASSERTION_TYPES:
        raise CatalogueError(f"an assertion's type must be one of {ASSERTION_TYPES}, not {assertion_type!r}")
    return {
        "urn": _need_urn(record.get("urn"), "an assertion's urn"),
        "entity": _need_urn(record.get("entity"), "an assertion's entity"),
        "type": assertion_type, "description": record.get("description"),
        "result": result, "time": DEFAULT_TIME_MS if ran_at is None else ran_at,
    }


def _edge(record):
    """(upstream, downstream, via query urn or None, [(upstream column, downstream column, transform)])"""
    _check_keys(record, EDGE_KEYS, "a lineage edge")
    via = record.get("via")
    if via is not None and urns.kind(via) != "query":
        raise CatalogueError(f"an edge's via must be a urn:li:query:… urn, not {via!r}")
    columns = []
    for column in record.get("columns") or []:
        _check_keys(column, COLUMN_KEYS, "a column edge")
        columns.append((column["upstream"], column["downstream"], column.get("transformOperation")))
    return (_need_urn(record.get("upstream"), "an edge's upstream"),
            _need_urn(record.get("downstream"), "an edge's downstream"), via, columns)


class Snapshot:
    """One consistent view of the file and the writes, with the indexes the queries need."""

    def __init__(self, data, raised, status_changes):
        _check_keys(data, TOP_KEYS, "the catalogue")
        self.version = data.get("version")
        self.token = data.get("token")
        self.fault = check_fault(data.get("fault"))
        self.user = data.get("user") or DEFAULT_USER
        self.introspection = data.get("introspection", True)
        if not isinstance(self.introspection, bool):
            raise CatalogueError(f"introspection must be true or false, not {self.introspection!r}")
        # graphql-java's own switch (GoodFaithIntrospection.GOOD_FAITH_INTROSPECTION_DISABLED), which no
        # DataHub release turns: only for measuring an earlier murro-datahub, whose introspection GMS refused.
        self.good_faith = data.get("good_faith_introspection", True)
        if not isinstance(self.good_faith, bool):
            raise CatalogueError(f"good_faith_introspection must be true or false, not {self.good_faith!r}")
        self.privileges = check_privileges(data.get("privileges"))
        self.events_api = data.get("events_api", True)
        if not isinstance(self.events_api, bool):
            raise CatalogueError(f"events_api must be true or false, not {self.events_api!r}")
        self.events_retained = data.get("events_retained", events.RETAINED)
        if not isinstance(self.events_retained, int) or isinstance(self.events_retained, bool) \
                or self.events_retained < 0:
            raise CatalogueError(f"events_retained must be a count of records, not {self.events_retained!r}")
        self.entities = {}
        for record in data.get("entities") or []:
            entity = _entity(record)
            self.entities[entity["urn"]] = entity
        self.incidents = [_incident(r) for r in data.get("incidents") or []] + [dict(i) for i in raised]
        for incident in self.incidents:
            incident.update(status_changes.get(incident["urn"], {}))
        self.incidents.sort(key=lambda i: -i["created"])
        self.incidents_by_urn = {i["urn"]: i for i in self.incidents}
        assertions = [_assertion(r) for r in data.get("assertions") or []]
        edges = [_edge(r) for r in data.get("lineage") or []]

        self.incidents_on, self.assertions_on = {}, {}
        for incident in self.incidents:
            self.incidents_on.setdefault(incident["entity"], []).append(incident)
        for assertion in assertions:
            self.assertions_on.setdefault(assertion["entity"], []).append(assertion)
        self.assertions = {a["urn"]: a for a in assertions}
        self.downstream, self.upstream, self.via, self.columns_into = {}, {}, {}, {}
        for upstream, downstream, via, columns in edges:
            self.downstream.setdefault(upstream, []).append(downstream)
            self.upstream.setdefault(downstream, []).append(upstream)
            if via:
                self.via[(upstream, downstream)] = via
            self.columns_into.setdefault(downstream, []).extend(
                (upstream, via, up, down, transform) for up, down, transform in columns)
        # An urn met only in an incident, an assertion or an edge, or one an entity points to,
        # is an entity with its urn's defaults.
        met = [i["entity"] for i in self.incidents] + [a["entity"] for a in assertions] + \
            [u for edge in edges for u in edge[:3] if u] + [_need_urn(self.user, "the user"), ASSERTION_PLATFORM]
        for urn in met:
            self.entities.setdefault(urn, _entity({"urn": urn}))
        for entity in list(self.entities.values()):
            flow = [urns.key_parts(entity["urn"])[0]] if entity["kind"] == "dataJob" else []
            for urn in [entity["platform"], entity["domain"]] + entity["owners"] + entity["tags"] + flow:
                if urn:
                    self.entities.setdefault(urn, _entity({"urn": urn}))

    def entity(self, urn):
        return self.entities.get(urn)

    def active_incidents(self, urn):
        return [i for i in self.incidents_on.get(urn, []) if i["state"] == "ACTIVE"]

    def incident(self, urn):
        return self.incidents_by_urn.get(urn)


class Catalogue:
    """The file and the writes made to it, safe to use from the server's threads."""

    def __init__(self, path):
        self._path = path
        self._lock = threading.Lock()
        self._stamp = None
        self._data = {}
        self._raised = []
        self._status_changes = {}
        self._snapshot = None
        # Told each new snapshot, under the lock, as its change is made (the events API's log).
        self.on_change = None
        self._told = None
        self.writes = []
        self.error = None
        self.snapshot()

    def _reload(self):
        try:
            stat = os.stat(self._path)
        except OSError as error:
            self._fail(f"cannot read the catalogue: {error}")
            return
        stamp = (stat.st_ino, stat.st_size, stat.st_mtime_ns)
        if stamp == self._stamp:
            return
        self._stamp = stamp
        try:
            with open(self._path, encoding="utf-8") as catalogue_file:
                data = json.load(catalogue_file)
            snapshot = Snapshot(data, self._raised, self._status_changes)
        except (OSError, ValueError) as error:
            self._fail(f"catalogue {self._path} kept as it was: {error}")
            return
        self._data, self._snapshot, self.error = data, snapshot, None

    def _fail(self, message):
        if message != self.error:
            print(f"standin: {message}", file=sys.stderr, flush=True)
        self.error = message

    def snapshot(self):
        with self._lock:
            self._reload()
            if self._snapshot is None:
                self._snapshot = Snapshot(self._data, self._raised, self._status_changes)
            self._tell()
            return self._snapshot

    def _tell(self):
        if self._snapshot is not self._told and self.on_change and self._told is not None:
            self.on_change(self._snapshot)
        self._told = self._snapshot

    def _changed(self):
        """A write made: its snapshot now, so that its events are written with it."""
        self._snapshot = Snapshot(self._data, self._raised, self._status_changes)
        self._tell()

    def raise_incident(self, record, given):
        """Adds an active incident from a raiseIncident's input; returns its urn."""
        with self._lock:
            urn = f"urn:li:incident:standin-{len(self._raised) + 1}"
            now = int(time.time() * 1000)
            self._raised.append(dict(record, urn=urn, created=now, updated=now))
            self.writes.append({"mutation": "raiseIncident", "urn": urn, "input": given})
            self._changed()
            return urn

    def update_incident_status(self, urn, state, stage, message, given):
        with self._lock:
            self._status_changes[urn] = {"state": state, "stage": stage, "message": message,
                                         "updated": int(time.time() * 1000)}
            self.writes.append({"mutation": "updateIncidentStatus", "urn": urn, "input": given})
            self._changed()
