#pragma once

#include <optional>

namespace murro {

// What a view process is given: where its command lines go, where it reports
// to the supervisor, and whether it draws through WebKit's CPU path. Its
// standard input carries the producer's events, the latest one first.
struct ViewChannels {
  int command_fd = -1;
  int report_fd = -1;
  bool cpu_path = false;
};

// The exit status of a view whose web engine failed: the supervisor starts
// another.
inline constexpr int kEngineFaultStatus = 75;
// GDK's exit status when its connection to the display breaks: the
// supervisor starts another view once the display can be reached again.
inline constexpr int kDisplayLostStatus = 1;
// A view whose window could not start; after a lost display, that display is
// not ready yet.
inline constexpr int kNoWindowStatus = 101;

// Lines a view writes on its report descriptor.
inline constexpr const char* kReportDrew = "drew";              // its page drew its first frame
inline constexpr const char* kReportCpuWayOut = "cpu-way-out";  // its CPU path is left to try
inline constexpr const char* kReportFault = "fault ";           // followed by what failed
inline constexpr const char* kReportHung = "hung ";             // a fault: its web process stopped answering
inline constexpr const char* kReportAlive = "alive";            // every few seconds from its main loop

// Keeps the producer's pipes in this process and runs the windows and the web
// engine in a child process, the view: `view_program` started anew, which
// finds its channels with take_view_channels(). A view that ends with a fault
// (an exit with kEngineFaultStatus or a signal) is started again. Event lines
// are read all the time, checked, and passed on whole; a new view is given
// the latest one first. Command lines come back whole, in order, and never
// twice. A view that falls silent is ended and counts as a fault; one that
// loses its display is started again once the display is back. Returns the
// status to exit with once a view ends in any other way.
int supervise(const char* view_program);

// In a view: the channels its supervisor gave it, taken out of the
// environment so that nothing it starts inherits them. Nothing elsewhere.
std::optional<ViewChannels> take_view_channels();

}  // namespace murro
