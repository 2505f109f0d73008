#include "core/supervisor.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace murro {
namespace {

struct Outcome {
  std::string output;  // what the producer read on the supervisor's standard output
  std::string errors;  // and on its standard error
  int status = -1;     // the supervisor's exit status
  int views = 0;       // how many views it started
};

// Runs the supervisor as a producer's child over pipes, with the fake view
// following `plan` and only `wayland_display` naming a display; writes
// `input`, closes it, and runs `meanwhile` before reading what comes out.
Outcome supervise_fake_views(const std::string& plan, const std::string& input,
                             const std::string& wayland_display = "",
                             const std::function<void(const std::string& count)>& meanwhile = {}) {
  const std::string count =
      std::filesystem::temp_directory_path() / ("fake-view-" + std::to_string(getpid()));
  std::filesystem::remove(count);
  int to_child[2], from_child[2], errors[2];
  EXPECT_EQ(pipe(to_child), 0);
  EXPECT_EQ(pipe(from_child), 0);
  EXPECT_EQ(pipe(errors), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    dup2(errors[1], STDERR_FILENO);
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1], errors[0], errors[1]}) close(fd);
    setenv("FAKE_VIEW_PLAN", plan.c_str(), 1);
    setenv("FAKE_VIEW_COUNT", count.c_str(), 1);
    unsetenv("DISPLAY");
    setenv("WAYLAND_DISPLAY", wayland_display.c_str(), 1);
    _exit(supervise(FAKE_VIEW));
  }
  close(to_child[0]);
  close(from_child[1]);
  close(errors[1]);
  EXPECT_EQ(write(to_child[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(to_child[1]);
  if (meanwhile) meanwhile(count);
  Outcome outcome;
  char chunk[4096];
  for (ssize_t n; (n = read(from_child[0], chunk, sizeof chunk)) > 0;) outcome.output.append(chunk, n);
  for (ssize_t n; (n = read(errors[0], chunk, sizeof chunk)) > 0;) outcome.errors.append(chunk, n);
  close(from_child[0]);
  close(errors[0]);
  int status = 0;
  waitpid(child, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
  for (const Case& c : {Case{"echo", 0, 1}, Case{"fail", 101, 1}, Case{"fault echo", 0, 2},
                        // A display that went away and could not be looked for is tried again; a window
                        // that cannot start just after is that display not being ready yet.
                        Case{"lost echo", 0, 2}, Case{"lost fail echo", 0, 3}}) {
    SCOPED_TRACE(c.plan);
    const Outcome outcome = supervise_fake_views(c.plan, "{}\n");
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.views, c.views);
  }
}

int views_started(const std::string& count) {
  return static_cast<int>(std::filesystem::exists(count) ? std::filesystem::file_size(count) : 0);
}

// Listens on a Unix socket at `path` until destroyed, as a compositor does.
class Listener {
 public:
  explicit Listener(const std::string& path) : path_(path), fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
  }
  ~Listener() {
    close(fd_);
    std::filesystem::remove(path_);
  }

 private:
  std::string path_;
  int fd_;
};

TEST(Supervisor, AViewThatLostItsDisplayComesBackWithTheLatestEventOnceTheDisplayIsBack) {
  const std::string socket = std::filesystem::temp_directory_path() / ("display-" + std::to_string(getpid()));
  std::filesystem::remove(socket);
  const Outcome outcome =
      supervise_fake_views("lost echo", "{\"a\":1}\n{\"a\":2}\n", socket, [&](const std::string& count) {
        usleep(1'500'000);
        EXPECT_EQ(views_started(count), 1) << "a view was started with no display to open";
        Listener display(socket);
        for (int tries = 0; tries < 50 && views_started(count) < 2; ++tries) usleep(100'000);
        EXPECT_EQ(views_started(count), 2) << "no view once the display was back";
      });
  EXPECT_EQ(outcome.output, "got {\"a\":2}\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.errors, "murro: lost the display " + socket +
                                "; the pet comes back when it does\n"
                                "murro: the display is back, and so is the pet\n");
}

}  // namespace
}  // namespace murro
