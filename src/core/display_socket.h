#pragma once

#include <optional>
#include <string>

namespace murro {

// The local socket of the display a view would open: the Wayland
// compositor's where the session names one, else the X server's.
struct DisplaySocket {
  std::string name;  // as the environment gives it, for messages
  std::string path;  // a file system path; for X11 also tried in the abstract namespace
  bool x11 = false;
};

// From the environment's values (null when unset). None when no local socket
// is named: a remote X display, a Wayland socket handed over as a descriptor,
// or no display at all.
std::optional<DisplaySocket> display_socket(const char* wayland_display, const char* xdg_runtime_dir,
                                            const char* display);

// The same, from this process's environment.
std::optional<DisplaySocket> display_socket_of_environment();

// Whether something listens on the socket now. Never blocks.
bool accepts_connections(const DisplaySocket& socket);

}  // namespace murro
