"""searchAcrossEntities and searchAcrossLineage over a catalogue snapshot.

Filters are DataHub's: `orFilters` is a list of AND groups, any of which may
match; `filters` (deprecated) is one AND group. A criterion names an indexed
field; an unknown field has no values, so it matches nothing (and, negated,
everything), as a search index would. The fields modelled are those open-source
DataHub indexes for what a producer filters on.
"""
from . import urns
from .graphql_engine import DataHubError

DEFAULT_COUNT = 10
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


def _matches(snapshot, entity, search_input, leave_out=()):
    query = (search_input.get("query") or "*").strip()
    if query not in ("", "*") and query.lower() not in (entity["urn"] + " " + entity["name"]).lower():
        return False
    kinds = [KIND_OF_TYPE[t] for t in search_input.get("types") or []] or urns.ASSETS
    if entity["kind"] not in kinds:
        return False
    return any(all(_criterion_matches(field_values(snapshot, entity, c["field"]), c) for c in group)
               for group in _groups(search_input, leave_out))


def _page(found, search_input):
    start = search_input.get("start") or 0
    count = search_input.get("count")
    count = DEFAULT_COUNT if count is None else count
    if start < 0 or count < 0:
        raise DataHubError("BAD_REQUEST", "start and count must not be negative")
    return found[start:start + count], start


def search_entities(snapshot, search_input):
    """([entity records of the page], start, total)"""
    found = [e for e in snapshot.entities.values() if _matches(snapshot, e, search_input)]
    page, start = _page(found, search_input)
    return page, start, len(found)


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
