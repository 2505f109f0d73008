#include "core/event_pacer.h"

#include <simdjson.h>

#include <algorithm>

namespace murro {

namespace {

// A burst this long goes through at once, as a producer starting up or
// catching up sends; then lines go at this rate. The pages take a line in
// well under a millisecond, but a page fed thousands a second piles up
// garbage faster than its collector frees it.
constexpr double kBurstLines = 256;
constexpr double kLinesPerSecond = 500;
// Longer lines are never replaced: looking into them would cost more than
// they are worth, and a producer sends few.
constexpr std::size_t kMostKeyedBytes = 64 * 1024;

// The text of a field when it is a non-empty string, as the pages read it.
std::optional<std::string_view> text_field(simdjson::dom::object object, const char* name) {
  std::string_view text;
  if (object[name].get_string().get(text) != simdjson::SUCCESS || text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> replacement_key(std::string_view line) {
  if (line.size() > kMostKeyedBytes) return std::nullopt;
  thread_local simdjson::dom::parser parser;
  simdjson::dom::object object;
  if (parser.parse(line.data(), line.size()).get_object().get(object) != simdjson::SUCCESS)
    return std::nullopt;
  std::string key = text_field(object, "severity") ? "finding " : "event ";
  if (auto entity = text_field(object, "entity")) key.append("of ").append(*entity);
  return key;
}

void EventPacer::refill(long long now_ms) {
  if (tokens_ < 0) {
    tokens_ = kBurstLines;
  } else {
    tokens_ = std::min(kBurstLines, tokens_ + (now_ms - refilled_at_) * kLinesPerSecond / 1000);
  }
  refilled_at_ = now_ms;
}

void EventPacer::add(std::string_view line, long long now_ms) {
  refill(now_ms);
  // A line that goes with the next take is never replaced.
  const bool goes_at_once = static_cast<double>(waiting_.size()) + 1 <= tokens_;
  std::optional<std::string> key = goes_at_once ? std::nullopt : replacement_key(line);
  if (key) {
    if (auto older = by_key_.find(*key); older != by_key_.end()) {
      bytes_held_ -= older->second->line.size();
      waiting_.erase(older->second);
      by_key_.erase(older);
    }
  }
  waiting_.push_back({key, std::string(line)});
  bytes_held_ += line.size();
  if (key) by_key_.emplace(std::move(*key), std::prev(waiting_.end()));
}

std::string EventPacer::take(long long now_ms) {
  refill(now_ms);
  std::string lines;
  while (!waiting_.empty() && tokens_ >= 1) {
    Waiting& first = waiting_.front();
    lines.append(first.line).push_back('\n');
    bytes_held_ -= first.line.size();
    if (first.key) by_key_.erase(*first.key);
    waiting_.pop_front();
    tokens_ -= 1;
  }
  return lines;
}

long long EventPacer::next_at(long long now_ms) const {
  if (waiting_.empty()) return -1;
  if (tokens_ >= 1) return now_ms;
  return refilled_at_ + static_cast<long long>((1 - tokens_) * 1000 / kLinesPerSecond) + 1;
}

void EventPacer::clear() {
  waiting_.clear();
  by_key_.clear();
  bytes_held_ = 0;
  tokens_ = -1;
}

}  // namespace murro
