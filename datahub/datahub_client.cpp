/*
 * Asks DataHub's GraphQL API and turns the replies into plain results. Each query goes through
 * ask, which folds transport failures and HTTP answers into one Reply. A poll counts what is
 * watched, then sweeps incidents, assertions and models in that order, gathering into one Sweep; a
 * sweep that returns false has already put the failure there. An error beside data is a gap in a
 * poll, while confirm, walk and look_up take it as a failure of their main queries. Between calls
 * the client remembers its request count and the priority form that raise found to work.
 */
#include "datahub_client.h"

#include <algorithm>
#include <set>

#include "severity.h"
#include "text.h"
#include "urls.h"

namespace murro_datahub {
namespace {

// Starts from an empty PollResult, so a poll that fails midway hands on none of the findings
// gathered before, which could pass for the whole picture.
PollResult failed(const Reply& reply) {
  PollResult poll;
  poll.outcome = reply.outcome;
  poll.reason = reply.reason;
  poll.retry_after_seconds = reply.retry_after_seconds;
  return poll;
}

// Worse first: a higher severity, then an incident before an assertion.
bool worse(const Finding& a, const Finding& b) {
  // A high assertion comes before a medium incident, but after a high incident. Two of the same
  // severity and kind are worse in neither direction, as sorting requires.
  const int ra = severity_rank(a.severity), rb = severity_rank(b.severity);
  if (ra != rb) return ra > rb;
  return a.kind == FindingKind::incident && b.kind != FindingKind::incident;
}

// 50000 as "50,000".
std::string count_words(int count) {
  const std::string digits = std::to_string(count);
  std::string words;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: in 50000 that is at index 2,
    // with "000" to come. The test for i > 0 keeps 100000 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) words += ',';
    words += digits[i];
  }
  return words;
}

}  // namespace

// What one poll has found so far; kept to the worst findings as it grows.
struct DataHubClient::Sweep {
  PollResult poll;
  // Trimming waits for twice the bound, so that a long sweep does not sort after each batch.
  // Between calls the list can therefore hold more than kMaxFindings, and poll trims once more at
  // the end.
  void add(std::vector<Finding> findings) {
    for (Finding& finding : findings) poll.findings.push_back(std::move(finding));
    if (poll.findings.size() >= 2 * kMaxFindings) keep_worst();
  }
  // A list within the bound keeps the order it was found in. A longer one is sorted first, so that
  // the cut takes the least severe; the stable sort keeps the earlier of equals.
  void keep_worst() {
    if (poll.findings.size() <= kMaxFindings) return;
    std::stable_sort(poll.findings.begin(), poll.findings.end(), worse);
    poll.findings.resize(kMaxFindings);
  }
  // An error beside data: that part of the poll is unknown.
  void note_gap(const Reply& reply, const std::string& part) {
    // Does nothing for a reply without an error, so callers can pass each ok reply without a test
    // of their own.
    if (!reply.error.empty()) poll.gaps.push_back(part + ": " + reply.error);
  }
};

DataHubClient::DataHubClient(const Settings& settings)
    : settings_(settings), http_(settings.ca_file, settings.headers) {}

Reply DataHubClient::ask(const std::string& query, const nlohmann::json& variables) {
  // Counted before sending, so requests that fail are included.
  ++requests_;
  const nlohmann::json request = {{"query", query}, {"variables", variables}};
  const HttpReply http = http_.post_json(graphql_endpoint(settings_.server), settings_.token, request.dump());
  Reply reply;
  // Tested before the status, so an answer that was too large is told as failed, not as
  // unreachable, whatever status came with it.
  if (http.too_large) {
    reply.outcome = PollResult::Outcome::failed;
    reply.reason = http.error;
  } else if (http.status == 0) {
    // Status 0 stands for no HTTP answer at all; with any other status, read_reply decides the
    // outcome.
    reply.outcome = PollResult::Outcome::unreachable;
    reply.reason = http.error;
    while (!reply.reason.empty() && reply.reason.back() == '.')
      reply.reason.pop_back();  // told as part of a sentence
  } else {
    reply = read_reply(http.status, http.content_type, http.body, http.retry_after_seconds);
  }
  return reply;
}

PollResult DataHubClient::poll() {
  Sweep sweep;
  const Reply count = ask(count_query(), count_variables(settings_.scope));
  if (count.outcome != PollResult::Outcome::ok) return failed(count);
  sweep.note_gap(count, "the count of what is watched");
  sweep.poll.watched = read_total(count.data);
  // The order matters: sweep_models looks for the incidents that sweep_incidents left in the
  // findings. The first failure skips the rest, and its reason is already in sweep.poll.
  if (!sweep_incidents(&sweep) || !sweep_assertions(&sweep) || !sweep_models(&sweep))
    return std::move(sweep.poll);
  sweep.keep_worst();
  // A member of a local is not moved by a plain return, so without std::move the lists would be
  // copied.
  return std::move(sweep.poll);
}

// Active incidents are scrolled themselves, 1,000 a page, which costs GMS a
// search a page, not one for every entity that has some. Where there are
// more than a poll reads, they are read again a priority a pass, the worst
// first, so that the bound only ever cuts off the least urgent.
bool DataHubClient::sweep_incidents(Sweep* sweep) {
  std::vector<Finding> found;
  int read = 0;
  const std::vector<std::string> all = {kAnyPriority};
  const std::vector<std::string> worst_first(std::begin(kPrioritiesWorstFirst),
                                             std::end(kPrioritiesWorstFirst));
  // The second list is reached only when the first hit the bound. It reads from the start again,
  // so what the first found is cleared, or incidents would be counted twice.
  for (const std::vector<std::string>* passes : {&all, &worst_first}) {
    found.clear();
    read = 0;
    if (!sweep_incident_passes(*passes, &found, &read, sweep)) return false;
    // Fewer than the bound means the scroll came to its end. Reading exactly kMaxIncidents counts
    // as cut short, even if nothing was left.
    if (read < kMaxIncidents) return keep_watched(&found, sweep);
  }
  sweep->poll.cut_short.push_back("active incidents past the first " + count_words(kMaxIncidents) +
                                  ", the least urgent");
  return keep_watched(&found, sweep);
}

// Scrolls each pass to its end, until kMaxIncidents are read.
bool DataHubClient::sweep_incident_passes(const std::vector<std::string>& priorities,
                                          std::vector<Finding>* found, int* read, Sweep* sweep) {
  // The count in read runs on across the priorities, so the bound holds for them together and not
  // for each.
  for (const std::string& priority : priorities) {
    // An empty scroll asks for the first page; after that, each page names the next.
    for (std::string scroll;;) {
      const Reply reply = ask(active_incidents_query(), active_incidents_variables(priority, scroll));
      if (reply.outcome != PollResult::Outcome::ok) {
        sweep->poll = failed(reply);
        return false;
      }
      sweep->note_gap(reply, "the search for active incidents");
      const ScrollPage page = read_scroll_page(reply.data);
      for (Finding& finding : read_incidents(page)) found->push_back(std::move(finding));
      *read += static_cast<int>(page.entities.size());
      // The end is tested before the bound, so a priority that ends just at the bound still lets
      // the next one read a page. The count can thus pass kMaxIncidents, which callers allow for
      // by testing with less-than.
      if (page.next.empty()) break;
      if (*read >= kMaxIncidents) return true;
      scroll = page.next;
    }
  }
  return true;
}

// Of the findings, those on entities the watch covers, asked a thousand at a time.
bool DataHubClient::keep_watched(std::vector<Finding>* findings, Sweep* sweep) {
  // A watch on everything needs no question, and its findings go straight to the sweep.
  if (settings_.scope.kind != Scope::Kind::everything) {
    std::set<std::string> entities, watched;
    // The set asks once about an entity that has several findings.
    for (const Finding& finding : *findings) entities.insert(finding.entity);
    const std::vector<std::string> all(entities.begin(), entities.end());
    for (std::size_t first = 0; first < all.size(); first += kInWatchBatch) {
      // The last batch may be short, and min keeps its end inside the list: 2,500 entities in
      // batches of 1,000 end with one of 500.
      const std::vector<std::string> batch(all.begin() + first,
                                           all.begin() + std::min(all.size(), first + kInWatchBatch));
      const Reply reply = ask(in_watch_query(), in_watch_variables(settings_.scope, batch));
      if (reply.outcome != PollResult::Outcome::ok) {
        sweep->poll = failed(reply);
        return false;
      }
      sweep->note_gap(reply, "which entities are watched");
      for (const std::string& urn : read_entity_urns(reply.data)) watched.insert(urn);
    }
    // An entity the replies did not name is taken as not watched. If an error left it out, the gap
    // noted above is the only sign of that.
    std::erase_if(*findings, [&](const Finding& finding) { return !watched.count(finding.entity); });
  }
  sweep->add(std::move(*findings));
  return true;
}

// Open-source DataHub indexes no assertion results, so each assertion in the
// watch has its latest run read. Assertions are scrolled themselves, which
// costs GMS a search a thousand, not a graph query for every dataset.
bool DataHubClient::sweep_assertions(Sweep* sweep) {
  // The assertions query takes no scope, so a narrowed watch first lists its datasets and then
  // keeps the assertions on those.
  const bool narrowed = settings_.scope.kind != Scope::Kind::everything;
  std::set<std::string> datasets;
  if (narrowed) {
    for (std::string scroll;;) {
      const Reply reply = ask(datasets_query(), datasets_variables(settings_.scope, scroll));
      if (reply.outcome != PollResult::Outcome::ok) {
        sweep->poll = failed(reply);
        return false;
      }
      sweep->note_gap(reply, "the list of datasets watched");
      const ScrollPage page = read_scroll_page(reply.data);
      for (const std::string& urn : read_entity_urns(reply.data)) datasets.insert(urn);
      if (page.next.empty()) break;
      // Stopping here is no failure: the datasets read so far are still checked, and cut_short
      // tells of the rest.
      if (datasets.size() >= static_cast<std::size_t>(kMaxSweptDatasets)) {
        sweep->poll.cut_short.push_back("the assertions of datasets past the first " +
                                        count_words(kMaxSweptDatasets) + " watched");
        break;
      }
      scroll = page.next;
    }
    // With no dataset watched, no assertion could pass the filter below, so scrolling them would
    // be wasted requests.
    if (datasets.empty()) return true;
  }
  std::vector<std::string> watched;
  int scrolled = 0;
  for (std::string scroll;;) {
    const Reply reply = ask(assertions_query(), assertions_variables(scroll));
    if (reply.outcome != PollResult::Outcome::ok) {
      sweep->poll = failed(reply);
      return false;
    }
    sweep->note_gap(reply, "the list of assertions");
    const ScrollPage page = read_scroll_page(reply.data);
    for (const AssertionOn& assertion : read_assertions(page)) {
      // For a watch on everything the set is empty, so narrowed must be tested first or each
      // assertion would be dropped.
      if (!narrowed || datasets.count(assertion.entity)) watched.push_back(assertion.assertion);
    }
    // Counts what was scrolled, watched or not, so a narrow watch can reach the bound with few
    // assertions of its own.
    scrolled += static_cast<int>(page.entities.size());
    if (page.next.empty()) break;
    if (scrolled >= kMaxAssertions) {
      sweep->poll.cut_short.push_back("assertions past the first " + count_words(kMaxAssertions));
      break;
    }
    scroll = page.next;
  }
  // Runs are read only for the assertions kept above, a batch a request.
  for (std::size_t first = 0; first < watched.size(); first += kRunEventBatch) {
    const std::vector<std::string> batch(watched.begin() + first,
                                         watched.begin() + std::min(watched.size(), first + kRunEventBatch));
    const Reply reply = ask(run_events_query(), run_events_variables(batch));
    if (reply.outcome != PollResult::Outcome::ok) {
      sweep->poll = failed(reply);
      return false;
    }
    sweep->note_gap(reply, "the latest runs of assertions");
    RunVerdicts verdicts = read_run_events(reply.data);
    sweep->add(std::move(verdicts.findings));
    for (Unchecked& unchecked : verdicts.unchecked) {
      // Unchecked assertions have no severity to rank them, so the first ones found are kept up to
      // the bound.
      if (sweep->poll.unchecked.size() < kMaxFindings) sweep->poll.unchecked.push_back(std::move(unchecked));
    }
  }
  return true;
}

// Models in the watch whose inputs have active incidents. Without an active
// incident anywhere in the watch, no model can be sick for one, and nothing is asked.
bool DataHubClient::sweep_models(Sweep* sweep) {
  const bool any_incident =
      std::any_of(sweep->poll.findings.begin(), sweep->poll.findings.end(),
                  [](const Finding& finding) { return finding.kind == FindingKind::incident; });
  // A narrowed watch goes on even without incidents, because a model's input may lie outside the
  // watch, and incidents there are not among the findings.
  if (!any_incident && settings_.scope.kind == Scope::Kind::everything) return true;
  const Reply models = ask(models_query(), models_variables(settings_.scope, kMaxModels));
  if (models.outcome != PollResult::Outcome::ok) {
    sweep->poll = failed(models);
    return false;
  }
  sweep->note_gap(models, "the search for ML models");
  // The total covers all matches, while the query asked for at most kMaxModels of them.
  if (read_total(models.data) > kMaxModels) {
    sweep->poll.cut_short.push_back("the inputs of ML models past the first " + count_words(kMaxModels));
  }
  for (const std::string& model : read_entity_urns(models.data)) {
    // This costs a request for each model, which is why their number is bounded.
    const Reply reply = ask(model_upstream_query(), model_upstream_variables(model));
    if (reply.outcome != PollResult::Outcome::ok) {
      sweep->poll = failed(reply);
      return false;
    }
    sweep->note_gap(reply, "the inputs of " + name_of_urn(model));
    for (UpstreamFailure& failure : read_model_upstream(reply.data, model)) {
      sweep->poll.upstream_failures.push_back(std::move(failure));
    }
  }
  return true;
}

// Unlike a poll, this accepts no gaps in what it was asked about: an incident missing from half an
// answer could pass for one that is over.
ConfirmResult DataHubClient::confirm(const std::vector<std::string>& incidents,
                                     const std::vector<std::string>& assertions) {
  ConfirmResult result{.incidents = incidents, .assertions = assertions};
  // Used only before findings are moved into result, so a failure returns what was asked about and
  // the reason, with no findings. When DataHub did answer, the reason is the error beside the
  // data.
  const auto fail = [&](const Reply& reply) {
    result.ok = false;
    result.reason = reply.outcome != PollResult::Outcome::ok ? reply.reason : reply.error;
    return result;
  };
  std::vector<Finding> findings;
  std::vector<Unchecked> unchecked;
  if (!incidents.empty()) {
    const Reply reply = ask(incidents_by_urn_query(), urns_variables(incidents));
    if (reply.outcome != PollResult::Outcome::ok || !reply.error.empty()) return fail(reply);
    findings = read_incidents(reply.data);
  }
  if (!assertions.empty()) {
    const Reply reply = ask(run_events_query(), run_events_variables(assertions));
    if (reply.outcome != PollResult::Outcome::ok || !reply.error.empty()) return fail(reply);
    RunVerdicts verdicts = read_run_events(reply.data);
    for (Finding& finding : verdicts.findings) findings.push_back(std::move(finding));
    unchecked = std::move(verdicts.unchecked);
  }
  // Only what the watch covers.
  std::set<std::string> entities;
  for (const Finding& finding : findings) entities.insert(finding.entity);
  for (const Unchecked& one : unchecked) entities.insert(one.entity);
  // Where the scope is everything, entities keeps each entity found, and the filters below let
  // them all through. Otherwise the watched ones replace it.
  if (settings_.scope.kind != Scope::Kind::everything && !entities.empty()) {
    const Reply reply =
        ask(in_watch_query(), in_watch_variables(settings_.scope, {entities.begin(), entities.end()}));
    if (reply.outcome != PollResult::Outcome::ok || !reply.error.empty()) return fail(reply);
    const std::vector<std::string> watched = read_entity_urns(reply.data);
    entities = {watched.begin(), watched.end()};
  }
  for (Finding& finding : findings) {
    if (entities.count(finding.entity)) result.findings.push_back(std::move(finding));
  }
  for (Unchecked& one : unchecked) {
    if (entities.count(one.entity)) result.unchecked.push_back(std::move(one));
  }
  // A live incident may make a watched model sick.
  const bool incident_live =
      std::any_of(result.findings.begin(), result.findings.end(),
                  [](const Finding& finding) { return finding.kind == FindingKind::incident; });
  if (incident_live) {
    Sweep sweep;
    // The findings are copied, as result still returns them. The sweep needs them because
    // sweep_models asks nothing for a watch on everything when it sees no incident.
    sweep.add(result.findings);
    if (!sweep_models(&sweep)) {
      result.ok = false;
      result.reason = sweep.poll.reason;
      return result;
    }
    // With a gap, models_checked stays false, so that an empty list of failures is not read as
    // healthy inputs.
    if (sweep.poll.gaps.empty()) {
      result.models_checked = true;
      result.upstream_failures = std::move(sweep.poll.upstream_failures);
    }
  }
  return result;
}

WalkResult DataHubClient::walk(const std::string& entity) {
  const Reply reply = ask(downstream_query(), downstream_variables(entity));
  if (reply.outcome != PollResult::Outcome::ok || !reply.error.empty()) return {.ok = false, .path = {}};
  WalkResult walk = read_walk(reply.data, entity);
  std::vector<std::string> datasets;
  for (const Hop& hop : walk.path) {
    if (type_of_urn(hop.urn) == "dataset") datasets.push_back(hop.urn);
  }
  // Column lineage runs between datasets, so a path with fewer than two has none to show.
  if (datasets.size() < 2) return walk;
  // Columns are asked of the path's datasets only: a wide table's column lineage is large.
  const Reply columns = ask(column_lineage_query(), column_lineage_variables(datasets));
  // Columns are an extra: if this request fails, the path is returned without them and still
  // counts as ok.
  if (columns.outcome == PollResult::Outcome::ok) read_columns(columns.data, &walk);
  return walk;
}

// The priority goes in the form this server takes: a validation error means
// nothing was written, so the other form is tried at once.
RaiseResult DataHubClient::raise(const RaiseRequest& request) {
  Reply reply = ask(raise_mutation(), raise_variables(request, raise_priority_as_enum_));
  // Without a severity there is no priority to send in another form, so a second try would change
  // nothing.
  if (reply.invalid && !request.severity.empty()) {
    Reply other = ask(raise_mutation(), raise_variables(request, !raise_priority_as_enum_));
    // The form is switched only when the server did not call the second one invalid, and later
    // raises then start with it. If both are invalid, the first reply is kept and gives the
    // reason.
    if (!other.invalid) {
      raise_priority_as_enum_ = !raise_priority_as_enum_;
      reply = std::move(other);
    }
  }
  if (reply.outcome != PollResult::Outcome::ok) return {.ok = false, .incident = "", .reason = reply.reason};
  return read_raise(reply);
}

LookUpResult DataHubClient::look_up(const std::string& name) {
  const Reply reply = ask(find_dataset_query(), find_dataset_variables(name));
  // Setting ok to false keeps a failed question apart from an answer in which no dataset matched,
  // where ok stays true and entity is empty.
  if (reply.outcome != PollResult::Outcome::ok || !reply.error.empty()) {
    LookUpResult result;
    result.name = name;
    result.ok = false;
    result.reason = reply.outcome != PollResult::Outcome::ok ? reply.reason : reply.error;
    return result;
  }
  return read_look_up(reply.data, name);
}

}  // namespace murro_datahub
