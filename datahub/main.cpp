// murro-datahub: watches a DataHub and tells Murro, its child, what it sees.
#include <curl/curl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "commands.h"
#include "event_stream.h"
#include "murro_child.h"
#include "open_page.h"
#include "settings.h"
#include "watch.h"
#include "worker.h"

namespace {

using namespace murro_datahub;

constexpr const char* kUsage =
    "usage: murro-datahub [--check] [--watch WHAT] [--interval SECONDS] [--frontend URL]\n"
    "                     [--server URL] [--ca-file FILE] [--config FILE] [--murro PATH] [--events yes|no]\n"
    "                     [--verbose]\n"
    "Watches DataHub (DATAHUB_GMS_URL and DATAHUB_GMS_TOKEN, or ~/.datahubenv) and shows what it\n"
    "finds through murro. WHAT: everything, platform NAME, domain URN, owner USER, tag NAME, urns URN...\n"
    "Settings: $XDG_CONFIG_HOME/murro/datahub.conf. See murro-datahub(1).\n";
// While a job waits for the busy worker, the loop wakes this often at most.
constexpr int kBusyWakeMs = 200;
constexpr int kLongestSleepMs = 60'000;

// Turns a signal into something poll can wait for: the handler writes a byte to end 1, the loop
// watches end 0. The byte is never read, because the first one ends the process.
int signal_pipe[2] = {-1, -1};

// Only write is called here, since a handler may interrupt any code and must keep to
// async-signal-safe functions; the real work waits for the loop.
void on_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(signal_pipe[1], &byte, 1);
}

void say(const std::string& line) { std::cerr << "murro-datahub: " << line << std::endl; }

// Ends the process at once: the worker may be inside a request or waiting
// for a job, and nothing it holds may be torn down under it.
[[noreturn]] void end(int status) {
  std::cerr.flush();
  std::_Exit(status);
}

struct Arguments {
  CommandLineSettings settings;
  bool check = false;
  bool verbose = false;
};

// Parses the command line; exits on a mistake or on --help.
Arguments parse_arguments(int argc, char** argv) {
  Arguments arguments;
  // Ties each option that takes a value to the field it fills. The pointers lead into the local
  // arguments, so the table must not outlive this function.
  const std::vector<std::pair<std::string, std::optional<std::string>*>> valued = {
      {"--watch", &arguments.settings.watch},       {"--interval", &arguments.settings.interval},
      {"--frontend", &arguments.settings.frontend}, {"--server", &arguments.settings.server},
      {"--ca-file", &arguments.settings.ca_file},   {"--config", &arguments.settings.config_file},
      {"--murro", &arguments.settings.murro},       {"--events", &arguments.settings.events}};
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::cout << kUsage;
      std::exit(0);
    }
    if (argument == "--check") {
      arguments.check = true;
      continue;
    }
    if (argument == "--verbose") {
      arguments.verbose = true;
      continue;
    }
    if (argument.starts_with("--token")) {
      say("there is no --token: anyone can read a command line with ps. Put the token in DATAHUB_GMS_TOKEN, "
          "~/.datahubenv or the settings file");
      std::exit(2);
    }
    // Names must match whole and the value is the next argument: --watch=x is unknown, and --watch
    // platform hive without quotes sets watch to "platform" and then stops at "hive" as an unknown
    // option.
    const auto option = std::find_if(valued.begin(), valued.end(),
                                     [&](const auto& entry) { return entry.first == argument; });
    if (option == valued.end() || i + 1 >= argc) {
      std::cerr << (option == valued.end() ? "murro-datahub: unknown option " + argument + "\n"
                                           : "murro-datahub: " + argument + " needs a value\n")
                << kUsage;
      std::exit(2);
    }
    *option->second = argv[++i];
  }
  return arguments;
}

std::optional<std::string> from_environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

void report(const JobDone& done, bool verbose) {
  if (!verbose || done.job.kind != Job::Kind::poll) return;
  const PollResult& poll = done.poll;
  say("poll: " + std::to_string(done.requests) + " requests, " + std::to_string(poll.watched) +
      " entities, " + std::to_string(poll.findings.size()) + " findings, " +
      std::to_string(poll.unchecked.size()) + " unchecked, " + std::to_string(poll.upstream_failures.size()) +
      " upstream failures" + (poll.outcome == PollResult::Outcome::ok ? "" : ", failed: " + poll.reason));
}

// The main loop: hand a job to the idle worker, send waiting events to Murro, act on notes and
// pages, then sleep until a descriptor is ready or Watch wants to wake. Watch is used by this
// thread alone; worker and streams reach it through the results taken here, so it needs no lock.
// The loop is left only through end.
[[noreturn]] void run(const Settings& settings, bool verbose, const std::string& self) {
  const std::string murro = settings.murro.empty() ? find_murro(self) : settings.murro;
  MurroChild child;
  // start fails only when a pipe or the fork does. An executable that cannot be run shows up
  // later, as a child that ends with status 127.
  if (!child.start(murro)) {
    say("cannot start " + murro + ": " + std::strerror(errno));
    end(1);
  }
  // to_string gives six decimals and substr keeps five characters: 30000 ms becomes "30.000000",
  // then "30.00".
  say("watching " + describe_scope(settings.scope) + " on " + settings.server + " every " +
      std::to_string(settings.interval.count() / 1000.0).substr(0, 5) + " s, shown by " + murro);
  // Never destroyed: its detached thread may still wait on it, or be inside a request, as the process
  // ends, and a condition variable destroyed under a waiter hangs the exit.
  Worker& worker = *new Worker(settings);
  // The event streams, each on a thread of its own; never destroyed, like the worker.
  StreamInbox& inbox = *new StreamInbox();
  if (settings.events) {
    OffsetStore& offsets = *new OffsetStore(offsets_path(from_environment, settings.server), settings.server);
    for (const char* topic : {kPlatformEvents, kVersionedChangeLog})
      new EventStream(settings, offsets, topic, inbox);
  }
  Watch watch(
      {.interval = settings.interval, .frontend = settings.frontend, .scope = describe_scope(settings.scope)},
      Clock::now());
  // True while polls keep being refused, so the advice comes once per run of refusals: for
  // refused, refused, ok, refused it is given at the first and the fourth.
  bool token_told = false;
  for (;;) {
    const Time now = Clock::now();
    // A job is asked for only when the worker can take it at once, so none is taken from Watch and
    // then lost.
    if (!worker.busy()) {
      if (const auto job = watch.next_job(now)) worker.give(*job);
    }
    while (const auto event = watch.next_event(now)) {
      // A failed send ends only this round's sending; the process ends further down, when Murro's
      // output closes and its status can be read.
      if (!child.send(event_line(*event))) break;
    }
    for (const std::string& note : watch.take_notes()) say(note);
    for (const std::string& page : watch.take_pages()) {
      const std::string why = open_page(page);
      say(why.empty() ? "opened " + page : "could not open " + page + ": " + why);
    }
    int sleep_ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(watch.next_wake(Clock::now()) - Clock::now())
            .count());
    // The lower bound keeps a wake time already past from staying negative, which poll would read
    // as no time limit. With 50 ms overdue the result is 0 when idle, but 200 when busy, where 0
    // would spin until the worker is done; 300000 ms becomes 60000.
    sleep_ms = std::clamp(sleep_ms, worker.busy() ? kBusyWakeMs : 0, kLongestSleepMs);
    pollfd fds[] = {{child.commands_fd(), POLLIN, 0},
                    {worker.done_fd(), POLLIN, 0},
                    {signal_pipe[0], POLLIN, 0},
                    {inbox.fd(), POLLIN, 0}};
    // After EINTR each revents is still 0, so no branch below runs, and the next round finds the
    // signal's byte in the pipe.
    if (poll(fds, 4, sleep_ms) < 0 && errno != EINTR) end(1);
    if (fds[3].revents) {
      for (const StreamReport& report : inbox.take()) watch.streamed(report, Clock::now());
    }
    if (fds[2].revents) {
      child.terminate();
      child.wait_for_end();
      end(0);
    }
    // Any revents counts, not just POLLIN: a hangup without data is how Murro's end is noticed.
    if (fds[0].revents) {
      std::vector<std::string> lines;
      const bool open = child.read_commands(&lines);
      for (const std::string& line : lines) {
        if (const auto command = parse_command(line)) watch.command(*command, Clock::now());
      }
      if (!open) {
        const int status = child.wait_for_end();
        say("murro has ended (status " + std::to_string(status) + ")");
        end(status);
      }
    }
    if (fds[1].revents) {
      if (const auto done = worker.take()) {
        report(*done, verbose);
        const Time at = Clock::now();
        switch (done->job.kind) {
          case Job::Kind::poll:
            if (done->poll.outcome == PollResult::Outcome::token_refused && !token_told) {
              say("to fix the token: make a new personal access token in DataHub (Settings, Access Tokens) "
                  "and put "
                  "it with its server (DATAHUB_GMS_URL and DATAHUB_GMS_TOKEN, or `datahub init`); it came "
                  "from " +
                  (settings.token_from.empty() ? std::string("nowhere: there is none")
                                               : settings.token_from));
            }
            token_told = done->poll.outcome == PollResult::Outcome::token_refused;
            watch.polled(done->poll, at);
            break;
          case Job::Kind::walk:
            watch.walked(done->job.entity, done->walk, at);
            break;
          case Job::Kind::raise:
            watch.raised(done->raise, at);
            break;
          case Job::Kind::look_up:
            watch.looked_up(done->look_up, at);
            break;
          case Job::Kind::confirm:
            watch.confirmed(done->confirm, at);
            break;
        }
      }
    }
  }
}

}  // namespace

// The order matters: libcurl is set up before the worker and stream threads exist, and the signal
// pipe is opened before the handlers that write to it. A settings error exits with 2, like a
// mistake on the command line.
int main(int argc, char** argv) {
  const Arguments arguments = parse_arguments(argc, argv);
  const LoadedSettings loaded = load_settings(arguments.settings, from_environment);
  // Read once; nothing this program starts (Murro, its web engine, the
  // desktop's handler for a page) is given the token.
  unsetenv("DATAHUB_GMS_TOKEN");
  for (const std::string& warning : loaded.warnings) say(warning);
  if (!loaded.error.empty()) {
    say(loaded.error);
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (arguments.check) return run_check(loaded.settings, std::cout);

  // Without this a write to a Murro that has gone would kill the process; ignored, it makes write
  // fail with EPIPE and send return false.
  signal(SIGPIPE, SIG_IGN);
  if (pipe(signal_pipe) != 0) return 1;
  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);
  signal(SIGHUP, on_signal);
  // Linux keeps this link to the running executable; find_murro resolves it to look beside the
  // program. run does not return.
  run(loaded.settings, arguments.verbose, "/proc/self/exe");
}
