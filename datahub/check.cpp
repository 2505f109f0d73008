#include "check.h"

#include <string>
#include <vector>

#include "datahub_client.h"

namespace murro_datahub {
namespace {

std::string names(const std::vector<EntityKind>& kinds) {
  std::string text;
  for (const EntityKind& kind : kinds) text += (text.empty() ? "" : ", ") + kind.graphql_type;
  return text.empty() ? "none" : text;
}

}  // namespace

int run_check(const Settings& settings, std::ostream& out) {
  out << "Watching " << describe_scope(settings.scope) << " on " << settings.server << " (from "
      << settings.server_from << "), every " << settings.interval.count() / 1000.0 << " s.\n";
  out << "Links open " << settings.frontend << " (from " << settings.frontend_from << ").\n";
  out << (settings.token.empty() ? "No token: DataHub must let anyone read."
                                 : "The token comes from " + settings.token_from + ".")
      << "\n";
  if (!settings.ca_file.empty()) out << "Certificates are checked against " << settings.ca_file << ".\n";

  DataHubClient client(settings);
  const Reply reply = client.ask(check_query(), nlohmann::json::object());
  switch (reply.outcome) {
    case PollResult::Outcome::unreachable:
      out << "The server does not answer: " << reply.reason << ".\n";
      return 1;
    case PollResult::Outcome::token_refused:
      out << "The server answers, but " << reply.reason << ": make a new personal access token in DataHub "
          << "(Settings, Access Tokens) and put it in DATAHUB_GMS_TOKEN or ~/.datahubenv.\n";
      return 1;
    case PollResult::Outcome::failed:
      out << "The server answers, but not as DataHub does: " << reply.reason << ".\n";
      return 1;
    case PollResult::Outcome::ok:
      break;
  }
  const CheckFacts facts = read_check(reply.data);
  out << "The server answers: DataHub "
      << (facts.version.empty() ? "of a release it does not name" : facts.version) << ".\n";
  if (settings.token.empty()) {
    out << "It lets this program read without a token.\n";
  } else {
    out << "The token works" << (facts.user.empty() ? "" : ": it is " + facts.user + "'s") << ".\n";
  }
  Reply failure;
  if (!client.learn_schema(&failure)) {
    out << "But it would not say what it offers: " << failure.reason << ".\n";
    return 1;
  }
  const SchemaFeatures& features = client.features();
  out << "This release has incidents on " << names(features.with_incidents) << " (priority as "
      << (features.priority_is_enum ? "LOW to CRITICAL" : "a number, 0 the most urgent") << ", state in "
      << (features.has_incident_status ? "incidentStatus" : "status") << "), assertions on "
      << names(features.with_assertions) << ".\n";
  return 0;
}

}  // namespace murro_datahub
