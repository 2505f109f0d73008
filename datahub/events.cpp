/*
 * Turns replies of the events API into hints about incidents and assertion runs, and builds the
 * addresses that fetch them. JSON is nested in strings here: the reply is parsed first, then each
 * event's value, then a platform event's payload out of Avro bytes. Nesting is checked before
 * every parse, and parsing reports errors by value instead of throwing. Missing or mistyped fields
 * read as null or empty, so an event of another kind gives no hint. Offsets are passed back to the
 * server as they came and decoded only to measure progress.
 */
#include "events.h"

#include <glib.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "json_fields.h"
#include "text.h"
#include "urls.h"

namespace murro_datahub {
namespace {

using nlohmann::json;

// Bounds the offset accepted from a reply, which goes into the next request's address, and the one
// handed to the base64 decoder.
constexpr std::size_t kMaxOffsetBytes = 64 * 1024;
constexpr std::size_t kMaxReasonChars = 120;

// Avro's JSON wraps a union's value in an object named after its branch:
// {"string": "…"}, {"com.linkedin.pegasus2avro.mxe.GenericAspect": {…}}.
// DataHub's own decoded form has no wrapper; either is read.
const json& unwrapped(const json& value) {
  // A wrapper has exactly one key, so anything else is the value itself. The result refers into
  // the argument, which must outlive it.
  if (!value.is_object() || value.size() != 1) return value;
  const std::string& branch = value.begin().key();
  static const char* const kPlain[] = {"string", "long",  "int", "boolean", "double",
                                       "float",  "bytes", "map", "array"};
  for (const char* plain : kPlain) {
    if (branch == plain) return value.begin().value();
  }
  // Named types carry their full name as the key. A one-key object with another key is data and
  // stays whole.
  return branch.starts_with("com.linkedin.") ? value.begin().value() : value;
}

// Unwraps both the holder and what is found in it, so {"name": {"string": "x"}} and {"name": "x"}
// both give "x".
const json& field(const json& value, const char* key) { return unwrapped(at(unwrapped(value), key)); }

// A payload's or an aspect's value: JSON in Avro bytes.
json payload_json(const json& holder) {
  const std::string bytes = bytes_of_avro_text(text(field(holder, "value")));
  if (!json_nesting_within(bytes)) return json();
  return json::parse(bytes, nullptr, false);
}

// PlatformEvent: an entity change event of a completed assertion run, or a
// relationship change event that ties an incident to an asset (1.5 and later).
std::optional<EventHint> platform_event_hint(const json& event) {
  const std::string name = text(field(event, "name"));
  const json payload = payload_json(field(event, "payload"));
  if (name == "entityChangeEvent") {
    // AssertionRunEventChangeEventGenerator: the assertion's URN, category RUN, operation COMPLETED.
    if (text(at(payload, "category")) != "RUN" || text(at(payload, "operation")) != "COMPLETED")
      return std::nullopt;
    const std::string assertion = urn(at(payload, "entityUrn"));
    // Category and operation do not say what ran; the URN's type does.
    if (type_of_urn(assertion) != "assertion") return std::nullopt;
    // A missing assertionResult does not drop the hint.
    return EventHint{EventHint::Kind::assertion_run, assertion,
                     clean_text(text(at(at(payload, "parameters"), "assertionResult")), 20)};
  }
  if (name == "relationshipChangeEvent") {
    const std::string type = text(at(payload, "relationshipType"));
    // IncidentOn runs from the incident; an asset's ActiveIncidents and ResolvedIncidents to it.
    const char* end = type == "IncidentOn"                                       ? "sourceUrn"
                      : type == "ActiveIncidents" || type == "ResolvedIncidents" ? "destinationUrn"
                                                                                 : nullptr;
    if (!end) return std::nullopt;
    const std::string incident = urn(at(payload, end));
    if (type_of_urn(incident) != "incident") return std::nullopt;
    return EventHint{EventHint::Kind::incident, incident};
  }
  return std::nullopt;
}

// MetadataChangeLog: an incident's info written, or its status (removed, restored).
std::optional<EventHint> change_log_hint(const json& entry) {
  const std::string aspect = text(field(entry, "aspectName"));
  const std::string incident = urn(field(entry, "entityUrn"));
  if (type_of_urn(incident) != "incident" || (aspect != "incidentInfo" && aspect != "status"))
    return std::nullopt;
  // The aspect's content is not read: a removal and a restoration give the same hint.
  return EventHint{EventHint::Kind::incident, incident};
}

std::string percent_encoded(const std::string& text) {
  // With no reserved characters allowed, base64's "+", "/" and "=" become %2B, %2F and %3D; a bare
  // "+" could be read as a space. The result is GLib memory, freed below.
  char* encoded = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string result = encoded ? encoded : "";
  g_free(encoded);
  return result;
}

}  // namespace

std::string bytes_of_avro_text(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    // Unsigned, because a plain char may be negative and fail the comparisons with 0x80 and 0xC2.
    const unsigned char first = text[at];
    if (first < 0x80) {
      bytes += static_cast<char>(first);
      ++at;
    } else if ((first == 0xC2 || first == 0xC3) && at + 1 < text.size() &&
               (static_cast<unsigned char>(text[at + 1]) & 0xC0) == 0x80) {
      // The lead byte's low two bits become the top two of the result: C3 83 gives C3 and C2 A9
      // gives A9, and together these spell "é" in UTF-8.
      bytes += static_cast<char>(((first & 0x03) << 6) | (static_cast<unsigned char>(text[at + 1]) & 0x3F));
      at += 2;
    } else {
      // Gives back the whole input and drops what was converted so far, so the result is never
      // half bytes and half text. A malformed sequence ends here too.
      return text;  // a character past U+00FF: this is text already
    }
  }
  return bytes;
}

EventPage read_event_page(const std::string& body) {
  EventPage page;
  if (!json_nesting_within(body)) {
    page.reason = "the events reply nests too deeply";
    return page;
  }
  const json reply = json::parse(body, nullptr, false);
  const std::string offset = text(at(reply, "offsetId"));
  const json& events = at(reply, "events");
  // Without a usable offset the next call could not carry on, so the whole page is refused and its
  // events are not read.
  if (!reply.is_object() || offset.empty() || offset.size() > kMaxOffsetBytes || !events.is_array()) {
    page.reason =
        clean_text("the events reply is not DataHub's: " + text(at(reply, "errorMessage")), kMaxReasonChars);
    return page;
  }
  // From here on the page stands: an unreadable event is skipped without failing the others.
  page.ok = true;
  page.offset = offset;
  for (const json& event : events) {
    if (static_cast<std::size_t>(page.count) >= kMaxEventsPerPage) break;
    // Counted before it is parsed, because the caller compares the count with the limit and with
    // the offset's advance. Leaving out unreadable events would look like a loss.
    ++page.count;
    const std::string value = text(at(event, "value"));
    if (!json_nesting_within(value)) continue;
    const json record = json::parse(value, nullptr, false);
    if (!record.is_object()) continue;
    // A platform event has a name and a payload; a change log entry an aspect name.
    const std::optional<EventHint> hint =
        record.contains("aspectName") ? change_log_hint(record) : platform_event_hint(record);
    // Compares kind, subject and result: an incident written three times gives one hint, while an
    // assertion that reported both SUCCESS and FAILURE keeps two.
    if (hint && std::find(page.hints.begin(), page.hints.end(), *hint) == page.hints.end())
      page.hints.push_back(*hint);
  }
  return page;
}

std::string events_url(const std::string& server, const std::string& topic, const std::string& offset,
                       int limit, int timeout_seconds) {
  std::string url = trimmed_server(server) + "/openapi/v1/events/poll?topic=" + percent_encoded(topic) +
                    "&limit=" + std::to_string(limit) +
                    "&pollTimeoutSeconds=" + std::to_string(timeout_seconds);
  // Left out when there is none, so the server chooses where to start.
  if (!offset.empty()) url += "&offsetId=" + percent_encoded(offset);
  return url;
}

std::optional<long long> offset_position(const std::string& offset) {
  if (offset.empty() || offset.size() > kMaxOffsetBytes) return std::nullopt;
  gsize length = 0;
  guchar* decoded = g_base64_decode(offset.c_str(), &length);
  // Copied by length, since the decoded bytes are not a terminated string.
  const std::string text(reinterpret_cast<const char*>(decoded), length);
  g_free(decoded);
  if (!json_nesting_within(text)) return std::nullopt;
  const json partitions = json::parse(text, nullptr, false);
  if (!partitions.is_object() || partitions.empty()) return std::nullopt;
  long long position = 0;
  for (const auto& [partition, next] : partitions.items()) {
    // One bad partition voids the whole offset, because a partial sum would give a false distance.
    if (!next.is_number_integer() || next.get<long long>() < 0) return std::nullopt;
    // {"t-0": 40, "t-1": 2} is 42 and {"t-0": 41, "t-1": 5} is 46, so four events lie between
    // them.
    position += next.get<long long>();
  }
  return position;
}

}  // namespace murro_datahub
