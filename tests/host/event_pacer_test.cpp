/*
 * Drives an EventPacer with hand-made clock values in milliseconds, so no test sleeps or depends
 * on real time. Lines go in through add, and take returns those due by the given time as
 * newline-terminated text. The tests pin a burst of 256 lines, then a steady 500 a second, with
 * waiting lines that share a replacement key collapsing into the newest. The last test checks
 * replacement_key, which decides what may replace what.
 */
#include "core/event_pacer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murro {
namespace {

// Counts only lines ended by a newline; an unterminated tail would be dropped, so a missing final
// newline shows up as a missing line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Having neither entity nor severity, these lines all share the key "event ", so they survive side
// by side only while the burst lasts.
std::string numbered(int n) { return "{\"n\":" + std::to_string(n) + "}"; }

TEST(EventPacer, AFirstBurstGoesThroughWholeAndInOrder) {
  EventPacer pacer;
  for (int n = 0; n < 256; ++n) pacer.add(numbered(n), 0);
  const std::vector<std::string> lines = lines_of(pacer.take(0));
  ASSERT_EQ(lines.size(), 256u);
  for (int n = 0; n < 256; ++n) EXPECT_EQ(lines[n], numbered(n));
  EXPECT_TRUE(pacer.empty());
  EXPECT_EQ(pacer.next_at(0), -1);
}

// Past the burst, what waits is replaced by newer lines about the same
// thing; the order is that of each survivor's arrival.
TEST(EventPacer, LinesThatWaitKeepTheLatestFindingAndTheLatestEventOfEachEntity) {
  EventPacer pacer;
  for (int n = 0; n < 256; ++n) pacer.add(numbered(n), 0);
  pacer.take(0);
  const std::vector<std::string> arriving = {
      R"({"state":"barking","severity":"high","entity":"a","title":"a1"})",
      R"({"state":"barking","severity":"low","entity":"b","title":"b1"})",
      R"({"state":"patrolling","entity":"a"})",
      R"({"state":"barking","severity":"critical","entity":"a","title":"a2"})",
      R"({"state":"asleep"})",
      R"({"state":"recovered","entity":"b"})",
      R"({"state":"patrolling"})",
      R"({"state":"barking","severity":"","entity":"b","title":"an empty severity is none"})",
      "[\"not an object is never replaced\"]",
      "[\"not an object is never replaced\"]",
  };
  // Ten lines arrive and seven survive: a2 replaces a1, "patrolling" without an entity replaces
  // "asleep", and b's line with an empty severity counts as an event and replaces "recovered".
  for (const std::string& line : arriving) pacer.add(line, 0);
  EXPECT_EQ(pacer.take(0), "");
  EXPECT_EQ(pacer.next_at(0), 3);  // one line's worth at 500 a second
  EXPECT_EQ(lines_of(pacer.take(1000)),
            (std::vector<std::string>{
                R"({"state":"barking","severity":"low","entity":"b","title":"b1"})",
                R"({"state":"patrolling","entity":"a"})",
                R"({"state":"barking","severity":"critical","entity":"a","title":"a2"})",
                R"({"state":"patrolling"})",
                R"({"state":"barking","severity":"","entity":"b","title":"an empty severity is none"})",
                "[\"not an object is never replaced\"]",
                "[\"not an object is never replaced\"]",
            }));
  EXPECT_EQ(pacer.bytes_held(), 0u);
}

TEST(EventPacer, AFloodOfOneEntityHoldsOneLineAndGoesOutAtTheSteadyRate) {
  EventPacer pacer;
  std::size_t out = 0;
  std::string last;
  for (int n = 0; n < 100'000; ++n) {
    const long long now = n / 10;  // ten thousand lines a second, for ten seconds
    pacer.add(R"({"state":"barking","severity":"high","entity":"e","n":)" + std::to_string(n) + "}", now);
    // The longest line here is 60 bytes, so the bound leaves room for one line and its newline but
    // not for two.
    EXPECT_LE(pacer.bytes_held(), 64u);
    for (const std::string& line : lines_of(pacer.take(now))) {
      last = line;
      ++out;
    }
  }
  for (const std::string& line : lines_of(pacer.take(10'010))) {  // the latest may wait a moment
    last = line;
    ++out;
  }
  EXPECT_NEAR(static_cast<double>(out), 256 + 500 * 10, 10);
  EXPECT_EQ(last, R"({"state":"barking","severity":"high","entity":"e","n":99999})");
}

TEST(EventPacer, ClearForgetsWhatWaitsAndStartsANewBurst) {
  EventPacer pacer;
  // The 44 lines past the burst share one key, so something is still waiting when clear is called.
  for (int n = 0; n < 300; ++n) pacer.add(numbered(n), 0);
  pacer.take(0);
  pacer.clear();
  EXPECT_TRUE(pacer.empty());
  EXPECT_EQ(pacer.bytes_held(), 0u);
  for (int n = 0; n < 256; ++n) pacer.add(numbered(n), 0);
  // The clock is still at 0, so only a renewed burst, not elapsed time, can let all 256 out.
  EXPECT_EQ(lines_of(pacer.take(0)).size(), 256u);
}

TEST(ReplacementKey, NamesTheEntityAndWhetherTheLineIsAFinding) {
  struct Case {
    const char* line;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {R"({"entity":"urn:li:dataset:x","severity":"HIGH"})", "finding of urn:li:dataset:x"},
      {R"({"entity":"urn:li:dataset:x"})", "event of urn:li:dataset:x"},
      {R"({"entity":"","severity":"high"})", "finding "},  // the pages read an empty entity as none
      {R"({"entity":7,"severity":3})", "event "},          // neither is text
      {R"({"entity":null})", "event "},
      {"{}", "event "},
      {"[1]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(replacement_key(c.line), c.key);
  }
  // A well-formed object this long gets no key, where a short one with only a title would get
  // "event ".
  EXPECT_EQ(replacement_key("{\"title\":\"" + std::string(70'000, 'x') + "\"}"), std::nullopt);
}

}  // namespace
}  // namespace murro
