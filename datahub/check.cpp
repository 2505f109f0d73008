/*
 * Prints, in plain words, what the settings would make the program watch and whether the server
 * lets it. run_check starts with what the settings alone can tell, then asks a first query that
 * proves the server and the token, then tries introspection, a whole poll and last the event
 * streams. One client serves all the queries, so its request count runs on from step to step. A
 * failed first query or poll ends the check with 1, and so does a poll with gaps; what
 * introspection or the streams answer only changes the text.
 */
#include "check.h"

#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "datahub_client.h"
#include "event_stream.h"
#include "severity.h"
#include "text.h"
#include "urls.h"

namespace murro_datahub {
namespace {

// The caller gives both forms because "entities" is not "entity" with an s. Only 1 takes the first
// form, so a count of 0 reads "0 requests".
std::string plural(std::size_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What a poll found, the parts DataHub left unanswered and where a bound stopped it.
bool report_poll(DataHubClient& client, std::ostream& out) {
  // run_check has already asked two queries through this client, so only the difference belongs to
  // the poll: 2 before and 9 after is told as 7 requests.
  const int before = client.requests();
  const PollResult poll = client.poll();
  const int requests = client.requests() - before;
  // The number of requests is told for a failed poll too, as it shows how far the poll got before
  // it stopped.
  if (poll.outcome != PollResult::Outcome::ok) {
    out << "A poll failed after " << plural(requests, "request", "requests") << ": " << poll.reason << ".\n";
    return false;
  }
  // There are just two kinds of finding, so what is not an incident is a failed assertion: 5
  // findings with 2 incidents leave 3.
  const auto incidents =
      std::count_if(poll.findings.begin(), poll.findings.end(),
                    [](const Finding& finding) { return finding.kind == FindingKind::incident; });
  out << "A poll took " << plural(requests, "request", "requests") << ": "
      << plural(poll.watched, "entity", "entities") << " watched, "
      << plural(incidents, "active incident", "active incidents") << ", "
      << plural(poll.findings.size() - incidents, "failed assertion", "failed assertions") << ", "
      << plural(poll.unchecked.size(), "assertion that could not run", "assertions that could not run")
      << ".\n";
  // Of equals, max_element takes the first, and the poll lists incidents ahead of assertions of
  // the same severity, so a tie names an incident.
  const auto worst =
      std::max_element(poll.findings.begin(), poll.findings.end(), [](const Finding& a, const Finding& b) {
        return severity_rank(a.severity) < severity_rank(b.severity);
      });
  // With no findings, worst is the end of the list and must not be read.
  if (worst != poll.findings.end()) {
    std::string severity = worst->severity;
    // The character is taken as unsigned char because toupper is undefined for negative values,
    // which a plain char can hold.
    std::transform(severity.begin(), severity.end(), severity.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    out << "The worst: a " << severity
        << (worst->kind == FindingKind::incident ? " incident on " : " failed assertion on ")
        << name_of_urn(worst->entity) << ", " << worst->what << ".\n";
  }
  for (const std::string& gap : poll.gaps) out << "DataHub left part of it unanswered: " << gap << ".\n";
  for (const std::string& cut : poll.cut_short) out << "It read only so far: " << cut << ".\n";
  // A gap fails the check, since something wrong may hide in it. A bound that stopped the reading
  // is told above but does not fail it.
  return poll.gaps.empty();
}

// Whether findings would come as they happen, and what to grant if not.
void report_streams(const Settings& settings, std::ostream& out) {
  // Each topic is probed by itself, because the token's user may be granted one and refused the
  // other.
  for (const char* topic : {kPlatformEvents, kVersionedChangeLog}) {
    const bool platform = std::string(topic) == kPlatformEvents;
    const std::string carries = platform ? "assertion runs" : "incidents";
    const StreamReport report = probe_stream(settings, topic);
    switch (report.state) {
      case StreamReport::State::up:
        out << "The events API streams " << topic << ": " << carries
            << " reach the dog within a second or two.\n";
        break;
      case StreamReport::State::unavailable:
        out << "There is no events API (" << report.reason
            << ": a release before 1.1, or EVENTS_API_ENABLED=false): " << carries
            << " are seen at each poll.\n";
        // This leaves the function, not just the switch: the message is about the API as a whole,
        // so a topic still to come is not probed.
        return;
      case StreamReport::State::forbidden:
        out << "The events API refuses the token's user " << topic << " (" << report.reason
            << "): an administrator can grant the "
            << (platform ? "\"Get Platform Events\""
                         : "\"Get Metadata Change Log Events\" (DataHub 1.3 and later)")
            << " privilege (Settings, Permissions, Policies); until then " << carries
            << " are seen at each poll.\n";
        break;
      // These three read the same to the user, and the reason in brackets tells them apart.
      // Polling covers for the stream meanwhile.
      case StreamReport::State::busy:
      case StreamReport::State::failing:
      case StreamReport::State::unreachable:
        out << "The events API's " << topic << " stream fails (" << report.reason << "): " << carries
            << " are seen at each poll until it works.\n";
        break;
    }
  }
}

}  // namespace

int run_check(const Settings& settings, std::ostream& out) {
  // Dividing by 1000.0 rather than 1000 keeps the fraction: a count of 2500 is shown as 2.5 s.
  out << "Watching " << describe_scope(settings.scope) << " on " << settings.server << " (from "
      << settings.server_from << "), every " << settings.interval.count() / 1000.0 << " s.\n";
  out << "Links open " << settings.frontend << " (from " << settings.frontend_from << ").\n";
  if (!settings.token.empty()) {
    out << "The token comes from " << settings.token_from << ", with the server.\n";
  } else {
    // An empty token has two meanings: with token_from empty there is nothing to send, otherwise
    // token_from describes the sign-in used instead.
    out << (settings.token_from.empty() ? "No token: DataHub must let anyone read"
                                        : "Signing in: " + settings.token_from + ", in place of a token")
        << ".\n";
  }
  if (scheme_of(settings.server) == "http") {
    out << "Over plain http://, nothing is encrypted and no certificate is checked.\n";
  } else {
    out << "Certificates are checked against "
        << (settings.ca_file.empty() ? "the system's authorities"
                                     : settings.ca_file + " only (from " + settings.ca_file_from + ")")
        << ".\n";
  }
  if (!settings.headers.empty()) {
    std::string names;
    // Only the names are joined, as a value may be a credential, such as that of the Authorization
    // header looked for below.
    for (const auto& header : settings.headers) names += (names.empty() ? "" : ", ") + header.first;
    out << "Every request carries extra headers from ~/.datahubenv (values not shown): " << names << ".\n";
  }

  DataHubClient client(settings);
  const Reply reply = client.ask(check_query(), nlohmann::json::object());
  // Each outcome but ok ends the check here, as later steps would fail for the same reason. The
  // reasons are placed inside sentences, so they must not end in a full stop.
  switch (reply.outcome) {
    case PollResult::Outcome::unreachable:
      out << "The server does not answer: " << reply.reason << ".\n";
      return 1;
    case PollResult::Outcome::token_refused:
      out << "The server answers, but " << reply.reason << ": make a new personal access token in DataHub "
          << "(Settings, Access Tokens) and give it with its server: DATAHUB_GMS_URL and DATAHUB_GMS_TOKEN, "
          << "or `datahub init`.\n";
      return 1;
    case PollResult::Outcome::failed:
      out << "The server answers, but not as DataHub does: " << reply.reason << ".\n";
      return 1;
    case PollResult::Outcome::busy:
      out << "The server answers, but " << reply.reason << ": try again later.\n";
      return 1;
    case PollResult::Outcome::ok:
      break;
  }
  // An error beside data is only a gap during a poll, but this first query must be answered whole
  // before its facts are read.
  if (!reply.error.empty()) {
    out << "The server answers, but not as DataHub does: " << reply.error << ".\n";
    return 1;
  }
  const CheckFacts facts = read_check(reply.data);
  out << "The server answers: DataHub "
      << (facts.version.empty() ? "of a release it does not name" : facts.version) << ".\n";
  // HTTP header names ignore case, so "authorization" counts as well. Such a header is credited
  // with the access below even when a token is set.
  const bool header_authorizes =
      std::any_of(settings.headers.begin(), settings.headers.end(),
                  [](const auto& header) { return strcasecmp(header.first.c_str(), "Authorization") == 0; });
  if (header_authorizes) {
    out << "The extra Authorization header works"
        << (facts.user.empty() ? "" : "; it belongs to " + facts.user) << ".\n";
  } else if (settings.token.empty()) {
    out << "It lets this program read without a token.\n";
  } else {
    out << "The token works" << (facts.user.empty() ? "" : "; it belongs to " + facts.user) << ".\n";
  }
  // Only said: every query is valid on each release from 0.15 on, so nothing is learned by introspection.
  const Reply introspection = client.ask(introspection_query(), nlohmann::json::object());
  // The outcome is tested first because value() throws on JSON that is not an object. A null or
  // absent __type is told as a refusal, and so is any failed request.
  out << (introspection.outcome == PollResult::Outcome::ok &&
                  !introspection.data.value("__type", nlohmann::json()).is_null()
              ? "It shows its schema to introspection"
              : "It refuses introspection (GRAPHQL_QUERY_INTROSPECTION_ENABLED=false)")
      << "; this program needs none: its queries are DataHub's own since 0.15, and a raised incident's "
         "priority is sent as LOW to CRITICAL, or as 0.15's number where the server refuses that.\n";
  // The streams are probed only after a poll without gaps.
  if (!report_poll(client, out)) return 1;
  if (settings.events) report_streams(settings, out);
  return 0;
}

}  // namespace murro_datahub
