// The GraphQL DataHub is asked, and the variables that go with it. Text
// from the user or from Murro only ever goes into variables, never into the
// query's own text. Every name is DataHub's (datahub-graphql-core's
// *.graphql), and every query is valid on each open-source release from
// 0.15 on, so nothing needs introspection: the one difference a producer
// meets, a raised incident's priority (a number in 0.15, IncidentPriority
// from 1.0), is tried in one form and then the other.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalogue.h"
#include "settings.h"

namespace murro_datahub {

// Page sizes. Scrolls cost GMS one search a page, where searchAcrossEntities
// re-reads every page before the one asked (CacheableSearcher), so long
// sweeps scroll. Each request stays small enough to answer well within its
// time limit: a page of entities asks one incident search each, a batch of
// assertions one timeseries query each.
inline constexpr int kIncidentScrollPage = 1000;
inline constexpr int kIncidentsOfDataset = 100;  // of a dataset a dropped file names
inline constexpr int kAssertionScrollPage = 1000;
inline constexpr int kRunEventBatch = 100;
inline constexpr int kDatasetScrollPage = 1000;
inline constexpr int kAssertionsOfDataset = 1000;  // as DataHub's own UI asks
inline constexpr int kLineageResults = 100;
inline constexpr int kModelUpstreamResults = 20;
// The lineage walk DataHub's own graph view makes: with a per-hop limit GMS
// takes its bounded visualisation walk (at most 20 hops and 5,000 relations),
// not the impact analysis that fails past 40,000 relations (1.3 and later).
inline constexpr int kLineageEntitiesPerHop = 100;
// How long GMS keeps a scroll's point in time between two pages.
inline constexpr const char* kScrollKeepAlive = "5m";

// A GraphQL type and its EntityType name in search.
struct EntityKind {
  std::string graphql_type;  // Dataset
  std::string entity_type;   // DATASET
};

// The types with `incidents` (GmsGraphQLEngine's entitiesWithIncidents, the
// same from 0.15 to master); only Dataset has `assertions`.
const std::vector<EntityKind>& incident_kinds();
// Everything the watch counts: the above and ML models.
const std::vector<EntityKind>& watched_kinds();

std::string check_query();
// Whether the server lets anyone see its schema; only said in --check.
std::string introspection_query();

// How many entities the watch covers.
std::string count_query();
nlohmann::json count_variables(const Scope& scope);

// Active incidents themselves, of any priority or of one: GMS keeps it as
// 0 (CRITICAL) to 3 (LOW); "" is those without one.
std::string active_incidents_query();
nlohmann::json active_incidents_variables(const std::string& priority, const std::string& scroll_id);
inline constexpr const char* kAnyPriority = "any";
inline constexpr const char* kPrioritiesWorstFirst[] = {"0", "1", "2", "3", ""};

// Every assertion and what it is on; then the latest run of those in the watch, a batch at a time.
std::string assertions_query();
nlohmann::json assertions_variables(const std::string& scroll_id);
std::string run_events_query();
nlohmann::json run_events_variables(const std::vector<std::string>& assertions);
// The datasets of a narrower watch, by URN only.
std::string datasets_query();
nlohmann::json datasets_variables(const Scope& scope, const std::string& scroll_id);

// Incidents by URN, read from DataHub's primary store: what an event said of one is true of it at once,
// where a search index is a moment behind.
std::string incidents_by_urn_query();
nlohmann::json urns_variables(const std::vector<std::string>& urns);
// Which of these entities the watch covers.
std::string in_watch_query();
nlohmann::json in_watch_variables(const Scope& scope, const std::vector<std::string>& entities);

std::string downstream_query();
nlohmann::json downstream_variables(const std::string& urn);
// Column lineage of the datasets on a walk's path only.
std::string column_lineage_query();
nlohmann::json column_lineage_variables(const std::vector<std::string>& datasets);

std::string models_query();
nlohmann::json models_variables(const Scope& scope, int count);

std::string model_upstream_query();
nlohmann::json model_upstream_variables(const std::string& model);

std::string raise_mutation();
// priority_as_enum: IncidentPriority (1.0 on), else 0.15's number (0 most urgent).
nlohmann::json raise_variables(const RaiseRequest& request, bool priority_as_enum);

std::string find_dataset_query();
nlohmann::json find_dataset_variables(const std::string& name);

// The facet filters that keep a search to what is watched.
nlohmann::json scope_filters(const Scope& scope);

}  // namespace murro_datahub
