"""searchAcrossEntities, scrollAcrossEntities and searchAcrossLineage over a catalogue snapshot.

Filters are DataHub's: `orFilters` is a list of AND groups, any of which may
match; `filters` (deprecated) is one AND group. A criterion names an indexed
field; an unknown field has no values, so it matches nothing (and, negated,
everything), as a search index would. The fields modelled are those open-source
DataHub indexes for what a producer filters on. Entities, assertions and
incidents are searched; an assertion's index and an incident's are their own
(below).

A search's searchFlags change nothing here: what they skip or add (facets,
highlights, suggestions, the cache, structured queries, grouping of schema
fields, soft-deleted, restricted or older versions of entities) is nothing the
stand-in holds.
"""
from . import scroll_ids, urns
from .catalogue import ASSERTION_PLATFORM
from .graphql_engine import UNKNOWN_ERROR, DataHubError

# SearchAcrossEntitiesResolver and ScrollAcrossEntitiesResolver (v0.15.0.2 d6646d4eaa, v1.6.0.15 dbeb90230e)
DEFAULT_COUNT = 10
# Since v1.6.0.15 (dbeb90230e) the search and graph services put a count over their max, or below zero,
# to their API default (ConfigUtils.applyLimit; application.yaml's searchService and graphService limits).
RESULTS_MAX, RESULTS_API_DEFAULT = 10000, 5000
# DataHub asks the search engine for no track_total_hits (SearchRequestHandler, v0.15.0.2 d6646d4eaa and
# v1.6.0.15 dbeb90230e), so a total counts up to OpenSearch's default and stops there.
TOTAL_HITS_COUNTED = 10000
# OpenSearch's index.max_result_window default: a search asking more hits fails.
MAX_RESULT_WINDOW = 10000
# Paths kept per lineage result: DataHub keeps a bounded few as well.
MAX_PATHS = 10
# EntityType → urn kind
KIND_OF_TYPE = {entity_type: kind for kind, (_, entity_type) in urns.KINDS.items()}
DEGREE_VALUES = ("1", "2", "3+")


def field_values(snapshot, entity, field):
    """The values the search index holds for an entity's field."""
    if field == "urn":
        return [entity["urn"]]
    if field == "platform":
        return [entity["platform"]] if entity["platform"] else []
    if field == "domains":
        return [entity["domain"]] if entity["domain"] else []
    if field == "owners":
        return entity["owners"]
    if field == "tags":
        return entity["tags"]
    if field == "hasActiveIncidents":
        return ["true" if snapshot.active_incidents(entity["urn"]) else "false"]
    return []


CONDITIONS = {
    "EQUAL": lambda value, wanted: value == wanted,
    "IN": lambda value, wanted: value == wanted,
    "IEQUAL": lambda value, wanted: value.lower() == wanted.lower(),
    "CONTAIN": lambda value, wanted: wanted in value,
    "START_WITH": lambda value, wanted: value.startswith(wanted),
    "END_WITH": lambda value, wanted: value.endswith(wanted),
}


def _criterion_matches(values, criterion):
    condition = criterion.get("condition") or "EQUAL"
    if condition == "EXISTS":
        found = bool(values)
    elif condition in CONDITIONS:
        test = CONDITIONS[condition]
        found = any(test(value, wanted) for value in values for wanted in criterion.get("values") or [])
    else:
        raise DataHubError("BAD_REQUEST", f"the stand-in does not model the {condition} condition")
    return found != bool(criterion.get("negated"))


def _groups(search_input, leave_out=()):
    groups = [group.get("and") or [] for group in search_input.get("orFilters") or []]
    if search_input.get("filters"):
        groups.append(search_input["filters"])
    return [[c for c in group if c["field"] not in leave_out] for group in groups] or [[]]


# What DataHub indexes of an assertion (assertion/*.pdl, DataPlatformInstance.pdl and entity-registry.yml's
# assertion, v0.15.0.2 d6646d4eaa and v1.6.0.15 dbeb90230e): its urn, its platform, and `entity`, what it
# is on, from the info of these kinds only (a DATASET or CUSTOM assertion's is a relationship, not indexed);
# since v1.4.0 (1592582d6e) its type as `assertionType` and its description as text. `type` holds whichever of its
# type, its kind's own type and its latest result was indexed last, so it is left out.
ENTITY_INDEXED = ("FRESHNESS", "VOLUME", "SQL", "FIELD", "DATA_SCHEMA")


def _assertion_document(record, era):
    fields = {"urn": [record["urn"]], "platform": [ASSERTION_PLATFORM]}
    if record["type"] in ENTITY_INDEXED:
        fields["entity"] = [record["entity"]]
    text = record["urn"]
    if era == "current":
        fields["assertionType"] = [record["type"]]
        text += " " + (record["description"] or "")
    return {"urn": record["urn"], "kind": "assertion", "fields": fields, "text": text}


# What DataHub indexes of an incident (IncidentInfo.pdl, IncidentStatus.pdl and IncidentSource.pdl,
# v0.15.0.2 d6646d4eaa and v1.6.0.15 dbeb90230e): its urn, the `entities` it is on, its `state`, its
# `priority` (the number), `customType`, `sourceUrn` and, since v1.0.0 (d588c87ea5), its `stage`. `type`
# holds both its type and its source's, so it is left out, as are its times, which only a range would find.
def _incident_document(record, era):
    fields = {"urn": [record["urn"]], "entities": [record["entity"]], "state": [record["state"]]}
    for field, value in (("priority", record["priority"]), ("customType", record["customType"]),
                         ("sourceUrn", record["sourceUrn"]), ("stage", record["stage"] if era == "current" else None)):
        if value is not None:
            fields[field] = [str(value)]
    return {"urn": record["urn"], "kind": "incident", "fields": fields, "text": record["urn"]}


def _values(snapshot, document, field):
    if "fields" in document:
        return document["fields"].get(field, [])
    return field_values(snapshot, document, field)


def _text(document):
    return document["text"] if "fields" in document else document["urn"] + " " + document["name"]


def _kinds(search_input):
    """The kinds a search asks for: with no types, GMS's searchable entity types, of which the assets are here."""
    return [KIND_OF_TYPE[t] for t in search_input.get("types") or []] or urns.ASSETS


def _matches(snapshot, document, search_input, leave_out=()):
    query = (search_input.get("query") or "*").strip()
    if query not in ("", "*") and query.lower() not in _text(document).lower():
        return False
    if document["kind"] not in _kinds(search_input):
        return False
    return any(all(_criterion_matches(_values(snapshot, document, c["field"]), c) for c in group)
               for group in _groups(search_input, leave_out))


def _found(snapshot, search_input, era):
    """The entities, assertions and incidents a search finds, in the catalogue's order (incidents newest
    first)."""
    documents = list(snapshot.entities.values())
    kinds = _kinds(search_input)
    if "assertion" in kinds:
        documents += [_assertion_document(a, era) for a in snapshot.assertions.values()]
    if "incident" in kinds:
        documents += [_incident_document(i, era) for i in snapshot.incidents]
    return [d for d in documents if _matches(snapshot, d, search_input)]


def _page(found, search_input):
    start = search_input.get("start") or 0
    count = search_input.get("count")
    count = DEFAULT_COUNT if count is None else count
    if start < 0 or count < 0:
        raise DataHubError("BAD_REQUEST", "start and count must not be negative")
    return found[start:start + count], start


def search_entities(snapshot, search_input, era):
    """([records of the page], start, total), in the catalogue's order."""
    found = _found(snapshot, search_input, era)
    page, start = _page(found, search_input)
    return page, start, min(len(found), TOTAL_HITS_COUNTED)


def scroll_entities(snapshot, scroll_input, era):
    """([records of the page], the next page's scroll id or None, count, total), as GMS's scroll gives them
    (ScrollAcrossEntitiesResolver, SearchService, ESSearchDAO.scroll, SearchRequestHandler.extractScrollResult
    and UrnScrollResultsMapper, v0.15.0.2 d6646d4eaa and v1.6.0.15 dbeb90230e): hits in GMS's sort order
    (scroll_ids.py) after the scroll id's; a next scroll id only after a full page, so a last page that is
    full is followed by an empty one; `count` the size asked (v0.15.0.2), or that but at most the total
    (v1.6.0.15). Its viewUrn names a view the catalogue lacks, which GMS ignores (SearchUtils.resolveView),
    and its keepAlive is unused, as points in time are off."""
    sort_input = scroll_input.get("sortInput") or {}
    if sort_input.get("sortCriteria") or sort_input.get("sortCriterion"):
        raise DataHubError("BAD_REQUEST", "the stand-in does not model sorting")
    search_after = scroll_ids.search_after(scroll_input.get("scrollId"), era)
    size = _scroll_size(scroll_input.get("count"), era)
    start = scroll_ids.position(search_after)
    found = sorted(_found(snapshot, scroll_input, era), key=lambda d: d["urn"])
    page = [d for d in found if scroll_ids.after(start, d["urn"])][:size]
    if size == 0 and era == "older":
        # extractScrollResult (v0.15.0.2 d6646d4eaa) takes an empty page of size 0 for a full one and
        # reads its last hit.
        raise DataHubError("SERVER_ERROR", UNKNOWN_ERROR)
    next_id = scroll_ids.encode(page[-1]["urn"]) if page and len(page) == size else None
    total = min(len(found), TOTAL_HITS_COUNTED)
    return page, next_id, size if era == "older" else min(size, total), total


def _scroll_size(count, era):
    """A scroll's page size: v1.6.0.15 (dbeb90230e) puts a count over the search service's max, or below
    zero, to its API default (SearchService.scrollAcrossEntities); v0.15.0.2 (d6646d4eaa) hands it as it is
    to OpenSearch's client (SearchRequestHandler.getSearchRequest), which refuses a negative one
    (SearchSourceBuilder.size), and the engine one past its result window."""
    size = DEFAULT_COUNT if count is None else count
    if era == "current":
        return size if 0 <= size <= RESULTS_MAX else RESULTS_API_DEFAULT
    if size < 0:
        raise DataHubError("BAD_REQUEST", f"[size] parameter cannot be negative, found [{size}]")
    if size > MAX_RESULT_WINDOW:
        raise DataHubError("SERVER_ERROR", UNKNOWN_ERROR)
    return size


def _degree_test(search_input):
    wanted = {value for group in _groups(search_input) for c in group if c["field"] == "degree"
              for value in c.get("values") or []}
    unknown = wanted - set(DEGREE_VALUES)
    if unknown:
        raise DataHubError("SERVER_ERROR", f"{sorted(unknown)[0]} is not a valid filter value for degree filters")
    if not wanted:
        return lambda degree: True
    return lambda degree: ("1" in wanted and degree == 1) or ("2" in wanted and degree == 2) or \
        ("3+" in wanted and degree > 2)


def _shortest_paths(urn, parents, limit):
    """Up to `limit` shortest paths from the walk's origin to urn, each a list of urns, both ends in."""
    ends = [(urn, None)]  # each a linked list, its head nearest the origin
    while parents[ends[0][0]]:
        ends = [(parent, end) for end in ends for parent in parents[end[0]]][:limit]
    paths = []
    for node in ends:
        path = []
        while node:
            path.append(node[0])
            node = node[1]
        paths.append(path)
    return paths


def _with_queries(snapshot, path, downstream):
    """A path with the query of each SQL-parsed edge between its two ends, as GMS's graph walk writes
    it (GraphQueryUtils.addEdgeToPaths, v1.6.0.15 dbeb90230e): the query is in the path but is no hop."""
    walked = path[:1]
    for earlier, later in zip(path, path[1:]):
        via = snapshot.via.get((earlier, later) if downstream else (later, earlier))
        walked += [via, later] if via else [later]
    return walked


def _hop_rules(snapshot, flags):
    """(the neighbours of an urn to explore, whether an entity is ignored as a hop) from lineageFlags.

    ignoreAsHops: an entity of a listed type (on a listed platform, if any) is walked on from within
    the same hop, so what lies past it keeps its degree (GraphQueryBaseDAO.processOneHopLineage,
    v1.6.0.15 dbeb90230e). entitiesExploredPerHopLimit: GMS's group-by query takes at most that many
    edges of each entity it explores; here, the first ones in the catalogue."""
    limit = flags.get("entitiesExploredPerHopLimit")
    ignored = {KIND_OF_TYPE.get(rule["entityType"]): rule.get("platforms") or []
               for rule in flags.get("ignoreAsHops") or []}

    def ignored_as_hop(urn):
        entity = snapshot.entity(urn)
        platforms = ignored.get(entity["kind"])
        return platforms is not None and (not platforms or entity["platform"] in platforms)

    return (lambda edges: edges[:limit] if limit and limit > 0 else edges), ignored_as_hop


def walk_lineage(snapshot, search_input):
    """([(entity, degree, paths)] of the page, start, total): a breadth-first walk from the urn,
    each entity at its smallest degree with its shortest paths."""
    origin = search_input.get("urn")
    if snapshot.entity(origin) is None:
        raise DataHubError("NOT_FOUND", f"no entity {origin}")
    downstream = search_input["direction"] == "DOWNSTREAM"
    edges = snapshot.downstream if downstream else snapshot.upstream
    explored, ignored_as_hop = _hop_rules(snapshot, search_input.get("lineageFlags") or {})
    # Each urn's degree and the order it was reached in: a parent is always reached before its
    # child, even within one hop, so the paths have no loops.
    degree_of, order_of, parents = {origin: 0}, {origin: 0}, {origin: []}
    frontier, degree = [origin], 0
    while frontier:
        degree += 1
        reached, level = [], frontier
        while level:
            again = []
            for urn in level:
                for neighbour in explored(edges.get(urn, [])):
                    if neighbour not in degree_of:
                        degree_of[neighbour], order_of[neighbour] = degree, len(order_of)
                        parents[neighbour] = []
                        reached.append(neighbour)
                        if ignored_as_hop(neighbour):
                            again.append(neighbour)
                    if degree_of[neighbour] == degree and order_of[urn] < order_of[neighbour] \
                            and urn not in parents[neighbour]:
                        parents[neighbour].append(urn)
            level = again
        frontier = reached
    wanted_degree = _degree_test(search_input)
    found = [(snapshot.entity(urn), d) for urn, d in degree_of.items()
             if urn != origin and wanted_degree(d)
             and _matches(snapshot, snapshot.entity(urn), search_input, leave_out=("degree",))]
    page, start = _page(found, search_input)
    return [(entity, d, [_with_queries(snapshot, path, downstream)
                         for path in _shortest_paths(entity["urn"], parents, MAX_PATHS)])
            for entity, d in page], start, len(found)
