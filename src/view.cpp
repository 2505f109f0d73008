// Murro's view, started by its supervisor (main.cpp): it shows the pet and the
// walk overlay, forwards event lines from standard input to the pages, and
// writes the pages' command lines to the supervisor, which passes them on to
// the producer. When the web engine fails it ends, and the supervisor starts
// another.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/command_writer.h"
#include "core/intake.h"
#include "core/line_reader.h"
#include "core/supervisor.h"
#include "manifest.h"

namespace {

constexpr std::string_view kEventName = "murro://event";

// Where command lines go: to the supervisor, which passes them on whole.
int command_fd = -1;
// Where the view tells the supervisor how its web engine fares.
int report_fd = -1;

// Nothing that the libraries or the web processes they start might print on
// standard output can reach the producer's command stream.
void point_standard_output_at_null() {
  const int null_device = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_device < 0) return;
  dup2(null_device, STDOUT_FILENO);
  close(null_device);
}

void report(std::string_view line) { murro::write_command_line(report_fd, line, ::write); }

// The engine failed: the supervisor hears how, and starts another view.
[[noreturn]] void end_for_fault(const char* kind, std::string_view what) {
  report(std::string(kind) + std::string(what));
  _exit(murro::kEngineFaultStatus);
}

// The page's command line, to the producer.
void send_command(murro::shell::Invoke& call) {
  if (auto line = call.string_arg("line")) {
    murro::write_command_line(command_fd, *line, ::write);
    call.resolve();
  }
}

// Shows the walk overlay over the whole desktop, letting clicks through, or
// hides it.
void set_walk_overlay(murro::shell::Invoke& call) {
  if (auto visible = call.bool_arg("visible")) {
    if (auto walk = call.app().window(murro::kWalkLabel)) {
      if (*visible) {
        walk->set_ignore_cursor_events(true);
        walk->maximize();
        walk->show();
      } else {
        walk->hide();
      }
    }
    call.resolve();
  }
}

// Has a screen reader say a finding of the pet's, focused or not. There is
// nothing to say of an empty text.
void announce(murro::shell::Invoke& call) {
  if (auto text = call.string_arg("text")) {
    auto pet = call.app().window(murro::kPetLabel);
    if (pet && !text->empty()) pet->announce(std::move(*text));
    call.resolve();
  }
}

// Posts a desktop notification of the pet's, one per tag. The first bad
// argument is the one the page hears of.
void notify(murro::shell::Invoke& call) {
  constexpr std::string_view kUrgencies[] = {"low", "normal", "critical"};
  auto tag = call.string_arg("tag");
  auto summary = call.string_arg("summary");
  auto body = call.string_arg("body");
  auto urgency = call.string_arg("urgency");
  auto actions = call.bool_arg("actions");
  auto replace_only = call.bool_arg("replace_only");
  if (!tag || !summary || !body || !urgency || !actions || !replace_only) return;
  const auto level = std::find(std::begin(kUrgencies), std::end(kUrgencies), *urgency);
  if (level == std::end(kUrgencies)) {
    call.reject("invalid args for command notify: `urgency` must be low, normal or critical");
    return;
  }
  if (auto pet = call.app().window(murro::kPetLabel)) {
    pet->notify({std::move(*tag), std::move(*summary), std::move(*body),
                 static_cast<unsigned char>(level - std::begin(kUrgencies)), *actions, *replace_only});
  }
  call.resolve();
}

// The host commands pages may invoke, by name.
constexpr struct {
  std::string_view name;
  void (*run)(murro::shell::Invoke&);
} kHostCommands[] = {
    {"send_command", send_command},
    {"set_walk_overlay", set_walk_overlay},
    {"announce", announce},
    {"notify", notify},
};

bool handle_command(murro::shell::Invoke& call) {
  for (const auto& command : kHostCommands) {
    if (call.command() == command.name) {
      command.run(call);
      return true;
    }
  }
  return false;
}

murro::IntakeEnd forward_events(murro::shell::AppHandle app) {
  murro::LineReader reader(STDIN_FILENO);
  return murro::run_intake(reader,
                           [&app](std::string_view payload) { return app.emit_text(kEventName, payload); });
}

void run_event_intake(murro::shell::AppHandle app) {
  // A producer that goes on writing after the intake has ended must never
  // hang on a pipe nobody reads. The application handle is gone by then.
  if (forward_events(std::move(app)) != murro::IntakeEnd::EndOfInput) murro::let_go_of_input(STDIN_FILENO);
}

void start_event_intake(murro::shell::AppHandle app) {
  try {
    std::thread(run_event_intake, std::move(app)).detach();
  } catch (const std::system_error& error) {
    end_for_fault(murro::kReportFault,
                  std::string("its event intake thread could not start: ") + error.what());
  }
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  const std::optional<murro::ViewChannels> channels = murro::take_view_channels();
  if (!channels) {
    std::cerr << "murro: murro-view is started by murro, not by hand" << std::endl;
    return 2;
  }
  command_fd = channels->command_fd;
  report_fd = channels->report_fd;
  point_standard_output_at_null();
  if (!channels->cpu_path && murro::shell::cpu_path_is_a_way_out()) report(murro::kReportCpuWayOut);

  murro::shell::Builder builder;
  builder.invoke_handler(handle_command)
      .setup(start_event_intake)
      .engine({.cpu_path = channels->cpu_path,
               .drew = [] { report(murro::kReportDrew); },
               .alive = [] { report(murro::kReportAlive); },
               .failed = [](std::string_view what) { end_for_fault(murro::kReportFault, what); },
               .hung = [](std::string_view what) { end_for_fault(murro::kReportHung, what); }});
  const murro::shell::Context context = murro::application_context();
  const std::string error = builder.run(context);
  std::cerr << "murro: failed to start the window: " << error << std::endl;
  return murro::kNoWindowStatus;
}
