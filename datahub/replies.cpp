/*
 * Turns DataHub's answers into plain values. read_reply comes first: it sorts HTTP status, body
 * and GraphQL errors into an outcome, and passes on "data" only when the outcome is ok. The other
 * readers then pick their part out of that data, dropping entries whose URN cannot be read. A
 * ScrollPage only points into the data it was read from, so the Reply has to outlive it. For a
 * blast radius, read_walk sets the path first and read_columns then fills in columns on that same
 * path.
 */
#include "replies.h"

#include <algorithm>
#include <map>
#include <set>

#include "json_fields.h"
#include "severity.h"
#include "text.h"

namespace murro_datahub {
namespace {

using nlohmann::json;

// Given to clean_text for GMS's own message and again for the sentence built around it, so the
// words put in front count towards the limit too.
constexpr std::size_t kMaxReasonChars = 120;
// Longer than DataHub waits for anyone: the wait is bounded whatever a server says.
constexpr long kMaxRetryAfterSeconds = 3600;
// A scroll cursor is an encoded search position, a few hundred bytes.
constexpr std::size_t kMaxScrollIdBytes = 8192;
// Ten times the 1000 a scroll asks for, so a server that ignores the page size still cannot grow a
// page without end.
constexpr std::size_t kMaxPageEntities = 10'000;

// A text/html content type settles it. Otherwise the first byte that is not blank decides: no JSON
// text starts with '<', so a login page sent under another type is still caught. An empty body is
// not HTML.
bool looks_like_html(const std::string& content_type, const std::string& body) {
  if (content_type.find("text/html") != std::string::npos) return true;
  const std::size_t first = body.find_first_not_of(" \t\r\n");
  return first != std::string::npos && body[first] == '<';
}

// Takes both forms a priority has across releases, a name or a whole number. Null, a fraction or
// anything else is unranked rather than an error.
std::string severity_of(const json& priority) {
  if (priority.is_string()) return severity_of_priority_name(priority.get<std::string>());
  if (priority.is_number_integer()) return severity_of_priority_number(priority.get<long long>());
  return std::string(kUnrankedSeverity);
}

bool is_active(const json& incident) {
  // The first of the two names that holds a string state decides, and the other is then not looked
  // at. Any state but ACTIVE is inactive.
  for (const char* name : {"incidentStatus", "status"}) {
    const json& state = at(at(incident, name), "state");
    if (state.is_string()) return state == "ACTIVE";
  }
  return true;  // asked for active ones only
}

// The title is used if there is one. Without it the words come from the custom type, or failing
// that the incident type: incidentType "FRESHNESS" gives "an active FRESHNESS incident", and no
// type at all gives "an active incident".
Finding incident_finding(const json& incident, const std::string& key, const std::string& entity_urn) {
  std::string what = clean_text(text(at(incident, "title")));
  if (what.empty()) {
    const std::string type =
        clean_text(text(at(incident, "customType")).empty() ? text(at(incident, "incidentType"))
                                                            : text(at(incident, "customType")),
                   40);
    what = "an active " + (type.empty() ? std::string("") : type + " ") + "incident";
  }
  return {key, FindingKind::incident, entity_urn, severity_of(at(incident, "priority")), what};
}

// For incidents nested under an entity, as read_model_upstream and read_look_up meet them. The
// entity's URN is handed in by the caller, unlike in live_incident, which reads it from the
// incident.
std::vector<Finding> active_incidents(const json& entity, const std::string& entity_urn) {
  std::vector<Finding> findings;
  for (const json& incident : list(at(at(entity, "incidents"), "incidents"))) {
    const std::string key = urn(at(incident, "urn"));
    if (!key.empty() && is_active(incident)) findings.push_back(incident_finding(incident, key, entity_urn));
  }
  return findings;
}

// The latest completed run's result: FAILURE, ERROR, SUCCESS, INIT, or empty.
std::string latest_result(const json& assertion) {
  // The order of the events is not relied on: of runs at 10, 30 and 20 the one at 30 is kept.
  // Equal times keep the one met first, and when either time is not a number the one already held
  // stays.
  const json& events = list(at(at(assertion, "runEvents"), "runEvents"));
  const json* latest = nullptr;
  for (const json& event : events) {
    const json& time = at(event, "timestampMillis");
    if (!latest || (time.is_number() && at(*latest, "timestampMillis").is_number() &&
                    time.get<double>() > at(*latest, "timestampMillis").get<double>())) {
      latest = &event;
    }
  }
  // No run gives "", which is neither FAILURE nor ERROR, so an assertion that has not run counts
  // as no finding.
  return latest ? text(at(at(*latest, "result"), "type")) : "";
}

// The assertion's own description, or its type in lower case: "VOLUME" gives "a volume assertion",
// and no type gives "an assertion".
std::string assertion_words(const json& assertion) {
  const json& info = at(assertion, "info");
  std::string what = clean_text(text(at(info, "description")));
  if (!what.empty()) return what;
  std::string type = clean_text(text(at(info, "type")), 40);
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  return (type.empty() ? std::string("an") : "a " + type) + " assertion";
}

// What an assertion is on: each kind names it in its own part of the info.
std::string assertee(const json& assertion) {
  // Only the dataset kind calls its field datasetUrn; the others in the list use entityUrn. The
  // first that is not empty wins. An empty result makes read_assertions and read_run_events leave
  // the assertion out, so a new kind must be added to this list to be seen.
  const json& info = at(assertion, "info");
  const std::string dataset = urn(at(at(info, "datasetAssertion"), "datasetUrn"));
  if (!dataset.empty()) return dataset;
  for (const char* part : {"freshnessAssertion", "volumeAssertion", "sqlAssertion", "fieldAssertion",
                           "schemaAssertion", "customAssertion"}) {
    const std::string entity = urn(at(at(info, part), "entityUrn"));
    if (!entity.empty()) return entity;
  }
  return "";
}

const json& search_results(const json& data, const char* field) {
  return list(at(at(data, field), "searchResults"));
}

// Clamped to 0 to 1,073,741,824 while still a long long, so narrowing to int cannot overflow. A
// negative count, a fraction or a missing value reads as 0.
int number(const json& value) {
  return value.is_number_integer()
             ? static_cast<int>(std::clamp<long long>(value.get<long long>(), 0, 1 << 30))
             : 0;
}

// GMS's error codes (DataHubGraphQLErrorCode) in words.
std::string error_words(int code, const std::string& message) {
  // The colon goes in with the message, so an error without one ends cleanly after the words.
  const std::string said = message.empty() ? "" : ": " + message;
  switch (code) {
    case 400:
      return "DataHub refused the request as malformed" + said;
    case 403:
      return "DataHub refused: the token's user lacks a privilege" + said;
    case 404:
      return "DataHub found no such thing" + said;
    case 409:
      return "DataHub refused a conflicting change" + said;
    case 500:
      return "DataHub failed inside" + said;
    default:
      return "DataHub said" + (said.empty() ? std::string(": an error without a message") : said);
  }
}

}  // namespace

// The checks run from the outside in: HTTP statuses with a meaning of their own, then nesting,
// then whether there is a JSON object at all, then GraphQL errors, then data. Each step relies on
// the ones before it having returned.
Reply read_reply(long status, const std::string& content_type, const std::string& body,
                 long retry_after_seconds) {
  Reply reply;
  // Writes into the one reply and returns it, so what was set earlier (retry_after_seconds, code,
  // error, invalid) still reaches the caller beside a failed outcome.
  const auto fail = [&](PollResult::Outcome outcome, const std::string& reason) {
    reply.outcome = outcome;
    reply.reason = clean_text(reason, kMaxReasonChars);
    return reply;
  };
  // GMS's authentication filter answers a missing or refused token with 401 and no GraphQL.
  if (status == 401 || status == 403) {
    // Only an HTTP 403 means the token. A 403 in a GraphQL error's extensions is read further down
    // as a missing privilege, and read_raise depends on that difference.
    return fail(PollResult::Outcome::token_refused,
                "DataHub refused the token (HTTP " + std::to_string(status) + ")");
  }
  if (status == 429) {
    // A header asking for 86400 becomes 3600 and a negative one 0; at 0 the reason leaves out the
    // waiting time.
    reply.retry_after_seconds =
        static_cast<int>(std::clamp<long>(retry_after_seconds, 0, kMaxRetryAfterSeconds));
    return fail(
        PollResult::Outcome::busy,
        "DataHub is limiting requests (HTTP 429)" +
            (reply.retry_after_seconds ? ", asking for " + std::to_string(reply.retry_after_seconds) + " s"
                                       : std::string("")));
  }
  // Done on the raw text, before the parser builds anything from it. It also comes before the
  // status is weighed, so a 500 with such a body is failed, not unreachable.
  if (!json_nesting_within(body)) {
    return fail(PollResult::Outcome::failed,
                "the reply nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  // With exceptions off, a body that does not parse gives a discarded value and an HTML page gives
  // null. Neither is an object, so both end in the branch below, where the status picks the words.
  const json parsed = looks_like_html(content_type, body) ? json() : json::parse(body, nullptr, false);
  if (!parsed.is_object()) {
    if (status >= 500)
      return fail(PollResult::Outcome::unreachable, "DataHub answered HTTP " + std::to_string(status));
    if (status != 200)
      return fail(PollResult::Outcome::unreachable, "no GraphQL there (HTTP " + std::to_string(status) + ")");
    if (looks_like_html(content_type, body)) {
      return fail(PollResult::Outcome::unreachable,
                  "an HTML page came back instead of GraphQL (a login page?)");
    }
    return fail(PollResult::Outcome::unreachable, "the reply is not JSON");
  }
  // Read before data, since GraphQL may send both: with data the outcome stays ok and reply.error
  // tells that a part is missing; without data the same words become the reason for failing. Only
  // the first error is kept.
  const json& errors = list(at(parsed, "errors"));
  if (!errors.empty()) {
    const json& first = errors[0];
    const json& extensions = at(first, "extensions");
    const json& code = at(extensions, "code");
    // A code that is missing or not a whole number becomes 0, which error_words treats as unknown.
    reply.code =
        code.is_number_integer() ? static_cast<int>(std::clamp<long long>(code.get<long long>(), 0, 999)) : 0;
    // Validation, and a query GMS will not run at all (too deep, too complex, introspection in bad faith).
    const std::string classification = text(at(extensions, "classification"));
    reply.invalid = classification == "ValidationError" || classification == "BadFaithIntrospection" ||
                    classification == "ExecutionAborted";
    const std::string message = clean_text(text(at(first, "message")), kMaxReasonChars);
    reply.error = clean_text(
        reply.invalid ? "DataHub cannot run the request: " + message : error_words(reply.code, message),
        kMaxReasonChars);
  }
  const json& data = at(parsed, "data");
  // Also true for "data": null. A status of 500 or more is then unreachable, whatever errors came
  // along; any other status is failed, in the first error's words if there is one.
  if (!data.is_object()) {
    if (status >= 500)
      return fail(PollResult::Outcome::unreachable, "DataHub answered HTTP " + std::to_string(status));
    return fail(PollResult::Outcome::failed,
                reply.error.empty() ? std::string("a GraphQL reply without data") : reply.error);
  }
  // A copy, as parsed ends with this call. The pointers a ScrollPage keeps lead into this copy.
  reply.data = data;
  return reply;
}

ScrollPage read_scroll_page(const json& data) {
  ScrollPage page;
  const json& scroll = at(data, "scrollAcrossEntities");
  page.total = number(at(scroll, "total"));
  page.next = text(at(scroll, "nextScrollId"));
  if (page.next.size() > kMaxScrollIdBytes) page.next.clear();  // no such cursor is GMS's: stop there
  for (const json& result : list(at(scroll, "searchResults"))) {
    if (page.entities.size() >= kMaxPageEntities) break;
    // The address of a reference, so not null even where the entity is missing; the readers of the
    // page check its URN before using it.
    page.entities.push_back(&at(result, "entity"));
  }
  if (page.entities.empty()) page.next.clear();  // an empty page never leads on
  return page;
}

std::vector<AssertionOn> read_assertions(const ScrollPage& page) {
  std::vector<AssertionOn> assertions;
  for (const json* entity : page.entities) {
    const std::string key = urn(at(*entity, "urn"));
    const std::string on = assertee(*entity);
    if (!key.empty() && !on.empty()) assertions.push_back({key, on});
  }
  return assertions;
}

RunVerdicts read_run_events(const json& data) {
  RunVerdicts verdicts;
  for (const json& assertion : list(at(data, "entities"))) {
    const std::string key = urn(at(assertion, "urn"));
    const std::string on = assertee(assertion);
    if (key.empty() || on.empty()) continue;
    const std::string result_type = latest_result(assertion);
    // FAILURE is a finding. ERROR means the check itself did not work, so it is listed as
    // unchecked and not as a failure. SUCCESS, INIT and no run at all leave nothing behind.
    if (result_type == "FAILURE") {
      verdicts.findings.push_back({key, FindingKind::failed_assertion, on, std::string(kUnrankedSeverity),
                                   assertion_words(assertion)});
    } else if (result_type == "ERROR") {
      verdicts.unchecked.push_back({key, on, assertion_words(assertion)});
    }
  }
  return verdicts;
}

// Only an incident that says it is active is: a search index is a moment behind the incident itself.
std::optional<Finding> live_incident(const json& incident) {
  const std::string key = urn(at(incident, "urn"));
  const std::string entity = urn(at(at(incident, "entity"), "urn"));
  if (key.empty() || entity.empty() || text(at(at(incident, "status"), "state")) != "ACTIVE")
    return std::nullopt;
  return incident_finding(incident, key, entity);
}

// Incidents that live_incident turns down are skipped, so fewer findings than URNs asked for is
// normal.
std::vector<Finding> read_incidents(const json& data) {
  std::vector<Finding> findings;
  for (const json& incident : list(at(data, "entities"))) {
    if (const std::optional<Finding> finding = live_incident(incident)) findings.push_back(*finding);
  }
  return findings;
}

std::vector<Finding> read_incidents(const ScrollPage& page) {
  std::vector<Finding> findings;
  for (const json* incident : page.entities) {
    if (const std::optional<Finding> finding = live_incident(*incident)) findings.push_back(*finding);
  }
  return findings;
}

// Two steps: choose one result as the end of the path, then lay out the hops to it from that
// result's first path. The columns stay unset until read_columns.
WalkResult read_walk(const json& data, const std::string& from) {
  WalkResult walk;
  const json& results = search_results(data, "searchAcrossLineage");
  // The farthest point of the blast radius; an ML model wins, the nearest of them.
  const json* target = nullptr;
  int target_degree = 0;
  bool target_is_model = false;
  std::size_t seen = 0;
  for (const json& result : results) {
    // Counts results looked at, skipped ones included, so the loop is bounded even if the server
    // sends more than was asked for.
    if (++seen > static_cast<std::size_t>(kLineageResults)) break;
    const std::string entity_urn = urn(at(at(result, "entity"), "urn"));
    if (entity_urn.empty() || entity_urn == from || type_of_urn(entity_urn) == "query") continue;
    const int degree = number(at(result, "degree"));
    const bool model = type_of_urn(entity_urn) == "mlModel";
    // With a dataset at degree 2, a dataset at 5, a model at 4 and a model at 3, the target moves
    // along all four and ends on the last. A dataset at 9 after that loses, as a model is only
    // replaced by a nearer model. Ties keep the first.
    const bool better =
        !target || (model && !target_is_model) ||
        (model == target_is_model && (model ? degree < target_degree : degree > target_degree));
    if (better) {
      target = &result;
      target_degree = degree;
      target_is_model = model;
    }
  }
  // The start is in the path whatever happens, so without a target the walk is that one hop.
  std::vector<std::string> chain = {from};
  if (target) {
    const std::string target_urn = urn(at(at(*target, "entity"), "urn"));
    const json& paths = list(at(*target, "paths"));
    // Static because first_path is a reference and needs something lasting to refer to when there
    // are no paths.
    static const json no_path = json::array();
    const json& first_path = paths.empty() ? no_path : list(at(paths[0], "path"));
    std::set<std::string> visited = {from};
    for (const json& hop : first_path) {
      const std::string hop_urn = urn(at(hop, "urn"));
      // SQL-parsed lineage runs through the query that wrote it: DataHub puts
      // the query into the path, though it is no hop of the data.
      if (hop_urn.empty() || type_of_urn(hop_urn) == "query") continue;
      // A path may name the start as its first hop, which the chain already holds. Coming back to
      // it later is a cycle and ends the loop below.
      if (hop_urn == from && chain.size() == 1 && visited.size() == 1) continue;
      if (!visited.insert(hop_urn).second || chain.size() >= kMaxPathHops) break;  // a cycle, or far enough
      chain.push_back(hop_urn);
    }
    // Adds the target when the listed path was missing, stopped short or was cut at a cycle, as
    // long as there is room within kMaxPathHops. The last two hops may then not be direct
    // neighbours.
    if (chain.back() != target_urn && !visited.count(target_urn) && chain.size() < kMaxPathHops) {
      chain.push_back(target_urn);
    }
  }
  for (const std::string& hop : chain) walk.path.push_back({hop, std::nullopt});
  return walk;
}

// Columns, where DataHub knows which feeds which: each hop's column is the
// one the next hop's column comes from. A field's `urn` is its dataset's
// (FineGrainedLineagesMapper), or the schemaField's in other releases.
void read_columns(const json& data, WalkResult* walk) {
  // Keyed by dataset, with pointers into data, so nothing is copied and data must stay in place
  // until the loop below is done.
  std::map<std::string, const json*> column_lineage;
  for (const json& entity : list(at(data, "entities"))) {
    const std::string entity_urn = urn(at(entity, "urn"));
    if (!entity_urn.empty()) column_lineage[entity_urn] = &at(entity, "fineGrainedLineages");
  }
  // Starts at 1 because each step joins a hop to the one before it, and the lineage is looked up
  // under the downstream of the two.
  for (std::size_t i = 1; i < walk->path.size(); ++i) {
    const auto lineage = column_lineage.find(walk->path[i].urn);
    if (lineage == column_lineage.end()) continue;
    Hop& upstream = walk->path[i - 1];
    for (const json& edge : list(*lineage->second)) {
      std::optional<std::string> from_column;
      for (const json& field : list(at(edge, "upstreams"))) {
        if (dataset_of_field_urn(text(at(field, "urn"))) != upstream.urn) continue;
        const std::string path = clean_text(text(at(field, "path")), 80);
        // Keeps the columns in one chain. On A, B, C, if B's edge set A to "id" and B to "key",
        // then only an edge from B's "key" will do for C. A hop without a column yet takes the
        // first edge that fits.
        if (!upstream.column || *upstream.column == path) {
          from_column = path;
          break;
        }
      }
      const json& downstreams = list(at(edge, "downstreams"));
      // Checked before either column is written, so an edge that names no downstream leaves both
      // hops as they were and the next edge is tried.
      if (!from_column || downstreams.empty()) continue;
      upstream.column = from_column;
      walk->path[i].column = clean_text(text(at(downstreams[0], "path")), 80);
      break;
    }
  }
}

// Gives one entry for an upstream entity, carrying the worst severity among its active incidents,
// however many it has. The cap counts entries, not results, so upstreams without incidents do not
// use it up.
std::vector<UpstreamFailure> read_model_upstream(const json& data, const std::string& model) {
  std::vector<UpstreamFailure> failures;
  for (const json& result : search_results(data, "searchAcrossLineage")) {
    if (failures.size() >= static_cast<std::size_t>(kModelUpstreamResults)) break;
    const json& entity = at(result, "entity");
    const std::string upstream = urn(at(entity, "urn"));
    if (upstream.empty() || upstream == model) continue;
    std::string worst;
    for (const Finding& incident : active_incidents(entity, upstream)) {
      if (severity_rank(incident.severity) > severity_rank(worst)) worst = incident.severity;
    }
    // number gives 0 for a missing degree, but the model itself was skipped above, so an upstream
    // is at least one step away.
    if (!worst.empty())
      failures.push_back({model, upstream, worst, std::max(1, number(at(result, "degree")))});
  }
  return failures;
}

int read_total(const json& data) { return number(at(at(data, "searchAcrossEntities"), "total")); }

std::vector<std::string> read_entity_urns(const json& data) {
  std::vector<std::string> urns;
  for (const json& result : search_results(data, "searchAcrossEntities")) {
    const std::string entity_urn = urn(at(at(result, "entity"), "urn"));
    if (!entity_urn.empty()) urns.push_back(entity_urn);
  }
  return urns;
}

// Takes the whole Reply, not just its data, because a refusal is told by code and error. An
// incident URN counts as success even with an error beside it.
RaiseResult read_raise(const Reply& reply) {
  const std::string incident = urn(at(reply.data, "raiseIncident"));
  if (!incident.empty()) return {.ok = true, .incident = incident, .reason = "", .fix = ""};
  if (reply.code == 403) {
    // RaiseIncidentResolver asks for EDIT_ENTITY_INCIDENTS (or EDIT_ENTITY) on the entity.
    return {.ok = false,
            .incident = "",
            .reason = "DataHub refused: the Edit Incidents privilege is missing",
            .fix =
                "a DataHub admin can grant the token's user the Edit Incidents privilege on this entity "
                "(Settings, Permissions, Policies)"};
  }
  return {.ok = false,
          .incident = "",
          .reason = reply.error.empty() ? "DataHub gave back no incident" : reply.error,
          .fix = ""};
}

// The search may return near matches, so a result is taken only if one of its names equals the
// wanted one, ignoring case. The first such dataset is the answer; with none, the result holds
// just the name.
LookUpResult read_look_up(const json& data, const std::string& name) {
  LookUpResult result;
  result.name = name;
  const auto lower = [](std::string value) {
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return value;
  };
  const std::string wanted = lower(name);
  for (const json& found : search_results(data, "searchAcrossEntities")) {
    const json& entity = at(found, "entity");
    const std::string entity_urn = urn(at(entity, "urn"));
    if (entity_urn.empty() || type_of_urn(entity_urn) != "dataset") continue;
    const std::string full = text(at(entity, "name"));
    // For "shop.public.Orders" these include "shop.public.orders" and, from after the last dot,
    // "orders". A name without a dot is used whole.
    const std::string names[] = {
        lower(full), lower(full.substr(full.rfind('.') == std::string::npos ? 0 : full.rfind('.') + 1)),
        lower(text(at(at(entity, "properties"), "name"))), lower(name_of_urn(entity_urn))};
    if (std::find(std::begin(names), std::end(names), wanted) == std::end(names)) continue;
    result.entity = entity_urn;
    for (const Finding& incident : active_incidents(entity, entity_urn)) {
      ++result.incidents;
      result.severities.push_back(incident.severity);
    }
    for (const json& assertion : list(at(at(entity, "assertions"), "assertions"))) {
      // Only a failed latest run counts here. One that ended in ERROR is passed over, where
      // read_run_events would list it as unchecked.
      if (latest_result(assertion) == "FAILURE") {
        ++result.failing_assertions;
        result.severities.push_back(std::string(kUnrankedSeverity));
      }
    }
    return result;
  }
  return result;
}

CheckFacts read_check(const json& data) {
  return {clean_text(text(at(at(data, "appConfig"), "appVersion")), 60),
          clean_text(text(at(at(at(data, "me"), "corpUser"), "username")), 80)};
}

}  // namespace murro_datahub
