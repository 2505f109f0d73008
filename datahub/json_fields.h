// Reading what DataHub sends without trusting its shape: a member that is
// missing or of another type reads as nothing, never as an exception.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace murro_datahub {

// The member, or null when the value is no object or lacks it.
const nlohmann::json& at(const nlohmann::json& value, const char* key);
// The array, or an empty one.
const nlohmann::json& list(const nlohmann::json& value);
// The string, or empty.
std::string text(const nlohmann::json& value);
// The string when it is a plausible URN, or empty.
std::string urn(const nlohmann::json& value);

}  // namespace murro_datahub
