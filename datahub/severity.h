// How bad a finding is, and the trust score and band the producer derives
// from what is failing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace murro_datahub {

// Severities, worst first, as Murro's chip shows them.
inline constexpr std::string_view kCritical = "critical";
inline constexpr std::string_view kHigh = "high";
inline constexpr std::string_view kMedium = "medium";
inline constexpr std::string_view kLow = "low";

// What a finding gets when DataHub gives no priority: an incident without
// one, and an assertion that failed with no incident raised for it. A person
// who raises an incident sets its priority; until then it is neither
// dismissed nor shouted about.
inline constexpr std::string_view kUnrankedSeverity = kMedium;

// From an incident's priority as either schema has it: the enum's name
// (LOW, MEDIUM, HIGH, CRITICAL) or the older number (0 critical … 3 low).
// Anything else is unranked.
std::string severity_of_priority_name(std::string_view name);
std::string severity_of_priority_number(long long number);

// 4 for critical down to 1 for low; 0 for anything else.
int severity_rank(std::string_view severity);

// Trust: 100 less a penalty for each thing failing: 40 for a critical
// finding, 25 high, 15 medium, 10 low, and 5 for a check that could not run.
// What is failing upstream of an entity weighs its penalty divided by the
// number of hops between them. Never below 0.
inline constexpr int kUncheckedPenalty = 5;
int severity_penalty(std::string_view severity);

struct Weight {
  int penalty;
  int hops = 0;  // 0: on the entity itself
};
int trust_score(const std::vector<Weight>& failing);

// healthy from 80, watch from 50, at-risk below.
std::string trust_band(int trust);

}  // namespace murro_datahub
