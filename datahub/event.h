// One event line for Murro: what the dog shows next.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace murro_datahub {

// A hop of a blast radius: an entity and the column the lineage runs through
// (none for entities without columns, such as ML models).
struct Hop {
  std::string urn;
  std::optional<std::string> column;
  bool operator==(const Hop&) const = default;
};

struct Event {
  std::string state = {};
  std::string title = {};
  std::string severity = {};  // empty: no chip, and not a finding
  std::optional<int> trust = {};
  std::string band = {};
  std::string entity = {};
  std::string link = {};
  std::vector<Hop> path = {};
  bool operator==(const Event&) const = default;
};

// The event as one compact JSON line, without the line feed. Empty fields are
// left out, so a later event never seems to carry an earlier one's entity.
std::string event_line(const Event& event);

}  // namespace murro_datahub
