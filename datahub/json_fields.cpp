/*
 * Reads JSON fields without throwing: a missing key or a wrong type gives null, an empty list or
 * an empty string, so lookups can be chained through absent levels.
 */
#include "json_fields.h"

#include "text.h"

namespace murro_datahub {

using nlohmann::json;

const json& at(const json& value, const char* key) {
  // Static, so the reference returned for a miss stays valid.
  static const json none;
  if (!value.is_object()) return none;
  const auto found = value.find(key);
  return found == value.end() ? none : *found;
}

const json& list(const json& value) {
  static const json empty = json::array();
  return value.is_array() ? value : empty;
}

std::string text(const json& value) { return value.is_string() ? value.get<std::string>() : ""; }

std::string urn(const json& value) {
  const std::string candidate = text(value);
  return plausible_urn(candidate) ? candidate : "";
}

}  // namespace murro_datahub
