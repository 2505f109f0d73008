"""The objects GraphQL resolves, made from a catalogue snapshot for one release.

Every object is a dict holding each field's value, or a callable taking the
field's arguments. It holds the fields of both schema eras: a query can only
select those its era's SDL has, so the one field whose type differs, an
incident's `priority` (a number before the IncidentPriority enum), is the one
thing the era decides here.
"""
from . import search, urns
from .catalogue import ASSERTION_PLATFORM, PRIVILEGES, priority_name, priority_number
from .graphql_engine import UNKNOWN_ERROR, DataHubError
from .search import RESULTS_API_DEFAULT, RESULTS_MAX

# EntityIncidentsResolver and EntityAssertionsResolver (v0.15.0.2 d6646d4eaa, v1.6.0.15 dbeb90230e)
DEFAULT_INCIDENT_COUNT = 20
DEFAULT_ASSERTION_COUNT = 200
# The part of AssertionInfo each type of assertion fills, and the field in it naming what it is on
# (AssertionInfo.pdl and AssertionMapper, v0.15.0.2 d6646d4eaa and v1.6.0.15 dbeb90230e).
ASSERTION_PARTS = {
    "DATASET": ("datasetAssertion", "datasetUrn"), "FRESHNESS": ("freshnessAssertion", "entityUrn"),
    "VOLUME": ("volumeAssertion", "entityUrn"), "SQL": ("sqlAssertion", "entityUrn"),
    "FIELD": ("fieldAssertion", "entityUrn"), "DATA_SCHEMA": ("schemaAssertion", "entityUrn"),
    "CUSTOM": ("customAssertion", "entityUrn"),
}
# RaiseIncidentResolver and UpdateIncidentStatusResolver (v0.15.0.2 d6646d4eaa, v1.6.0.15 dbeb90230e)
UNAUTHORIZED = "Unauthorized to perform this action. Please contact your DataHub administrator."
NO_RESOURCE = "At least 1 resource urn must be defined to raise an incident."
# Kinds whose GraphQL type has `incidents` and `health`.
WITH_INCIDENTS = ("dataset", "chart", "dashboard", "dataFlow", "dataJob")


class Resolvers:
    def __init__(self, snapshot, era, release, catalogue):
        self.snapshot = snapshot
        self.era = era
        self.release = release
        self.catalogue = catalogue

    def root(self):
        lookup = self.entity_or_none
        return {
            "me": self.me, "appConfig": lambda: {"appVersion": self.release},
            "entity": lookup, "entities": lambda urns, checkForExistence=None: [lookup(u) for u in urns],
            "dataset": lookup, "chart": lookup, "dashboard": lookup, "dataFlow": lookup, "dataJob": lookup,
            "mlModel": lookup, "mlFeature": lookup, "assertion": lookup,
            "searchAcrossEntities": self.search_across_entities,
            "scrollAcrossEntities": self.scroll_across_entities,
            "searchAcrossLineage": self.search_across_lineage,
            "raiseIncident": self.raise_incident, "updateIncidentStatus": self.update_incident_status,
        }

    # Queries

    def me(self):
        return {"corpUser": self.entity(self.snapshot.user)}

    def entity_or_none(self, urn):
        """Like DataHub's lookups, null for an urn the catalogue lacks."""
        known = self.snapshot.entity(urn) or self.snapshot.incident(urn) or urn in self.snapshot.assertions
        return self.entity(urn) if known else None

    def search_across_entities(self, input):
        page, start, total = search.search_entities(self.snapshot, input, self.era)
        return {"start": start, "count": len(page), "total": total,
                "searchResults": [{"entity": self.entity(e["urn"])} for e in page]}

    def scroll_across_entities(self, input):
        page, next_scroll_id, count, total = search.scroll_entities(self.snapshot, input, self.era)
        return {"nextScrollId": next_scroll_id, "count": count, "total": total,
                "searchResults": [{"entity": self.entity(e["urn"])} for e in page]}

    def search_across_lineage(self, input):
        page, start, total = search.walk_lineage(self.snapshot, input)
        results = [{"entity": self.entity(e["urn"]), "degree": degree, "degrees": [degree],
                    "paths": [{"path": [self.entity(u) for u in path]} for path in paths]}
                   for e, degree, paths in page]
        return {"start": start, "count": len(results), "total": total, "searchResults": results,
                "isPartial": False}

    # Mutations

    def _may_edit_incidents(self):
        """Whether the token's user holds EDIT_ENTITY_INCIDENTS or EDIT_ENTITY (the catalogue's privileges
        stand for the user's on every entity)."""
        held = self.snapshot.privileges
        return held is None or bool(held & set(PRIVILEGES))

    def raise_incident(self, input):
        resources = list(input.get("resourceUrns") or [])
        if input.get("resourceUrn") and input["resourceUrn"] not in resources:
            resources.append(input["resourceUrn"])
        if not resources:
            # A RuntimeException thrown before the resolver's work, whose message v1.6's handler passes on.
            raise DataHubError("SERVER_ERROR", NO_RESOURCE)
        if not self._may_edit_incidents():
            raise DataHubError("UNAUTHORIZED", UNAUTHORIZED)
        status = input.get("status") or {}
        record = {
            "entity": resources[0], "title": input.get("title"), "description": input.get("description"),
            "type": input["type"], "customType": input.get("customType"),
            "priority": priority_number(input.get("priority")),
            "state": status.get("state", "ACTIVE"), "stage": status.get("stage"), "message": status.get("message"),
            "source": (input.get("source") or {}).get("type", "MANUAL"), "sourceUrn": None,
            "assignees": list(input.get("assigneeUrns") or []),
        }
        return self.catalogue.raise_incident(record, input)

    def update_incident_status(self, urn, input):
        if self.snapshot.incident(urn) is None:
            raise DataHubError("NOT_FOUND", "Failed to update incident. Incident does not exist.")
        if not self._may_edit_incidents():
            raise DataHubError("UNAUTHORIZED", UNAUTHORIZED)
        self.catalogue.update_incident_status(urn, input["state"], input.get("stage"), input.get("message"), input)
        return True

    # Entities

    def entity(self, urn):
        """The object for an urn the catalogue knows: an entity, an incident or an assertion."""
        incident = self.snapshot.incident(urn)
        if incident:
            return self.incident(incident)
        if urn in self.snapshot.assertions:
            return self.assertion(self.snapshot.assertions[urn])
        record = self.snapshot.entity(urn)
        kind = record["kind"]
        typename, entity_type = urns.KINDS[kind]
        obj = {"__typename": typename, "urn": urn, "type": entity_type, "name": record["urn_name"],
               "description": record["description"]}
        if kind == "corpuser":
            obj.update(username=record["urn_name"],
                       properties={"active": True, "displayName": record["name"], "fullName": record["name"]})
        elif kind == "corpGroup":
            obj.update(name=record["urn_name"], properties={"displayName": record["name"]})
        elif kind == "domain":
            obj.update(id=record["urn_name"], properties={"name": record["name"], "description": record["description"]})
        elif kind == "query":
            pass
        elif kind in ("tag", "dataPlatform"):
            obj.update(name=record["name"],
                       properties={"name": record["name"], "displayName": record["name"],
                                   "description": record["description"]})
        else:
            self._add_asset_fields(obj, record)
        return obj

    def _add_asset_fields(self, obj, record):
        urn, kind = record["urn"], record["kind"]
        obj.update(
            properties={"name": record["name"], "qualifiedName": record["urn_name"],
                        "description": record["description"], "externalUrl": None},
            platform=self.entity(record["platform"]) if record["platform"] else None,
            ownership={"owners": [{"owner": self.entity(o), "associatedUrn": urn} for o in record["owners"]]},
            tags={"tags": [{"tag": self.entity(t), "associatedUrn": urn} for t in record["tags"]]},
            domain={"domain": self.entity(record["domain"]), "associatedUrn": urn} if record["domain"] else None,
        )
        if kind == "mlFeature":
            obj["featureNamespace"] = urns.key_parts(urn)[0]
        if kind == "dataJob":
            obj["dataFlow"] = self.entity(urns.key_parts(urn)[0])
        if kind in WITH_INCIDENTS:
            obj["incidents"] = lambda **args: self.entity_incidents(urn, **args)
            obj["health"] = lambda: self.health(urn)
        if kind == "dataset":
            obj["assertions"] = lambda start=0, count=DEFAULT_ASSERTION_COUNT, includeSoftDeleted=None: \
                self.entity_assertions(urn, start, count)
            obj["fineGrainedLineages"] = lambda: self.fine_grained_lineages(urn)

    def fine_grained_lineages(self, urn):
        """Column lineage into a dataset as its UpstreamLineage holds it. SQL-parsed lineage (an edge with a
        via) has one entry per downstream column and query, holding every upstream column that query
        feeds it, and names the query (sql_parsing_aggregator.py, v1.6.0.15 dbeb90230e;
        FineGrainedLineage.pdl has `query` since before v0.15.0.2 d6646d4eaa); other edges one per pair."""
        entries, by_query = [], {}
        for upstream, via, up, down, transform in self.snapshot.columns_into.get(urn, []):
            entry = by_query.get((down, via)) if via else None
            if entry is None:
                entry = {"upstreams": [], "downstreams": [{"urn": urn, "path": down}], "query": via,
                         "transformOperation": transform}
                entries.append(entry)
                if via:
                    by_query[(down, via)] = entry
            entry["upstreams"].append({"urn": upstream, "path": up})
        return entries

    def entity_incidents(self, urn, state=None, stage=None, priority=None, assigneeUrns=None, start=0,
                         count=DEFAULT_INCIDENT_COUNT):
        wanted_priority = priority_number(priority)
        found = [i for i in self.snapshot.incidents_on.get(urn, [])
                 if state in (None, i["state"]) and stage in (None, i["stage"])
                 and wanted_priority in (None, i["priority"])
                 and (not assigneeUrns or set(assigneeUrns) & set(i["assignees"]))]
        start, count = self._page_bounds(start, DEFAULT_INCIDENT_COUNT if count is None else count)
        # The page size asked, not the number found: the search result's pageSize.
        return {"start": start, "count": count, "total": len(found),
                "incidents": [self.incident(i) for i in found[start:start + count]]}

    def _page_bounds(self, start, count):
        """(start, count) as the search or graph index takes them; a negative start fails there."""
        start = start or 0
        if start < 0 or (count < 0 and self.era == "older"):
            raise DataHubError("SERVER_ERROR", UNKNOWN_ERROR)
        if self.era == "current" and not 0 <= count <= RESULTS_MAX:
            count = RESULTS_API_DEFAULT
        return start, count

    def incident(self, record):
        status = {"state": record["state"], "stage": record["stage"], "message": record["message"],
                  "lastUpdated": {"time": record["updated"], "actor": self.snapshot.user}}
        source_urn = record["sourceUrn"]
        return {
            "__typename": "Incident", "urn": record["urn"], "type": "INCIDENT",
            "incidentType": record["type"], "customType": record["customType"],
            "title": record["title"], "description": record["description"],
            "status": status, "incidentStatus": status,
            "priority": priority_name(record["priority"]) if self.era == "current" else record["priority"],
            "assignees": [self.entity(a) for a in record["assignees"]],
            "entity": lambda: self.entity(record["entity"]),
            "source": {"type": record["source"], "source": self.entity(source_urn) if source_urn else None},
            "startedAt": record["created"],
            "created": {"time": record["created"], "actor": self.snapshot.user},
        }

    def entity_assertions(self, urn, start, count):
        found = self.snapshot.assertions_on.get(urn, [])
        start, count = self._page_bounds(start, DEFAULT_ASSERTION_COUNT if count is None else count)
        page = found[start:start + count]
        # The relationships the graph gave for the page, as many as it holds.
        return {"start": start, "count": len(page), "total": len(found),
                "assertions": [self.assertion(a) for a in page]}

    def assertion(self, record):
        def run_events(status=None, startTimeMillis=None, endTimeMillis=None, limit=None):
            ran = record["result"] is not None and (startTimeMillis or 0) <= record["time"] <= \
                (endTimeMillis if endTimeMillis is not None else record["time"]) and limit != 0
            events = [{
                "timestampMillis": record["time"], "assertionUrn": record["urn"], "asserteeUrn": record["entity"],
                "runId": f"{record['urn']}-{record['time']}", "status": "COMPLETE",
                "result": {"type": record["result"], "externalUrl": None, "severity": None},
            }] if ran else []
            return {"total": len(events), "runEvents": events,
                    "failed": sum(e["result"]["type"] == "FAILURE" for e in events),
                    "succeeded": sum(e["result"]["type"] == "SUCCESS" for e in events),
                    "errored": sum(e["result"]["type"] == "ERROR" for e in events)}
        part, urn_field = ASSERTION_PARTS[record["type"]]
        info = {"type": record["type"], "description": record["description"], "externalUrl": None,
                part: {urn_field: record["entity"]}}
        return {"__typename": "Assertion", "urn": record["urn"], "type": "ASSERTION",
                "platform": self.entity(ASSERTION_PLATFORM), "info": info, "runEvents": run_events}

    def health(self, urn):
        """What DataHub computes: an INCIDENTS entry always, an ASSERTIONS one once any has run."""
        active = self.snapshot.active_incidents(urn)
        if active:
            latest = active[0]
            incidents = {"type": "INCIDENTS", "status": "FAIL", "reportedAt": latest["updated"],
                         "message": f"{len(active)} active incident{'s' if len(active) > 1 else ''}",
                         "causes": ["ACTIVE_INCIDENTS"],
                         "activeIncidentHealthDetails": {"latestIncidentUrn": latest["urn"],
                                                         "latestIncidentTitle": latest["title"],
                                                         "lastActivityAt": latest["updated"], "count": len(active)}}
        else:
            incidents = {"type": "INCIDENTS", "status": "PASS"}
        ran = [a for a in self.snapshot.assertions_on.get(urn, []) if a["result"] is not None]
        if not ran:
            return [incidents]
        all_assertions = self.snapshot.assertions_on[urn]
        failing = [a["urn"] for a in ran if a["result"] == "FAILURE"]
        assertions = {"type": "ASSERTIONS", "status": "FAIL" if failing else "PASS",
                      "reportedAt": max(a["time"] for a in ran),
                      "message": f"{len(failing)} of {len(all_assertions)} assertions are failing" if failing
                      else "All assertions are passing",
                      "causes": failing or None,
                      "latestAssertionStatusByType": _status_by_type(ran)}
        return [incidents, assertions]


def _status_by_type(ran):
    by_type = {}
    for assertion in ran:
        by_type.setdefault(assertion["type"], []).append(assertion)
    statuses = []
    for assertion_type, group in by_type.items():
        failing = [a for a in group if a["result"] == "FAILURE"]
        statuses.append({"type": assertion_type, "status": "FAIL" if failing else "PASS", "total": len(group),
                         "statusCount": len(failing) if failing else len(group),
                         "lastStatusResultAt": max(a["time"] for a in group)})
    return statuses
