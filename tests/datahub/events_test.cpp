// DataHub's events API read as untrusted input, and where the streams left off.
#include "events.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "offsets.h"

namespace murro_datahub {
namespace {

using nlohmann::json;

const std::string kAssertion = "urn:li:assertion:rows";
const std::string kIncident = "urn:li:incident:stale";
const std::string kDataset = "urn:li:dataset:(urn:li:dataPlatform:postgres,shop.orders,PROD)";

// Text as Avro's JSON writes bytes: each byte one ISO-8859-1 character.
std::string as_avro_bytes(const std::string& bytes) {
  std::string text;
  // The byte must be unsigned: as a signed char, 0xE9 would be negative, pass the test below and
  // be copied unchanged.
  for (unsigned char byte : bytes) {
    if (byte < 0x80) {
      text += static_cast<char>(byte);
    } else {
      // Bytes from 0x80 up become the two UTF-8 bytes of the character with that number: 0xE9
      // gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

// A PlatformEvent as GMS's poll endpoint sends it (ExternalEventsService.convertGenericRecordToJson).
json platform_event(const std::string& name, const json& payload) {
  // JSON sits inside JSON twice: the outer "value" is a string holding the event, and the event's
  // payload "value" is a string holding the details. A reader has to parse three times, undoing
  // the Avro bytes before the last.
  return {{"contentType", "application/json"},
          {"value",
           json{{"header", {{"timestampMillis", 1751328000000}}},
                {"name", name},
                {"payload", {{"value", as_avro_bytes(payload.dump())}, {"contentType", "application/json"}}}}
               .dump()}};
}

// The verdict is in "assertionResult". "runResult" says COMPLETE whether the run passed or failed,
// so it cannot tell the two apart.
json run_completed(const std::string& assertion, const std::string& result) {
  return {{"entityType", "assertion"},
          {"entityUrn", assertion},
          {"category", "RUN"},
          {"operation", "COMPLETED"},
          {"parameters", {{"assertionResult", result}, {"asserteeUrn", kDataset}, {"runResult", "COMPLETE"}}},
          {"auditStamp", {{"time", 1751328000000}, {"actor", "urn:li:corpuser:datahub"}}},
          {"version", 0}};
}

// A MetadataChangeLog, its optional fields wrapped as Avro's JSON wraps a union, or not.
json change_log(const std::string& urn, const std::string& aspect, bool wrapped = true) {
  // The content is an incident's whatever aspect is named, so a reader can only reject another
  // aspect by its name.
  const json info = {{"title", "late"}, {"entities", {kDataset}}, {"status", {{"state", "ACTIVE"}}}};
  json entry = {{"entityType", "incident"}, {"changeType", "UPSERT"}};
  // A wrapped union names its branch: {"string": "urn:li:..."} instead of the bare string. Both
  // forms must read alike.
  entry["entityUrn"] = wrapped ? json{{"string", urn}} : json(urn);
  entry["aspectName"] = wrapped ? json{{"string", aspect}} : json(aspect);
  const json generic = {{"value", as_avro_bytes(info.dump())}, {"contentType", "application/json"}};
  entry["aspect"] = wrapped ? json{{"com.linkedin.pegasus2avro.mxe.GenericAspect", generic}} : generic;
  return {{"contentType", "application/json"}, {"value", entry.dump()}};
}

// The offset is taken as JSON, not as a string, so that a test can put in any value, and the count
// follows from the events given.
std::string reply(const json& events, const json& offset = "eyJQbGF0Zm9ybUV2ZW50X3YxLTAiOjQyfQ==") {
  return json{{"offsetId", offset}, {"count", events.size()}, {"events", events}, {"errorMessage", nullptr}}
      .dump();
}

TEST(ReadEventPage, WhatEachEventHintsAt) {
  using Kind = EventHint::Kind;
  struct Row {
    const char* name;
    json event;
    std::vector<EventHint> hints;
  };
  // The side that holds the incident depends on the relationship: IncidentOn has it as the source,
  // ResolvedIncidents as the destination. A passed run gives a hint as well as a failed one.
  // Events of other kinds or in a broken shape give none.
  const std::vector<Row> rows = {
      {"a failed run",
       platform_event("entityChangeEvent", run_completed(kAssertion, "FAILURE")),
       {{Kind::assertion_run, kAssertion, "FAILURE"}}},
      {"a run that passed",
       platform_event("entityChangeEvent", run_completed(kAssertion, "SUCCESS")),
       {{Kind::assertion_run, kAssertion, "SUCCESS"}}},
      {"another change of an entity",
       platform_event("entityChangeEvent", {{"category", "TAG"}, {"entityUrn", kDataset}}),
       {}},
      {"an incident raised (1.5)",
       platform_event(
           "relationshipChangeEvent",
           {{"relationshipType", "IncidentOn"}, {"sourceUrn", kIncident}, {"destinationUrn", kDataset}}),
       {{Kind::incident, kIncident}}},
      {"an incident resolved (1.5)",
       platform_event("relationshipChangeEvent", {{"relationshipType", "ResolvedIncidents"},
                                                  {"sourceUrn", kDataset},
                                                  {"destinationUrn", kIncident}}),
       {{Kind::incident, kIncident}}},
      {"another relationship",
       platform_event(
           "relationshipChangeEvent",
           {{"relationshipType", "DownstreamOf"}, {"sourceUrn", kDataset}, {"destinationUrn", kDataset}}),
       {}},
      {"an incident's info, as the endpoint wraps it",
       change_log(kIncident, "incidentInfo"),
       {{Kind::incident, kIncident}}},
      {"an incident's info, unwrapped",
       change_log(kIncident, "incidentInfo", false),
       {{Kind::incident, kIncident}}},
      {"another aspect", change_log(kDataset, "schemaMetadata"), {}},
      {"an urn that is none", change_log("urn:li:incident:x\n{}", "incidentInfo"), {}},
      {"a value that is no JSON", {{"contentType", "application/json"}, {"value", "{not json"}}, {}},
      {"a value a million levels deep",
       {{"contentType", "application/json"},
        {"value", std::string(1'000'000, '[') + std::string(1'000'000, ']')}},
       {}},
      {"an event that is no object", 7, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each event travels alone in a page. The page must be ok and count it even when it yields no
    // hint: one unreadable event must not spoil the reply, or the stream could not get past it.
    const EventPage page = read_event_page(reply(json::array({row.event})));
    ASSERT_TRUE(page.ok) << page.reason;
    EXPECT_EQ(page.count, 1);
    EXPECT_EQ(page.hints, row.hints);
  }
}

// An error message sent by GMS is passed on in the reason; other bodies of the wrong shape are
// just called not DataHub's. An empty offset is refused even beside a valid, empty list of events,
// since there would be nothing to continue from.
TEST(ReadEventPage, RepliesThatAreNotTheAPIs) {
  struct Row {
    const char* name;
    std::string body;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {"GMS's own error",
       R"({"offsetId": null, "count": null, "events": null, "errorMessage": "An unexpected error occurred: Failed to decode and parse offsetId: x"})",
       "Failed to decode and parse offsetId"},
      {"no offset", reply(json::array(), ""), "not DataHub's"},
      {"not JSON", "<html>sign in</html>", "not DataHub's"},
      {"events that are no list", R"({"offsetId": "abc", "events": {}})", "not DataHub's"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const EventPage page = read_event_page(row.body);
    EXPECT_FALSE(page.ok);
    EXPECT_NE(page.reason.find(row.reason), std::string::npos) << page.reason;
  }
}

// The count is of events received, the hints are of distinct things to look at: three events, two
// of them equal, make a count of 3 and two hints.
TEST(ReadEventPage, TheSameHintOnceAPage) {
  const json event = platform_event("entityChangeEvent", run_completed(kAssertion, "FAILURE"));
  const EventPage page =
      read_event_page(reply(json::array({event, event, change_log(kIncident, "incidentInfo")})));
  EXPECT_EQ(page.count, 3);
  EXPECT_EQ(page.hints.size(), 2u);
}

TEST(AvroBytes, DataHubsUtf8TurnedBack) {
  // The characters are U+00C3, U+00A9, "t" and U+00E9, and each gives the byte of its number: C3
  // A9 74 E9. The result need not be valid UTF-8, as the lone E9 shows.
  EXPECT_EQ(bytes_of_avro_text("Ã©t\xC3\xA9"), "\xC3\xA9t\xE9") << "each character one byte";
  EXPECT_EQ(bytes_of_avro_text(as_avro_bytes("caf\xC3\xA9 is late")), "caf\xC3\xA9 is late");
  EXPECT_EQ(bytes_of_avro_text("plain"), "plain");
  // The euro sign is U+20AC and fits into no single byte, so the text cannot be Avro's bytes and
  // comes back unchanged.
  EXPECT_EQ(bytes_of_avro_text("\xE2\x82\xAC 5"), "\xE2\x82\xAC 5")
      << "a character past U+00FF: text already";
}

std::string base64(const std::string& text) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  // GLib owns the memory it returned, so the text is copied before g_free releases it.
  std::string result = encoded;
  g_free(encoded);
  return result;
}

TEST(Offsets, WhereAnOffsetHasRead) {
  // The position is the sum over all partitions of the offset: 7 and 5 below make 12.
  EXPECT_EQ(offset_position(base64(R"({"PlatformEvent_v1-0":42})")), 42);
  EXPECT_EQ(offset_position(
                base64(R"({"MetadataChangeLog_Versioned_v1-0":7,"MetadataChangeLog_Versioned_v1-1":5})")),
            12);
  // There is no position for anything but an object of non-negative numbers. An empty object gives
  // none too, rather than 0.
  for (const std::string& none : {std::string(""), std::string("not base64!"), base64("[1]"),
                                  base64(R"({"p-0":-1})"), base64(R"({"p-0":"7"})"), base64("{}")})
    EXPECT_EQ(offset_position(none), std::nullopt) << none;
}

TEST(Offsets, TheAddressEncodesWhatComesFromOutside) {
  // A bare "+" in a query is commonly read as a space and "=" separates names from values, so the
  // offset has to be escaped to arrive unchanged. The slash after the server is not doubled.
  const std::string url = events_url("https://gms.example.com/", kPlatformEvents, "ab+c/d==", 1, 10);
  EXPECT_EQ(
      url,
      "https://gms.example.com/openapi/v1/events/poll?topic=PlatformEvent_v1&limit=1&pollTimeoutSeconds=10"
      "&offsetId=ab%2Bc%2Fd%3D%3D");
  // Without an offset the parameter is left out altogether, not sent empty.
  EXPECT_EQ(events_url("http://gms:8080", kVersionedChangeLog, "", 500, 1).find("offsetId"),
            std::string::npos);
}

// Every test gets a new folder of its own and removes it with all it holds, so no test sees files
// left by another.
class OffsetStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/murro-offsets-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string folder_;
};

TEST_F(OffsetStoreTest, KeptPerServerReadableByTheUserAlone) {
  // The environment is passed in as a function, which keeps the test out of the real state folder
  // of whoever runs it.
  const auto getenv = [&](const std::string& name) -> std::optional<std::string> {
    if (name == "XDG_STATE_HOME") return folder_ + "/state";
    return std::nullopt;
  };
  const std::string path = offsets_path(getenv, "https://gms.example.com/");
  EXPECT_EQ(path, offsets_path(getenv, "https://gms.example.com")) << "a trailing slash is the same server";
  EXPECT_NE(path, offsets_path(getenv, "https://staging.example.com"));
  {
    // The block ends this store's life before the file is read again below, so what is found there
    // came from the disk.
    OffsetStore store(path, "https://gms.example.com");
    // No file exists yet, and that reads as no offset, not as an error. save answers with an empty
    // string on success and with a reason otherwise.
    EXPECT_EQ(store.offset(kPlatformEvents), "");
    EXPECT_EQ(store.save(kPlatformEvents, "first"), "");
    EXPECT_EQ(store.save(kVersionedChangeLog, "second"), "");
  }
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask leaves just the permission bits: the file is for its owner alone, and the folder
  // below also lets the owner enter.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((folder_ + "/state/murro").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(path + ".new")) << "written beside it and renamed";
  OffsetStore again(path, "https://gms.example.com/");
  EXPECT_EQ(again.offset(kPlatformEvents), "first");
  EXPECT_EQ(again.offset(kVersionedChangeLog), "second");
  // The same file is opened for another server on purpose: the server's name kept inside it
  // decides, not the path alone.
  OffsetStore other(path, "https://staging.example.com");
  EXPECT_EQ(other.offset(kPlatformEvents), "") << "another server's offsets are none of this one's";
  // Saving an empty offset is how one is forgotten; the new store in the next line checks that
  // this reached the file.
  EXPECT_EQ(again.save(kPlatformEvents, ""), "");
  EXPECT_EQ(OffsetStore(path, "https://gms.example.com").offset(kPlatformEvents), "") << "forgotten";
}

TEST_F(OffsetStoreTest, AFileThatIsNotOursIsAsGoodAsEmpty) {
  const std::string path = folder_ + "/events.json";
  // The texts go wrong one level deeper each time: no JSON, no object, a server that is no string,
  // and last the right server with an offset that is a number.
  for (const std::string& text :
       {std::string("not json"), std::string("[]"), std::string(R"({"server": 7})"),
        std::string(R"({"server": "https://a", "offsets": {"PlatformEvent_v1": 7}})")}) {
    FILE* file = fopen(path.c_str(), "w");
    fputs(text.c_str(), file);
    fclose(file);
    EXPECT_EQ(OffsetStore(path, "https://a").offset(kPlatformEvents), "") << text;
  }
  // A plain file stands where a folder is needed, so making the folders below it fails whatever
  // rights the user has.
  fclose(fopen((folder_ + "/a-file").c_str(), "w"));
  EXPECT_NE(OffsetStore(folder_ + "/a-file/below/events.json", "https://a").save(kPlatformEvents, "x"), "")
      << "a folder that cannot be made is said";
}

}  // namespace
}  // namespace murro_datahub
