/*
 * Builds the GraphQL requests sent to DataHub and does no I/O itself: one function returns the
 * query text and, where the request has variables, a second returns them as JSON. A scope, name or
 * URN goes into the variables and is never pasted into query text. Shared helpers put together the
 * search, scroll and lineage inputs, and scope_filters turns the watched scope into filters. Text
 * and variables must be changed together, since the names and input types declared in the text
 * have to fit the JSON.
 */
#include "queries.h"

#include <algorithm>

namespace murro_datahub {
namespace {

using nlohmann::json;

// An incident's state is asked as `status`, which every release has (master
// adds `incidentStatus` beside it); its priority comes as a number in 0.15
// and as a name later, and is read either way.
const char* const kIncidentFields = "urn title incidentType customType priority status { state }";

const char* const kRunEventFields =
    "runEvents(status: COMPLETE, limit: 1) { runEvents { timestampMillis result { type } } }";

// What an assertion is on: each kind of assertion names it in its own part of the info.
const char* const kAssertionInfo =
    "info { type description datasetAssertion { datasetUrn } freshnessAssertion { entityUrn }"
    " volumeAssertion { entityUrn } sqlAssertion { entityUrn } fieldAssertion { entityUrn }"
    " schemaAssertion { entityUrn } customAssertion { entityUrn } }";

// A GraphQL field of a specific type needs an inline fragment, so the same selection is repeated
// for each kind; arguments adds the paging, as in start: 0, count: 5.
std::string incidents_selection(const std::string& arguments) {
  std::string text;
  for (const EntityKind& kind : incident_kinds()) {
    text += " ... on " + kind.graphql_type + " { incidents(state: ACTIVE, " + arguments +
            ") { total incidents { " + kIncidentFields + " } } }";
  }
  return text;
}

json entity_types(const std::vector<EntityKind>& kinds) {
  json types = json::array();
  for (const EntityKind& kind : kinds) types.push_back(kind.entity_type);
  return types;
}

// Facets and highlights are work GMS does for a search page a person reads.
json quiet_flags() { return {{"skipAggregates", true}, {"skipHighlighting", true}}; }

// orFilters is a list of groups of which one must match, and all filters in a group must hold. One
// group is built here, so scope and extra filters narrow together; with no filter the key is left
// out and the search covers all entities of the kinds.
json search_input(const Scope& scope, const std::vector<EntityKind>& kinds, json extra_filters) {
  json filters = scope_filters(scope);
  for (json& filter : extra_filters) filters.push_back(std::move(filter));
  json input = {{"types", entity_types(kinds)}, {"query", "*"}, {"searchFlags", quiet_flags()}};
  if (!filters.empty()) input["orFilters"] = json::array({{{"and", filters}}});
  return input;
}

// An empty scroll_id asks for the first page and sends no scrollId; for the next page the caller
// passes the nextScrollId of the last answer.
json scroll_input(json input, const std::string& scroll_id, int count) {
  input["count"] = count;
  input["keepAlive"] = kScrollKeepAlive;
  if (!scroll_id.empty()) input["scrollId"] = scroll_id;
  return input;
}

// Any one of the values will do: one hop, two, or three and more, so no distance is left out.
json all_degrees() { return {{"field", "degree"}, {"values", {"1", "2", "3+"}}}; }

json has_active_incidents() { return {{"field", "hasActiveIncidents"}, {"values", {"true"}}}; }

// Asks for a single page from the start. count limits the results and the per-hop flag limits the
// entities explored, so a wide graph still gives a bounded answer.
json lineage_input(const std::string& urn, const char* direction, int count, json filters) {
  return {{"urn", urn},
          {"direction", direction},
          {"query", "*"},
          {"start", 0},
          {"count", count},
          {"orFilters", json::array({{{"and", std::move(filters)}}})},
          {"lineageFlags", {{"entitiesExploredPerHopLimit", kLineageEntitiesPerHop}}},
          {"searchFlags", quiet_flags()}};
}

}  // namespace

// Each entry pairs the GraphQL type name, used in fragments, with the enum name, used in search
// inputs. The list is built once and lives until the process ends, so the reference stays valid.
const std::vector<EntityKind>& incident_kinds() {
  static const std::vector<EntityKind> kinds = {{"Dataset", "DATASET"},
                                                {"DataJob", "DATA_JOB"},
                                                {"DataFlow", "DATA_FLOW"},
                                                {"Dashboard", "DASHBOARD"},
                                                {"Chart", "CHART"}};
  return kinds;
}

// Starts from incident_kinds, so a kind added there is watched too. MLModel is watched but stays
// out of the incident selection.
const std::vector<EntityKind>& watched_kinds() {
  static const std::vector<EntityKind> kinds = [] {
    std::vector<EntityKind> all = incident_kinds();
    all.push_back({"MLModel", "MLMODEL"});
    return all;
  }();
  return kinds;
}

std::string check_query() {
  return "query murroCheck { appConfig { appVersion } me { corpUser { urn username } } }";
}

// __type answers null when the schema has no such type, so this tells whether the server knows
// incidents without causing an error.
std::string introspection_query() {
  return "query murroIntrospection { __type(name: \"Incident\") { name } }";
}

std::string count_query() {
  return "query murroCount($input: SearchAcrossEntitiesInput!) { searchAcrossEntities(input: $input) { total "
         "} }";
}

// A count of 0 asks for no results, as the query selects only total.
json count_variables(const Scope& scope) {
  json input = search_input(scope, watched_kinds(), json::array());
  input["start"] = 0;
  input["count"] = 0;
  return {{"input", input}};
}

std::string active_incidents_query() {
  return "query murroActiveIncidents($input: ScrollAcrossEntitiesInput!) { scrollAcrossEntities(input: "
         "$input) {"
         " nextScrollId count total searchResults { entity { urn type ... on Incident { " +
         std::string(kIncidentFields) + " entity { urn type } } } } } }";
}

// An empty priority means incidents that have none, kAnyPriority adds no filter, and anything else
// must match as given. Each case is limited to active incidents.
json active_incidents_variables(const std::string& priority, const std::string& scroll_id) {
  json filters = json::array({{{"field", "state"}, {"values", {"ACTIVE"}}}});
  if (priority.empty()) {
    filters.push_back({{"field", "priority"}, {"condition", "EXISTS"}, {"negated", true}});
  } else if (priority != kAnyPriority) {
    filters.push_back({{"field", "priority"}, {"values", {priority}}});
  }
  json input = {{"types", {"INCIDENT"}},
                {"query", "*"},
                {"searchFlags", quiet_flags()},
                {"orFilters", json::array({{{"and", filters}}})}};
  return {{"input", scroll_input(std::move(input), scroll_id, kIncidentScrollPage)}};
}

std::string assertions_query() {
  return "query murroAssertions($input: ScrollAcrossEntitiesInput!) { scrollAcrossEntities(input: $input) {"
         " nextScrollId count total searchResults { entity { urn type ... on Assertion { " +
         std::string(kAssertionInfo) + " } } } } }";
}

// Takes no scope from the caller, so assertions on entities outside the watch can come back; the
// info tells what each one is on.
json assertions_variables(const std::string& scroll_id) {
  return {{"input", scroll_input(search_input({}, {{"Assertion", "ASSERTION"}}, json::array()), scroll_id,
                                 kAssertionScrollPage)}};
}

std::string run_events_query() {
  return "query murroRunEvents($urns: [String!]!) { entities(urns: $urns) { urn type ... on Assertion { " +
         std::string(kAssertionInfo) + " " + kRunEventFields + " } } }";
}

json run_events_variables(const std::vector<std::string>& assertions) { return {{"urns", assertions}}; }

std::string datasets_query() {
  return "query murroDatasets($input: ScrollAcrossEntitiesInput!) { scrollAcrossEntities(input: $input) {"
         " nextScrollId count total searchResults { entity { urn type } } } }";
}

json datasets_variables(const Scope& scope, const std::string& scroll_id) {
  return {{"input", scroll_input(search_input(scope, {{"Dataset", "DATASET"}}, json::array()), scroll_id,
                                 kDatasetScrollPage)}};
}

std::string incidents_by_urn_query() {
  return "query murroIncidentsByUrn($urns: [String!]!) { entities(urns: $urns) { urn type ... on Incident "
         "{ " +
         std::string(kIncidentFields) + " entity { urn type } } } }";
}

json urns_variables(const std::vector<std::string>& urns) { return {{"urns", urns}}; }

std::string in_watch_query() {
  return "query murroInWatch($input: SearchAcrossEntitiesInput!) { searchAcrossEntities(input: $input) {"
         " total searchResults { entity { urn type } } } }";
}

// The urn filter joins the scope's filters, so what comes back are those of the given entities
// that are watched. For a urns scope both filters are on urn and both must hold. count is the
// number asked about, so one page can hold them all.
json in_watch_variables(const Scope& scope, const std::vector<std::string>& entities) {
  json input = search_input(scope, watched_kinds(), json::array({{{"field", "urn"}, {"values", entities}}}));
  input["start"] = 0;
  input["count"] = static_cast<int>(entities.size());
  return {{"input", input}};
}

std::string downstream_query() {
  return "query murroDownstream($input: SearchAcrossLineageInput!) { searchAcrossLineage(input: $input) {"
         " total searchResults { degree entity { urn type } paths { path { urn } } } } }";
}

json downstream_variables(const std::string& urn) {
  return {{"input", lineage_input(urn, "DOWNSTREAM", kLineageResults, json::array({all_degrees()}))}};
}

std::string column_lineage_query() {
  return "query murroColumns($urns: [String!]!) { entities(urns: $urns) { urn type"
         " ... on Dataset { fineGrainedLineages { upstreams { urn path } downstreams { urn path } } } } }";
}

json column_lineage_variables(const std::vector<std::string>& datasets) { return {{"urns", datasets}}; }

std::string models_query() {
  return "query murroModels($input: SearchAcrossEntitiesInput!) { searchAcrossEntities(input: $input) {"
         " total searchResults { entity { urn type } } } }";
}

json models_variables(const Scope& scope, int count) {
  json input = search_input(scope, {{"MLModel", "MLMODEL"}}, json::array());
  input["start"] = 0;
  input["count"] = count;
  return {{"input", input}};
}

// At most 5 incidents are listed for each upstream entity, while the total beside them still gives
// the full number.
std::string model_upstream_query() {
  return "query murroUpstream($input: SearchAcrossLineageInput!) { searchAcrossLineage(input: $input) {"
         " total searchResults { degree entity { urn type" +
         incidents_selection("start: 0, count: 5") + " } } } }";
}

// Both filters must hold: any distance upstream, and an active incident, so upstream entities
// without one take no room in the limited results.
json model_upstream_variables(const std::string& model) {
  return {{"input", lineage_input(model, "UPSTREAM", kModelUpstreamResults,
                                  json::array({all_degrees(), has_active_incidents()}))}};
}

// No fields are selected because raiseIncident returns a plain value.
std::string raise_mutation() {
  return "mutation murroRaiseIncident($input: RaiseIncidentInput!) { raiseIncident(input: $input) }";
}

// Severity "high" becomes "HIGH" with priority_as_enum and 1 without. A severity outside the
// table, which is matched in lower case, sends no priority at all.
json raise_variables(const RaiseRequest& request, bool priority_as_enum) {
  static const std::vector<std::pair<std::string, int>> priorities = {
      {"critical", 0}, {"high", 1}, {"medium", 2}, {"low", 3}};
  const auto priority = std::find_if(priorities.begin(), priorities.end(),
                                     [&](const auto& entry) { return entry.first == request.severity; });
  json input = {{"type", "OPERATIONAL"},
                {"title", request.title},
                {"description", request.description},
                {"resourceUrn", request.resource},
                {"source", {{"type", "MANUAL"}}}};
  if (priority != priorities.end()) {
    if (priority_as_enum) {
      std::string name = priority->first;
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
      input["priority"] = name;
    } else {
      input["priority"] = priority->second;
    }
  }
  return {{"input", input}};
}

std::string find_dataset_query() {
  return "query murroFindDataset($input: SearchAcrossEntitiesInput!) { searchAcrossEntities(input: $input) {"
         " total searchResults { entity { urn type ... on Dataset { name properties { name }"
         " incidents(state: ACTIVE, start: 0, count: " +
         std::to_string(kIncidentsOfDataset) + ") { total incidents { " + kIncidentFields +
         " } } assertions(start: 0, count: " + std::to_string(kAssertionsOfDataset) +
         ") { total assertions { urn " + kAssertionInfo + " " + kRunEventFields + " } } } } } } }";
}

// A text search, not an exact lookup: up to 20 datasets come back, and the caller has to pick by
// the name fields in the query.
json find_dataset_variables(const std::string& name) {
  return {{"input",
           {{"types", {"DATASET"}},
            {"query", name},
            {"start", 0},
            {"count", 20},
            {"searchFlags", quiet_flags()}}}};
}

// Values of one filter are alternatives: tags a and b match an entity with either. For everything
// the list is empty, and search_input then adds no scope filter.
json scope_filters(const Scope& scope) {
  json filters = json::array();
  const auto values = json(scope.values);
  switch (scope.kind) {
    case Scope::Kind::everything:
      break;
    case Scope::Kind::platform:
      filters.push_back({{"field", "platform"}, {"values", values}});
      break;
    case Scope::Kind::domain:
      filters.push_back({{"field", "domains"}, {"values", values}});
      break;
    case Scope::Kind::owner:
      filters.push_back({{"field", "owners"}, {"values", values}});
      break;
    case Scope::Kind::tag:
      filters.push_back({{"field", "tags"}, {"values", values}});
      break;
    case Scope::Kind::urns:
      filters.push_back({{"field", "urn"}, {"values", values}});
      break;
  }
  return filters;
}

}  // namespace murro_datahub
