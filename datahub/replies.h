// DataHub's replies read as untrusted input: whatever arrives, the result
// is a plain value, bounded in size, or a reason in plain words.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalogue.h"
#include "queries.h"

namespace murro_datahub {

// Findings kept from one poll at most; a catalogue with more is judged by these.
inline constexpr std::size_t kMaxFindings = 1000;
// Hops of a blast radius at most, the entity itself included.
inline constexpr std::size_t kMaxPathHops = 12;

struct Reply {
  PollResult::Outcome outcome = PollResult::Outcome::ok;
  std::string reason;
  nlohmann::json data;  // GraphQL's "data", when ok
  // The first GraphQL error, in plain words: beside data when ok (part of
  // the reply is missing), or the reason it failed.
  std::string error;
  int code = 0;          // GMS's extensions.code of that error: 400, 403, 404, 409 or 500
  bool invalid = false;  // refused before anything ran (graphql-java's validation)
  int retry_after_seconds = 0;
};

// status 0: no HTTP answer at all (the transport's reason is the caller's).
// retry_after_seconds: what the Retry-After header asked for, 0 when none.
Reply read_reply(long status, const std::string& content_type, const std::string& body,
                 long retry_after_seconds = 0);

// A page of a scroll: its entities, and where the next page starts (empty: the last).
struct ScrollPage {
  int total = 0;
  std::string next;
  std::vector<const nlohmann::json*> entities;  // into the reply's data
};
ScrollPage read_scroll_page(const nlohmann::json& data);

// An assertion and what it is on.
struct AssertionOn {
  std::string assertion;
  std::string entity;
};
std::vector<AssertionOn> read_assertions(const ScrollPage& page);

// The latest runs of a batch of assertions.
struct RunVerdicts {
  std::vector<Finding> findings;
  std::vector<Unchecked> unchecked;
};
RunVerdicts read_run_events(const nlohmann::json& data);

// Incidents, asked for by URN (`entities`) or scrolled: the active ones, as findings on their entities.
std::vector<Finding> read_incidents(const nlohmann::json& data);
std::vector<Finding> read_incidents(const ScrollPage& page);

// The downstream walk without columns, then the columns from the path's datasets.
WalkResult read_walk(const nlohmann::json& data, const std::string& from);
void read_columns(const nlohmann::json& data, WalkResult* walk);

std::vector<UpstreamFailure> read_model_upstream(const nlohmann::json& data, const std::string& model);
int read_total(const nlohmann::json& data);
std::vector<std::string> read_entity_urns(const nlohmann::json& data);
RaiseResult read_raise(const Reply& reply);
LookUpResult read_look_up(const nlohmann::json& data, const std::string& name);

struct CheckFacts {
  std::string version;  // empty: not told
  std::string user;
};
CheckFacts read_check(const nlohmann::json& data);

}  // namespace murro_datahub
