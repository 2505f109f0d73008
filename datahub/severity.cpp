/*
 * Maps an incident's priority to a severity, and severities to penalties that add up to a trust
 * score and its band. Penalties go by rank, so a string without a rank costs nothing.
 */
#include "severity.h"

#include <algorithm>

namespace murro_datahub {
namespace {

constexpr int kHealthyFrom = 80;
constexpr int kWatchFrom = 50;

}  // namespace

// Matching is exact and case-sensitive: "high" in lower case comes out unranked, which is medium.
std::string severity_of_priority_name(std::string_view name) {
  if (name == "CRITICAL") return std::string(kCritical);
  if (name == "HIGH") return std::string(kHigh);
  if (name == "MEDIUM") return std::string(kMedium);
  if (name == "LOW") return std::string(kLow);
  return std::string(kUnrankedSeverity);
}

std::string severity_of_priority_number(long long number) {
  switch (number) {
    case 0:
      return std::string(kCritical);
    case 1:
      return std::string(kHigh);
    case 2:
      return std::string(kMedium);
    case 3:
      return std::string(kLow);
    default:
      return std::string(kUnrankedSeverity);
  }
}

int severity_rank(std::string_view severity) {
  if (severity == kCritical) return 4;
  if (severity == kHigh) return 3;
  if (severity == kMedium) return 2;
  if (severity == kLow) return 1;
  return 0;
}

int severity_penalty(std::string_view severity) {
  switch (severity_rank(severity)) {
    case 4:
      return 40;
    case 3:
      return 25;
    case 2:
      return 15;
    case 1:
      return 10;
    default:
      return 0;
  }
}

// Hops of 0 and 1 both divide by 1, so a finding one hop upstream costs as much as one on the
// entity. A critical there and a high two hops up leave 100 - 40 - 12.5 = 47.5, which rounds to
// 48.
int trust_score(const std::vector<Weight>& failing) {
  double trust = 100;
  for (const Weight& weight : failing)
    trust -= weight.penalty / static_cast<double>(std::max(weight.hops, 1));
  return std::clamp(static_cast<int>(trust + 0.5), 0, 100);
}

std::string trust_band(int trust) {
  if (trust >= kHealthyFrom) return "healthy";
  if (trust >= kWatchFrom) return "watch";
  return "at-risk";
}

}  // namespace murro_datahub
