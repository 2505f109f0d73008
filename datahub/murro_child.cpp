/*
 * Runs Murro in a child process with one pipe to its standard input and one from its standard
 * output. start makes both and must succeed before the rest is of use; after that send writes
 * blocking, while read_commands takes what has arrived without waiting and keeps a half line for
 * the next call. wait_for_end collects the child's status and clears the pid, so later calls
 * signal no one.
 */
#include "murro_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace murro_datahub {

bool MurroChild::start(const std::string& executable) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    // An ignored signal stays ignored across exec, and our main ignores SIGPIPE.
    signal(SIGPIPE, SIG_DFL);
    // No arguments: Murro takes none, and nothing secret is ever on a command line.
    const char* argv[] = {executable.c_str(), nullptr};
    if (executable.find('/') == std::string::npos) {
      execvp(executable.c_str(), const_cast<char* const*>(argv));
    } else {
      execv(executable.c_str(), const_cast<char* const*>(argv));
    }
    _exit(127);
  }
  close(in[0]);
  // If we kept this writing end open, Murro's exit would never read as end of file.
  close(out[1]);
  to_murro_ = in[1];
  from_murro_ = out[0];
  fcntl(from_murro_, F_SETFL, fcntl(from_murro_, F_GETFL) | O_NONBLOCK);
  return true;
}

bool MurroChild::send(const std::string& line) {
  const std::string text = line + "\n";
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = write(to_murro_, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

bool MurroChild::read_commands(std::vector<std::string>* lines) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(from_murro_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (got <= 0) return false;
    for (ssize_t i = 0; i < got; ++i) {
      const char c = buffer[i];
      if (c == '\n') {
        if (!skipping_) lines->push_back(pending_);
        pending_.clear();
        skipping_ = false;
      } else if (!skipping_) {
        pending_ += c;
        // A line of 65536 bytes still passes; one byte more drops it and skips to the next
        // newline.
        if (pending_.size() > kMaxCommandLine) {
          pending_.clear();
          skipping_ = true;
        }
      }
    }
  }
}

void MurroChild::terminate() {
  if (pid_ > 0) kill(pid_, SIGTERM);
}

int MurroChild::wait_for_end() {
  constexpr int kChecks = 50;
  constexpr useconds_t kCheckEveryUs = 100'000;
  // Each round checks 50 times, 100 ms apart: about 5 s, SIGTERM, 5 s, SIGKILL, 5 s, then 1 is
  // returned.
  for (const int signal_after : {SIGTERM, SIGKILL, 0}) {
    for (int check = 0; pid_ > 0 && check < kChecks; ++check) {
      int status = 0;
      const pid_t ended = waitpid(pid_, &status, WNOHANG);
      if (ended == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (ended < 0 && errno != EINTR) return 1;
      usleep(kCheckEveryUs);
    }
    if (signal_after && pid_ > 0) kill(pid_, signal_after);
  }
  return 1;
}

std::string find_murro(const std::string& self) {
  std::error_code error;
  const std::filesystem::path here = std::filesystem::canonical(self, error).parent_path();
  if (!error) {
    for (const std::filesystem::path& candidate : {here / "murro", here.parent_path() / "murro"}) {
      // A folder can pass the X_OK test too, so the file type is checked as well.
      if (access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate, error)) {
        return candidate.string();
      }
    }
  }
  return "murro";
}

}  // namespace murro_datahub
