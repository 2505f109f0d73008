/*
 * Checks how LineReader turns the answers of read into lines. A script of steps, each some bytes
 * or an errno, stands in for the descriptor; scripted_read plays it and notes the size of each
 * request. The tests then compare the lines that come out, and look at the requests and the buffer
 * capacity to see how the reader fetched them.
 */
#include "core/line_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murro {
namespace {

using namespace std::string_literals;

// One answer of the fake read: bytes, or a failure with error.
struct Step {
  // Ignored when error is set. A step with neither bytes nor error would read as 0, the end of
  // input.
  std::string bytes;
  int error = 0;
};

struct ScriptedInput {
  std::vector<Step> steps;
  std::size_t next = 0;  // the step the next read answers
  std::vector<std::size_t> requested;
};

// Shared, so that a test can still look at requested after handing the script to the reader.
std::shared_ptr<ScriptedInput> script(std::vector<Step> steps) {
  return std::make_shared<ScriptedInput>(ScriptedInput{std::move(steps), 0, {}});
}

// Answers reads from the script, a step at a time (a step longer than the
// read is served over several reads), then reports the end of input.
ReadFn scripted_read(std::shared_ptr<ScriptedInput> input) {
  return [input](int, void* buffer, std::size_t count) -> ssize_t {
    // Noted before anything else, so reads that fail or meet the end are counted too.
    input->requested.push_back(count);
    if (input->next == input->steps.size()) return 0;
    Step& step = input->steps[input->next];
    if (step.error != 0) {
      ++input->next;
      errno = step.error;
      return -1;
    }
    // A step longer than count stays current with its rest: abcde read 3 bytes at a time gives
    // abc, then de, and only then does next move on.
    std::size_t n = std::min(count, step.bytes.size());
    std::memcpy(buffer, step.bytes.data(), n);
    step.bytes.erase(0, n);
    if (step.bytes.empty()) ++input->next;
    return static_cast<ssize_t>(n);
  };
}

// Each view is copied into a string before the next call, so the list does not depend on the
// reader's buffer.
std::vector<std::string> read_all(LineReader& reader) {
  std::vector<std::string> lines;
  while (std::optional<std::string_view> line = reader.next_line()) lines.emplace_back(*line);
  return lines;
}

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> lines;
};

TEST(LineReader, Table) {
  // The steps after an EBADF or EIO would show up as further lines if the reader went on reading
  // past the failure.
  const std::vector<Case> cases = {
      {"lines in one read", {{"a\nbc\n"}}, {"a", "bc"}},
      {"CR LF", {{"a\r\nb\r\n"}}, {"a", "b"}},
      {"last line without LF", {{"a\nb"}}, {"a", "b"}},
      {"CR at the end without LF is kept", {{"a\r"}}, {"a\r"}},
      {"only the CR right before the LF goes", {{"a\r\r\n"}}, {"a\r"}},
      {"CR after the LF starts the next line", {{"a\n\r"}}, {"a", "\r"}},
      {"CR inside a line is kept", {{"a\rb\n"}}, {"a\rb"}},
      {"empty lines", {{"\n\n"}}, {"", ""}},
      {"CR LF alone", {{"\r\n"}}, {""}},
      {"no input", {}, {}},
      {"NUL bytes are line content", {{"a\0b\n"s}}, {"a\0b"s}},
      {"line split across reads", {{"ab"}, {"c\nd"}, {"e\n"}}, {"abc", "de"}},
      {"CR and LF in different reads", {{"a\r"}, {"\n"}}, {"a"}},
      {"EINTR is retried", {{"a"}, {"", EINTR}, {"b\n"}, {"", EINTR}, {"c\n"}}, {"ab", "c"}},
      {"EBADF is the end of input", {{"a\nb"}, {"", EBADF}, {"c\n"}}, {"a", "b"}},
      {"EIO ends and drops the unfinished line", {{"a\nb"}, {"", EIO}, {"c\n"}}, {"a"}},
      {"EIO first", {{"", EIO}, {"a\n"}}, {}},
      {"EBADF first", {{"", EBADF}, {"a\n"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = script(c.steps);
    LineReader reader(0, scripted_read(input));
    EXPECT_EQ(read_all(reader), c.lines);
  }
}

TEST(LineReader, ReadsInLargeChunksAndNotAfterTheEnd) {
  auto input = script({{"a\n"}, {"b\n"}});
  LineReader reader(0, scripted_read(input));
  EXPECT_EQ(read_all(reader), (std::vector<std::string>{"a", "b"}));
  // Taken after read_all has met the end, so a further read would raise the number.
  std::size_t reads = input->requested.size();
  EXPECT_FALSE(reader.next_line());
  EXPECT_EQ(input->requested.size(), reads) << "no read once the end has been seen";
  for (std::size_t count : input->requested) EXPECT_GE(count, 4096u);
}

TEST(LineReader, HugeLineWholeAndBufferGivenBack) {
  std::string huge(5 * 1024 * 1024, 'x');
  // Sets a letter at every 997th byte, running a, j, s, b and so on, so that a chunk lost, doubled
  // or moved within the line is noticed where plain x would hide it.
  for (std::size_t i = 0; i < huge.size(); i += 997) huge[i] = static_cast<char>('a' + i % 26);
  std::vector<Step> steps;
  std::string stream = "first\n" + huge + "\r\nlast\n";
  // Steps of 40,000 bytes spread the stream over at least 132 reads, so the long line has to be
  // put together from many.
  for (std::size_t at = 0; at < stream.size(); at += 40000) steps.push_back({stream.substr(at, 40000)});
  auto input = script(steps);
  LineReader reader(0, scripted_read(input));

  EXPECT_EQ(reader.next_line(), "first");
  std::optional<std::string_view> line = reader.next_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->size(), huge.size());
  // Must come before the next call of next_line, while the view still refers to the current line.
  EXPECT_TRUE(*line == huge);
  EXPECT_GE(reader.capacity(), huge.size());
  EXPECT_EQ(reader.next_line(), "last");
  // Measured after "last" was returned, when the 5 MB line is no longer needed.
  EXPECT_LT(reader.capacity(), 1024u * 1024u) << "the buffer shrinks once the long line has gone";
  EXPECT_FALSE(reader.next_line());
}

}  // namespace
}  // namespace murro
