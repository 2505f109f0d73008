/*
 * Long-polls a topic's events on a detached thread and carries what it learns to the main loop.
 * Each pass asks from the current offset, reads the reply into a page, and puts a report in the
 * shared inbox when there is news: a changed state, hints or a gap. The inbox pairs a locked queue
 * with a pipe, so its reader can wait on a descriptor and then take everything at once. The stored
 * offset is read once, when the thread starts, and saved whenever a page moves it.
 */
#include "event_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

#include "http.h"
#include "text.h"

namespace murro_datahub {
namespace {

constexpr std::size_t kMaxReasonChars = 120;

// Status 0 means that no answer came at all. A code not listed, such as 500 or 302, counts as
// failing.
StreamReport::State state_of_status(long status) {
  if (status == 0) return StreamReport::State::unreachable;
  if (status == 404) return StreamReport::State::unavailable;
  if (status == 401 || status == 403) return StreamReport::State::forbidden;
  if (status == 429) return StreamReport::State::busy;
  return StreamReport::State::failing;
}

// GMS's own words for a failed poll, when it gave any ({"errorMessage": …}).
std::string reason_of(const HttpReply& reply) {
  if (reply.status == 0) return clean_text(reply.error, kMaxReasonChars);
  // A body that is too deep or not JSON, such as a proxy's HTML page, leaves just the status:
  // "HTTP 502".
  const auto parsed =
      json_nesting_within(reply.body) ? nlohmann::json::parse(reply.body, nullptr, false) : nlohmann::json();
  const std::string said = parsed.is_object() && parsed.value("errorMessage", nlohmann::json()).is_string()
                               ? ": " + parsed["errorMessage"].get<std::string>()
                               : "";
  return clean_text("HTTP " + std::to_string(reply.status) + said, kMaxReasonChars);
}

}  // namespace

StreamInbox::StreamInbox() {
  // Neither end blocks: take() can read until the pipe is empty, and put() never holds up a
  // stream's thread when it is full.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

void StreamInbox::put(StreamReport report) {
  {
    std::lock_guard lock(mutex_);
    // Queued before the byte is written, so a reader woken by that byte finds the report.
    reports_.push_back(std::move(report));
  }
  const char signal = 1;
  // A failed write to a full pipe may be ignored: the bytes already there keep the descriptor
  // readable.
  [[maybe_unused]] const ssize_t written = write(wake_[1], &signal, 1);
}

std::vector<StreamReport> StreamInbox::take() {
  char drained[64];
  // Drained before the queue is taken. A report put in between costs one empty wake-up; in the
  // other order its byte could be swallowed while it still waits in the queue.
  while (read(wake_[0], drained, sizeof drained) > 0) {
  }
  std::lock_guard lock(mutex_);
  std::vector<StreamReport> taken(std::make_move_iterator(reports_.begin()),
                                  std::make_move_iterator(reports_.end()));
  reports_.clear();
  return taken;
}

StreamReport probe_stream(const Settings& settings, const std::string& topic) {
  Http http(settings.ca_file, settings.headers);
  const HttpReply reply =
      http.get_json(events_url(settings.server, topic, "", kRestLimit, 1), settings.token);
  StreamReport report{.topic = topic};
  const EventPage page = reply.status == 200 && !reply.too_large ? read_event_page(reply.body) : EventPage{};
  if (page.ok) return report;
  report.state = reply.status == 200 ? StreamReport::State::failing : state_of_status(reply.status);
  report.reason = reply.status == 200 ? page.reason : reason_of(reply);
  return report;
}

EventStream::EventStream(const Settings& settings, OffsetStore& offsets, std::string topic,
                         StreamInbox& inbox)
    : settings_(settings), offsets_(offsets), topic_(std::move(topic)), inbox_(inbox) {
  // Started in the body, once every member run() reads is set. The thread keeps using this object
  // and what it refers to, so all of them must live as long as the process.
  thread_ = std::thread(&EventStream::run, this);
  thread_.detach();
}

void EventStream::run() {
  Http http(settings_.ca_file, settings_.headers);
  std::string offset = offsets_.offset(topic_);
  // Nothing to resume from: what came before now is the first poll's to find.
  bool gap = offset.empty();
  int limit = kRestLimit, wait_seconds = kRestWaitSeconds;
  // The state last put in the inbox. None yet, so the first outcome is reported even when it is a
  // plain up.
  std::optional<StreamReport::State> told;
  auto retry = kFirstFailureRetry;
  for (;;) {
    const auto call_began = std::chrono::steady_clock::now();
    const HttpReply reply =
        http.get_json(events_url(settings_.server, topic_, offset, limit, wait_seconds), settings_.token);
    StreamReport report{.topic = topic_};
    EventPage page;
    if (reply.status == 200 && !reply.too_large) page = read_event_page(reply.body);
    if (page.ok) {
      // Kafka moves an offset it no longer holds to the end, silently: more read than came is a loss.
      const auto before = offset_position(offset), after = offset_position(page.offset);
      // From position 100 to 140 with 25 events in the page, 15 never came. An offset that cannot
      // be decoded skips this test.
      if (before && after && *after - *before > page.count) gap = true;
      report.hints = std::move(page.hints);
      report.gap = gap;
      report.since = call_began;
      // A quiet page on a stream known to be up is not reported, so the main loop sleeps on.
      if (told != StreamReport::State::up || gap || !report.hints.empty()) inbox_.put(std::move(report));
      told = StreamReport::State::up;
      gap = false;
      retry = kFirstFailureRetry;
      if (page.offset != offset) {
        // Saved after the hints were handed over: a process that ends between the two reads those
        // events again.
        const std::string saved = offsets_.save(topic_, page.offset);
        if (!saved.empty()) {
          // Said once a run; the stream goes on from memory.
          static std::once_flag said;
          std::call_once(said, [&] {
            inbox_.put({.topic = topic_, .state = StreamReport::State::up, .reason = saved});
          });
        }
      }
      offset = page.offset;
      // One event at rest already fills the limit of 1, so the next call asks for 500 and waits a
      // second; fewer than 500 then brings back the resting values.
      const bool full = page.count >= limit;
      limit = full ? kBacklogLimit : kRestLimit;
      wait_seconds = full ? kBacklogWaitSeconds : kRestWaitSeconds;
      continue;
    }
    report.state = reply.status == 200 ? StreamReport::State::failing : state_of_status(reply.status);
    report.reason = reply.status == 200 ? page.reason : reason_of(reply);
    // GMS cannot read the offset (another server's, or mangled): start from now, and say what may be lost.
    if (reply.status == 500 && reply.body.find("offsetId") != std::string::npos && !offset.empty()) {
      // Retried at once, without a wait. The offset is now empty, so the same error on the next
      // call goes on to the wait below instead of looping here.
      offset.clear();
      offsets_.save(topic_, "");
      gap = true;
      continue;
    }
    if (told != report.state) inbox_.put(report);
    told = report.state;
    limit = kRestLimit;
    wait_seconds = kRestWaitSeconds;
    const bool refused =
        report.state == StreamReport::State::unavailable || report.state == StreamReport::State::forbidden;
    std::this_thread::sleep_for(refused ? std::chrono::duration_cast<std::chrono::seconds>(kRefusedRetry)
                                        : retry);
    // Doubled after the sleep, so the waits run 5, 10, 20, 40, 80, 160 and then 300 seconds until
    // a good page resets them.
    if (!refused) retry = std::min<std::chrono::seconds>(retry * 2, kLongestFailureRetry);
    // Whatever was missed while it was down is the next poll's to find.
    gap = true;
  }
}

}  // namespace murro_datahub
