// DataHub's events API (GET {server}/openapi/v1/events/poll, GMS 1.1 and
// later; ExternalEventsController), read as untrusted input. An event only
// says what may have changed: the watch confirms it over GraphQL.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace murro_datahub {

// Entity change events (a completed assertion run) and, from 1.5,
// relationship change events (an incident raised, resolved).
inline constexpr const char* kPlatformEvents = "PlatformEvent_v1";
// Every versioned aspect written, incidentInfo among them (1.3 and later).
inline constexpr const char* kVersionedChangeLog = "MetadataChangeLog_Versioned_v1";

// Events in one reply at most: GMS clamps `limit` to 5,000.
inline constexpr std::size_t kMaxEventsPerPage = 5000;

struct EventHint {
  enum class Kind { incident, assertion_run };
  Kind kind = Kind::incident;
  std::string subject;      // the incident's or the assertion's URN
  std::string result = {};  // an assertion run's, as the event says: SUCCESS, FAILURE, ERROR, INIT
  bool operator==(const EventHint&) const = default;
};

struct EventPage {
  bool ok = false;
  std::string reason;  // when not ok
  std::string offset;  // where the next call starts
  int count = 0;       // events in the reply, hints or not
  std::vector<EventHint> hints;
};

// What a stream tells the watch: its state when that changes, and what its events hint at.
struct StreamReport {
  enum class State {
    up,
    unavailable,  // no events API here (HTTP 404): a release before 1.1, or it is turned off
    forbidden,    // HTTP 401 or 403: the token's user may not read this topic
    busy,         // HTTP 429: every consumer GMS has is taken
    failing,      // HTTP 500 and the like, or a reply that is not the API's
    unreachable,
  };
  std::string topic = {};
  State state = State::up;
  std::string reason = {};  // when not up
  std::vector<EventHint> hints = {};
  // Events may have been missed: a stream with no offset to resume from, an
  // offset GMS no longer had, or one it could not read; and when the call
  // that set where the stream reads from began. A poll begun after that
  // finds whatever the gap may hide.
  bool gap = false;
  std::chrono::steady_clock::time_point since = {};
};

// One reply of the poll endpoint, HTTP 200.
EventPage read_event_page(const std::string& body);

// The poll's address; text from outside is percent-encoded.
std::string events_url(const std::string& server, const std::string& topic, const std::string& offset,
                       int limit, int timeout_seconds);

// How far an offset has read: the sum of its partitions' next offsets
// (GMS's offsetId is base64 of {"<topic>-<partition>": next}). None when it is not one.
std::optional<long long> offset_position(const std::string& offset);

// Avro's JSON writes `bytes` as one ISO-8859-1 character a byte; DataHub's
// payloads are UTF-8 JSON in such bytes. The bytes again, or the text as it
// is when it holds characters past U+00FF (already decoded).
std::string bytes_of_avro_text(const std::string& text);

}  // namespace murro_datahub
