// What DataHub is asked: only what every release since 0.15 has, and text
// from outside only ever in variables.
#include "queries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murro_datahub {
namespace {

using nlohmann::json;

// Every release has `status`; `incidentStatus` is 1.3's and later, so it is never asked.
TEST(Queries, OnlyWhatEveryReleaseSince015Has) {
  for (const std::string& query :
       {active_incidents_query(), incidents_by_urn_query(), model_upstream_query(), find_dataset_query()}) {
    EXPECT_EQ(query.find("incidentStatus"), std::string::npos);
    EXPECT_NE(query.find("status { state }"), std::string::npos);
  }
  const std::string upstream = model_upstream_query();
  // Each type needs a fragment of its own that asks for active incidents; a type left out would
  // silently show none upstream.
  for (const char* type : {"Dataset", "DataJob", "DataFlow", "Dashboard", "Chart"})
    EXPECT_NE(upstream.find(std::string("... on ") + type + " { incidents(state: ACTIVE"), std::string::npos)
        << type;
  EXPECT_EQ(upstream.find("... on MLModel"), std::string::npos) << "no release has incidents on models";
  // GraphQL's introspection names begin with two underscores, so this keeps the counting query
  // clear of them, even of __typename.
  EXPECT_EQ(count_query().find("__"), std::string::npos);
}

// Past the bound, the worst first: it only ever cuts off the least urgent.
TEST(Queries, ActiveIncidentsComeAPriorityAPass) {
  std::vector<json> passes;
  for (const char* priority : kPrioritiesWorstFirst) {
    passes.push_back(active_incidents_variables(priority, "")["input"]["orFilters"][0]["and"]);
  }
  // The checks below index up to passes[4], so a shorter list has to end the test here.
  ASSERT_EQ(passes.size(), 5u);
  // Each pass asks for active incidents and one priority together. The first four passes take the
  // values 0 to 3 in turn.
  EXPECT_EQ(passes[0][0], (json{{"field", "state"}, {"values", {"ACTIVE"}}}));
  EXPECT_EQ(passes[0][1], (json{{"field", "priority"}, {"values", {"0"}}})) << "CRITICAL as GMS keeps it";
  EXPECT_EQ(passes[3][1]["values"], json({"3"}));
  // The fifth pass turns EXISTS around to find incidents with no priority, which none of the four
  // values would match.
  EXPECT_EQ(passes[4][1], (json{{"field", "priority"}, {"condition", "EXISTS"}, {"negated", true}}));
  EXPECT_EQ(active_incidents_variables("0", "next")["input"]["scrollId"], "next");
  // Just the filter on the state is left, so no priority can hide an incident.
  EXPECT_EQ(active_incidents_variables(kAnyPriority, "")["input"]["orFilters"][0]["and"].size(), 1u)
      << "the first pass: every active incident";
}

// Lineage is walked as DataHub's own graph view walks it, not as its impact analysis.
TEST(Queries, LineageWalksAreBounded) {
  // Both directions are checked, down from a dataset and up from a model, as each builds its own
  // input.
  for (const json& input : {downstream_variables("urn:li:dataset:(a,b,PROD)")["input"],
                            model_upstream_variables("urn:li:mlModel:(a,b,PROD)")["input"]}) {
    EXPECT_EQ(input["lineageFlags"]["entitiesExploredPerHopLimit"], kLineageEntitiesPerHop);
    EXPECT_LE(input["count"].get<int>(), kLineageResults);
  }
  EXPECT_EQ(downstream_query().find("fineGrainedLineages"), std::string::npos) << "asked of the path only";
  EXPECT_NE(column_lineage_query().find("fineGrainedLineages"), std::string::npos);
}

// Current releases take the priority by name, older ones as a number that counts up from the
// worst: "high" is "HIGH" or 1. An empty severity sends no priority in either form.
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
    const json current = raise_variables(request, true)["input"];
    const json older = raise_variables(request, false)["input"];
    // value() gives null for a missing key, so leaving the priority out and sending null both pass
    // for the row without a severity.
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
    // The two conditions must share one "and" list. As separate entries of orFilters they would be
    // alternatives, and entities outside the watch would match.
    const json filters = in_watch_variables(row.scope, {"urn:li:dataset:(x,y,PROD)"})["input"]["orFilters"];
    ASSERT_EQ(filters.size(), 1u) << row.field;
    const json& all = filters[0]["and"];
    ASSERT_EQ(all.size(), 2u) << "the watch and the entities asked about, both";
    EXPECT_EQ(all[0]["field"], row.field);
    EXPECT_EQ(all[0]["values"], json(row.scope.values));
    EXPECT_EQ(all[1]["field"], "urn");
    // The list of datasets is narrowed by the same field as the check above, or the two would
    // disagree on what is watched.
    EXPECT_EQ(datasets_variables(row.scope, "")["input"]["orFilters"][0]["and"][0]["field"], row.field);
  }
  // A default Scope watches everything, and the key itself has to be absent, not an empty list.
  EXPECT_FALSE(datasets_variables({}, "")["input"].contains("orFilters")) << "everything: no filter";
  EXPECT_EQ(datasets_variables({}, "next")["input"]["scrollId"], "next");
}

TEST(Queries, TextFromOutsideGoesIntoVariablesOnly) {
  // Pasted into a query, this would close the string and the selection, ask for the schema and
  // turn the rest of the line into a comment.
  const std::string hostile = "x\") { __schema { types { name } } } #";
  const Scope scope{Scope::Kind::urns, {"urn:li:dataset:(" + hostile + ")"}};
  for (const std::string& query :
       {active_incidents_query(), incidents_by_urn_query(), in_watch_query(), assertions_query(),
        run_events_query(), datasets_query(), find_dataset_query(), downstream_query(),
        column_lineage_query(), model_upstream_query(), raise_mutation(), count_query()}) {
    EXPECT_EQ(query.find(hostile), std::string::npos);
    EXPECT_EQ(query.find("__schema"), std::string::npos);
  }
  // In the variables the text must arrive exactly as given, neither escaped nor shortened: JSON
  // encoding does the quoting when the request is written.
  EXPECT_EQ(find_dataset_variables(hostile)["input"]["query"], hostile);
  EXPECT_EQ(downstream_variables(hostile)["input"]["urn"], hostile);
  EXPECT_EQ(in_watch_variables(scope, {hostile})["input"]["orFilters"][0]["and"][0]["values"][0],
            scope.values[0]);
  EXPECT_EQ(urns_variables({hostile})["urns"][0], hostile);
}

}  // namespace
}  // namespace murro_datahub
