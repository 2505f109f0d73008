// Murro: started by the producer as its child. This process only keeps the
// producer's pipes; the windows and the web engine run in a view process of
// their own (view.cpp), which it starts again whenever the engine fails, so
// the producer's child outlives every fault of the engine.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "core/supervisor.h"

namespace {

constexpr const char* kViewSuffix = "-view";
// Where an installed view lives, from the folder of this program.
constexpr const char* kInstalledViewFolder = "/../libexec/murro/";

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

// This program's name with "-view", beside it (a build tree) or in the
// installed libexec folder.
std::string view_program() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return {};
  const std::string path(self, static_cast<std::size_t>(length));
  const std::size_t slash = path.rfind('/');
  const std::string folder = path.substr(0, slash), name = path.substr(slash + 1) + kViewSuffix;
  const std::string beside = folder + "/" + name;
  if (access(beside.c_str(), X_OK) == 0) return beside;
  return folder + kInstalledViewFolder + name;
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  open_missing_standard_descriptors();
  const std::string view = view_program();
  return murro::supervise(view.c_str());
}
