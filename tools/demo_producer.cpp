// A stand-in producer for trying Murro out: starts murro as its child with
// pipes, as a real producer does, replays the demo fixture one event every few
// seconds in a loop, and prints every command line murro writes back.
//
//   demo_producer <murro executable> <fixture.jsonl> [seconds between events]
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr double kDefaultInterval = 4.2;

// Skips blank lines and // comments and trims the rest. For two spaces, {"a":1} and a carriage
// return, first is 2 and the last kept index 8, so 8 - 2 + 1 = 7 characters stay. A file that
// cannot be opened gives an empty list, which main refuses.
std::vector<std::string> fixture_events(const char* path) {
  std::vector<std::string> events;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line.compare(first, 2, "//") == 0) continue;
    events.push_back(line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
  }
  return events;
}

// One write may take only part of the text, so this goes on from what was taken and retries after
// a signal. A result of 0 counts as failure, which keeps the loop from spinning.
bool write_all(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: demo_producer <murro executable> <fixture.jsonl> [seconds]\n";
    return 2;
  }
  const std::vector<std::string> events = fixture_events(argv[2]);
  // atof gives 0 for text that is not a number, so the check below turns it away too.
  const double interval = argc > 3 ? std::atof(argv[3]) : kDefaultInterval;
  if (events.empty() || interval <= 0) {
    std::cerr << "demo_producer: no events in " << argv[2] << "\n";
    return 2;
  }
  // Without this, writing to a murro that has exited would kill the producer; now write fails and
  // the loop ends in order.
  signal(SIGPIPE, SIG_IGN);
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
    execl(argv[1], argv[1], static_cast<char*>(nullptr));
    std::cerr << "demo_producer: cannot start " << argv[1] << "\n";
    _exit(127);
  }
  // The parent's copy of from_child[1] must go, or read would never report the end of murro's
  // output.
  close(to_child[0]);
  close(from_child[1]);

  std::string pending;
  std::size_t next = 0;
  const auto interval_ms = std::chrono::milliseconds(static_cast<long>(interval * 1000));
  // Each round sends one event, then listens until the deadline. It ends when a write fails or
  // murro's output closes.
  for (bool running = true; running;) {
    const std::string& event = events[next++ % events.size()];
    std::cout << "event   " << event << std::endl;
    if (!write_all(to_child[1], event + "\n")) break;
    const auto deadline = std::chrono::steady_clock::now() + interval_ms;
    for (auto now = std::chrono::steady_clock::now(); running && now < deadline;
         now = std::chrono::steady_clock::now()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      pollfd readable = {from_child[0], POLLIN, 0};
      // The cast drops fractions, so with 0.4 ms left the timeout would be 0 and the loop would
      // spin; adding 1 makes it wait. A timeout or an interrupted poll goes back to the clock
      // check.
      if (poll(&readable, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(from_child[0], buffer, sizeof buffer);
      running = n > 0;  // murro has gone when its output ends
      if (running) pending.append(buffer, static_cast<std::size_t>(n));
      // A read can end mid-line or hold several lines. Whole lines are printed and removed; the
      // rest waits in pending for the next read.
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        std::cout << "command " << pending.substr(0, end) << std::endl;
      }
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Passes on murro's own exit status, including 127 when it could not be started; death by a
  // signal becomes 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
