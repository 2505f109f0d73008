#include "datahub_client.h"

#include <algorithm>

#include "urls.h"

namespace murro_datahub {
namespace {

PollResult failed(const Reply& reply) {
  PollResult poll;
  poll.outcome = reply.outcome;
  poll.reason = reply.reason;
  return poll;
}

}  // namespace

DataHubClient::DataHubClient(const Settings& settings) : settings_(settings), http_(settings.ca_file) {}

Reply DataHubClient::ask(const std::string& query, const nlohmann::json& variables) {
  ++requests_;
  const nlohmann::json request = {{"query", query}, {"variables", variables}};
  const HttpReply http = http_.post_json(graphql_endpoint(settings_.server), settings_.token, request.dump());
  Reply reply;
  if (http.too_large) {
    reply.outcome = PollResult::Outcome::failed;
    reply.reason = http.error;
  } else if (http.status == 0) {
    reply.outcome = PollResult::Outcome::unreachable;
    reply.reason = http.error;
    while (!reply.reason.empty() && reply.reason.back() == '.')
      reply.reason.pop_back();  // told as part of a sentence
  } else {
    reply = read_reply(http.status, http.content_type, http.body);
  }
  // Whatever went wrong may have been an upgrade: ask again what the server offers.
  if (reply.outcome != PollResult::Outcome::ok) schema_known_ = false;
  return reply;
}

bool DataHubClient::learn_schema(Reply* failure) {
  if (schema_known_) return true;
  Reply reply = ask(schema_query(), nlohmann::json::object());
  if (reply.outcome != PollResult::Outcome::ok) {
    *failure = reply;
    return false;
  }
  features_ = read_schema(reply.data);
  schema_known_ = true;
  return true;
}

PollResult DataHubClient::poll() {
  Reply reply;
  if (!learn_schema(&reply)) return failed(reply);
  PollResult poll;
  const Scope& scope = settings_.scope;

  // Everything the watch covers, counted.
  std::vector<EntityKind> kinds = features_.with_incidents;
  for (const EntityKind& kind : features_.with_assertions) {
    if (std::none_of(kinds.begin(), kinds.end(),
                     [&](const EntityKind& k) { return k.entity_type == kind.entity_type; })) {
      kinds.push_back(kind);
    }
  }
  if (features_.has_ml_models) kinds.push_back({"MLModel", "MLMODEL"});
  reply = ask(count_query(), count_variables(scope, kinds));
  if (reply.outcome != PollResult::Outcome::ok) return failed(reply);
  poll.watched = read_total(reply.data);

  // Active incidents: only the entities that have some are searched.
  if (!features_.with_incidents.empty()) {
    for (int start = 0; start < kMaxIncidentEntities && poll.findings.size() < kMaxFindings;) {
      reply = ask(incidents_query(features_), incidents_variables(scope, features_, start));
      if (reply.outcome != PollResult::Outcome::ok) return failed(reply);
      SearchPage page = read_incident_page(reply.data);
      for (Finding& finding : page.findings) {
        if (poll.findings.size() < kMaxFindings) poll.findings.push_back(std::move(finding));
      }
      start += page.returned;
      if (page.returned == 0 || start >= page.total) break;
    }
  }

  // Assertions: DataHub indexes no results of theirs, so every dataset watched is looked at.
  if (!features_.with_assertions.empty()) {
    for (int start = 0; start < kMaxSweptEntities;) {
      reply = ask(assertions_query(features_), assertions_variables(scope, features_, start));
      if (reply.outcome != PollResult::Outcome::ok) return failed(reply);
      SearchPage page = read_assertion_page(reply.data);
      for (Finding& finding : page.findings) {
        if (poll.findings.size() < kMaxFindings) poll.findings.push_back(std::move(finding));
      }
      for (Unchecked& unchecked : page.unchecked) {
        if (poll.unchecked.size() < kMaxFindings) poll.unchecked.push_back(std::move(unchecked));
      }
      start += page.returned;
      if (page.returned == 0 || start >= page.total) break;
    }
  }

  // Models in the watch whose upstream has incidents outside it. When
  // everything is watched, those incidents are findings of their own.
  if (features_.has_ml_models && scope.kind != Scope::Kind::everything && !features_.with_incidents.empty()) {
    reply = ask(models_query(), models_variables(scope, kMaxModels));
    if (reply.outcome != PollResult::Outcome::ok) return failed(reply);
    for (const std::string& model : read_entity_urns(reply.data)) {
      reply = ask(model_upstream_query(features_), model_upstream_variables(model));
      if (reply.outcome != PollResult::Outcome::ok) return failed(reply);
      for (UpstreamFailure& failure : read_model_upstream(reply.data, model)) {
        poll.upstream_failures.push_back(std::move(failure));
      }
    }
  }
  return poll;
}

WalkResult DataHubClient::walk(const std::string& entity) {
  const Reply reply = ask(downstream_query(), downstream_variables(entity));
  if (reply.outcome != PollResult::Outcome::ok) return {.ok = false, .path = {}};
  return read_walk(reply.data, entity);
}

RaiseResult DataHubClient::raise(const RaiseRequest& request) {
  Reply reply;
  if (!learn_schema(&reply)) return {.ok = false, .incident = "", .reason = reply.reason};
  reply = ask(raise_mutation(), raise_variables(request, features_));
  if (reply.outcome != PollResult::Outcome::ok) return {.ok = false, .incident = "", .reason = reply.reason};
  return read_raise(reply.data);
}

LookUpResult DataHubClient::look_up(const std::string& name) {
  Reply reply;
  LookUpResult result;
  result.name = name;
  if (learn_schema(&reply)) reply = ask(find_dataset_query(features_), find_dataset_variables(name));
  if (reply.outcome != PollResult::Outcome::ok) {
    result.ok = false;
    result.reason = reply.reason;
    return result;
  }
  return read_look_up(reply.data, name);
}

}  // namespace murro_datahub
