"""The stand-in DataHub answers what its catalogue says, in each release's schema,
and refuses what that release's schema lacks."""
import base64
import json
import unittest

from .standin_process import StandInProcess

TOKEN = "t0ken-for-tests"
RAW = "urn:li:dataset:(urn:li:dataPlatform:postgres,analytics.loans_raw,PROD)"
LOANS = "urn:li:dataset:(urn:li:dataPlatform:snowflake,mart.loans,PROD)"
SCORES = "urn:li:dataset:(urn:li:dataPlatform:snowflake,mart.scores,PROD)"
MODEL = "urn:li:mlModel:(urn:li:dataPlatform:mlflow,credit_risk_v3,PROD)"
CHART = "urn:li:chart:(looker,loans_by_month)"
ANA = "urn:li:corpuser:ana"
LENDING = "urn:li:domain:lending"

CATALOGUE = {
    "token": TOKEN,
    "entities": [
        {"urn": RAW, "domain": LENDING, "owners": [ANA], "tags": ["urn:li:tag:pii"]},
        {"urn": LOANS, "domain": LENDING},
        {"urn": SCORES, "owners": ["urn:li:corpGroup:risk"]},
        {"urn": MODEL},
        {"urn": CHART, "name": "Loans by month"},
        {"urn": LENDING, "name": "Lending"},
    ],
    "incidents": [
        {"urn": "urn:li:incident:stale", "entity": RAW, "title": "loans_raw is 14h stale", "type": "FRESHNESS",
         "priority": "HIGH", "created": 1767225600000},
        {"urn": "urn:li:incident:old", "entity": RAW, "title": "an old one", "type": "VOLUME", "priority": "LOW",
         "state": "RESOLVED", "created": 1767000000000},
        {"urn": "urn:li:incident:unranked", "entity": SCORES, "title": "no priority", "state": "RESOLVED",
         "created": 1766000000000},
    ],
    "assertions": [
        {"urn": "urn:li:assertion:rows", "entity": LOANS, "type": "VOLUME", "result": "FAILURE", "time": 1767225700000},
        {"urn": "urn:li:assertion:fresh", "entity": LOANS, "type": "FRESHNESS", "result": "SUCCESS",
         "time": 1767225600000},
        {"urn": "urn:li:assertion:never", "entity": SCORES, "type": "SQL", "result": None},
        # Never run, one of each other kind
        {"urn": "urn:li:assertion:dbt", "entity": RAW, "type": "DATASET"},
        {"urn": "urn:li:assertion:custom", "entity": RAW, "type": "CUSTOM"},
        {"urn": "urn:li:assertion:field", "entity": RAW, "type": "FIELD"},
        {"urn": "urn:li:assertion:schema", "entity": RAW, "type": "DATA_SCHEMA", "description": "columns of raw"},
    ],
    "lineage": [
        {"upstream": RAW, "downstream": LOANS, "columns": [{"upstream": "income", "downstream": "income"}]},
        {"upstream": LOANS, "downstream": MODEL},
        {"upstream": LOANS, "downstream": CHART},
        {"upstream": RAW, "downstream": SCORES},
        {"upstream": SCORES, "downstream": MODEL},
    ],
}

SEARCH = """query Search($input: SearchAcrossEntitiesInput!) {
  searchAcrossEntities(input: $input) { start count total searchResults { entity { urn } } }
}"""
LINEAGE = """query Lineage($input: SearchAcrossLineageInput!) {
  searchAcrossLineage(input: $input) { total searchResults { degree entity { urn } paths { path { urn } } } }
}"""


def urns_found(data):
    return [r["entity"]["urn"] for r in data["searchAcrossEntities"]["searchResults"]]


def criterion(field, *values, **more):
    return dict(field=field, values=list(values), **more)


def any_of(*groups):
    return [{"and": group} for group in groups]


# (what, eras, query, variables, the data it must return)
QUERIES = [
    ("the token's user", ("current", "older"), "{ me { corpUser { urn username } } }", None,
     {"me": {"corpUser": {"urn": "urn:li:corpuser:datahub", "username": "datahub"}}}),
    ("the release", ("current",), "{ appConfig { appVersion } }", None, {"appConfig": {"appVersion": "v1.6.0.15"}}),
    ("the release", ("older",), "{ appConfig { appVersion } }", None, {"appConfig": {"appVersion": "v0.15.0.2"}}),
    ("active incidents with a named priority", ("current",),
     f'{{ dataset(urn: "{RAW}") {{ incidents(state: ACTIVE, start: 0, count: 10) {{ total incidents {{ '
     'title priority incidentType incidentStatus { state stage } status { state } } } } }',
     None, {"dataset": {"incidents": {"total": 1, "incidents": [
         {"title": "loans_raw is 14h stale", "priority": "HIGH", "incidentType": "FRESHNESS",
          "incidentStatus": {"state": "ACTIVE", "stage": None}, "status": {"state": "ACTIVE"}}]}}}),
    ("active incidents with a numbered priority (0 is P0)", ("older",),
     f'{{ dataset(urn: "{RAW}") {{ incidents(state: ACTIVE, start: 0, count: 10) {{ total incidents {{ '
     'title priority status { state } } } } }',
     None, {"dataset": {"incidents": {"total": 1, "incidents": [
         {"title": "loans_raw is 14h stale", "priority": 1, "status": {"state": "ACTIVE"}}]}}}),
    ("incidents newest first, filtered by priority", ("current",),
     f'{{ dataset(urn: "{RAW}") {{ all: incidents {{ incidents {{ urn }} }} '
     'low: incidents(priority: LOW) { incidents { urn } } } }', None,
     {"dataset": {"all": {"incidents": [{"urn": "urn:li:incident:stale"}, {"urn": "urn:li:incident:old"}]},
                  "low": {"incidents": [{"urn": "urn:li:incident:old"}]}}}),
    ("an incident by its urn, with its entity", ("current", "older"),
     '{ entity(urn: "urn:li:incident:stale") { type ... on Incident { title entity { urn type } } } }', None,
     {"entity": {"type": "INCIDENT", "title": "loans_raw is 14h stale", "entity": {"urn": RAW, "type": "DATASET"}}}),
    ("an urn the catalogue lacks", ("current", "older"),
     '{ entity(urn: "urn:li:dataset:(urn:li:dataPlatform:hive,nowhere,PROD)") { urn } }', None, {"entity": None}),
    ("what an entity's page shows", ("current", "older"),
     f'{{ entity(urn: "{RAW}") {{ urn type ... on Dataset {{ name properties {{ name }} platform {{ urn name }} '
     'domain { domain { urn properties { name } } } ownership { owners { owner { ... on CorpUser { urn } } } } '
     'tags { tags { tag { urn properties { name } } } } } } }', None,
     {"entity": {"urn": RAW, "type": "DATASET", "name": "analytics.loans_raw", "properties": {"name": "loans_raw"},
                 "platform": {"urn": "urn:li:dataPlatform:postgres", "name": "postgres"},
                 "domain": {"domain": {"urn": LENDING, "properties": {"name": "Lending"}}},
                 "ownership": {"owners": [{"owner": {"urn": ANA}}]},
                 "tags": {"tags": [{"tag": {"urn": "urn:li:tag:pii", "properties": {"name": "pii"}}}]}}}),
    ("a model has its name but no incidents", ("current", "older"),
     f'{{ mlModel(urn: "{MODEL}") {{ type name properties {{ name }} platform {{ name }} }} }}', None,
     {"mlModel": {"type": "MLMODEL", "name": "credit_risk_v3", "properties": {"name": "credit_risk_v3"},
                  "platform": {"name": "mlflow"}}}),
    ("assertions with their latest run; one that never ran has none", ("current", "older"),
     f'{{ loans: dataset(urn: "{LOANS}") {{ ...runs }} scores: dataset(urn: "{SCORES}") {{ ...runs }} }} '
     'fragment runs on Dataset { assertions { total assertions { urn info { type } '
     'runEvents(status: COMPLETE, limit: 1) { total failed runEvents { timestampMillis result { type } } } } } }',
     None, {"loans": {"assertions": {"total": 2, "assertions": [
         {"urn": "urn:li:assertion:rows", "info": {"type": "VOLUME"}, "runEvents": {
             "total": 1, "failed": 1,
             "runEvents": [{"timestampMillis": 1767225700000, "result": {"type": "FAILURE"}}]}},
         {"urn": "urn:li:assertion:fresh", "info": {"type": "FRESHNESS"}, "runEvents": {
             "total": 1, "failed": 0,
             "runEvents": [{"timestampMillis": 1767225600000, "result": {"type": "SUCCESS"}}]}},
     ]}}, "scores": {"assertions": {"total": 1, "assertions": [
         {"urn": "urn:li:assertion:never", "info": {"type": "SQL"}, "runEvents": {
             "total": 0, "failed": 0, "runEvents": []}}]}}}),
    ("health from incidents and assertions", ("current", "older"),
     f'{{ raw: dataset(urn: "{RAW}") {{ health {{ type status message }} }} '
     f'loans: dataset(urn: "{LOANS}") {{ health {{ type status message causes }} }} }}', None,
     {"raw": {"health": [{"type": "INCIDENTS", "status": "FAIL", "message": "1 active incident"}]},
      "loans": {"health": [{"type": "INCIDENTS", "status": "PASS", "message": None, "causes": None},
                           {"type": "ASSERTIONS", "status": "FAIL", "message": "1 of 2 assertions are failing",
                            "causes": ["urn:li:assertion:rows"]}]}}),
    ("health's details", ("current",),
     f'{{ dataset(urn: "{RAW}") {{ health {{ activeIncidentHealthDetails {{ latestIncidentUrn count }} }} }} }}',
     None, {"dataset": {"health": [{"activeIncidentHealthDetails": {"latestIncidentUrn": "urn:li:incident:stale",
                                                                    "count": 1}}]}}),
    ("column-level lineage into a dataset", ("current", "older"),
     f'{{ dataset(urn: "{LOANS}") {{ fineGrainedLineages {{ upstreams {{ urn path }} '
     'downstreams { urn path } } } }',
     None, {"dataset": {"fineGrainedLineages": [
         {"upstreams": [{"urn": RAW, "path": "income"}], "downstreams": [{"urn": LOANS, "path": "income"}]}]}}),
]

# (what, eras, search input, urns found in order, total)
SEARCHES = [
    ("everything, a page at a time", {"query": "*", "start": 1, "count": 2}, [LOANS, SCORES], 5),
    ("entities with active incidents", {"query": "*", "orFilters": any_of([criterion("hasActiveIncidents", "true")])},
     [RAW], 1),
    ("by platform", {"query": "*", "orFilters": any_of([criterion("platform", "urn:li:dataPlatform:snowflake")])},
     [LOANS, SCORES], 2),
    ("by domain, or by owner", {"query": "*", "orFilters": any_of([criterion("domains", LENDING)],
                                                                  [criterion("owners", "urn:li:corpGroup:risk")])},
     [RAW, LOANS, SCORES], 3),
    ("by domain and not tag", {"query": "*", "orFilters": any_of([criterion("domains", LENDING),
                                                                 criterion("tags", "urn:li:tag:pii", negated=True)])},
     [LOANS], 1),
    ("by the old single group of filters", {"query": "*", "filters": [criterion("tags", "urn:li:tag:pii")]}, [RAW], 1),
    ("by type", {"query": "*", "types": ["MLMODEL", "CHART"]}, [MODEL, CHART], 2),
    ("by words", {"query": "loans", "types": ["DATASET"]}, [RAW, LOANS], 2),
    ("by urn", {"query": "*", "orFilters": any_of([criterion("urn", MODEL, SCORES, condition="IN")])},
     [SCORES, MODEL], 2),
    ("assertions, when asked for", {"query": "*", "types": ["ASSERTION"], "count": 2},
     ["urn:li:assertion:rows", "urn:li:assertion:fresh"], 7),
    # A paid edition's field: open source indexes no such thing, so it matches nothing.
    ("by a field open source lacks", {"query": "*", "orFilters": any_of([criterion("hasFailingAssertions", "true")])},
     [], 0),
]

# (what, lineage input, (urn, degree, paths) found in order)
LINEAGE_WALKS = [
    ("every degree, with every shortest path", {"urn": RAW, "direction": "DOWNSTREAM", "query": "*"},
     [(LOANS, 1, [[RAW, LOANS]]), (SCORES, 1, [[RAW, SCORES]]),
      (MODEL, 2, [[RAW, LOANS, MODEL], [RAW, SCORES, MODEL]]), (CHART, 2, [[RAW, LOANS, CHART]])]),
    ("the first degree only", {"urn": RAW, "direction": "DOWNSTREAM",
                               "orFilters": any_of([criterion("degree", "1")])},
     [(LOANS, 1, [[RAW, LOANS]]), (SCORES, 1, [[RAW, SCORES]])]),
    ("models only", {"urn": RAW, "direction": "DOWNSTREAM", "types": ["MLMODEL"],
                     "orFilters": any_of([criterion("degree", "1", "2", "3+")])},
     [(MODEL, 2, [[RAW, LOANS, MODEL], [RAW, SCORES, MODEL]])]),
    ("upstream", {"urn": MODEL, "direction": "UPSTREAM"},
     [(LOANS, 1, [[MODEL, LOANS]]), (SCORES, 1, [[MODEL, SCORES]]),
      (RAW, 2, [[MODEL, LOANS, RAW], [MODEL, SCORES, RAW]])]),
    ("nothing downstream", {"urn": CHART, "direction": "DOWNSTREAM"}, []),
]

SCROLL = """query Scroll($input: ScrollAcrossEntitiesInput!) {
  scrollAcrossEntities(input: $input) { nextScrollId count total searchResults { entity { urn } } }
}"""
CUSTOM, DBT, FIELD, FRESH, NEVER, ROWS, SCHEMA = (f"urn:li:assertion:{name}" for name in (
    "custom", "dbt", "field", "fresh", "never", "rows", "schema"))


def scroll_id(wrapper):
    """A scroll id as GMS writes one: SearchAfterWrapper's JSON in Base64."""
    return base64.b64encode(json.dumps(wrapper).encode()).decode()


# (what, era, scroll input, each page's urns to the end, the first page's count, total). A scroll goes in
# GMS's sort, where every score ties here: by urn.
SCROLLS = [
    ("assertions three a page, to the end", "current", {"query": "*", "types": ["ASSERTION"], "count": 3},
     [[CUSTOM, DBT, FIELD], [FRESH, NEVER, ROWS], [SCHEMA]], 3, 7),
    ("a full last page, then an empty one", "older", {"query": "*", "types": ["DATASET"], "count": 3},
     [[RAW, LOANS, SCORES], []], 3, 3),
    ("ten by default; the count is at most the total since 1.6", "current", {"query": "*"},
     [[CHART, RAW, LOANS, SCORES, MODEL]], 5, 5),
    ("ten by default; the count is the one asked in 0.15", "older", {"query": "*"},
     [[CHART, RAW, LOANS, SCORES, MODEL]], 10, 5),
    ("filtered as a search is", "current",
     {"query": "*", "orFilters": any_of([criterion("platform", "urn:li:dataPlatform:snowflake")])},
     [[LOANS, SCORES]], 2, 2),
    ("entities with active incidents", "older",
     {"query": "*", "types": ["DATASET", "CHART"], "orFilters": any_of([criterion("hasActiveIncidents", "true")])},
     [[RAW]], 10, 1),
    # A dataset or custom assertion names its dataset in a relationship that is not indexed.
    ("assertions by what they are on", "current",
     {"query": "*", "types": ["ASSERTION"], "orFilters": any_of([criterion("entity", RAW, LOANS)])},
     [[FIELD, FRESH, ROWS, SCHEMA]], 4, 4),
    ("assertions by type, since assertionType came", "current",
     {"query": "*", "types": ["ASSERTION"], "orFilters": any_of([criterion("assertionType", "VOLUME")])},
     [[ROWS]], 1, 1),
    ("no assertionType before it came", "older",
     {"query": "*", "types": ["ASSERTION"], "orFilters": any_of([criterion("assertionType", "VOLUME")])},
     [[]], 10, 0),
    ("incidents by state and priority", "current", {"query": "*", "types": ["INCIDENT"], "orFilters": any_of(
        [criterion("state", "ACTIVE"), criterion("priority", "1")])}, [["urn:li:incident:stale"]], 1, 1),
    ("incidents with no priority, on an entity", "older", {"query": "*", "types": ["INCIDENT"], "orFilters": any_of(
        [criterion("priority", condition="EXISTS", negated=True), criterion("entities", SCORES)])},
     [["urn:li:incident:unranked"]], 10, 1),
    ("a scroll id with no sort values starts at the first hit", "current",
     {"query": "*", "types": ["DATASET"], "scrollId": scroll_id({})}, [[RAW, LOANS, SCORES]], 3, 3),
    ("after the urn a scroll id names, whether or not it is still there", "older",
     {"query": "*", "types": ["DATASET"], "scrollId": scroll_id({"sort": [1.0, RAW + "~"]})},
     [[LOANS, SCORES]], 10, 3),
]
# (what, eras, scroll input, the error's type and message)
BAD_SCROLLS = [
    ("a scroll id that is no Base64", ("current", "older"), {"scrollId": "garbled!"},
     "BAD_REQUEST", "Illegal base64 character 21"),
    ("Base64 cut short", ("current", "older"), {"scrollId": "eyJzb3J0=="},
     "BAD_REQUEST", "Input byte array has wrong 4-byte ending unit"),
    ("Base64 of no JSON", ("current",), {"scrollId": "bm90IGpzb24="},
     "SERVER_ERROR", "Invalid scroll Id cannot be mapped: bm90IGpzb24="),
    ("Base64 of no JSON, in 0.15", ("older",), {"scrollId": "bm90IGpzb24="}, "SERVER_ERROR",
     "An unknown error occurred."),
    ("JSON with a field a scroll id lacks", ("current",), {"scrollId": scroll_id({"from": 10})},
     "SERVER_ERROR", "Invalid scroll Id cannot be mapped: " + scroll_id({"from": 10})),
    ("a sort value the search engine's client cannot send", ("current", "older"),
     {"scrollId": scroll_id({"sort": [{"score": 1}]})},
     "BAD_REQUEST", "Can't handle search_after field value of type [class java.util.LinkedHashMap]"),
    ("sort values that do not fit the sort", ("current", "older"), {"scrollId": scroll_id({"sort": [RAW]})},
     "SERVER_ERROR", "An unknown error occurred."),
    ("a negative count, in 0.15", ("older",), {"count": -1},
     "BAD_REQUEST", "[size] parameter cannot be negative, found [-1]"),
    ("a count past the search window, in 0.15", ("older",), {"count": 10001},
     "SERVER_ERROR", "An unknown error occurred."),
    ("a count of none, in 0.15", ("older",), {"count": 0}, "SERVER_ERROR", "An unknown error occurred."),
    ("a sort, which the stand-in does not model", ("current",),
     {"sortInput": {"sortCriteria": [{"field": "name", "sortOrder": "ASCENDING"}]}},
     "BAD_REQUEST", "the stand-in does not model sorting"),
]
# Every search flag each release has, which a search takes and (here) does nothing with.
ALL_FLAGS = {"skipCache": True, "maxAggValues": 5, "fulltext": True, "skipHighlighting": True,
             "skipAggregates": True, "getSuggestions": False, "groupingSpec": {"groupingCriteria": [
                 {"baseEntityType": "SCHEMA_FIELD", "groupingEntityType": "DATASET"}]},
             "includeSoftDeleted": False, "includeRestricted": False, "customHighlightingFields": ["name"],
             "includeStructuredPropertyFacets": False, "filterNonLatestVersions": True}
# (query, its input, the number of results it finds)
FLAGGED = [
    (SEARCH, {"query": "*", "types": ["DATASET"]}, 3),
    (SCROLL, {"query": "*", "types": ["DATASET"]}, 3),
    (LINEAGE, {"urn": RAW, "direction": "DOWNSTREAM"}, 4),
]
# (assertion, the part of its info naming what it is on, the field there, the entity)
ASSERTION_PARTS = [
    (DBT, "datasetAssertion", "datasetUrn", RAW),
    (FRESH, "freshnessAssertion", "entityUrn", LOANS),
    (ROWS, "volumeAssertion", "entityUrn", LOANS),
    (NEVER, "sqlAssertion", "entityUrn", SCORES),
    (FIELD, "fieldAssertion", "entityUrn", RAW),
    (SCHEMA, "schemaAssertion", "entityUrn", RAW),
    (CUSTOM, "customAssertion", "entityUrn", RAW),
]
INFO = ("query Info($urns: [String!]!) { entities(urns: $urns) { urn ... on Assertion { info { type "
        + " ".join(f"{part} {{ {field} }}" for _, part, field, _ in ASSERTION_PARTS) + " } "
        "runEvents(status: COMPLETE, limit: 1) { runEvents { timestampMillis result { type } } } } } }")

# (what, eras, a query the era's schema has no room for, graphql-java's words for it)
REFUSED = [
    ("a misspelt field", ("current", "older"), "{ me { corpUser { usernme } } }",
     "Validation error (FieldUndefined@[me/corpUser/usernme]) : Field 'usernme' in type 'CorpUser' is undefined"),
    ("a field on the wrong type", ("current", "older"), f'{{ mlModel(urn: "{MODEL}") {{ incidents {{ total }} }} }}',
     "Validation error (FieldUndefined@[mlModel/incidents]) : Field 'incidents' in type 'MLModel' is undefined"),
    ("a paid edition's query", ("current", "older"), "{ listMonitors { total } }",
     "Validation error (FieldUndefined@[listMonitors]) : Field 'listMonitors' in type 'Query' is undefined"),
    ("an argument the field lacks", ("current", "older"),
     f'{{ dataset(urn: "{RAW}") {{ health(limit: 1) {{ type }} }} }}',
     "Validation error (UnknownArgument@[dataset/health]) : Unknown field argument 'limit'"),
    ("a missing argument", ("current", "older"), "{ dataset { urn } }",
     "Validation error (MissingFieldArgument@[dataset]) : Missing field argument 'urn'"),
    ("incidentStatus before it came", ("older",),
     f'{{ dataset(urn: "{RAW}") {{ incidents {{ incidents {{ incidentStatus {{ state }} }} }} }} }}',
     "Validation error (FieldUndefined@[dataset/incidents/incidents/incidentStatus]) : "
     "Field 'incidentStatus' in type 'Incident' is undefined"),
    ("incidentStatus in a fragment", ("older",),
     f'{{ dataset(urn: "{RAW}") {{ incidents {{ incidents {{ ...status }} }} }} }} '
     'fragment status on Incident { incidentStatus { state } }',
     "Validation error (FieldUndefined@[status/incidentStatus]) : "
     "Field 'incidentStatus' in type 'Incident' is undefined"),
    ("a priority name before the enum", ("older",),
     f'{{ dataset(urn: "{RAW}") {{ incidents(priority: HIGH) {{ total }} }} }}',
     "Validation error (UnknownArgument@[dataset/incidents]) : Unknown field argument 'priority'"),
    ("a stage before stages", ("older",), f'{{ dataset(urn: "{RAW}") {{ incidents(stage: TRIAGE) {{ total }} }} }}',
     "Validation error (UnknownArgument@[dataset/incidents]) : Unknown field argument 'stage'"),
    ("a state DataHub lacks", ("current", "older"),
     f'{{ dataset(urn: "{RAW}") {{ incidents(state: OPEN) {{ total }} }} }}',
     "Validation error (WrongType@[dataset/incidents]) : argument 'state' with value 'EnumValue{name='OPEN'}' is not "
     "a valid 'IncidentState' - Literal value not in allowable values for enum 'IncidentState' - "
     "'EnumValue{name='OPEN'}'"),
    ("a count in words", ("current", "older"), f'{{ dataset(urn: "{RAW}") {{ incidents(count: "ten") {{ total }} }} }}',
     "Validation error (WrongType@[dataset/incidents]) : argument 'count' with value 'StringValue{value='ten'}' is "
     "not a valid 'Int' - Expected an AST type of 'IntValue' but it was a 'StringValue'"),
    ("a priority number since the enum", ("current",),
     'mutation { raiseIncident(input: {type: OPERATIONAL, resourceUrn: "x", priority: 1}) }',
     "Validation error (WrongType@[raiseIncident]) : argument 'input.priority' with value 'IntValue{value=1}' is not "
     "a valid 'IncidentPriority' - Expected an AST type of 'EnumValue' but it was a 'IntValue'"),
    ("a status before raised incidents took one", ("older",),
     'mutation { raiseIncident(input: {type: OPERATIONAL, resourceUrn: "x", status: {state: ACTIVE}}) }',
     "Validation error (WrongType@[raiseIncident]) : argument 'input' with value 'ObjectValue{objectFields="
     "[ObjectField{name='type', value=EnumValue{name='OPERATIONAL'}}, ObjectField{name='resourceUrn', "
     "value=StringValue{value='x'}}, ObjectField{name='status', value=ObjectValue{objectFields=[ObjectField{"
     "name='state', value=EnumValue{name='ACTIVE'}}]}}]}' contains a field not in 'RaiseIncidentInput': 'status'"),
    # A custom scalar's refusal keeps graphql-core's words.
    ("a Long that is no number", ("current", "older"),
     '{ assertion(urn: "urn:li:assertion:rows") { runEvents(startTimeMillis: "yesterday") { total } } }', None),
]
# With introspection off: (query, graphql-java's words, or the data when it answers)
INTROSPECTION_OFF = [
    ('{ __type(name: "Incident") { fields { name } } }',
     "Validation error (FieldUndefined@[__type/fields]) : Field 'fields' in type '__Type' is undefined", None),
    ("{ __schema { types { name } } }",
     "Validation error (FieldUndefined@[__schema/types]) : Field 'types' in type '__Schema' is undefined", None),
    ("{ __typename me { corpUser { __typename } } }", None,
     {"__typename": "Query", "me": {"corpUser": {"__typename": "CorpUser"}}}),
]
# With it on, graphql-java's GoodFaithIntrospection: (query, the field present too often, or None when it answers)
GOOD_FAITH = [
    ('{ a: __type(name: "Incident") { name } b: __type(name: "Dataset") { name } }', "Query.__type"),
    ('{ __type(name: "Incident") { fields { name } ofType { fields { name } } } }', "__Type.fields"),
    ("{ __schema { queryType { name } } a: __schema { types { name } } }", "Query.__schema"),
    ('{ __type(name: "Incident") { name fields { name type { name } } } }', None),
    ("{ a: dataset(urn: \"x\") { urn } b: dataset(urn: \"y\") { urn } }", None),
]
RAISE = "mutation Raise($input: RaiseIncidentInput!) { raiseIncident(input: $input) }"
COUNT = f'query Count($count: Int) {{ dataset(urn: "{RAW}") {{ incidents(count: $count) {{ count }} }} }}'
STATE = f'query State($state: IncidentState) {{ dataset(urn: "{RAW}") {{ incidents(state: $state) {{ total }} }} }}'
NEW = {"type": "OPERATIONAL", "resourceUrn": RAW}

# (what, eras, query, variables, graphql-java's words for them, or the data when it takes them)
VARIABLES = [
    ("an input field the release lacks", ("older",), RAISE, {"input": dict(NEW, status={"state": "ACTIVE"})},
     "The variables input contains a field name 'status' that is not defined for input object type "
     "'RaiseIncidentInput' ", None),
    ("a scroll's sort before scrolls took one", ("older",), SCROLL, {"input": {"query": "*", "sortInput": {}}},
     "The variables input contains a field name 'sortInput' that is not defined for input object type "
     "'ScrollAcrossEntitiesInput' ", None),
    ("an input without its type", ("current", "older"), RAISE, {"input": {"resourceUrn": RAW}},
     "Variable 'input' has an invalid value: Field 'type' has coerced Null value for NonNull type 'IncidentType!'",
     None),
    ("no input", ("current",), RAISE, {}, "Variable 'input' has an invalid value: Variable 'input' has coerced "
     "Null value for NonNull type 'RaiseIncidentInput!'", None),
    ("an enum name DataHub lacks", ("current", "older"), STATE, {"state": "OPEN"},
     "Variable 'state' has an invalid value: Invalid input for enum 'IncidentState'. No value found for name 'OPEN'",
     None),
    ("a count in words", ("current", "older"), COUNT, {"count": "ten"},
     "Variable 'count' has an invalid value: Expected a value that can be converted to type 'Int' but it was a "
     "'String'", None),
    ("a count past an Int, since 22.3", ("current",), COUNT, {"count": 2 ** 31},
     "Variable 'count' has an invalid value: Expected value to be in the integer range, but it was a '2147483648'",
     None),
    ("a count past an Int, in 21.5", ("older",), COUNT, {"count": 2 ** 31},
     "Variable 'count' has an invalid value: Expected a value that can be converted to type 'Int' but it was a "
     "'Long'", None),
    ("a count in digits, which both take", ("current", "older"), COUNT, {"count": "7"}, None,
     {"dataset": {"incidents": {"count": 7}}}),
]

STALE, OLD = "urn:li:incident:stale", "urn:li:incident:old"
# (what, era, incidents' or assertions' arguments, the page: start, count, total, urns)
PAGES = [
    ("incidents: the defaults", "current", "incidents", "", (0, 20, 2, [STALE, OLD])),
    ("incidents: the first page only", "current", "incidents", "(start: 0, count: 1)", (0, 1, 2, [STALE])),
    ("incidents: the second page", "older", "incidents", "(start: 1, count: 1)", (1, 1, 2, [OLD])),
    ("incidents: past the last", "current", "incidents", "(start: 5, count: 10)", (5, 10, 2, [])),
    ("incidents: a count over the search service's max", "current", "incidents", "(count: 10001)",
     (0, 5000, 2, [STALE, OLD])),
    ("assertions: the defaults", "current", "assertions", "", (0, 2, 2, ["urn:li:assertion:rows",
                                                                         "urn:li:assertion:fresh"])),
    ("assertions: the first page only", "older", "assertions", "(count: 1)", (0, 1, 2, ["urn:li:assertion:rows"])),
    ("assertions: past the last", "current", "assertions", "(start: 2, count: 1)", (2, 0, 2, [])),
]
QUERY = "urn:li:query:loans-refresh"
ML = "urn:li:dataJob:(urn:li:dataFlow:(airflow,train,PROD),fit)"
# raw → (a query) → loans → (a job) → model; the query's columns as SQL parsing stores them
VIA = {"lineage": [
    {"upstream": RAW, "downstream": LOANS, "via": QUERY, "columns": [
        {"upstream": "income", "downstream": "income", "transformOperation": "COPY: income"},
        {"upstream": "debt", "downstream": "ratio"}, {"upstream": "income", "downstream": "ratio"}]},
    {"upstream": SCORES, "downstream": LOANS, "via": QUERY, "columns": [{"upstream": "score", "downstream": "ratio"}]},
    {"upstream": LOANS, "downstream": ML}, {"upstream": ML, "downstream": MODEL}]}
# (what, lineage input, (urn, degree, paths) found in order)
VIA_WALKS = [
    ("a query stands in the path and is no hop", {"urn": RAW, "direction": "DOWNSTREAM"},
     [(LOANS, 1, [[RAW, QUERY, LOANS]]), (ML, 2, [[RAW, QUERY, LOANS, ML]]),
      (MODEL, 3, [[RAW, QUERY, LOANS, ML, MODEL]])]),
    ("upstream, the same query", {"urn": LOANS, "direction": "UPSTREAM"},
     [(RAW, 1, [[LOANS, QUERY, RAW]]), (SCORES, 1, [[LOANS, QUERY, SCORES]])]),
    ("jobs ignored as hops", {"urn": LOANS, "direction": "DOWNSTREAM",
                              "lineageFlags": {"ignoreAsHops": [{"entityType": "DATA_JOB"}]}},
     [(ML, 1, [[LOANS, ML]]), (MODEL, 1, [[LOANS, ML, MODEL]])]),
    ("only jobs on another platform ignored", {"urn": LOANS, "direction": "DOWNSTREAM", "lineageFlags": {
        "ignoreAsHops": [{"entityType": "DATA_JOB", "platforms": ["urn:li:dataPlatform:spark"]}]}},
     [(ML, 1, [[LOANS, ML]]), (MODEL, 2, [[LOANS, ML, MODEL]])]),
    ("one edge explored per entity and hop", {"urn": LOANS, "direction": "UPSTREAM",
                                              "lineageFlags": {"entitiesExploredPerHopLimit": 1}},
     [(RAW, 1, [[LOANS, QUERY, RAW]])]),
]
FLOW = "urn:li:dataFlow:(airflow,nightly,PROD)"
JOB = f"urn:li:dataJob:({FLOW},load)"
BOARD = "urn:li:dashboard:(looker,risk)"
# An incident on each kind of entity that has incidents
ON_EACH_KIND = {"incidents": [{"urn": f"urn:li:incident:on-{n}", "entity": urn, "title": f"on {n}"}
                              for n, urn in enumerate((RAW, JOB, FLOW, BOARD, CHART))]}
ENTITY_INCIDENTS = "query Incidents($urn: String!) { entity(urn: $urn) { urn " + " ".join(
    f"... on {kind} {{ incidents(state: ACTIVE, start: 0, count: 5) {{ total incidents {{ urn }} }} }}"
    for kind in ("Dataset", "DataJob", "DataFlow", "Dashboard", "Chart")) + " } }"
PRIVILEGED = [
    ("all privileges, as by default", None, "data"),
    ("EDIT_ENTITY_INCIDENTS", ["EDIT_ENTITY_INCIDENTS"], "data"),
    ("EDIT_ENTITY, which holds every privilege on the entity", ["EDIT_ENTITY"], "data"),
    ("none", [], "refused"),
]


class StandInQueries(unittest.TestCase):
    servers = {}

    @classmethod
    def setUpClass(cls):
        cls.servers = {era: StandInProcess(CATALOGUE, schema=era) for era in ("current", "older")}

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers.values():
            server.stop()

    def ask(self, era, query, variables=None):
        status, reply = self.servers[era].graphql(query, variables, token=TOKEN)
        self.assertEqual(status, 200)
        return reply

    def test_queries_return_what_the_catalogue_says(self):
        for what, eras, query, variables, data in QUERIES:
            for era in eras:
                with self.subTest(what, era=era):
                    self.assertEqual(self.ask(era, query, variables), {"data": data, "extensions": {}})

    def test_searches_filter_and_page_as_datahub_does(self):
        for what, search_input, found, total in SEARCHES:
            with self.subTest(what):
                data = self.ask("current", SEARCH, {"input": search_input})["data"]
                self.assertEqual(urns_found(data), found)
                self.assertEqual(data["searchAcrossEntities"]["total"], total)

    def test_lineage_walks_by_degree_with_paths(self):
        for what, lineage_input, found in LINEAGE_WALKS:
            for era in ("current", "older"):
                with self.subTest(what, era=era):
                    results = self.ask(era, LINEAGE, {"input": lineage_input})["data"]["searchAcrossLineage"]
                    walked = [(r["entity"]["urn"], r["degree"], [[hop["urn"] for hop in p["path"]] for p in r["paths"]])
                              for r in results["searchResults"]]
                    self.assertEqual(walked, found)
                    self.assertEqual(results["total"], len(found))

    def test_a_bad_degree_is_an_error_as_datahub_gives_one(self):
        reply = self.ask("current", LINEAGE, {"input": {"urn": RAW, "direction": "DOWNSTREAM",
                                                        "orFilters": any_of([criterion("degree", "4")])}})
        self.assertEqual(reply["errors"][0]["extensions"]["type"], "SERVER_ERROR")
        self.assertEqual(reply["errors"][0]["path"], ["searchAcrossLineage"])

    def test_what_a_schema_lacks_is_refused_in_graphql_javas_words(self):
        for what, eras, query, message in REFUSED:
            for era in eras:
                with self.subTest(what, era=era):
                    reply = self.ask(era, query)
                    self.assertEqual((reply["data"], reply["extensions"]), (None, {}))
                    [error] = reply["errors"]
                    self.assertEqual(sorted(error), ["extensions", "locations", "message"])
                    self.assertEqual(error["extensions"], {"classification": "ValidationError"})
                    self.assertEqual(error["message"], message or error["message"])

    def test_variables_are_taken_or_refused_as_graphql_java_does(self):
        for what, eras, query, variables, message, data in VARIABLES:
            for era in eras:
                with self.subTest(what, era=era):
                    reply = self.ask(era, query, variables)
                    if message is None:
                        self.assertEqual(reply, {"data": data, "extensions": {}})
                        continue
                    self.assertEqual((reply["data"], reply["extensions"]), (None, {}))
                    [error] = reply["errors"]
                    self.assertEqual((error["message"], error["extensions"]),
                                     (message, {"classification": "ValidationError"}))
                    # Only a variable's own value is placed: an unknown input field is not.
                    self.assertEqual("locations" in error, "variables input" not in message)

    def test_incidents_and_assertions_page_by_total(self):
        for what, era, field, arguments, (start, count, total, found) in PAGES:
            with self.subTest(what, era=era):
                entity = RAW if field == "incidents" else LOANS
                query = (f'{{ dataset(urn: "{entity}") {{ {field}{arguments} '
                         f'{{ start count total {field} {{ urn }} }} }} }}')
                page = self.ask(era, query)["data"]["dataset"][field]
                self.assertEqual((page["start"], page["count"], page["total"], [i["urn"] for i in page[field]]),
                                 (start, count, total, found))

    def test_scrolls_page_to_the_end_by_their_scroll_ids(self):
        for what, era, scroll_input, pages, first_count, total in SCROLLS:
            with self.subTest(what, era=era):
                scroll_input, found, counts = dict(scroll_input), [], []
                while len(found) <= len(pages):
                    page = self.ask(era, SCROLL, {"input": scroll_input})["data"]["scrollAcrossEntities"]
                    found.append([r["entity"]["urn"] for r in page["searchResults"]])
                    counts.append((page["count"], page["total"]))
                    if page["nextScrollId"] is None:
                        break
                    scroll_input["scrollId"] = page["nextScrollId"]
                self.assertEqual(found, pages)
                self.assertEqual(counts[0], (first_count, total))

    def test_a_scroll_gms_cannot_run_fails_as_gms_fails(self):
        for what, eras, scroll_input, error_type, message in BAD_SCROLLS:
            for era in eras:
                with self.subTest(what, era=era):
                    reply = self.ask(era, SCROLL, {"input": dict(scroll_input, query="*", types=["DATASET"])})
                    self.assertEqual(reply["data"], {"scrollAcrossEntities": None})
                    [error] = reply["errors"]
                    self.assertEqual((error["message"], error["extensions"]["type"], error["path"]),
                                     (message, error_type, ["scrollAcrossEntities"]))

    def test_every_search_flag_of_each_release_is_taken(self):
        for query, search_input, found in FLAGGED:
            for era in ("current", "older"):
                with self.subTest(query.split("(")[0], era=era):
                    reply = self.ask(era, query, {"input": dict(search_input, searchFlags=ALL_FLAGS)})
                    self.assertNotIn("errors", reply)
                    [results] = reply["data"].values()
                    self.assertEqual(len(results["searchResults"]), found)

    def test_each_kind_of_assertion_names_its_entity_in_its_own_part_of_the_info(self):
        for era in ("current", "older"):
            with self.subTest(era=era):
                urns = [urn for urn, *_ in ASSERTION_PARTS] + ["urn:li:assertion:nowhere"]
                *found, nowhere = self.ask(era, INFO, {"urns": urns})["data"]["entities"]
                self.assertIsNone(nowhere)
                for (urn, part, field, entity), assertion in zip(ASSERTION_PARTS, found):
                    filled = {name: value for name, value in assertion["info"].items() if value and name != "type"}
                    self.assertEqual((assertion["urn"], filled), (urn, {part: {field: entity}}))
                self.assertEqual({a["urn"]: a["runEvents"]["runEvents"] for a in found if a["runEvents"]["runEvents"]},
                                 {ROWS: [{"timestampMillis": 1767225700000, "result": {"type": "FAILURE"}}],
                                  FRESH: [{"timestampMillis": 1767225600000, "result": {"type": "SUCCESS"}}]})

    def test_each_request_logs_the_resolvers_it_cost(self):
        server = self.servers["current"]
        since = server.log(0)["total"]
        self.ask("current", SEARCH, {"input": {"query": "*", "types": ["DATASET"]}})
        self.ask("current", """{ searchAcrossEntities(input: {query: "*", types: [DATASET]}) {
                                   searchResults { entity { ... on Dataset {
                                     incidents { total } assertions { assertions { runEvents { total } } }
                                     fineGrainedLineages { upstreams { path } } } } } } }""")
        # A scroll's resolver runs once a page; each assertion's run events are a lookup of their own.
        scroll_input = {"query": "*", "types": ["DATASET"], "count": 2}
        next_id = self.ask("current", SCROLL, {"input": scroll_input})["data"]["scrollAcrossEntities"]["nextScrollId"]
        self.ask("current", SCROLL, {"input": dict(scroll_input, scrollId=next_id)})
        self.ask("current", INFO, {"urns": [ROWS, FRESH, NEVER]})
        self.assertEqual([e["resolver_calls"] for e in server.log(since)["entries"]], [
            {"searchAcrossEntities": 1},
            {"searchAcrossEntities": 1, "incidents": 3, "assertions": 3, "runEvents": 7, "fineGrainedLineages": 3},
            {"scrollAcrossEntities": 1}, {"scrollAcrossEntities": 1}, {"entities": 1, "runEvents": 3}])

    def test_introspection_shows_each_release(self):
        # One __type a request: more is introspection in bad faith to graphql-java.
        queries = {"incident": '{ __type(name: "Incident") { fields { name type { kind name } } } }',
                   "priority": '{ __type(name: "IncidentPriority") { enumValues { name } } }',
                   "raise": '{ __type(name: "RaiseIncidentInput") {'
                            ' inputFields { name type { kind name ofType { name } } } } }'}
        for era, incident_fields, priority_type, priorities, resource_type in [
                ("current", {"incidentStatus", "status", "priority", "assignees", "startedAt"},
                 {"kind": "ENUM", "name": "IncidentPriority"}, ["LOW", "MEDIUM", "HIGH", "CRITICAL"],
                 {"kind": "SCALAR", "name": "String", "ofType": None}),
                ("older", {"status", "priority"}, {"kind": "SCALAR", "name": "Int"}, None,
                 {"kind": "NON_NULL", "name": None, "ofType": {"name": "String"}})]:
            with self.subTest(era=era):
                data = {name: self.ask(era, query)["data"]["__type"] for name, query in queries.items()}
                fields = {f["name"]: f["type"] for f in data["incident"]["fields"]}
                self.assertEqual(incident_fields - set(fields), set())
                self.assertEqual("incidentStatus" in fields, era == "current")
                self.assertEqual(fields["priority"], priority_type)
                self.assertEqual(data["priority"] and [v["name"] for v in data["priority"]["enumValues"]], priorities)
                inputs = {f["name"]: f["type"] for f in data["raise"]["inputFields"]}
                self.assertEqual(inputs["resourceUrn"], resource_type)

    def test_the_token_is_needed_and_never_logged(self):
        server = self.servers["current"]
        since = server.log(0)["total"]
        query = "query Me { me { corpUser { urn } } }"
        for token, status in [(None, 401), ("not-" + TOKEN, 401), (TOKEN, 200)]:
            with self.subTest(token=token):
                self.assertEqual(server.graphql(query, token=token)[0], status)
        for path in ("/health", "/config"):
            with self.subTest(path):
                self.assertEqual(server.request(path)[0], 200)
        log = server.log(since)
        self.assertEqual([(e["path"], e["token_sent"], e["token_ok"], e["status"]) for e in log["entries"]],
                         [("/api/graphql", False, False, 401), ("/api/graphql", True, False, 401),
                          ("/api/graphql", True, True, 200), ("/health", False, False, 200),
                          ("/config", False, False, 200)])
        self.assertEqual(log["entries"][2]["operation"], "Me")
        self.assertEqual(log["entries"][2]["fields"], ["me"])
        self.assertNotIn(TOKEN, json.dumps(log))

    def test_config_names_the_release(self):
        for era, version in [("current", "v1.6.0.15"), ("older", "v0.15.0.2")]:
            with self.subTest(era=era):
                config = json.loads(self.servers[era].request("/config")[2])
                self.assertEqual(config["versions"]["acryldata/datahub"]["version"], version)


class StandInCatalogueChanges(unittest.TestCase):
    """Each server here is its own, as these tests change what it holds."""

    def active(self, server, token=TOKEN):
        reply = server.graphql(SEARCH, {"input": {"query": "*", "orFilters": any_of(
            [criterion("hasActiveIncidents", "true")])}}, token=token)[1]
        return urns_found(reply["data"])

    def test_a_rewritten_catalogue_is_seen_by_the_next_request(self):
        with StandInProcess(CATALOGUE) as server:
            self.assertEqual(self.active(server), [RAW])
            changed = dict(CATALOGUE, incidents=[dict(CATALOGUE["incidents"][0], entity=SCORES)])
            server.write(changed)
            self.assertEqual(self.active(server), [SCORES])
            server.write(dict(changed, token=None))
            self.assertEqual(self.active(server, token=None), [SCORES])

    def test_a_broken_catalogue_keeps_the_last_good_one_and_says_so(self):
        with StandInProcess(CATALOGUE) as server:
            for broken in ("{ not json", json.dumps(dict(CATALOGUE, incidnets=[]))):
                with self.subTest(broken[:20]):
                    with open(server.catalogue_path, "w") as catalogue_file:
                        catalogue_file.write(broken)
                    self.assertEqual(self.active(server), [RAW])
                    self.assertTrue(server.log(0)["entries"][-1]["catalogue_error"])
            self.assertIn("incidnets", server.stderr())

    def test_raise_incident_adds_an_active_one_in_each_release(self):
        for era, priority, read_back in [("current", "CRITICAL", "CRITICAL"), ("older", 0, 0)]:
            with self.subTest(era=era), StandInProcess(CATALOGUE, schema=era) as server:
                mutation = """mutation Raise($input: RaiseIncidentInput!) { raiseIncident(input: $input) }"""
                given = {"type": "OPERATIONAL", "title": "rows dropped", "description": "Assertion rows failed.",
                         "resourceUrn": LOANS, "priority": priority, "source": {"type": "MANUAL"}}
                status, reply = server.graphql(mutation, {"input": given}, token=TOKEN)
                urn = reply["data"]["raiseIncident"]
                self.assertTrue(urn.startswith("urn:li:incident:"))
                self.assertEqual(self.active(server), [RAW, LOANS])
                query = (f'{{ dataset(urn: "{LOANS}") {{ incidents(state: ACTIVE) '
                         '{ incidents { urn title priority } } } }')
                incidents = server.graphql(query, token=TOKEN)[1]["data"]["dataset"]["incidents"]["incidents"]
                self.assertEqual(incidents, [{"urn": urn, "title": "rows dropped", "priority": read_back}])
                self.assertEqual(server.writes(), [{"mutation": "raiseIncident", "urn": urn, "input": given}])
                # A test rewriting its catalogue keeps what the producer wrote.
                server.write(CATALOGUE)
                self.assertEqual(self.active(server), [RAW, LOANS])

    def test_update_incident_status_resolves_it(self):
        for era, status_input in [("current", "IncidentStatusInput!"), ("older", "UpdateIncidentStatusInput!")]:
            with self.subTest(era=era), StandInProcess(CATALOGUE, schema=era) as server:
                mutation = f"""mutation Resolve($urn: String!, $input: {status_input}) {{
                                 updateIncidentStatus(urn: $urn, input: $input) }}"""
                given = {"state": "RESOLVED", "message": "refilled"}
                reply = server.graphql(mutation, {"urn": "urn:li:incident:stale", "input": given}, token=TOKEN)[1]
                self.assertEqual(reply, {"data": {"updateIncidentStatus": True}, "extensions": {}})
                self.assertEqual(self.active(server), [])
                reply = server.graphql(mutation, {"urn": "urn:li:incident:nope", "input": given}, token=TOKEN)[1]
                self.assertEqual(reply["errors"][0]["extensions"]["type"], "NOT_FOUND")
                self.assertEqual(reply["errors"][0]["extensions"]["code"], 404)

    def test_introspection_can_be_refused_as_gms_does(self):
        for era in ("current", "older"):
            with StandInProcess(dict(CATALOGUE, introspection=False), schema=era) as server:
                for query, message, data in INTROSPECTION_OFF:
                    with self.subTest(query, era=era):
                        status, reply = server.graphql(query, token=TOKEN)
                        self.assertEqual(status, 200)
                        if message:
                            self.assertEqual(reply, {"errors": [{"message": message, "locations": [
                                {"line": 1, "column": query.index("types" if "types" in query else "fields") + 1}],
                                "extensions": {"classification": "ValidationError"}}], "data": None, "extensions": {}})
                        else:
                            self.assertEqual(reply, {"data": data, "extensions": {}})

    def test_introspection_in_bad_faith_is_refused(self):
        with StandInProcess(CATALOGUE) as server:
            for query, too_often in GOOD_FAITH:
                with self.subTest(query):
                    status, reply = server.graphql(query, token=TOKEN)
                    self.assertEqual(status, 200)
                    if too_often:
                        self.assertEqual(reply, {"errors": [{
                            "message": f"This request is not asking for introspection in good faith - {too_often} is "
                                       "present too often!",
                            "extensions": {"classification": "BadFaithIntrospection"}}],
                            "data": None, "extensions": {}})
                    else:
                        self.assertNotIn("errors", reply)

    def test_writes_need_the_privilege_their_resolver_checks(self):
        resolve = """mutation Resolve($urn: String!, $input: IncidentStatusInput!) {
                       updateIncidentStatus(urn: $urn, input: $input) }"""
        for what, privileges, outcome in PRIVILEGED:
            with self.subTest(what), StandInProcess(dict(CATALOGUE, privileges=privileges)) as server:
                for field, query, variables in [
                        ("raiseIncident", RAISE, {"input": NEW}),
                        ("updateIncidentStatus", resolve, {"urn": STALE, "input": {"state": "RESOLVED"}})]:
                    status, reply = server.graphql(query, variables, token=TOKEN)
                    self.assertEqual(status, 200)
                    if outcome == "data":
                        self.assertNotIn("errors", reply)
                        continue
                    at = query.index(field + "(")
                    self.assertEqual(reply, {"errors": [{
                        "message": "Unauthorized to perform this action. Please contact your DataHub administrator.",
                        "locations": [{"line": query.count("\n", 0, at) + 1, "column": at - query.rfind("\n", 0, at)}],
                        "path": [field], "extensions": {"code": 403, "type": "UNAUTHORIZED",
                                                        "classification": "DataFetchingException"}}],
                        "data": {field: None}, "extensions": {}})
                self.assertEqual(len(server.writes()), 2 if outcome == "data" else 0)

    def test_sql_parsed_lineage_names_its_query(self):
        for era in ("current", "older"):
            with self.subTest(era=era), StandInProcess(VIA, schema=era) as server:
                for what, lineage_input, found in VIA_WALKS:
                    with self.subTest(what):
                        results = server.graphql(LINEAGE, {"input": lineage_input})[1]["data"]["searchAcrossLineage"]
                        self.assertEqual([(r["entity"]["urn"], r["degree"], [[hop["urn"] for hop in p["path"]]
                                                                             for p in r["paths"]])
                                          for r in results["searchResults"]], found)
                        self.assertEqual(results["total"], len(found))
                query = f"""{{ dataset(urn: "{LOANS}") {{ fineGrainedLineages {{
                              upstreams {{ urn path }} downstreams {{ path }} query transformOperation }} }} }}"""
                self.assertEqual(server.graphql(query)[1]["data"]["dataset"]["fineGrainedLineages"], [
                    {"upstreams": [{"urn": RAW, "path": "income"}], "downstreams": [{"path": "income"}],
                     "query": QUERY, "transformOperation": "COPY: income"},
                    {"upstreams": [{"urn": RAW, "path": "debt"}, {"urn": RAW, "path": "income"},
                                   {"urn": SCORES, "path": "score"}], "downstreams": [{"path": "ratio"}],
                     "query": QUERY, "transformOperation": None}])

    def test_a_scroll_searches_afresh_for_each_page(self):
        # With no point in time kept (POINT_IN_TIME_CREATION_ENABLED is off by default), a page sees what
        # changed since the last, from the urn it ended on.
        before, after = ("urn:li:dataset:(urn:li:dataPlatform:athena,new.before,PROD)",
                         "urn:li:dataset:(urn:li:dataPlatform:trino,new.after,PROD)")
        with StandInProcess(CATALOGUE) as server:
            scroll_input, pages = {"query": "*", "types": ["DATASET"], "count": 1}, []
            while len(pages) < 6:
                reply = server.graphql(SCROLL, {"input": scroll_input}, token=TOKEN)[1]["data"]["scrollAcrossEntities"]
                pages.append(([r["entity"]["urn"] for r in reply["searchResults"]], reply["total"]))
                if len(pages) == 1:
                    server.write(dict(CATALOGUE, entities=CATALOGUE["entities"] + [{"urn": before}, {"urn": after}]))
                if reply["nextScrollId"] is None:
                    break
                scroll_input["scrollId"] = reply["nextScrollId"]
            self.assertEqual(pages, [([RAW], 3), ([LOANS], 5), ([SCORES], 5), ([after], 5), ([], 5)])

    def test_a_total_counts_up_to_ten_thousand_as_the_search_engine_does(self):
        many = {"entities": [{"urn": f"urn:li:dataset:(urn:li:dataPlatform:hive,t{i},PROD)"} for i in range(10001)]}
        with StandInProcess(many) as server:
            for query, search_input in [(SEARCH, {"query": "*", "count": 0}), (SCROLL, {"query": "*", "count": 0})]:
                with self.subTest(query.split("(")[0]):
                    [results] = server.graphql(query, {"input": search_input})[1]["data"].values()
                    self.assertEqual(results["total"], 10000)

    def test_incidents_of_each_kind_of_entity_that_has_them(self):
        for era in ("current", "older"):
            with self.subTest(era=era), StandInProcess(ON_EACH_KIND, schema=era) as server:
                for incident in ON_EACH_KIND["incidents"]:
                    reply = server.graphql(ENTITY_INCIDENTS, {"urn": incident["entity"]})[1]
                    self.assertEqual(reply, {"data": {"entity": {"urn": incident["entity"], "incidents": {
                        "total": 1, "incidents": [{"urn": incident["urn"]}]}}}, "extensions": {}})

    def test_lineage_in_a_cycle_ends(self):
        cycle = {"lineage": [{"upstream": RAW, "downstream": LOANS}, {"upstream": LOANS, "downstream": SCORES},
                             {"upstream": SCORES, "downstream": RAW}]}
        with StandInProcess(cycle) as server:
            reply = server.graphql(LINEAGE, {"input": {"urn": RAW, "direction": "DOWNSTREAM"}})[1]
            self.assertEqual([(r["entity"]["urn"], r["degree"]) for r in reply["data"]["searchAcrossLineage"]
                              ["searchResults"]], [(LOANS, 1), (SCORES, 2)])


if __name__ == "__main__":
    unittest.main()
