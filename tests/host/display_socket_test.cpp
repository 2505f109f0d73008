#include "core/display_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace murro {
namespace {

TEST(DisplaySocket, IsTheOneTheViewWouldOpen) {
  struct Case {
    const char *wayland, *runtime, *x;
    const char* path;  // nullptr: none to look for
    bool x11;
  };
  const Case cases[] = {
      {"wayland-1", "/run/user/1000", ":0", "/run/user/1000/wayland-1", false},  // Wayland first, as GDK
      {"/tmp/compositor", nullptr, nullptr, "/tmp/compositor", false},
      {"wayland-1", nullptr, ":0", nullptr, false},  // libwayland finds no relative name without the folder
      {"", "/run/user/1000", ":12", "/tmp/.X11-unix/X12", true},
      {nullptr, nullptr, ":3.1", "/tmp/.X11-unix/X3", true},
      {nullptr, nullptr, "unix:4", "/tmp/.X11-unix/X4", true},
      {nullptr, nullptr, "remote.example:0", nullptr, true},  // over the network: not ours to watch
      {nullptr, nullptr, ":x", nullptr, true},
      {nullptr, nullptr, nullptr, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.wayland ? c.wayland : "-") + " " + (c.x ? c.x : "-"));
    const std::optional<DisplaySocket> socket = display_socket(c.wayland, c.runtime, c.x);
    ASSERT_EQ(socket.has_value(), c.path != nullptr);
    if (!socket) continue;
    EXPECT_EQ(socket->path, c.path);
    EXPECT_EQ(socket->x11, c.x11);
  }
}

TEST(DisplaySocket, AcceptsConnectionsOnlyWhileSomethingListens) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("murro-display-" + std::to_string(getpid()));
  std::filesystem::remove(path);
  const DisplaySocket socket{"test", path.string(), false};
  EXPECT_FALSE(accepts_connections(socket));  // no file

  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  EXPECT_TRUE(accepts_connections(socket));
  EXPECT_TRUE(accepts_connections(socket));  // a full backlog still counts as someone there

  close(listener);
  EXPECT_FALSE(accepts_connections(socket));  // the file a killed server leaves behind
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace murro
