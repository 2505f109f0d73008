"""What GMS writes to its topics when the catalogue changes, in the text its
events API sends: each record as Avro's JSON encoder writes it.

Every change is compared with what was written before: a new or changed
incident gives the incidentInfo change log entry, its IncidentOn relationship
events and the asset's incidentsSummary (with its ActiveIncidents and
ResolvedIncidents relationship events); an assertion's new run gives the
assertionRunEvent change log entry and the entity change event of a completed
run. Names and shapes follow DataHub v1.6.0.15 dbeb90230e; v1.6.0 9b8716a2e9
has the same models and hooks (its PlatformEventGeneratorHook differs only in
where it takes its operation context from). An incident or an assertion left
out of a rewritten file writes nothing, as IncidentsSummaryHook handles only
soft deletion.
"""
import json

PLATFORM_EVENT = "PlatformEvent_v1"
VERSIONED = "MetadataChangeLog_Versioned_v1"
TIMESERIES = "MetadataChangeLog_Timeseries_v1"

# Full names in the renamed schemas the producers write with (EventUtils.RENAMED_MCL_AVRO_SCHEMA and
# RENAMED_PE_AVRO_SCHEMA; metadata-events/mxe-schemas/rename-namespace.sh puts com.linkedin.* under
# com.linkedin.pegasus2avro), which name a union's branch in Avro's JSON.
GENERIC_ASPECT = "com.linkedin.pegasus2avro.mxe.GenericAspect"
SYSTEM_METADATA = "com.linkedin.pegasus2avro.mxe.SystemMetadata"
AUDIT_STAMP = "com.linkedin.pegasus2avro.common.AuditStamp"
JSON_TYPE = "application/json"
# Constants.java: DEFAULT_RUN_ID, SYSTEM_ACTOR (who IncidentsSummaryHook writes as), DEFAULT_SCHEMA_VERSION
# (what ChangeItemImpl stamps on a write of an aspect that names none), the platform event names.
DEFAULT_RUN_ID = "no-run-id-provided"
SYSTEM_ACTOR = "urn:li:corpuser:__datahub_system"
SCHEMA_VERSION = 1
CHANGE_EVENT = "entityChangeEvent"
RELATIONSHIP_EVENT = "relationshipChangeEvent"
# application.yaml incidents.hook.maxIncidentHistory: an asset's summary keeps this many of each.
MAX_INCIDENT_HISTORY = 100
# AssertionRunStatus.pdl's one symbol, the run status AssertionRunEventChangeEventGenerator reports on.
RUN_COMPLETE = "COMPLETE"


def _pegasus_json(record):
    """RecordUtils.toJsonString: compact, unset optional fields absent, text as UTF-8."""
    return json.dumps(record, ensure_ascii=False, separators=(",", ":"))


def _avro_bytes(record):
    """GenericRecordUtils.serializeAspect/serializePayload put the record's JSON in Avro bytes, as UTF-8;
    Avro's JsonEncoder writes bytes as one ISO-8859-1 character a byte, so "é" is written "Ã©"."""
    return _pegasus_json(record).encode("utf-8").decode("latin-1")


def _union(branch, value):
    """Avro's JSON of an optional field: null, or the value under its branch's name."""
    return None if value is None else {branch: value}


def _stamp(time_ms, actor):
    return {"time": time_ms, "actor": actor}


def _avro_stamp(stamp):
    # AuditStamp.pdl: time, actor, impersonator?, message?
    return _union(AUDIT_STAMP, stamp and {"time": stamp["time"], "actor": stamp["actor"],
                                          "impersonator": None, "message": None})


def _entity_type(urn):
    return urn.split(":", 3)[2]


def incident_info(incident, user):
    """IncidentInfo.pdl of a catalogue incident, as RaiseIncidentResolver and UpdateIncidentStatusResolver write
    it: the catalogue's user created and last updated it."""
    status = {"state": incident["state"]}
    status.update({key: incident[key] for key in ("stage", "message") if incident[key] is not None})
    status["lastUpdated"] = _stamp(incident["updated"], user)
    info = {"type": incident["type"]}
    info.update({key: incident[key] for key in ("customType", "title", "description") if incident[key] is not None})
    info["entities"] = [incident["entity"]]
    if incident["priority"] is not None:
        info["priority"] = incident["priority"]
    if incident["assignees"]:
        info["assignees"] = [{"actor": actor, "assignedAt": _stamp(incident["created"], user)}
                             for actor in incident["assignees"]]
    info["status"] = status
    info["source"] = {"type": incident["source"]}
    if incident["sourceUrn"]:
        info["source"]["sourceUrn"] = incident["sourceUrn"]
    info["created"] = _stamp(incident["created"], user)
    return info


def _summary_details(urn, info):
    """IncidentsSummaryHook.buildIncidentSummaryDetails (IncidentSummaryDetails.pdl)."""
    details = {"urn": urn, "type": info.get("customType") if info["type"] == "CUSTOM" else info["type"],
               "createdAt": info["created"]["time"]}
    if info["status"]["state"] == "RESOLVED":
        details["resolvedAt"] = info["status"]["lastUpdated"]["time"]
    if "priority" in info:
        details["priority"] = info["priority"]
    return details


def _summarised(summary, urn, info):
    """An asset's IncidentsSummary.pdl with an incident put among its active or resolved ones, or taken
    out when info is None (IncidentsSummaryUtils, as IncidentsSummaryHook calls it)."""
    summary = summary or {"resolvedIncidentDetails": [], "activeIncidentDetails": []}
    resolved = [d for d in summary["resolvedIncidentDetails"] if d["urn"] != urn]
    active = [d for d in summary["activeIncidentDetails"] if d["urn"] != urn]
    if info is not None:
        kept = active if info["status"]["state"] == "ACTIVE" else resolved
        kept.sort(key=lambda d: d["createdAt"])
        del kept[:max(0, len(kept) - MAX_INCIDENT_HISTORY + 1)]
        kept.append(_summary_details(urn, info))
    return {"resolvedIncidentDetails": resolved, "activeIncidentDetails": active}


def _incident_edges(urn, info):
    # IncidentInfo.pdl: entities are @Relationship IncidentOn, from the incident.
    return {("IncidentOn", urn, entity) for entity in (info or {}).get("entities", [])}


def _summary_edges(entity, summary):
    # IncidentsSummary.pdl: the details' urns are @Relationship ResolvedIncidents and ActiveIncidents, from the asset.
    summary = summary or {"resolvedIncidentDetails": [], "activeIncidentDetails": []}
    return ({("ResolvedIncidents", entity, d["urn"]) for d in summary["resolvedIncidentDetails"]} |
            {("ActiveIncidents", entity, d["urn"]) for d in summary["activeIncidentDetails"]})


def _platform_event(name, payload, time_ms):
    """PlatformEvent.pdl {header: PlatformEventHeader, name, payload: GenericPayload}: no unions."""
    return {"header": {"timestampMillis": time_ms}, "name": name,
            "payload": {"value": _avro_bytes(payload), "contentType": JSON_TYPE}}


def _relationship_events(before, after, stamp):
    """PlatformEventGeneratorHook.buildRelationshipChangeEvents: the edges gone, then the edges come
    (RelationshipChangeEvent.pdl), each stamped with the change log entry's created."""
    changes = [("REMOVE", edge) for edge in sorted(before - after)] + [("ADD", edge) for edge in sorted(after - before)]
    return [_platform_event(RELATIONSHIP_EVENT, {"sourceUrn": source, "destinationUrn": destination,
                                                 "operation": operation, "relationshipType": kind,
                                                 "auditStamp": stamp}, stamp["time"])
            for operation, (kind, source, destination) in changes]


def _avro_system_metadata(meta):
    """SystemMetadata.pdl in the renamed MCL schema: lastObserved, runId and lastRunId have defaults, so their
    unions put the type first; the Avro translation fills in a default left unset."""
    return _union(SYSTEM_METADATA, meta and {
        "lastObserved": {"long": meta["lastObserved"]}, "runId": {"string": DEFAULT_RUN_ID},
        "lastRunId": {"string": DEFAULT_RUN_ID}, "pipelineName": None, "registryName": None,
        "registryVersion": None, "properties": None, "version": _union("string", meta.get("version")),
        "schemaVersion": {"long": SCHEMA_VERSION}, "aspectCreated": _avro_stamp(meta.get("aspectCreated")),
        "aspectModified": _avro_stamp(meta.get("aspectModified"))})


def _system_metadata(stamp, version):
    """What a write's change log entry carries (SystemMetadataUtils, ChangeItemImpl, EntityServiceImpl.applyUpsert):
    the version it made (none for a timeseries aspect), the first version's creation, and who modified it
    unless that was DataHub itself."""
    meta = {"lastObserved": stamp["time"], "version": version and str(version)}
    if stamp["actor"] != SYSTEM_ACTOR:
        meta["aspectModified"] = stamp
        if version == 1:
            meta["aspectCreated"] = stamp
    return meta


def _generic_aspect(record):
    return _union(GENERIC_ASPECT, record and {"value": _avro_bytes(record), "contentType": JSON_TYPE})


class Emitter:
    """What each catalogue change makes, against what was written before it."""

    def __init__(self, snapshot):
        self._infos = {}      # incident urn → its incidentInfo as last written
        self._summaries = {}  # asset urn → its incidentsSummary
        self._written = {}    # (urn, aspect) → (version, SystemMetadata) of its latest write
        self._runs = {a["urn"]: (a["result"], a["time"]) for a in snapshot.assertions.values()}
        for incident in sorted(snapshot.incidents, key=lambda i: (i["created"], i["urn"])):
            info = incident_info(incident, snapshot.user)
            self._infos[incident["urn"]] = info
            self._summaries[incident["entity"]] = _summarised(self._summaries.get(incident["entity"]),
                                                              incident["urn"], info)

    def changes(self, snapshot, now_ms):
        """[(topic, Avro JSON text)] for what changed, in the order GMS's hooks write them."""
        records = []
        writer = _stamp(now_ms, snapshot.user)
        for incident in sorted(snapshot.incidents, key=lambda i: (i["created"], i["urn"])):
            records += self._incident_changed(incident["urn"], incident_info(incident, snapshot.user), writer)
        for assertion in snapshot.assertions.values():
            run = (assertion["result"], assertion["time"])
            if assertion["result"] is not None and self._runs.get(assertion["urn"]) != run:
                self._runs[assertion["urn"]] = run
                records += self._assertion_ran(assertion, writer)
        return [(topic, json.dumps(record, ensure_ascii=False, separators=(",", ":"))) for topic, record in records]

    def _incident_changed(self, urn, info, writer):
        before = self._infos.get(urn)
        if info == before:
            return []
        self._infos[urn] = info
        records = [(VERSIONED, self._change_log(urn, "incidentInfo", info, before, writer))]
        # Since 1.5 PlatformEventGeneratorHook writes the edges an aspect's change made or took away.
        edges = _relationship_events(_incident_edges(urn, before), _incident_edges(urn, info), writer)
        records += [(PLATFORM_EVENT, e) for e in edges]
        # IncidentsSummaryHook takes the incident off assets it left, and files it on its assets by state.
        left = [e for e in (before or {}).get("entities", []) if e not in info["entities"]]
        for entity, kept in [(e, None) for e in left] + [(e, info) for e in info["entities"]]:
            summary_before = self._summaries.get(entity)
            summary = _summarised(summary_before, urn, kept)
            if summary == summary_before:
                continue
            self._summaries[entity] = summary
            system = _stamp(writer["time"], SYSTEM_ACTOR)
            records.append((VERSIONED, self._change_log(entity, "incidentsSummary", summary, summary_before, system)))
            edges = _relationship_events(_summary_edges(entity, summary_before), _summary_edges(entity, summary),
                                         system)
            records += [(PLATFORM_EVENT, e) for e in edges]
        return records

    def _assertion_ran(self, assertion, writer):
        # AssertionRunEvent.pdl, as a run's emitter sends it; every run event is COMPLETE.
        run_id = f"{assertion['urn']}-{assertion['time']}"
        run_event = {"timestampMillis": assertion["time"], "runId": run_id, "asserteeUrn": assertion["entity"],
                     "status": RUN_COMPLETE, "result": {"type": assertion["result"]},
                     "assertionUrn": assertion["urn"]}
        # AssertionRunEventChangeEventGenerator: a timeseries entry has no previous value, so every completed
        # run is news; parameters in ImmutableSortedMap's order; PlatformEventGeneratorHook.convertRawEventToChangeEvent
        # adds the urn's entity type, the change log entry's created and version 0 (EntityChangeEvent.pdl).
        change_event = {"entityType": "assertion", "entityUrn": assertion["urn"], "category": "RUN",
                        "operation": "COMPLETED",
                        "parameters": {"assertionResult": assertion["result"], "asserteeUrn": assertion["entity"],
                                       "runId": run_id, "runResult": RUN_COMPLETE},
                        "auditStamp": writer, "version": 0}
        return [(TIMESERIES, self._change_log(assertion["urn"], "assertionRunEvent", run_event, None, writer,
                                              versioned=False)),
                (PLATFORM_EVENT, _platform_event(CHANGE_EVENT, change_event, writer["time"]))]

    def _change_log(self, urn, aspect, value, previous, stamp, versioned=True):
        """MetadataChangeLog.pdl, fields in MetadataChangeProposal.pdl's order then its own, every optional one
        an Avro union: an UPSERT of an aspect, with the value it replaced."""
        version, previous_meta = self._written.get((urn, aspect), (0, None))
        if previous is not None and previous_meta is None:
            # Written before the stand-in started: its first version, made when and by whom the value says
            # (an asset's summary, by DataHub itself).
            previous_meta = _system_metadata(previous.get("created") or _stamp(stamp["time"], SYSTEM_ACTOR), 1)
            version = 1
        meta = _system_metadata(stamp, version + 1 if versioned else None)
        if versioned:
            self._written[(urn, aspect)] = (version + 1, meta)
        return {"auditHeader": None, "entityType": _entity_type(urn), "entityUrn": {"string": urn},
                "entityKeyAspect": None, "changeType": "UPSERT", "aspectName": {"string": aspect},
                "aspect": _generic_aspect(value), "systemMetadata": _avro_system_metadata(meta), "headers": None,
                "previousAspectValue": _generic_aspect(previous),
                "previousSystemMetadata": _avro_system_metadata(previous_meta), "created": _avro_stamp(stamp)}
