/*
 * Follows event lines from a single handle_line call up to run_intake reading a whole stream. Real
 * pipes, filled by a second thread, show what arrives and in which order, while fake read
 * functions bring on exact read errors and count reads. The last tests cover let_go_of_input,
 * which must leave a producer neither blocked nor waiting, whether the input can still be read or
 * not.
 */
#include "core/intake.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace murro {
namespace {

using namespace std::string_literals;

TEST(HandleLine, Table) {
  struct Case {
    std::string line;
    LineOutcome outcome;
    std::string payload;
    const char* why;
  };
  // A payload is the line without its outer white space, otherwise byte for byte: the 7 bytes of
  // the no-break space case shrink to the 2 of {}. The NUL case needs the s suffix, as a plain
  // literal would be cut at the NUL when turned into a string.
  const std::vector<Case> cases = {
      {R"({"state":"barking"})", LineOutcome::Forward, R"({"state":"barking"})", ""},
      {"", LineOutcome::Skip, "", "empty line"},
      {" \t \x0B\x0C", LineOutcome::Skip, "", "white space only"},
      {"\r", LineOutcome::Skip, "", "lone CR"},
      {"\xC2\xA0{}\xE3\x80\x80", LineOutcome::Forward, "{}", "no-break and ideographic space trimmed"},
      {" \t{ \"a\" : \" x \" }  ", LineOutcome::Forward, "{ \"a\" : \" x \" }", "inner spacing kept"},
      {R"({"t":"\u00e9\/","v":1.50})", LineOutcome::Forward, R"({"t":"\u00e9\/","v":1.50})",
       "escapes and number spelling kept"},
      {"{}\r", LineOutcome::Forward, "{}", "CR left by a last line without LF is white space"},
      {R"({"a":1,"a":2})", LineOutcome::Forward, R"({"a":1,"a":2})", "duplicate keys"},
      {R"({"x":1})", LineOutcome::Forward, R"({"x":1})", "no event fields, still forwarded"},
      {"[1,2]", LineOutcome::Skip, "", ""},
      {R"("barking")", LineOutcome::Skip, "", ""},
      {"42", LineOutcome::Skip, "", ""},
      {"null", LineOutcome::Skip, "", ""},
      {"{}{}", LineOutcome::Skip, "", "two objects"},
      {"{},", LineOutcome::Skip, "", ""},
      {"{} // note", LineOutcome::Skip, "", "comment"},
      {"hello", LineOutcome::Skip, "", "not JSON"},
      {"\xEF\xBB\xBF{}", LineOutcome::Skip, "", "byte order mark"},
      {"{\"a\":\"\0\"}"s, LineOutcome::Skip, "", "NUL inside a string"},
      {"{\"t\":\"\xFF\"}", LineOutcome::Skip, "", "an object holding a byte that is not UTF-8"},
      {"   \xC3", LineOutcome::Skip, "", "invalid UTF-8 in a line that would be skipped anyway"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    HandledLine handled = handle_line(c.line);
    EXPECT_EQ(handled.outcome, c.outcome);
    // Compared for skipped lines as well, whose payload must be empty.
    EXPECT_EQ(handled.payload, c.payload);
  }
}

// Sends stream through a real pipe and returns the payloads emitted. Writing happens on its own
// thread because a stream larger than the pipe would block the writer until someone reads, which a
// single thread could never do.
std::vector<std::string> intake_over_pipe(const std::string& stream) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    std::size_t written = 0;
    while (written < stream.size()) {
      // write may take only part of the rest, so the loop goes on from where it stopped.
      ssize_t n = write(fds[1], stream.data() + written, stream.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    // Closing the write end is what gives the reader its end of input; it is reached after a
    // failed write too, so run_intake cannot be left waiting.
    close(fds[1]);
  });
  std::vector<std::string> emitted;
  LineReader reader(fds[0]);
  run_intake(reader, [&](std::string_view payload) {
    emitted.emplace_back(payload);
    return true;
  });
  // The read end stays open until the writer is done, so its writes do not run into a closed pipe.
  writer.join();
  close(fds[0]);
  return emitted;
}

TEST(RunIntake, OverAPipeInOrder) {
  // Of these nine lines four are forwarded: the plain one, the one with blanks and CR LF, the one
  // behind a no-break space, and the last, which has no LF.
  std::string stream =
      "{\"n\":1}\n"
      "\r\n"
      "  {\"n\":2}\r\n"
      "[1,2]\n"
      "   \t\n"
      "not json\n"
      "{\"n\":3} {\"n\":4}\n"
      "\xC2\xA0{\"n\":5}\n"
      "{\"n\":6}";
  EXPECT_EQ(intake_over_pipe(stream),
            (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}", "{\"n\":5}", "{\"n\":6}"}));
}

TEST(RunIntake, LineOfSeveralMegabytesForwardedWhole) {
  std::string big = "{\"items\":[";
  // The loop is bounded by bytes, not by i, which only makes the items differ. Each item leaves a
  // comma behind, so the null added afterwards is needed to keep the array valid.
  for (int i = 0; big.size() < 6 * 1024 * 1024; ++i)
    big += "{\"urn\":\"urn:li:dataset:" + std::to_string(i) + "\"},";
  big += "null]}";
  std::vector<std::string> emitted = intake_over_pipe("{\"n\":1}\n" + big + "\n{\"n\":2}\n");
  ASSERT_EQ(emitted.size(), 3u);
  // Compared inside EXPECT_TRUE, since a failing EXPECT_EQ would print both strings of 6 MB.
  EXPECT_TRUE(emitted[1] == big);
  EXPECT_EQ(emitted[2], "{\"n\":2}");
}

// A reader that serves one line per read and counts the reads.
struct CountingInput {
  std::vector<std::string> chunks;
  std::size_t reads = 0;
};

// The function keeps a reference to input, which must outlive the reader using it.
ReadFn counting_read(CountingInput& input) {
  return [&input](int, void* buffer, std::size_t count) -> ssize_t {
    // Once the chunks are used up each read reports the end of input, and these reads are not
    // counted.
    if (input.reads == input.chunks.size()) return 0;
    const std::string& chunk = input.chunks[input.reads++];
    // A chunk is copied in one go, so it must fit into the reader's buffer.
    EXPECT_LE(chunk.size(), count);
    std::memcpy(buffer, chunk.data(), chunk.size());
    return static_cast<ssize_t>(chunk.size());
  };
}

// Bad bytes cost their own line and nothing else: the lines around them arrive
// whole, and a bad byte never joins the next line.
TEST(RunIntake, LineThatIsNotUtf8IsSkippedAndReadingGoesOn) {
  struct Case {
    const char* why;
    std::string bad_line;
  };
  // Most of these would pass a lax decoder: C1 BB gives 7B, the opening brace; E0 80 AF gives 2F,
  // the slash; ED A0 80 gives U+D800; F4 90 80 80 gives U+110000, one past the last code point. In
  // the truncated cases a decoder that waited for the missing bytes would swallow the LF and spoil
  // the good line behind it.
  const std::vector<Case> cases = {
      {"overlong encoding of '{'", "\xC1\xBB}"},
      {"overlong three-byte slash inside a string", "{\"t\":\"\xE0\x80\xAF\"}"},
      {"surrogate encoded in UTF-8", "{\"t\":\"\xED\xA0\x80\"}"},
      {"lone continuation byte", "{\"t\":\"\x80\"}"},
      {"Latin-1 name in a title", "{\"title\":\"caf\xE9 orders is stale\"}"},
      {"truncated sequence at the end of the line", "{\"t\":1}\xE2\x82"},
      {"truncated sequence before CR LF", "{\"t\":1}\xF0\x9F\x90\r"},
      {"above U+10FFFF", "{\"t\":\"\xF4\x90\x80\x80\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(intake_over_pipe("{\"n\":1}\n" + c.bad_line + "\n{\"n\":3}\n"),
              (std::vector<std::string>{"{\"n\":1}", "{\"n\":3}"}));
  }
}

TEST(RunIntake, TruncatedSequenceAtTheEndOfInputIsSkipped) {
  // The last line ends after two bytes of a three-byte sequence, with neither the third byte nor
  // an LF to follow.
  EXPECT_EQ(intake_over_pipe("{\"n\":1}\n{\"state\":\"barking\xE2\x9C"),
            std::vector<std::string>{"{\"n\":1}"});
}

TEST(RunIntake, FailedEmissionStops) {
  CountingInput input{{"{\"n\":1}\n", "{\"n\":2}\n", "{\"n\":3}\n"}};
  LineReader reader(0, counting_read(input));
  std::vector<std::string> emitted;
  IntakeEnd end = run_intake(reader, [&](std::string_view payload) {
    emitted.emplace_back(payload);
    // True for the first payload (1 < 2), false for the second (2 < 2), which is the failed
    // emission. The second payload is recorded before the refusal.
    return emitted.size() < 2;
  });
  EXPECT_EQ(end, IntakeEnd::EmitFailed);
  EXPECT_EQ(emitted, (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}"}));
  // Since a read serves one line, two reads prove that the third line was not even fetched.
  EXPECT_EQ(input.reads, 2u);
}

TEST(RunIntake, ReadErrorEndsQuietly) {
  bool failed = false;
  LineReader reader(0, [&](int, void* buffer, std::size_t) -> ssize_t {
    if (failed) {
      errno = EIO;
      return -1;
    }
    failed = true;
    // The 7 bytes are a whole line of 3, {} and LF, and 4 bytes of an unfinished one. The next
    // read fails with EIO, so the first must be emitted and the fragment dropped.
    std::memcpy(buffer, "{}\n{\"n\"", 7);
    return 7;
  });
  std::vector<std::string> emitted;
  IntakeEnd end = run_intake(reader, [&](std::string_view payload) {
    emitted.emplace_back(payload);
    return true;
  });
  EXPECT_EQ(end, IntakeEnd::ReadFailed);
  EXPECT_EQ(emitted, std::vector<std::string>{"{}"});
}

// A producer may hand over a non-blocking pipe; running dry is then a wait,
// not an error that would leave the producer blocked on a pipe nobody reads.
TEST(RunIntake, NonBlockingInputIsWaitedFor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // From here a read on the empty pipe fails with EAGAIN instead of blocking.
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  std::thread writer([&] {
    for (int n = 1; n <= 3; ++n) {
      // The pause before each line lets the reader find the pipe empty several times over.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::string line = "{\"n\":" + std::to_string(n) + "}\n";
      EXPECT_EQ(write(fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    close(fds[1]);
  });
  std::vector<std::string> emitted;
  LineReader reader(fds[0]);
  IntakeEnd end = run_intake(reader, [&](std::string_view payload) {
    emitted.emplace_back(payload);
    return true;
  });
  writer.join();
  close(fds[0]);
  EXPECT_EQ(end, IntakeEnd::EndOfInput);
  EXPECT_EQ(emitted, (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}));
}

// Writes size bytes to fd in 4 KiB pieces and says whether every write went
// through (false once one fails, as with EPIPE).
bool write_all(int fd, std::size_t size) {
  const std::string piece(4096, 'x');
  // Counts in whole pieces, so 1 MiB is 256 writes and a size that is no multiple of 4096 is
  // rounded up. A short write counts as a failure.
  for (std::size_t written = 0; written < size; written += piece.size()) {
    if (write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) return false;
  }
  return true;
}

TEST(LetGoOfInput, DrainsAWriterThatGoesOnWriting) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  bool all_written = false;
  std::thread writer([&] {
    all_written = write_all(fds[1], 1024 * 1024);  // far more than a pipe holds
    close(fds[1]);
  });
  // Returns once the writer has closed its end; if it came back without draining, the join below
  // would hang on a writer blocked by a full pipe.
  let_go_of_input(fds[0]);
  writer.join();
  close(fds[0]);
  // Read after the join, so the writer thread's last store to the flag is visible here.
  EXPECT_TRUE(all_written);
}

TEST(LetGoOfInput, InputThatCannotBeReadIsReleasedSoWritesFail) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  signal(SIGPIPE, SIG_IGN);
  let_go_of_input(fds[0], [](int, void*, std::size_t) -> ssize_t {
    errno = EIO;
    return -1;
  });
  // Cleared so that the EPIPE checked below can only come from write_all.
  errno = 0;
  EXPECT_FALSE(write_all(fds[1], 1024 * 1024)) << "the writer learns at once instead of blocking";
  EXPECT_EQ(errno, EPIPE);
  char byte;
  // A read of 0 shows that fds[0] is still an open descriptor although the pipe's read end has
  // gone, so the close below still applies to it.
  EXPECT_EQ(read(fds[0], &byte, 1), 0) << "the descriptor now reads as the null device";
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace murro
