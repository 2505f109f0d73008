/*
 * Turns each fault into a delay and perhaps a notice, using flags left by earlier calls: drawing
 * ends the failing state, but the count of faults in a row survives it until a fault comes 60 s or
 * more after the draw.
 */
#include "core/restart_policy.h"

#include <algorithm>

namespace murro {

namespace {

// A side that has drawn and then run this long was working: a fault after it
// starts a new count.
constexpr long long kSettledMs = 60'000;
constexpr long long kFirstBackOffMs = 1'000;
constexpr long long kLongestBackOffMs = 60'000;
constexpr int kBackOffDoublings = 6;  // 1 s doubled six times passes 60 s

}  // namespace

void RestartPolicy::started(long long) { drawn_ = false; }

std::string RestartPolicy::drew(long long now_ms) {
  drawn_ = true;
  drawn_at_ = now_ms;
  if (!failing_) return {};
  failing_ = false;
  return cpu_path_ ? "murro: the web engine draws again, on WebKit's CPU path"
                   : "murro: the web engine draws again";
}

Restart RestartPolicy::faulted(long long now_ms, std::string_view what, bool cpu_path_is_a_way_out) {
  if (drawn_ && now_ms - drawn_at_ >= kSettledMs) {
    faults_in_a_row_ = 0;
    backing_off_ = false;
  }
  // This fault is not counted, and cpu_path_ is never cleared, so the switch happens once at most.
  if (!drawn_ && cpu_path_is_a_way_out && !cpu_path_) {
    cpu_path_ = true;
    failing_ = true;
    return {0, "murro: the web engine failed before it drew (" + std::string(what) +
                   "); starting it again on WebKit's CPU path"};
  }
  ++faults_in_a_row_;
  if (faults_in_a_row_ == 1) return {0, {}};
  // The second fault in a row waits 1 s, the seventh 32 s, the eighth 60 s instead of 64; the cap
  // keeps the shift small however long the run.
  const int doublings = std::min(faults_in_a_row_ - 2, kBackOffDoublings);
  const long long delay = std::min(kFirstBackOffMs << doublings, kLongestBackOffMs);
  if (backing_off_) return {delay, {}};
  backing_off_ = true;
  failing_ = true;
  return {delay,
          "murro: the web engine keeps failing (" + std::string(what) +
              "); starting it again in 1 s, then less and less often, up to once a minute, until it draws"};
}

}  // namespace murro
