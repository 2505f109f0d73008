#include "event.h"

#include <nlohmann/json.hpp>

namespace murro_datahub {

std::string event_line(const Event& event) {
  nlohmann::ordered_json line = {{"v", 1}, {"state", event.state}};
  if (!event.title.empty()) line["title"] = event.title;
  if (!event.severity.empty()) line["severity"] = event.severity;
  if (event.trust) {
    line["trust"] = *event.trust;
    line["band"] = event.band;
  }
  if (!event.entity.empty()) line["entity"] = event.entity;
  if (!event.link.empty()) line["link"] = event.link;
  if (event.path.size() >= 2) {
    nlohmann::ordered_json hops = nlohmann::ordered_json::array();
    for (const Hop& hop : event.path) {
      hops.push_back(
          {{"urn", hop.urn}, {"column", hop.column ? nlohmann::ordered_json(*hop.column) : nullptr}});
    }
    line["path"] = hops;
  }
  // Text from DataHub was cleaned before, but a stray invalid byte must cost
  // a character, never the line (Murro drops lines that are not UTF-8).
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace murro_datahub
