// The GraphQL DataHub is asked, and the variables that go with it. Text
// from the user or from Murro only ever goes into variables, never into the
// query's own text. Every name is DataHub's (datahub-graphql-core's
// *.graphql); where releases differ, what introspection found decides.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalogue.h"
#include "settings.h"

namespace murro_datahub {

// Entities of a page of search results, incidents of one entity,
// assertions of one dataset, results of one lineage search.
inline constexpr int kSearchPage = 100;
inline constexpr int kIncidentsPerEntity = 20;
inline constexpr int kAssertionsPerEntity = 50;
inline constexpr int kLineageResults = 100;
inline constexpr int kModelUpstreamResults = 20;

// A GraphQL type that can carry findings, and its EntityType name in search.
struct EntityKind {
  std::string graphql_type;  // Dataset
  std::string entity_type;   // DATASET
};

// What the server offers where DataHub's releases differ.
struct SchemaFeatures {
  bool priority_is_enum = false;        // Incident.priority: IncidentPriority (else Int, 0 most urgent)
  bool raise_priority_is_enum = false;  // RaiseIncidentInput.priority
  bool has_incident_status = false;     // Incident.incidentStatus (else the older status)
  std::vector<EntityKind> with_incidents;
  std::vector<EntityKind> with_assertions;
  bool has_ml_models = false;
};

// The kinds worth asking about, in the order asked.
const std::vector<EntityKind>& candidate_kinds();

std::string schema_query();
std::string check_query();

std::string incidents_query(const SchemaFeatures& features);
nlohmann::json incidents_variables(const Scope& scope, const SchemaFeatures& features, int start);

std::string assertions_query(const SchemaFeatures& features);
nlohmann::json assertions_variables(const Scope& scope, const SchemaFeatures& features, int start);

std::string downstream_query();
nlohmann::json downstream_variables(const std::string& urn);

// How many entities of these kinds the watch covers.
std::string count_query();
nlohmann::json count_variables(const Scope& scope, const std::vector<EntityKind>& kinds);

std::string models_query();
nlohmann::json models_variables(const Scope& scope, int count);

std::string model_upstream_query(const SchemaFeatures& features);
nlohmann::json model_upstream_variables(const std::string& model);

std::string raise_mutation();
nlohmann::json raise_variables(const RaiseRequest& request, const SchemaFeatures& features);

std::string find_dataset_query(const SchemaFeatures& features);
nlohmann::json find_dataset_variables(const std::string& name);

// The facet filters that keep a search to what is watched.
nlohmann::json scope_filters(const Scope& scope);

}  // namespace murro_datahub
