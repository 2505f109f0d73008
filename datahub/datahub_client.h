// The DataHub side: asks GMS's GraphQL and turns the replies into the plain
// values the watch reads. One request at a time, each bounded.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "catalogue.h"
#include "http.h"
#include "queries.h"
#include "replies.h"
#include "settings.h"

namespace murro_datahub {

// How far a poll reads, at most. Past a bound it says so (PollResult's
// cut_short), and of the findings read it keeps the worst kMaxFindings.
inline constexpr int kMaxIncidents = 10'000;  // active incidents, the least urgent cut
// Entities asked about at once, whether the watch covers them.
inline constexpr std::size_t kInWatchBatch = 1000;
inline constexpr int kMaxAssertions = 50'000;
inline constexpr int kMaxSweptDatasets = 50'000;  // of a watch narrower than everything
// ML models whose upstream is looked at.
inline constexpr int kMaxModels = 20;

class DataHubClient {
 public:
  explicit DataHubClient(const Settings& settings);

  PollResult poll();
  WalkResult walk(const std::string& entity);
  RaiseResult raise(const RaiseRequest& request);
  LookUpResult look_up(const std::string& name);
  ConfirmResult confirm(const std::vector<std::string>& incidents,
                        const std::vector<std::string>& assertions);

  // One GraphQL request, read.
  Reply ask(const std::string& query, const nlohmann::json& variables);
  int requests() const { return requests_; }
  // The form of a raised incident's priority this server took, once one was raised.
  bool raise_priority_as_enum() const { return raise_priority_as_enum_; }

 private:
  struct Sweep;
  bool sweep_incidents(Sweep* sweep);
  bool sweep_assertions(Sweep* sweep);
  bool sweep_models(Sweep* sweep);
  bool keep_watched(std::vector<Finding>* findings, Sweep* sweep);
  bool sweep_incident_passes(const std::vector<std::string>& priorities, std::vector<Finding>* found,
                             int* read, Sweep* sweep);

  const Settings& settings_;
  Http http_;
  bool raise_priority_as_enum_ = true;  // IncidentPriority, from 1.0 on
  int requests_ = 0;
};

}  // namespace murro_datahub
