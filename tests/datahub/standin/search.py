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


def walk_lineage(snapshot, search_input):
    """([(entity, degree, paths)] of the page, start, total): a breadth-first walk from the urn,
    each entity at its smallest degree with the shortest paths to it (urn lists, both ends in)."""
    origin = search_input.get("urn")
    if snapshot.entity(origin) is None:
        raise DataHubError("NOT_FOUND", f"no entity {origin}")
    edges = snapshot.downstream if search_input["direction"] == "DOWNSTREAM" else snapshot.upstream
    paths_to = {origin: [[origin]]}
    degree_of = {origin: 0}
    frontier, degree = [origin], 0
    while frontier:
        degree += 1
        reached = []
        for urn in frontier:
            for neighbour in edges.get(urn, []):
                if degree_of.get(neighbour, degree) < degree:
                    continue
                if neighbour not in degree_of:
                    degree_of[neighbour] = degree
                    paths_to[neighbour] = []
                    reached.append(neighbour)
                room = MAX_PATHS - len(paths_to[neighbour])
                paths_to[neighbour].extend(path + [neighbour] for path in paths_to[urn][:room])
        frontier = reached
    wanted_degree = _degree_test(search_input)
    found = [(snapshot.entity(urn), d, paths_to[urn]) for urn, d in degree_of.items()
             if urn != origin and wanted_degree(d)
             and _matches(snapshot, snapshot.entity(urn), search_input, leave_out=("degree",))]
    page, start = _page(found, search_input)
    return page, start, len(found)
