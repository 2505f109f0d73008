// What DataHub sends, read as untrusted input: every reply ends in a plain,
// bounded value or a reason, never a crash.
#include "replies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text.h"

namespace murro_datahub {
namespace {

using nlohmann::json;

const std::string kOrders = "urn:li:dataset:(urn:li:dataPlatform:postgres,shop.orders,PROD)";
const std::string kCustomers = "urn:li:dataset:(urn:li:dataPlatform:postgres,shop.customers,PROD)";
const std::string kModel = "urn:li:mlModel:(urn:li:dataPlatform:mlflow,churn,PROD)";

// The status is judged before the body: 401 and 403 mean the token was refused, 429 means busy,
// and the other statuses here but 200 mean unreachable, whatever the body holds. With 200 the body
// decides. A page or broken JSON is not DataHub answering, so it is unreachable too; JSON with
// errors and no usable data is DataHub failing.
TEST(ReadReply, Table) {
  using Outcome = PollResult::Outcome;
  struct Row {
    const char* name;
    // The type is long, as libcurl hands out HTTP status codes.
    long status;
    std::string content_type;
    std::string body;
    Outcome outcome;
    std::string reason;  // a part of it
  };
  // Data that is an object wins over errors beside it, while null data with errors is a failure
  // whose reason names the kind of error. HTML is recognised by its content type or by its first
  // characters, for either may be wrong. Depth is counted outside strings only: 100,000 brackets
  // within one, followed by an escaped quote, are still flat.
  const std::vector<Row> rows = {
      {"data", 200, "application/json", R"({"data": {"me": null}})", Outcome::ok, ""},
      {"a bad token", 401, "application/json", R"({"message": "Unauthorized"})", Outcome::token_refused,
       "HTTP 401"},
      {"forbidden by a proxy", 403, "text/html", "<html>no</html>", Outcome::token_refused, "HTTP 403"},
      {"a server error", 500, "text/plain", "oops", Outcome::unreachable, "HTTP 500"},
      {"a gateway's page", 502, "text/html", "<html>Bad Gateway</html>", Outcome::unreachable, "HTTP 502"},
      {"a sign-in page with 200", 200, "text/html; charset=utf-8", "<!DOCTYPE html><form>sign in</form>",
       Outcome::unreachable, "HTML page"},
      {"an HTML page with the wrong type", 200, "application/json", "  <html><body>login</body></html>",
       Outcome::unreachable, "HTML page"},
      {"not JSON", 200, "application/json", "{\"data\": ", Outcome::unreachable, "not JSON"},
      {"JSON that is no object", 200, "application/json", "[1, 2]", Outcome::unreachable, "not JSON"},
      {"an empty body", 200, "application/json", "", Outcome::unreachable, "not JSON"},
      {"a redirect", 302, "text/html", "", Outcome::unreachable, "HTTP 302"},
      // graphql-java's validation, as GMS serialises it: "data" is null, not absent.
      {"a validation error", 200, "application/json",
       R"({"errors": [{"message": "Validation error (FieldUndefined@[__type/fields]) : Field 'fields' in type '__Type' is undefined", "extensions": {"classification": "ValidationError"}}], "data": null, "extensions": {}})",
       Outcome::failed, "DataHub cannot run the request: Validation error (FieldUndefined"},
      {"a resolver's error without data", 200, "application/json",
       R"({"errors": [{"message": "An unknown error occurred.", "extensions": {"code": 500, "type": "SERVER_ERROR", "classification": "DataFetchingException"}}], "data": null})",
       Outcome::failed, "DataHub failed inside: An unknown error occurred."},
      {"errors beside data are partial, not fatal", 200, "application/json",
       R"({"errors": [{"message": "one entity failed"}], "data": {"x": 1}})", Outcome::ok, ""},
      {"an error whose message is a megabyte", 200, "application/json",
       R"({"errors": [{"message": ")" + std::string(1 << 20, 'x') + R"("}]})", Outcome::failed,
       "DataHub said"},
      // Master's rate limiting (GraphQLController.tooManyRequests).
      {"rate limited", 429, "application/json", R"({"error":"Rate limit exceeded"})", Outcome::busy,
       "DataHub is limiting requests (HTTP 429), asking for 61 s"},
      {"data that is a string", 200, "application/json", R"({"data": "yes"})", Outcome::failed,
       "without data"},
      {"a million arrays deep", 200, "application/json",
       R"({"data": {"x": )" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}}",
       Outcome::failed, "nests deeper"},
      {"brackets inside strings are no nesting", 200, "application/json",
       R"({"data": {"x": ")" + std::string(100'000, '[') + R"(\""}})", Outcome::ok, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The last argument is the wait in seconds that the server asked for; only the 429 row has
    // one, and its 61 must show up in the reason.
    const Reply reply = read_reply(row.status, row.content_type, row.body, row.status == 429 ? 61 : 0);
    EXPECT_EQ(reply.outcome, row.outcome);
    // An empty expected reason is found in any text, so the rows with outcome ok check nothing
    // here.
    EXPECT_NE(reply.reason.find(row.reason), std::string::npos) << reply.reason;
    // The limit is in bytes: 121 characters of up to four bytes each in UTF-8.
    EXPECT_LE(reply.reason.size(), 4 * 121u) << "reasons are cut to a line";
  }
}

// The priority is raw JSON so that a test can pass a name, a number, null or nonsense. The state
// is written in both shapes, "status" and "incidentStatus".
json incident(const std::string& urn, json priority, const std::string& title,
              const std::string& state = "ACTIVE") {
  return {{"urn", urn},
          {"title", title},
          {"incidentType", "OPERATIONAL"},
          {"priority", priority},
          {"status", {{"state", state}}},
          {"incidentStatus", {{"state", state}}}};
}

// A page of the scroll of active incidents, each on the entity.
json incident_page(const std::string& entity, json incidents) {
  // The incidents are taken by value because each one gets the entity added to it before it is
  // wrapped as a search result.
  json results = json::array();
  for (json& incident : incidents) {
    incident["entity"] = {{"urn", entity}, {"type", "DATASET"}};
    results.push_back({{"entity", incident}});
  }
  // A null nextScrollId marks the last page, so these pages never lead on to another.
  return {{"scrollAcrossEntities",
           {{"total", results.size()}, {"nextScrollId", nullptr}, {"searchResults", results}}}};
}

// Two steps, as in use: the page is taken apart first, then its entities are read as incidents.
std::vector<Finding> incidents_of(const json& data) { return read_incidents(read_scroll_page(data)); }

TEST(ReadIncidentPage, PriorityAsEitherReleaseHasIt) {
  struct Row {
    json priority;
    std::string severity;
  };
  // Names and the numbers 0 to 3 lead to the same four severities. Whatever is neither, such as
  // 99, "URGENT", null or a list, falls back to "medium", so that the incident is still shown.
  const std::vector<Row> rows = {
      {"CRITICAL", "critical"}, {"HIGH", "high"}, {"MEDIUM", "medium"}, {"LOW", "low"},
      {0, "critical"},          {1, "high"},      {2, "medium"},        {3, "low"},
      {nullptr, "medium"},      {99, "medium"},   {"URGENT", "medium"}, {json::array(), "medium"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.priority.dump());
    const std::vector<Finding> findings =
        incidents_of(incident_page(kOrders, {incident("urn:li:incident:1", row.priority, "t")}));
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].severity, row.severity);
  }
}

// Bad text is repaired and the incident kept, while a bad identity drops it: without a proper URN
// for both the incident and its entity there is nothing to mute or open.
TEST(ReadIncidentPage, HostileIncidents) {
  struct Row {
    const char* name;
    json page;
    std::size_t findings;
    std::string what;  // of the first
  };
  const std::string megabyte(1 << 20, 'A');
  // In the first title the escape character turns into a space, which leaves "[31m" as harmless
  // letters; CR and LF become one space, and the bell at the end is trimmed away. The cut title
  // holds kMaxTitleChars characters in all, the ellipsis being the last. The byte E9 is "é" in
  // ISO-8859-1 but broken UTF-8, hence the replacement character.
  const std::vector<Row> rows = {
      {"markup stays text, control characters go",
       incident_page(kOrders,
                     {incident("urn:li:incident:1", "HIGH", "<b>orders</b>\x1b[31m is\r\nempty\x07")}),
       1, "<b>orders</b> [31m is empty"},
      {"a title of a megabyte is cut to a bubble",
       incident_page(kOrders, {incident("urn:li:incident:1", "HIGH", megabyte)}), 1,
       std::string(kMaxTitleChars - 1, 'A') + "\xE2\x80\xA6"},
      {"invalid UTF-8 is replaced",
       incident_page(kOrders, {incident("urn:li:incident:1", "HIGH", "caf\xE9 down")}), 1,
       "caf\xEF\xBF\xBD down"},
      {"no title: the type says what", incident_page(kOrders, {incident("urn:li:incident:1", "HIGH", "")}), 1,
       "an active OPERATIONAL incident"},
      {"a resolved incident is no finding",
       incident_page(kOrders, {incident("urn:li:incident:1", "HIGH", "t", "RESOLVED")}), 0, ""},
      {"an incident without an urn is dropped", incident_page(kOrders, {incident("", "HIGH", "t")}), 0, ""},
      {"an entity whose urn is not one",
       incident_page("javascript:alert(1)", {incident("urn:li:incident:1", "HIGH", "t")}), 0, ""},
      {"an urn with a line feed",
       incident_page(kOrders, {incident("urn:li:incident:1\n{\"state\":\"x\"}", "HIGH", "t")}), 0, ""},
      {"fields of the wrong types",
       {{"scrollAcrossEntities", {{"total", "many"}, {"searchResults", {{{"entity", 7}}}}}}},
       0,
       ""},
      {"no search at all", {{"somethingElse", true}}, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<Finding> findings = incidents_of(row.page);
    // The test must stop on a wrong count, since the next lines read the first finding.
    ASSERT_EQ(findings.size(), row.findings);
    if (row.findings) {
      EXPECT_EQ(findings[0].what, row.what);
    }
  }
}

// Read by URN, an incident is live only when it says so: nothing was asked for active ones only.
TEST(ReadIncidents, OnlyWhatSaysItIsActiveIsLive) {
  json unknown = incident("urn:li:incident:3", "LOW", "t");
  // Only "status" is taken away; "incidentStatus" still says ACTIVE, which shows that it does not
  // count here.
  unknown.erase("status");
  json nowhere = incident("urn:li:incident:4", "LOW", "t");
  // This is the shape of a lookup by URN: a plain list under "entities", where an URN that was not
  // found can leave a null.
  json data = {{"entities",
                {incident("urn:li:incident:1", "HIGH", "live"),
                 incident("urn:li:incident:2", "HIGH", "t", "RESOLVED"), unknown, nowhere, nullptr}}};
  // The first three get an entity, so the third fails for its missing state alone. The fourth
  // stays without one and fails for that alone.
  for (int i = 0; i < 3; ++i) data["entities"][i]["entity"] = {{"urn", kOrders}};
  const std::vector<Finding> live = read_incidents(data);
  ASSERT_EQ(live.size(), 1u) << "not a resolved one, one without a state, one on no entity";
  EXPECT_EQ(live[0].key, "urn:li:incident:1");
  EXPECT_EQ(live[0].entity, kOrders);
  EXPECT_EQ(live[0].severity, "high");
}

// An empty next ends the scrolling. Were a cursor taken from an empty page, a server that keeps
// sending one would keep the caller asking for ever.
TEST(ReadScrollPage, TheCursorLeadsOnOnlyFromAPageWithEntities) {
  struct Row {
    const char* name;
    json scroll;
    std::string next;
  };
  // A cursor goes back to the server in the next request, so one that is no string or is a
  // megabyte long is treated as the end, and the entities already read still count.
  const std::vector<Row> rows = {
      {"a next page",
       {{"nextScrollId", "abc"}, {"searchResults", {{{"entity", {{"urn", kOrders}}}}}}},
       "abc"},
      {"the last page",
       {{"nextScrollId", nullptr}, {"searchResults", {{{"entity", {{"urn", kOrders}}}}}}},
       ""},
      {"an empty page that claims more", {{"nextScrollId", "abc"}, {"searchResults", json::array()}}, ""},
      {"a cursor that is no string",
       {{"nextScrollId", 7}, {"searchResults", {{{"entity", {{"urn", kOrders}}}}}}},
       ""},
      {"a cursor of a megabyte",
       {{"nextScrollId", std::string(1 << 20, 'x')}, {"searchResults", {{{"entity", {{"urn", kOrders}}}}}}},
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read_scroll_page({{"scrollAcrossEntities", row.scroll}}).next, row.next);
  }
}

json assertion(const std::string& urn, json results, const std::string& description = "rows > 0") {
  json events = json::array();
  // The keys are times in milliseconds as text, because JSON objects have string keys, and stoll
  // turns them back into numbers. The object sorts its keys, so "100" comes before "200" and the
  // oldest run is listed first here.
  for (const auto& [time, type] : results.items()) {
    events.push_back({{"timestampMillis", std::stoll(time)}, {"result", {{"type", type}}}});
  }
  return {{"urn", urn},
          {"info",
           {{"type", "VOLUME"}, {"description", description}, {"volumeAssertion", {{"entityUrn", kOrders}}}}},
          {"runEvents", {{"runEvents", events}}}};
}

// Each kind of assertion names what it is on in its own part of the info.
TEST(ReadAssertions, WhatEachIsOn) {
  // A dataset assertion names its target in "datasetUrn", the other kinds here in "entityUrn". The
  // fourth has no info at all and the fifth points at something that is no URN, so both are left
  // out instead of being tied to a wrong entity.
  const json page = {
      {"scrollAcrossEntities",
       {{"searchResults",
         {{{"entity",
            {{"urn", "urn:li:assertion:1"}, {"info", {{"datasetAssertion", {{"datasetUrn", kOrders}}}}}}}},
          {{"entity",
            {{"urn", "urn:li:assertion:2"},
             {"info", {{"freshnessAssertion", {{"entityUrn", kCustomers}}}}}}}},
          {{"entity",
            {{"urn", "urn:li:assertion:3"}, {"info", {{"customAssertion", {{"entityUrn", kOrders}}}}}}}},
          {{"entity", {{"urn", "urn:li:assertion:4"}, {"info", nullptr}}}},
          {{"entity",
            {{"urn", "urn:li:assertion:5"},
             {"info", {{"sqlAssertion", {{"entityUrn", "javascript:x"}}}}}}}}}}}}};
  // The order of the page is kept, which the checks by index below rely on.
  const std::vector<AssertionOn> on = read_assertions(read_scroll_page(page));
  ASSERT_EQ(on.size(), 3u) << "none on nothing, nor on what is no urn";
  EXPECT_EQ(on[0].entity, kOrders);
  EXPECT_EQ(on[1].entity, kCustomers);
  EXPECT_EQ(on[2].assertion, "urn:li:assertion:3");
}

// The run with the greatest time counts, not the first in the list: failed at 100 and passed at
// 200 is no finding, and the other way round is one.
TEST(ReadAssertionPage, TheLatestRunDecides) {
  struct Row {
    const char* name;
    json runs;  // time → result
    std::size_t failed, unchecked;
  };
  // ERROR means that the check could not run, which says nothing about the data, so it goes to
  // unchecked and not to the findings. An assertion that never ran is in neither list.
  const std::vector<Row> rows = {
      {"failed", {{"100", "FAILURE"}}, 1, 0},
      {"errored: could not run", {{"100", "ERROR"}}, 0, 1},
      {"passed", {{"100", "SUCCESS"}}, 0, 0},
      {"never run", json::object(), 0, 0},
      {"failed, then passed", {{"100", "FAILURE"}, {"200", "SUCCESS"}}, 0, 0},
      {"passed, then failed", {{"100", "SUCCESS"}, {"200", "FAILURE"}}, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RunVerdicts page = read_run_events({{"entities", {assertion("urn:li:assertion:1", row.runs)}}});
    EXPECT_EQ(page.findings.size(), row.failed);
    EXPECT_EQ(page.unchecked.size(), row.unchecked);
    // The finding gets its entity from the assertion's info and its text from the description. The
    // runs carry no severity, and "medium" is what every failed assertion gets here.
    if (row.failed) {
      EXPECT_EQ(page.findings[0].kind, FindingKind::failed_assertion);
      EXPECT_EQ(page.findings[0].entity, kOrders);
      EXPECT_EQ(page.findings[0].severity, "medium");
      EXPECT_EQ(page.findings[0].what, "rows > 0");
    }
  }
}

// Builds one search result with a single path. The degree and the path are given separately, so a
// test can make them contradict each other.
json lineage_result(const std::string& urn, int degree, std::vector<std::string> path) {
  json hops = json::array();
  for (const std::string& hop : path) hops.push_back({{"urn", hop}});
  return {{"degree", degree}, {"entity", {{"urn", urn}}}, {"paths", {{{"path", hops}}}}};
}

json walk_data(json results) {
  return {{"searchAcrossLineage", {{"total", results.size()}, {"searchResults", results}}}};
}

// Leaves out the columns, so that the tables below can compare paths as plain lists of URNs.
std::vector<std::string> urns(const WalkResult& walk) {
  std::vector<std::string> list;
  for (const Hop& hop : walk.path) list.push_back(hop.urn);
  return list;
}

// The target is chosen first: a model if there is one, otherwise the result with the highest
// degree. Then its path is tidied so that it begins at the entity, ends at the target and visits
// nothing twice. With nothing downstream, the path is the entity alone.
TEST(ReadWalk, ThePathRunsToAModelOrTheFarthestAndStopsAtCycles) {
  const std::string a = kOrders, b = kCustomers,
                    c = "urn:li:dataset:(urn:li:dataPlatform:postgres,shop.c,PROD)";
  struct Row {
    const char* name;
    json results;
    std::vector<std::string> path;
  };
  // A missing start is put in front and a missing end is added: {b, c} and {a, b} both become {a,
  // b, c}. On a return to a hop already passed, the loop goes: {a, b, a, b, c} shrinks to {a, b,
  // c}. A model at degree 1 wins over a dataset at degree 2. A query URN is neither a hop nor a
  // target, and a hop that is no URN is dropped while its neighbours stay.
  const std::vector<Row> rows = {
      {"nothing downstream", json::array(), {a}},
      {"the farthest", {lineage_result(b, 1, {a, b}), lineage_result(c, 2, {a, b, c})}, {a, b, c}},
      {"a model beats a farther dataset",
       {lineage_result(kModel, 1, {a, kModel}), lineage_result(c, 2, {a, b, c})},
       {a, kModel}},
      {"a path that does not start at the entity", {lineage_result(c, 2, {b, c})}, {a, b, c}},
      {"a path that misses its end", {lineage_result(c, 2, {a, b})}, {a, b, c}},
      {"a cycle is cut out of the path", {lineage_result(c, 3, {a, b, a, b, c})}, {a, b, c}},
      {"a cycle that never ends", {lineage_result(b, 9, {a, b, a, b, a, b, a, b})}, {a, b}},
      {"the entity itself among the results", {lineage_result(a, 1, {a, a})}, {a}},
      {"hops that are no urns are skipped", {lineage_result(c, 2, {a, "<script>", c})}, {a, c}},
      // SQL-parsed lineage: GMS puts the query into the path, never among the results.
      {"queries in a path are stepped over",
       {lineage_result(c, 2, {a, "urn:li:query:1", b, "urn:li:query:2", c})},
       {a, b, c}},
      {"a query is never the target", {lineage_result("urn:li:query:9", 1, {a, "urn:li:query:9"})}, {a}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(urns(read_walk(walk_data(row.results), a)), row.path);
  }
}

TEST(ReadWalk, ALongPathIsBounded) {
  std::vector<std::string> path = {kOrders};
  // With the entity itself this makes 501 different hops, so no loop can shorten the path and only
  // the bound is left to do it.
  for (int i = 0; i < 500; ++i)
    path.push_back("urn:li:dataset:(urn:li:dataPlatform:p,t" + std::to_string(i) + ",PROD)");
  const WalkResult walk = read_walk(walk_data({lineage_result(path.back(), 500, path)}), kOrders);
  // The path is filled exactly up to the bound; it is not thrown away for being too long.
  EXPECT_EQ(walk.path.size(), kMaxPathHops);
}

TEST(ReadWalk, ColumnsFollowTheFineGrainedLineage) {
  // Two pairs of columns lead from orders to customers: total to spend, and id to order_id. The
  // walk has room for one column a hop, and the first pair is the one followed. The second names
  // its upstream by a schemaField URN where the first uses the dataset's.
  const json customers_columns = {
      {{"upstreams", {{{"urn", kOrders}, {"path", "total"}}}},
       {"downstreams", {{{"urn", kCustomers}, {"path", "spend"}}}}},
      {{"upstreams", {{{"urn", "urn:li:schemaField:(" + kOrders + ",id)"}, {"path", "id"}}}},
       {"downstreams", {{{"urn", kCustomers}, {"path", "order_id"}}}}}};
  // Across the query that wrote it, as SQL-parsed lineage runs.
  WalkResult walk =
      read_walk(walk_data({lineage_result(kCustomers, 1, {kOrders, "urn:li:query:q", kCustomers}),
                           lineage_result(kModel, 2, {kOrders, "urn:li:query:q", kCustomers, kModel})}),
                kOrders);
  // The reply holds only the customers' lineage, yet it fills two hops: the downstream side names
  // the column of customers, the upstream side that of orders. The walk is changed in place, so it
  // has to be read first.
  read_columns({{"entities", {{{"urn", kCustomers}, {"fineGrainedLineages", customers_columns}}}}}, &walk);
  // Three hops and not four: the query was stepped over, so orders and customers are neighbours
  // and their columns can be matched.
  ASSERT_EQ(walk.path.size(), 3u);
  EXPECT_EQ(walk.path[0], (Hop{kOrders, "total"}));
  EXPECT_EQ(walk.path[1], (Hop{kCustomers, "spend"}));
  // The model was not in the reply with the columns either, so its hop keeps no column.
  EXPECT_EQ(walk.path[2], (Hop{kModel, std::nullopt})) << "a model has no columns";
}

TEST(ReadLookUp, MatchesTheDatasetsNameOnly) {
  // The wrong dataset stands first on purpose: its name also ends in "orders", but the part after
  // its dot is "customers_orders". Taking the first search result, or comparing only the ends,
  // would answer for customers.
  const json data = {
      {"searchAcrossEntities",
       {{"searchResults",
         {{{"entity", {{"urn", kCustomers}, {"name", "shop.customers_orders"}}}},
          {{"entity",
            {{"urn", kOrders},
             {"name", "shop.orders"},
             {"incidents", {{"incidents", {incident("urn:li:incident:1", "HIGH", "t")}}}},
             {"assertions", {{"assertions", {assertion("urn:li:assertion:1", {{"5", "FAILURE"}})}}}}}}}}}}}};
  // The question is compared without regard to case with the last part of the dotted name, so
  // "Orders" finds "shop.orders".
  LookUpResult found = read_look_up(data, "Orders");
  EXPECT_EQ(found.entity, kOrders);
  // Incidents and assertions come nested in the same reply, so one request answers the whole
  // question.
  EXPECT_EQ(found.incidents, 1);
  EXPECT_EQ(found.failing_assertions, 1);
  // The incident brings its own "high", and the failed assertion adds "medium", in that order.
  EXPECT_EQ(found.severities, (std::vector<std::string>{"high", "medium"}));
  // The same reply is read again with a shorter word: the search may return near matches, and it
  // is up to the reader to refuse them.
  found = read_look_up(data, "order");
  EXPECT_TRUE(found.entity.empty()) << "a name that only begins one is no match";
}

}  // namespace
}  // namespace murro_datahub
