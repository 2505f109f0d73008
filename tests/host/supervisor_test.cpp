/*
 * Runs supervise() in a forked child with pipes for its input and output, and judges it by what
 * comes back: the output, the exit status and the number of views started. The plan and the count
 * file reach the fake view through the environment, so both are set before supervise() runs.
 */
#include "core/supervisor.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace murro {
namespace {

struct Outcome {
  std::string output;  // what the producer read on the supervisor's standard output
  int status = -1;     // the supervisor's exit status
  int views = 0;       // how many views it started
};

// Runs the supervisor as a producer's child over pipes, with the fake view
// following `plan`; writes `input` and closes it.
Outcome supervise_fake_views(const std::string& plan, const std::string& input) {
  const std::string count =
      std::filesystem::temp_directory_path() / ("fake-view-" + std::to_string(getpid()));
  // A file left by an earlier process with the same pid would add to the count.
  std::filesystem::remove(count);
  int to_child[2], from_child[2];
  EXPECT_EQ(pipe(to_child), 0);
  EXPECT_EQ(pipe(from_child), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    // The child must drop its own copy of to_child[1], or its standard input would never reach end
    // of file.
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
    setenv("FAKE_VIEW_PLAN", plan.c_str(), 1);
    setenv("FAKE_VIEW_COUNT", count.c_str(), 1);
    // _exit keeps the forked copy from running the test process's exit handlers or flushing its
    // inherited buffers.
    _exit(supervise(FAKE_VIEW));
  }
  close(to_child[0]);
  close(from_child[1]);
  EXPECT_EQ(write(to_child[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(to_child[1]);
  Outcome outcome;
  char chunk[4096];
  for (ssize_t n; (n = read(from_child[0], chunk, sizeof chunk)) > 0;) outcome.output.append(chunk, n);
  close(from_child[0]);
  int status = 0;
  waitpid(child, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The file's size in bytes is taken as the number of starts; no file means none.
  outcome.views = static_cast<int>(std::filesystem::exists(count) ? std::filesystem::file_size(count) : 0);
  std::filesystem::remove(count);
  return outcome;
}

TEST(Supervisor, AViewKilledMidLineSendsNoTornCommandAndTheNextGetsTheLatestEvent) {
  // The first view tears, the second echoes: the whole command passes, the fragment is absent, and
  // only {"a":2} is echoed.
  const Outcome outcome = supervise_fake_views("tear echo", "{\"a\":1}\nnot json\n{\"a\":2}\n");
  EXPECT_EQ(outcome.output, "{\"cmd\":\"whole\"}\ngot {\"a\":2}\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.views, 2);
}

TEST(Supervisor, ExitStatusesOtherThanAFaultEndIt) {
  struct Case {
    const char* plan;
    int status;
    int views;
  };
  for (const Case& c : {Case{"echo", 0, 1}, Case{"fail", 101, 1}, Case{"fault echo", 0, 2}}) {
    SCOPED_TRACE(c.plan);
    const Outcome outcome = supervise_fake_views(c.plan, "{}\n");
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.views, c.views);
  }
}

}  // namespace
}  // namespace murro
