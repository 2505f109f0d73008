/*
 * Checks that write_command_line puts out a line plus one LF whatever the write function does. An
 * in-memory Sink plays short and interrupted writes, lambdas play lasting errors, and real pipes
 * cover a closed reader and two threads writing at once. The thread test collects the output on a
 * third thread, splits it into lines and checks that each is whole and in its writer's order.
 */
#include "core/command_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace murro {
namespace {

// Collects what is written, at most `chunk` bytes per call, failing with
// EINTR before every other piece.
struct Sink {
  // The default sets no limit, so a call takes everything it is offered.
  std::size_t chunk = SIZE_MAX;
  bool interrupt = false;
  std::string bytes;
  int calls = 0;

  // The returned function holds a pointer to this Sink, which must therefore outlive it and stay
  // where it is.
  WriteFn fn() {
    return [this](int, const void* buffer, std::size_t count) -> ssize_t {
      ++calls;
      // With interrupt set, calls 1, 3 and 5 fail and calls 2, 4 and 6 take bytes, so each piece
      // gets through only if the failed call is repeated.
      if (interrupt && calls % 2 == 1) {
        errno = EINTR;
        return -1;
      }
      std::size_t n = std::min(count, chunk);
      bytes.append(static_cast<const char*>(buffer), n);
      return static_cast<ssize_t>(n);
    };
  }
};

TEST(WriteCommandLine, Table) {
  struct Case {
    std::string line;
    std::size_t chunk;
    bool interrupt;
    std::string written;
    const char* why;
  };
  const std::string mute = R"({"cmd":"mute","args":{"entity":null}})";
  const std::vector<Case> cases = {
      {mute, SIZE_MAX, false, mute + "\n", ""},
      {"", SIZE_MAX, false, "\n", "empty line gives one LF"},
      {"a\nb", SIZE_MAX, false, "a\nb\n", "embedded LF written unchanged"},
      {mute, 3, false, mute + "\n", "partial writes continued"},
      {mute, 5, true, mute + "\n", "EINTR retried"},
      {"", 1, true, "\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Sink sink{c.chunk, c.interrupt, {}, 0};
    write_command_line(7, c.line, sink.fn());
    EXPECT_EQ(sink.bytes, c.written);
  }
}

TEST(WriteCommandLine, ErrorsEndTheWriteQuietly) {
  for (int error : {EPIPE, EBADF, EIO}) {
    int calls = 0;
    write_command_line(1, "{}", [&](int, const void*, std::size_t) -> ssize_t {
      // This function fails on each call, so a writer that retried errors other than EINTR would
      // never return; the count of 1 shows it gave up at the first.
      ++calls;
      errno = error;
      return -1;
    });
    EXPECT_EQ(calls, 1) << "errno " << error;
  }
}

TEST(WriteCommandLine, ClosedPipeAndClosedDescriptor) {
  // By default SIGPIPE would end the test process at the first write below. Ignored, it lets write
  // return EPIPE. The setting stays in force for the rest of the process.
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  write_command_line(fds[1], "{\"cmd\":\"scan_now\"}", ::write);  // EPIPE, swallowed
  close(fds[1]);
  // The descriptor number is stale here, hence EBADF. Neither call has a result to check; the test
  // passes by getting past them.
  write_command_line(fds[1], "{}", ::write);  // EBADF, swallowed
}

// Returns only when read gives 0 or fails. On a pipe, 0 comes once the last write end is closed,
// so the caller must close it before waiting for this.
std::string drain(int fd) {
  std::string bytes;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(n));
  return bytes;
}

std::vector<std::string> split_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t lf; (lf = bytes.find('\n', start)) != std::string::npos; start = lf + 1) {
    lines.push_back(bytes.substr(start, lf - start));
  }
  // After the loop start lies just behind the last LF, so it equals the size only if no unfinished
  // tail is left; empty output passes too.
  EXPECT_EQ(start, bytes.size()) << "output ends with a whole line";
  return lines;
}

TEST(WriteCommandLine, TwoThreadsNeverInterleave) {
  constexpr int kLinesPerThread = 1000;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string output;
  // The reader has to run alongside the writers. 2000 lines of at least 42 bytes make 84,000 bytes
  // or more, which is over the 65,536 a Linux pipe holds by default, so the writers would block
  // without it.
  std::thread reader([&] { output = drain(fds[0]); });
  // A few bytes per write, so that an unguarded writer would be interleaved.
  WriteFn trickle = [](int fd, const void* buffer, std::size_t count) {
    std::this_thread::yield();
    // Returning at most 7 makes the shortest line, 42 bytes with its LF, take at least six writes,
    // and the yield before each gives the other thread room to cut in.
    return ::write(fd, buffer, std::min<std::size_t>(count, 7));
  };
  auto writer = [&](char id) {
    for (int i = 0; i < kLinesPerThread; ++i) {
      write_command_line(
          fds[1],
          std::string("{\"cmd\":\"scan_now\",\"args\":{\"entity\":\"") + id + std::to_string(i) + "\"}}",
          trickle);
    }
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  // The order matters: the writers finish, then the write end closes, and only then can the reader
  // see the end of input. Joining the reader first would wait forever.
  close(fds[1]);
  reader.join();
  close(fds[0]);

  std::vector<std::string> lines = split_lines(output);
  ASSERT_EQ(lines.size(), 2u * kLinesPerThread);
  // The number expected next from each thread. How the two threads' lines mix is left open; within
  // one thread they must count up from 0.
  int next[2] = {0, 0};
  for (const std::string& line : lines) {
    const std::string prefix = "{\"cmd\":\"scan_now\",\"args\":{\"entity\":\"";
    ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
    int thread = line[prefix.size()] - 'a';
    // Checked before thread is used as an index into next.
    ASSERT_TRUE(thread == 0 || thread == 1) << line;
    EXPECT_EQ(line, prefix + line[prefix.size()] + std::to_string(next[thread]++) + "\"}}");
  }
}

}  // namespace
}  // namespace murro
