#include "queries.h"

#include <algorithm>

namespace murro_datahub {
namespace {

using nlohmann::json;

// The state of an incident, under the name this release gives it.
std::string incident_fields(const SchemaFeatures& features) {
  return std::string("total incidents { urn title incidentType customType priority ") +
         (features.has_incident_status ? "incidentStatus { state }" : "status { state }") + " }";
}

std::string incidents_selection(const SchemaFeatures& features, int count) {
  std::string text;
  for (const EntityKind& kind : features.with_incidents) {
    text += " ... on " + kind.graphql_type +
            " { incidents(state: ACTIVE, start: 0, count: " + std::to_string(count) + ") { " +
            incident_fields(features) + " } }";
  }
  return text;
}

std::string assertions_selection(const SchemaFeatures& features) {
  std::string text;
  for (const EntityKind& kind : features.with_assertions) {
    text += " ... on " + kind.graphql_type +
            " { assertions(start: 0, count: " + std::to_string(kAssertionsPerEntity) +
            ") { total assertions { urn info { type description } "
            "runEvents(status: COMPLETE, limit: 1) { runEvents { timestampMillis result { type } } } } } }";
  }
  return text;
}

json entity_types(const std::vector<EntityKind>& kinds) {
  json types = json::array();
  for (const EntityKind& kind : kinds) types.push_back(kind.entity_type);
  return types;
}

json search_input(const Scope& scope, const std::vector<EntityKind>& kinds, int start, json extra_filters) {
  json filters = scope_filters(scope);
  for (json& filter : extra_filters) filters.push_back(std::move(filter));
  json input = {{"types", entity_types(kinds)}, {"query", "*"}, {"start", start}, {"count", kSearchPage}};
  if (!filters.empty()) input["orFilters"] = json::array({{{"and", filters}}});
  return input;
}

json all_degrees() { return {{"field", "degree"}, {"values", {"1", "2", "3+"}}}; }

}  // namespace

const std::vector<EntityKind>& candidate_kinds() {
  static const std::vector<EntityKind> kinds = {{"Dataset", "DATASET"},  {"Dashboard", "DASHBOARD"},
                                                {"Chart", "CHART"},      {"DataFlow", "DATA_FLOW"},
                                                {"DataJob", "DATA_JOB"}, {"MLModel", "MLMODEL"}};
  return kinds;
}

std::string schema_query() {
  std::string text =
      "query murroSchema {"
      " incident: __type(name: \"Incident\") { fields { name type { kind name ofType { kind name } } } }"
      " raiseIncidentInput: __type(name: \"RaiseIncidentInput\") { inputFields { name type { kind name "
      "ofType { kind "
      "name } } } }";
  for (const EntityKind& kind : candidate_kinds()) {
    text += " " + kind.entity_type + ": __type(name: \"" + kind.graphql_type + "\") { name fields { name } }";
  }
  return text + " }";
}

std::string check_query() {
  return "query murroCheck { appConfig { appVersion } me { corpUser { urn username } } }";
}

std::string incidents_query(const SchemaFeatures& features) {
  return "query murroIncidents($input: SearchAcrossEntitiesInput!) { searchAcrossEntities(input: $input) {"
         " start count total searchResults { entity { urn type" +
         incidents_selection(features, kIncidentsPerEntity) + " } } } }";
}

json incidents_variables(const Scope& scope, const SchemaFeatures& features, int start) {
  return {{"input", search_input(scope, features.with_incidents, start,
                                 json::array({{{"field", "hasActiveIncidents"}, {"values", {"true"}}}}))}};
}

std::string assertions_query(const SchemaFeatures& features) {
  return "query murroAssertions($input: SearchAcrossEntitiesInput!) { searchAcrossEntities(input: $input) {"
         " start count total searchResults { entity { urn type" +
         assertions_selection(features) + " } } } }";
}

json assertions_variables(const Scope& scope, const SchemaFeatures& features, int start) {
  return {{"input", search_input(scope, features.with_assertions, start, json::array())}};
}

std::string downstream_query() {
  return "query murroDownstream($input: SearchAcrossLineageInput!) { searchAcrossLineage(input: $input) {"
         " total searchResults { degree entity { urn type"
         " ... on Dataset { fineGrainedLineages { upstreams { urn path } downstreams { urn path } } } }"
         " paths { path { urn } } } } }";
}

json downstream_variables(const std::string& urn) {
  return {{"input",
           {{"urn", urn},
            {"direction", "DOWNSTREAM"},
            {"query", "*"},
            {"start", 0},
            {"count", kLineageResults},
            {"orFilters", json::array({{{"and", json::array({all_degrees()})}}})}}}};
}

std::string count_query() {
  return "query murroCount($input: SearchAcrossEntitiesInput!) { searchAcrossEntities(input: $input) { total "
         "} }";
}

json count_variables(const Scope& scope, const std::vector<EntityKind>& kinds) {
  json input = search_input(scope, kinds, 0, json::array());
  input["count"] = 0;
  return {{"input", input}};
}

std::string models_query() {
  return "query murroModels($input: SearchAcrossEntitiesInput!) { searchAcrossEntities(input: $input) {"
         " total searchResults { entity { urn type } } } }";
}

json models_variables(const Scope& scope, int count) {
  json input = search_input(scope, {{"MLModel", "MLMODEL"}}, 0, json::array());
  input["count"] = count;
  return {{"input", input}};
}

std::string model_upstream_query(const SchemaFeatures& features) {
  return "query murroUpstream($input: SearchAcrossLineageInput!) { searchAcrossLineage(input: $input) {"
         " total searchResults { degree entity { urn type" +
         incidents_selection(features, 5) + " } } } }";
}

json model_upstream_variables(const std::string& model) {
  return {
      {"input",
       {{"urn", model},
        {"direction", "UPSTREAM"},
        {"query", "*"},
        {"start", 0},
        {"count", kModelUpstreamResults},
        {"orFilters",
         json::array({{{"and", json::array({all_degrees(),
                                            {{"field", "hasActiveIncidents"}, {"values", {"true"}}}})}}})}}}};
}

std::string raise_mutation() {
  return "mutation murroRaiseIncident($input: RaiseIncidentInput!) { raiseIncident(input: $input) }";
}

json raise_variables(const RaiseRequest& request, const SchemaFeatures& features) {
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
    if (features.raise_priority_is_enum) {
      std::string name = priority->first;
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
      input["priority"] = name;
    } else {
      input["priority"] = priority->second;
    }
  }
  return {{"input", input}};
}

std::string find_dataset_query(const SchemaFeatures& features) {
  SchemaFeatures datasets = features;
  std::erase_if(datasets.with_incidents,
                [](const EntityKind& kind) { return kind.graphql_type != "Dataset"; });
  std::erase_if(datasets.with_assertions,
                [](const EntityKind& kind) { return kind.graphql_type != "Dataset"; });
  return "query murroFindDataset($input: SearchAcrossEntitiesInput!) { searchAcrossEntities(input: $input) {"
         " total searchResults { entity { urn type ... on Dataset { name properties { name } }" +
         incidents_selection(datasets, kIncidentsPerEntity) + assertions_selection(datasets) + " } } } }";
}

json find_dataset_variables(const std::string& name) {
  return {{"input", {{"types", {"DATASET"}}, {"query", name}, {"start", 0}, {"count", 20}}}};
}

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
