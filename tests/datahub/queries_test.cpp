// What DataHub is asked: release differences decided by what the server
// offers, and text from outside only ever in variables.
#include "queries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murro_datahub {
namespace {

using nlohmann::json;

SchemaFeatures release(bool current) {
  SchemaFeatures features;
  features.priority_is_enum = features.raise_priority_is_enum = features.has_incident_status = current;
  features.with_incidents = {{"Dataset", "DATASET"}, {"DataJob", "DATA_JOB"}};
  features.with_assertions = {{"Dataset", "DATASET"}};
  features.has_ml_models = true;
  return features;
}

TEST(Queries, TheIncidentStateUnderTheNameTheReleaseGivesIt) {
  const std::string current = incidents_query(release(true)), older = incidents_query(release(false));
  EXPECT_NE(current.find("incidentStatus { state }"), std::string::npos);
  EXPECT_EQ(older.find("incidentStatus"), std::string::npos);
  EXPECT_NE(older.find("status { state }"), std::string::npos);
  for (const std::string& query : {current, older}) {
    EXPECT_NE(query.find("... on DataJob { incidents(state: ACTIVE"), std::string::npos);
    EXPECT_EQ(query.find("... on Chart"), std::string::npos) << "only types that carry incidents";
  }
}

TEST(Queries, ARaisedIncidentsPriorityAsTheReleaseTakesIt) {
  struct Row {
    std::string severity;
    json current, older;
  };
  const std::vector<Row> rows = {{"critical", "CRITICAL", 0},
                                 {"high", "HIGH", 1},
                                 {"medium", "MEDIUM", 2},
                                 {"low", "LOW", 3},
                                 {"", nullptr, nullptr}};
  for (const Row& row : rows) {
    RaiseRequest request{.resource = "urn:li:dataset:(a,b,PROD)", .severity = row.severity};
    const json current = raise_variables(request, release(true))["input"];
    const json older = raise_variables(request, release(false))["input"];
    EXPECT_EQ(current.value("priority", json()), row.current) << row.severity;
    EXPECT_EQ(older.value("priority", json()), row.older) << row.severity;
    EXPECT_EQ(current["resourceUrn"], request.resource);
    EXPECT_EQ(current["type"], "OPERATIONAL");
  }
}

TEST(Queries, TheWatchIsAFilterOfDataHubsOwnFieldNames) {
  struct Row {
    Scope scope;
    std::string field;
  };
  const std::vector<Row> rows = {
      {{Scope::Kind::platform, {"urn:li:dataPlatform:postgres"}}, "platform"},
      {{Scope::Kind::domain, {"urn:li:domain:sales"}}, "domains"},
      {{Scope::Kind::owner, {"urn:li:corpuser:jdoe"}}, "owners"},
      {{Scope::Kind::tag, {"urn:li:tag:pii"}}, "tags"},
      {{Scope::Kind::urns, {"urn:li:dataset:(a,b,PROD)"}}, "urn"},
  };
  for (const Row& row : rows) {
    const json filters = incidents_variables(row.scope, release(true), 0)["input"]["orFilters"];
    ASSERT_EQ(filters.size(), 1u) << row.field;
    const json& all = filters[0]["and"];
    ASSERT_EQ(all.size(), 2u) << "the watch and the incidents, both";
    EXPECT_EQ(all[0]["field"], row.field);
    EXPECT_EQ(all[0]["values"], json(row.scope.values));
    EXPECT_EQ(all[1]["field"], "hasActiveIncidents");
  }
  EXPECT_FALSE(assertions_variables({}, release(true), 0)["input"].contains("orFilters"))
      << "everything: no filter";
}

TEST(Queries, TextFromOutsideGoesIntoVariablesOnly) {
  const std::string hostile = "x\") { __schema { types { name } } } #";
  const SchemaFeatures features = release(true);
  const Scope scope{Scope::Kind::urns, {"urn:li:dataset:(" + hostile + ")"}};
  for (const std::string& query :
       {incidents_query(features), assertions_query(features), find_dataset_query(features),
        downstream_query(), model_upstream_query(features), raise_mutation(), count_query()}) {
    EXPECT_EQ(query.find(hostile), std::string::npos);
    EXPECT_EQ(query.find("__schema"), std::string::npos);
  }
  EXPECT_EQ(find_dataset_variables(hostile)["input"]["query"], hostile);
  EXPECT_EQ(downstream_variables(hostile)["input"]["urn"], hostile);
  EXPECT_EQ(incidents_variables(scope, features, 0)["input"]["orFilters"][0]["and"][0]["values"][0],
            scope.values[0]);
}

}  // namespace
}  // namespace murro_datahub
