// The events API, long-polled: one thread a topic, each with an HTTP
// connection of its own, so that no GraphQL request (a slow lineage walk, a
// long sweep) ever delays an event. Each hands what it learns to the main
// loop through an inbox it can poll.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "events.h"
#include "offsets.h"
#include "settings.h"

namespace murro_datahub {

// At rest a call asks for one event and waits the longest GMS lets it (10 s
// from 1.4, clamped silently), so it returns the moment one comes; GMS ends
// a call only at `limit` events or its time-out. After a call that came back
// full, a backlog is likely, and the next ones take many at once, waiting little.
inline constexpr int kRestLimit = 1;
inline constexpr int kRestWaitSeconds = 10;
inline constexpr int kBacklogLimit = 500;
inline constexpr int kBacklogWaitSeconds = 1;
// A stream that is refused (no such API, no privilege) is tried again this
// often; one that fails backs off from the first to the second.
inline constexpr auto kRefusedRetry = std::chrono::minutes(10);
inline constexpr auto kFirstFailureRetry = std::chrono::seconds(5);
inline constexpr auto kLongestFailureRetry = std::chrono::minutes(5);

// What the streams have said, for the main loop; safe from any thread.
class StreamInbox {
 public:
  StreamInbox();
  int fd() const { return wake_[0]; }
  void put(StreamReport report);
  std::vector<StreamReport> take();

 private:
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::deque<StreamReport> reports_;
};

// One short call to a topic, for --check: whether the stream would run, and if not why.
StreamReport probe_stream(const Settings& settings, const std::string& topic);

class EventStream {
 public:
  // Starts the thread, which runs as long as the process.
  EventStream(const Settings& settings, OffsetStore& offsets, std::string topic, StreamInbox& inbox);

 private:
  void run();

  const Settings& settings_;
  OffsetStore& offsets_;
  std::string topic_;
  StreamInbox& inbox_;
  std::thread thread_;
};

}  // namespace murro_datahub
