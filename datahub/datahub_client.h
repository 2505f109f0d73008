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

// A poll looks at this many entities at most (search pages of kSearchPage).
inline constexpr int kMaxIncidentEntities = 1000;
inline constexpr int kMaxSweptEntities = 10'000;
// ML models whose upstream is looked at, when the watch is not everything.
inline constexpr int kMaxModels = 20;

class DataHubClient {
 public:
  explicit DataHubClient(const Settings& settings);

  PollResult poll();
  WalkResult walk(const std::string& entity);
  RaiseResult raise(const RaiseRequest& request);
  LookUpResult look_up(const std::string& name);

  // One GraphQL request, read.
  Reply ask(const std::string& query, const nlohmann::json& variables);
  // What this release offers, asked once and again after DataHub was lost.
  bool learn_schema(Reply* failure);
  const SchemaFeatures& features() const { return features_; }
  int requests() const { return requests_; }

 private:
  const Settings& settings_;
  Http http_;
  SchemaFeatures features_;
  bool schema_known_ = false;
  int requests_ = 0;
};

}  // namespace murro_datahub
