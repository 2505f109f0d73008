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
  std::string partial;  // the first GraphQL error, when data came with errors
};

// status 0: no HTTP answer at all (the transport's reason is the caller's).
Reply read_reply(long status, const std::string& content_type, const std::string& body);

SchemaFeatures read_schema(const nlohmann::json& data);

// One page of a search.
struct SearchPage {
  int total = 0;
  int returned = 0;
  std::vector<Finding> findings;
  std::vector<Unchecked> unchecked;
};
SearchPage read_incident_page(const nlohmann::json& data);
SearchPage read_assertion_page(const nlohmann::json& data);

WalkResult read_walk(const nlohmann::json& data, const std::string& from);
std::vector<UpstreamFailure> read_model_upstream(const nlohmann::json& data, const std::string& model);
int read_total(const nlohmann::json& data);
std::vector<std::string> read_entity_urns(const nlohmann::json& data);
RaiseResult read_raise(const nlohmann::json& data);
LookUpResult read_look_up(const nlohmann::json& data, const std::string& name);

struct CheckFacts {
  std::string version;  // empty: not told
  std::string user;
};
CheckFacts read_check(const nlohmann::json& data);

}  // namespace murro_datahub
