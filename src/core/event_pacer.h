#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace murro {

// Paces the events on their way to the view. A burst goes through whole and
// at once; past it, events go out at a steady rate, and those still waiting
// are replaced by newer ones about the same thing: the latest finding of each
// entity, and the latest other event of each entity (or of none). So a flood
// costs the pages a bounded amount of work, and what they show is the same:
// the latest event last, each entity's latest finding and latest state.
// Times are milliseconds of a monotonic clock.
class EventPacer {
 public:
  // A checked event line (a JSON object, without its line feed).
  void add(std::string_view line, long long now_ms);
  // The lines that may go now, in order, each ended by a line feed.
  std::string take(long long now_ms);
  // When the next waiting line may go; -1 when none waits.
  long long next_at(long long now_ms) const;
  std::size_t bytes_held() const noexcept { return bytes_held_; }
  bool empty() const noexcept { return waiting_.empty(); }
  // Forgets the waiting lines and starts a new burst.
  void clear();

 private:
  struct Waiting {
    std::optional<std::string> key;  // none for a line that is never replaced
    std::string line;
  };
  void refill(long long now_ms);

  double tokens_ = -1;  // lines that may go at once; below zero before the first
  long long refilled_at_ = 0;
  std::list<Waiting> waiting_;
  std::unordered_map<std::string, std::list<Waiting>::iterator> by_key_;
  std::size_t bytes_held_ = 0;
};

// What an event line is about, for replacing it by a newer one: its entity,
// and whether it is a finding (it has a severity). None when the line is too
// long to look into cheaply.
std::optional<std::string> replacement_key(std::string_view line);

}  // namespace murro
