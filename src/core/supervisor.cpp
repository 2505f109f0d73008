#include "core/supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "core/display_socket.h"
#include "core/event_pacer.h"
#include "core/intake.h"
#include "core/line_buffer.h"
#include "core/restart_policy.h"

namespace murro {

namespace {

// How the supervisor tells a view apart from the first start, and what it
// gives it; taken out of the view's environment at once.
constexpr const char* kChannelsVariable = "MURRO_VIEW_CHANNELS";
// The view goes by the program's name: its windows' class and its name to
// screen readers are Murro's.
constexpr const char* kProgramName = "murro";
constexpr std::size_t kReadSize = 64 * 1024;
// Past this many bytes waiting for the view, the producer's input is left
// unread until the view catches up, as a busy view would leave it anyway.
constexpr std::size_t kMostEventBytesHeld = 1 << 20;
// Past this many bytes of commands the producer has not read, the view's
// commands wait in its pipe.
constexpr std::size_t kMostCommandBytesHeld = 1 << 20;
// How long commands that are still held may take to go out once the view has
// ended for good.
constexpr int kLastFlushMs = 2000;
// Signals that ask us to end, and how long the view may take to end with us.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kViewEndMs = 5000;
// A view reports every 2 s from its main loop; one silent this long is hung
// (under two CPU burners no report came late, and the first comes 2.3 s
// after the start), and is ended.
constexpr long long kViewSilentMs = 20'000;
// How often a display that went away is looked for: a connect() to its
// socket, which costs next to nothing.
constexpr long long kDisplayLookMs = 500;

long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads what a descriptor that is never waited on has now. Returns the bytes
// read, 0 at its end, -1 when nothing is there yet, -2 when reading failed.
ssize_t read_now(int fd, std::string& into) {
  char chunk[kReadSize];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) into.append(chunk, static_cast<std::size_t>(n));
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
  }
}

// A descriptor that polls readable once the process has ended. Called by
// number: glibc 2.36 declares pidfd_open without C linkage.
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

std::string describe_end(int status) {
  if (WIFSIGNALED(status)) {
    const int signal_number = WTERMSIG(status);
    const char* name = sigabbrev_np(signal_number);
    return std::string("its process ended on SIG") + (name ? name : std::to_string(signal_number));
  }
  return "its process exited with status " + std::to_string(WEXITSTATUS(status));
}

class Supervisor {
 public:
  explicit Supervisor(const char* program) : program_(program) {}

  int run();

 private:
  void start_view();
  void view_ended();
  void read_events();
  void pass_event(std::string_view line);
  void write_events();
  void read_commands();
  void write_commands();
  void read_reports();
  void display_went_away();
  void look_for_display();
  void end_silent_view();
  void flush_commands_before_exit();
  [[noreturn]] void end_by(int signal_number);

  const char* program_;
  RestartPolicy policy_;

  LineBuffer producer_lines_;
  std::string latest_event_;
  bool input_open_ = true;
  EventPacer paced_events_;  // lines on their way to the view's pipe
  std::string events_out_;   // whole event lines its pipe has yet to take

  LineBuffer command_lines_;
  std::string commands_out_;  // whole command lines for the producer
  bool output_open_ = true;

  LineBuffer report_lines_;
  std::string fault_;                   // what the view said failed, if it did
  bool cpu_path_is_a_way_out_ = false;  // the view said its CPU path is left to try
  long long heard_at_ = 0;              // when the view last reported
  bool ended_for_silence_ = false;
  bool hung_ = false;  // the view, or its web process, stopped answering

  std::optional<DisplaySocket> display_ = display_socket_of_environment();
  bool display_lost_ = false;       // since the display went away, no view has drawn
  bool said_display_lost_ = false;  // and standard error was told
  long long look_at_ = -1;          // when to look for the display next; -1 while not waiting for it

  pid_t view_ = -1;
  int view_ended_fd_ = -1;
  int events_fd_ = -1;
  int commands_fd_ = -1;
  int reports_fd_ = -1;
  long long start_at_ = 0;  // when to start the next view; -1 while one runs
  int exit_status_ = -1;    // set once a view ends in a way that ends us
  sigset_t unblocked_{};    // the signal mask before ours, which views start with
};

void Supervisor::start_view() {
  start_at_ = -1;
  int events[2] = {-1, -1}, commands[2] = {-1, -1}, reports[2] = {-1, -1};
  if (pipe2(events, O_CLOEXEC) != 0 || pipe2(commands, O_CLOEXEC) != 0 || pipe2(reports, O_CLOEXEC) != 0) {
    fault_ = "no pipe could be made for it: " + std::string(std::strerror(errno));
    for (int fd : {events[0], events[1], commands[0], commands[1]}) close(fd);
    return view_ended();
  }
  // Everything the view needs is made before the fork: after it, until the
  // exec, only calls that are safe in a copy of a threaded process are made.
  const std::string channels = std::string(kChannelsVariable) + "=" + std::to_string(commands[1]) + "," +
                               std::to_string(reports[1]) + "," + (policy_.cpu_path() ? "cpu" : "any");
  std::vector<char*> environment;
  for (char** variable = environ; *variable; ++variable) environment.push_back(*variable);
  environment.push_back(const_cast<char*>(channels.c_str()));
  environment.push_back(nullptr);
  char* arguments[] = {const_cast<char*>(kProgramName), nullptr};
  static constexpr char kExecFailed[] = "fault its program could not be started\n";
  const pid_t supervisor = getpid();

  const pid_t view = fork();
  if (view == 0) {
    // The event pipe becomes its standard input; the two it writes to stay
    // open across the exec (and are closed on the exec of anything it starts).
    sigprocmask(SIG_SETMASK, &unblocked_, nullptr);
    dup2(events[0], STDIN_FILENO);
    fcntl(commands[1], F_SETFD, 0);
    fcntl(reports[1], F_SETFD, 0);
    // It ends with us: a producer that stops us stops the windows too.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != supervisor) _exit(0);
    execve(program_, arguments, environment.data());
    [[maybe_unused]] const ssize_t written = write(reports[1], kExecFailed, sizeof kExecFailed - 1);
    _exit(kEngineFaultStatus);
  }
  close(events[0]);
  close(commands[1]);
  close(reports[1]);
  events_fd_ = events[1];
  commands_fd_ = commands[0];
  reports_fd_ = reports[0];
  for (int fd : {events_fd_, commands_fd_, reports_fd_}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (view < 0 || (view_ended_fd_ = open_pidfd(view)) < 0) {
    fault_ = "no process could be started for it: " + std::string(std::strerror(errno));
    if (view > 0) {
      kill(view, SIGKILL);
      waitpid(view, nullptr, 0);
    }
    return view_ended();
  }
  view_ = view;
  policy_.started(now_ms());
  fault_.clear();
  cpu_path_is_a_way_out_ = false;
  heard_at_ = now_ms();
  ended_for_silence_ = hung_ = false;
  report_lines_.clear();
  command_lines_.clear();
  paced_events_.clear();
  events_out_ = latest_event_.empty() ? std::string() : latest_event_ + '\n';
  if (!input_open_ && events_out_.empty()) close_fd(events_fd_);
}

void Supervisor::view_ended() {
  int status = 0;
  const bool had_view = view_ > 0;
  if (had_view) {
    while (waitpid(view_, &status, 0) < 0 && errno == EINTR) {
    }
    // What it wrote before it ended still counts; an unfinished command line
    // is dropped rather than sent torn.
    if (commands_fd_ >= 0) {
      std::string bytes;
      while (read_now(commands_fd_, bytes) > 0) {
      }
      command_lines_.append(bytes);
      while (auto line = command_lines_.take_line()) commands_out_ += *line + '\n';
    }
    read_reports();
  }
  view_ = -1;
  close_fd(view_ended_fd_);
  close_fd(events_fd_);
  close_fd(commands_fd_);
  close_fd(reports_fd_);
  events_out_.clear();
  paced_events_.clear();
  command_lines_.clear();
  const bool engine_fault =
      !had_view || WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == kEngineFaultStatus);
  if (!engine_fault) {
    const int code = WEXITSTATUS(status);
    if (code == kDisplayLostStatus || (code == kNoWindowStatus && display_lost_)) return display_went_away();
    exit_status_ = code;
    return;
  }
  const std::string what = fault_.empty() ? describe_end(status) : fault_;
  const Restart restart = policy_.faulted(now_ms(), what, cpu_path_is_a_way_out_);
  if (!restart.notice.empty()) {
    std::cerr << restart.notice << std::endl;
  } else if (hung_) {
    // A crash shows itself; a hang is only seen as a pet that stood still.
    std::cerr << "murro: the web engine hung (" << what << "); starting it again" << std::endl;
  }
  start_at_ = now_ms() + restart.delay_ms;
}

// Until the display can be reached, the view's place stays empty and only the
// latest event is kept for the next one; a display we cannot look for is
// tried again as after any fault.
void Supervisor::display_went_away() {
  display_lost_ = true;
  look_at_ = now_ms();
}

void Supervisor::look_for_display() {
  if (display_ && !accepts_connections(*display_)) {
    if (!said_display_lost_) {
      said_display_lost_ = true;
      std::cerr << "murro: lost the display " << display_->name << "; the pet comes back when it does"
                << std::endl;
    }
    look_at_ = now_ms() + kDisplayLookMs;
    return;
  }
  look_at_ = -1;
  const Restart restart = policy_.faulted(now_ms(), "its display went away", false);
  if (!restart.notice.empty()) std::cerr << restart.notice << std::endl;
  start_at_ = now_ms() + restart.delay_ms;
}

void Supervisor::end_silent_view() {
  ended_for_silence_ = hung_ = true;
  fault_ = "its window stopped answering for " + std::to_string(kViewSilentMs / 1000) + " s";
  kill(view_, SIGKILL);
}

void Supervisor::pass_event(std::string_view line) {
  const HandledLine handled = handle_line(line);
  if (handled.outcome != LineOutcome::Forward) return;
  latest_event_.assign(handled.payload);
  if (events_fd_ >= 0) paced_events_.add(handled.payload, now_ms());
}

void Supervisor::read_events() {
  std::string bytes;
  const ssize_t n = read_now(STDIN_FILENO, bytes);
  producer_lines_.append(bytes);
  while (auto line = producer_lines_.take_line()) pass_event(*line);
  if (n > 0 || n == -1) return;
  // The producer's input has ended, or can no longer be read: the view's
  // intake ends once it has what came before.
  if (n == 0) {
    if (auto rest = producer_lines_.take_rest()) pass_event(*rest);
  } else {
    let_go_of_input(STDIN_FILENO);
  }
  producer_lines_.clear();
  input_open_ = false;
  if (events_out_.empty() && paced_events_.empty()) close_fd(events_fd_);
}

void Supervisor::write_events() {
  const ssize_t n = write(events_fd_, events_out_.data(), events_out_.size());
  if (n > 0) events_out_.erase(0, static_cast<std::size_t>(n));
  // A view that no longer reads its input ends soon; what it missed is the
  // latest event's to mend.
  if (n < 0 && errno != EAGAIN && errno != EINTR) {
    events_out_.clear();
    paced_events_.clear();
  }
  if (events_out_.empty() && paced_events_.empty() && !input_open_) close_fd(events_fd_);
}

void Supervisor::read_commands() {
  std::string bytes;
  if (read_now(commands_fd_, bytes) <= 0) return;
  command_lines_.append(bytes);
  while (auto line = command_lines_.take_line()) commands_out_ += *line + '\n';
}

// A pipe that polls writable takes PIPE_BUF bytes without blocking, and a
// file or terminal takes any; so the producer's pipe, which stays blocking,
// as it is not ours alone, never stalls the events.
void Supervisor::write_commands() {
  const std::size_t size = std::min<std::size_t>(commands_out_.size(), PIPE_BUF);
  const ssize_t n = write(STDOUT_FILENO, commands_out_.data(), size);
  if (n > 0) commands_out_.erase(0, static_cast<std::size_t>(n));
  if (n < 0 && errno != EAGAIN && errno != EINTR) {
    // EPIPE when the producer has gone: commands are dropped from now on.
    output_open_ = false;
    commands_out_.clear();
  }
}

void Supervisor::read_reports() {
  std::string bytes;
  while (read_now(reports_fd_, bytes) > 0) {
  }
  report_lines_.append(bytes);
  while (auto line = report_lines_.take_line()) {
    heard_at_ = now_ms();
    if (*line == kReportDrew) {
      const std::string notice = policy_.drew(now_ms());
      if (!notice.empty()) std::cerr << notice << std::endl;
      if (said_display_lost_) std::cerr << "murro: the display is back, and so is the pet" << std::endl;
      display_lost_ = said_display_lost_ = false;
    } else if (*line == kReportCpuWayOut) {
      cpu_path_is_a_way_out_ = true;
    } else if (line->starts_with(kReportFault)) {
      fault_ = line->substr(std::strlen(kReportFault));
    } else if (line->starts_with(kReportHung)) {
      fault_ = line->substr(std::strlen(kReportHung));
      hung_ = true;
    }
  }
}

void Supervisor::flush_commands_before_exit() {
  const long long until = now_ms() + kLastFlushMs;
  while (output_open_ && !commands_out_.empty()) {
    const long long left = until - now_ms();
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    if (left <= 0 || poll(&out, 1, static_cast<int>(left)) == 0) return;
    write_commands();
  }
}

// Asked to end, the supervisor ends its view first, so that once it is gone
// the windows are too; then it ends by the same signal.
void Supervisor::end_by(int signal_number) {
  if (view_ > 0) {
    kill(view_, signal_number);
    pollfd ended{view_ended_fd_, POLLIN, 0};
    if (poll(&ended, 1, kViewEndMs) <= 0) kill(view_, SIGKILL);
    while (waitpid(view_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  flush_commands_before_exit();
  std::signal(signal_number, SIG_DFL);
  sigprocmask(SIG_SETMASK, &unblocked_, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

int Supervisor::run() {
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal_number : kEndingSignals) sigaddset(&ending, signal_number);
  sigprocmask(SIG_BLOCK, &ending, &unblocked_);
  const int signals_fd = signalfd(-1, &ending, SFD_CLOEXEC);
  start_view();
  while (exit_status_ < 0) {
    pollfd fds[7];
    nfds_t count = 0;
    auto watch = [&](int fd, short events) -> pollfd* {
      if (fd < 0 || events == 0) return nullptr;
      fds[count] = {fd, events, 0};
      return &fds[count++];
    };
    // Lines leave the pacer only once the pipe has taken those before them,
    // so those a busy view has not taken yet can still be replaced.
    if (events_fd_ >= 0 && events_out_.empty()) events_out_ = paced_events_.take(now_ms());
    const bool view_keeps_up =
        events_fd_ < 0 || events_out_.size() + paced_events_.bytes_held() < kMostEventBytesHeld;
    pollfd* input = watch(input_open_ && view_keeps_up ? STDIN_FILENO : -1, POLLIN);
    pollfd* events = watch(events_out_.empty() ? -1 : events_fd_, POLLOUT);
    pollfd* commands = watch(commands_out_.size() < kMostCommandBytesHeld ? commands_fd_ : -1, POLLIN);
    pollfd* output = watch(output_open_ && !commands_out_.empty() ? STDOUT_FILENO : -1, POLLOUT);
    pollfd* reports = watch(reports_fd_, POLLIN);
    pollfd* ended = watch(view_ended_fd_, POLLIN);
    pollfd* asked_to_end = watch(signals_fd, POLLIN);
    long long wake_at = -1;
    auto wake_by = [&wake_at](long long at) {
      if (at >= 0 && (wake_at < 0 || at < wake_at)) wake_at = at;
    };
    wake_by(start_at_);
    wake_by(look_at_);
    if (events_out_.empty()) wake_by(paced_events_.next_at(now_ms()));
    if (view_ > 0 && !ended_for_silence_) wake_by(heard_at_ + kViewSilentMs);
    const int timeout = wake_at < 0 ? -1 : static_cast<int>(std::max(0LL, wake_at - now_ms()));
    if (poll(fds, count, timeout) < 0) {
      if (errno == EINTR) continue;
      std::cerr << "murro: cannot wait for input: " << std::strerror(errno) << std::endl;
      return EXIT_FAILURE;
    }
    auto ready = [](const pollfd* fd) { return fd && fd->revents != 0; };
    if (ready(asked_to_end)) {
      signalfd_siginfo signal_info{};
      if (read(signals_fd, &signal_info, sizeof signal_info) == sizeof signal_info)
        end_by(static_cast<int>(signal_info.ssi_signo));
    }
    if (ready(input)) read_events();
    if (ready(events)) write_events();
    if (ready(commands)) read_commands();
    if (ready(output)) write_commands();
    if (ready(reports)) read_reports();
    if (ready(ended)) view_ended();
    if (view_ > 0 && !ended_for_silence_ && now_ms() - heard_at_ >= kViewSilentMs) end_silent_view();
    if (look_at_ >= 0 && now_ms() >= look_at_) look_for_display();
    if (start_at_ >= 0 && now_ms() >= start_at_) start_view();
  }
  flush_commands_before_exit();
  return exit_status_;
}

}  // namespace

std::optional<ViewChannels> take_view_channels() {
  const char* value = std::getenv(kChannelsVariable);
  if (!value) return std::nullopt;
  ViewChannels channels;
  char mode[4] = {};
  const bool whole = std::sscanf(value, "%d,%d,%3s", &channels.command_fd, &channels.report_fd, mode) == 3;
  unsetenv(kChannelsVariable);
  if (!whole) return std::nullopt;
  channels.cpu_path = std::string_view(mode) == "cpu";
  for (int fd : {channels.command_fd, channels.report_fd}) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return channels;
}

int supervise(const char* view_program) { return Supervisor(view_program).run(); }

}  // namespace murro
