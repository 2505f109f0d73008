// Murro as our child: events go to its standard input, commands come from
// its standard output, one JSON line each way.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace murro_datahub {

// Lines longer than this are no command; they are skipped.
inline constexpr std::size_t kMaxCommandLine = 64 * 1024;

class MurroChild {
 public:
  // Starts the executable with pipes; false, with errno set, when it cannot.
  bool start(const std::string& executable);
  int commands_fd() const { return from_murro_; }
  // Writes one event line; false once Murro has let go of its input.
  bool send(const std::string& line);
  // Reads what is there; the complete lines, and false at the end of Murro's output.
  bool read_commands(std::vector<std::string>* lines);
  void terminate();
  // Murro's exit status once it ends: given a few seconds, then ended with
  // SIGTERM, then with SIGKILL, so that no Murro can keep us waiting.
  int wait_for_end();

 private:
  pid_t pid_ = -1;
  int to_murro_ = -1;
  int from_murro_ = -1;
  std::string pending_;
  bool skipping_ = false;  // inside a line too long to be a command
};

// The murro to start: the one beside this program (in a build tree, one
// folder up), else "murro" for the PATH.
std::string find_murro(const std::string& self);

}  // namespace murro_datahub
