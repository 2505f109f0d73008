// Murro's host: started by the producer as its child, it shows the pet and the
// walk overlay, forwards event lines from standard input to the pages, and
// writes the pages' command lines to standard output.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/command_writer.h"
#include "core/intake.h"
#include "core/line_reader.h"
#include "manifest.h"

namespace {

constexpr std::string_view kEventName = "murro://event";

// Where command lines go: the producer's end of standard output. Descriptor 1
// itself is pointed at the null device, so nothing that the libraries or the
// web processes they start might print there can corrupt the command stream.
int command_fd = STDOUT_FILENO;

// A closed standard descriptor would be taken by the next open(), and then a
// command line could land in some other file.
void open_missing_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = open("/dev/null", O_RDWR);
      if (opened != fd && opened >= 0) close(opened);
    }
  }
}

void keep_standard_output_for_commands() {
  const int kept = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null_device = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (kept < 0 || null_device < 0 || dup2(null_device, STDOUT_FILENO) < 0) return;
  close(null_device);
  command_fd = kept;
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
    std::cerr << "murro: failed to start the event intake thread: " << error.what() << std::endl;
    std::exit(EXIT_FAILURE);
  }
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  open_missing_standard_descriptors();
  keep_standard_output_for_commands();

  murro::shell::Builder builder;
  builder.invoke_handler(handle_command).setup(start_event_intake);
  const murro::shell::Context context = murro::application_context();
  const std::string error = builder.run(context);
  std::cerr << "murro: failed to start the window: " << error << std::endl;
  return 101;
}
