#include "core/display_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace murro {

namespace {

constexpr const char* kXSocketFolder = "/tmp/.X11-unix/X";

bool is_set(const char* value) { return value && *value; }

// Connects without waiting: a listener that has not accepted yet still counts.
bool connects(std::string_view path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
  const bool accepted = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 ||
                        errno == EAGAIN || errno == EINPROGRESS;
  close(fd);
  return accepted;
}

}  // namespace

std::optional<DisplaySocket> display_socket(const char* wayland_display, const char* xdg_runtime_dir,
                                            const char* display) {
  if (is_set(wayland_display)) {
    const std::string name = wayland_display;
    if (name.front() == '/') return DisplaySocket{name, name, false};
    if (!is_set(xdg_runtime_dir)) return std::nullopt;
    return DisplaySocket{name, std::string(xdg_runtime_dir) + "/" + name, false};
  }
  if (!is_set(display)) return std::nullopt;
  // [unix]:NUMBER[.SCREEN]; any other host is reached over the network.
  const std::string_view name = display;
  const std::size_t colon = name.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = name.substr(0, colon);
  if (!host.empty() && host != "unix") return std::nullopt;
  std::string_view number = name.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return DisplaySocket{std::string(name), kXSocketFolder + std::string(number), true};
}

std::optional<DisplaySocket> display_socket_of_environment() {
  return display_socket(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_RUNTIME_DIR"),
                        std::getenv("DISPLAY"));
}

bool accepts_connections(const DisplaySocket& socket) {
  // An X server listens in the abstract namespace too, where a file of the
  // same name left behind by a server that was killed does not linger.
  if (socket.x11 && connects(socket.path, true)) return true;
  return connects(socket.path, false);
}

}  // namespace murro
