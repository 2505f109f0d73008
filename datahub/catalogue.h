// What the DataHub side learns, as plain values: the watch decides what the
// dog shows from these alone, without HTTP or Murro.
#pragma once

#include <string>
#include <vector>

#include "event.h"

namespace murro_datahub {

enum class FindingKind { incident, failed_assertion };

// Something live and wrong: an active incident, or an assertion whose
// latest run failed.
struct Finding {
  std::string key;  // the incident's or assertion's URN: the same finding poll after poll
  FindingKind kind = FindingKind::incident;
  std::string entity;    // the URN of what it is about
  std::string severity;  // critical, high, medium, low
  std::string what;      // what is wrong, cleaned: the incident's title, the assertion's description
  bool operator==(const Finding&) const = default;
};

// An assertion whose latest run ended in ERROR: the check could not run.
struct Unchecked {
  std::string key;  // the assertion's URN
  std::string entity;
  std::string what;
  bool operator==(const Unchecked&) const = default;
};

// An ML model in the watch whose upstream has an active incident outside it.
struct UpstreamFailure {
  std::string model;
  std::string upstream;
  std::string severity;
  int hops = 1;
  bool operator==(const UpstreamFailure&) const = default;
};

struct PollResult {
  enum class Outcome {
    ok,
    unreachable,    // no answer, a time-out, a server error, or something that is not GraphQL
    token_refused,  // 401/403, or DataHub's UNAUTHORIZED
    failed,         // DataHub answered, but the checks could not run (GraphQL errors)
    busy,           // DataHub asked us to wait (HTTP 429)
  };
  Outcome outcome = Outcome::ok;
  std::string reason;           // in plain words, when not ok
  int retry_after_seconds = 0;  // busy: how long DataHub asked us to wait, when it said
  // The parts of an ok poll DataHub failed to answer (an error beside data),
  // in plain words. Not all is known then: what it did not see may still fail.
  std::vector<std::string> gaps;
  // Where a bound stopped the reading, in plain words: findings past it may be missed.
  std::vector<std::string> cut_short;
  int watched = 0;  // entities the watch covers
  std::vector<Finding> findings;
  std::vector<Unchecked> unchecked;
  std::vector<UpstreamFailure> upstream_failures;
};

// What GraphQL says of what the events hinted at: the state of each incident
// and assertion asked about, in the watch or not.
struct ConfirmResult {
  bool ok = true;
  std::string reason = {};                   // when not ok: nothing is known of them
  std::vector<std::string> incidents = {};   // asked about
  std::vector<std::string> assertions = {};  // asked about
  std::vector<Finding> findings = {};     // of those, the active incidents and failed assertions in the watch
  std::vector<Unchecked> unchecked = {};  // and the assertions that could not run
  // When an incident is live: the watched models' failing inputs, looked at anew.
  bool models_checked = false;
  std::vector<UpstreamFailure> upstream_failures = {};
};

// The downstream walk from an entity: the path to the farthest (or to an ML
// model, when one is reached), starting with the entity itself.
struct WalkResult {
  bool ok = true;
  std::vector<Hop> path;
};

struct RaiseRequest {
  std::string resource = {};   // the entity's URN
  std::string assertion = {};  // the failed assertion's URN
  std::string title = {};
  std::string description = {};
  std::string severity = {};
};

struct RaiseResult {
  bool ok = false;
  std::string incident;  // the new incident's URN
  std::string reason;    // what happened, for the dog's title
  std::string fix = {};  // what to do about it, for standard error
};

// A dataset found by name, with what is failing on it.
struct LookUpResult {
  bool ok = true;  // false: DataHub could not be asked
  std::string reason;
  std::string name;    // what was looked for
  std::string entity;  // empty: none matched
  int incidents = 0;
  int failing_assertions = 0;
  std::vector<std::string> severities;  // of its active incidents and failures
};

}  // namespace murro_datahub
