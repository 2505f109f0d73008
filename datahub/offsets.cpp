/*
 * Keeps the last offset of each event topic in a map that is loaded from a JSON file once, at
 * construction, and written out whole at each save. offsets_path picks the file name from the
 * server's address, and the address is also stored inside, so a file for another server is
 * ignored. A mutex guards the map and the writing, since several streams share one store.
 */
#include "offsets.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "text.h"
#include "urls.h"

namespace murro_datahub {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxFileBytes = 1 << 20;
constexpr std::size_t kMaxOffsetBytes = 64 * 1024;
constexpr std::size_t kDigestChars = 16;

// Each missing folder of the path, readable by the user alone.
bool make_folders(const std::string& folder) {
  // For /home/u/.local the parts are /home, /home/u and /home/u/.local; starting at 1 skips the
  // empty part before the first slash.
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

}  // namespace

std::string offsets_path(const Getenv& getenv, const std::string& server) {
  const std::optional<std::string> state = getenv("XDG_STATE_HOME");
  const std::string folder = state && state->starts_with("/")
                                 ? *state + "/murro"
                                 : getenv("HOME").value_or("") + "/.local/state/murro";
  // Both here and in the constructor the address is trimmed first, so both use the same spelling.
  // 16 hex digits keep 64 bits of the digest.
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, trimmed_server(server).c_str(), -1);
  const std::string name = std::string(digest).substr(0, kDigestChars);
  g_free(digest);
  return folder + "/events-" + name + ".json";
}

OffsetStore::OffsetStore(std::string path, std::string server)
    : path_(std::move(path)), server_(trimmed_server(server)) {
  std::ifstream in(path_);
  std::stringstream text;
  text << in.rdbuf();
  // Size and nesting are checked before the parse, which then runs without exceptions and yields a
  // value that is no object on bad JSON.
  if (!in || text.str().size() > kMaxFileBytes || !json_nesting_within(text.str())) return;
  const json file = json::parse(text.str(), nullptr, false);
  if (!file.is_object() || file.value("server", json()) != server_) return;
  const json offsets = file.value("offsets", json());
  if (!offsets.is_object()) return;
  for (const auto& [topic, offset] : offsets.items()) {
    if (offset.is_string() && offset.get<std::string>().size() <= kMaxOffsetBytes)
      offsets_[topic] = offset.get<std::string>();
  }
}

std::string OffsetStore::offset(const std::string& topic) const {
  std::lock_guard lock(mutex_);
  const auto found = offsets_.find(topic);
  return found == offsets_.end() ? "" : found->second;
}

// The map changes before the disk does, so a failed write still leaves the new offset in use for
// this run.
std::string OffsetStore::save(const std::string& topic, const std::string& offset) {
  std::lock_guard lock(mutex_);
  if (offset.empty()) {
    offsets_.erase(topic);
  } else {
    offsets_[topic] = offset;
  }
  const std::string folder = path_.substr(0, path_.rfind('/'));
  if (folder.empty() || !make_folders(folder)) return "cannot make " + folder + ": " + std::strerror(errno);
  const std::string text = json{{"server", server_}, {"offsets", offsets_}}.dump() + "\n";
  // Written beside it and renamed over it, so a crash leaves the old file or the new, never half of one.
  const std::string temporary = path_ + ".new";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot write " + temporary + ": " + std::strerror(errno);
  const bool written = fchmod(fd, 0600) == 0 &&
                       write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       fsync(fd) == 0;
  // close may change errno, so the cause of a failed write is kept first.
  const int error = errno;
  close(fd);
  if (!written || rename(temporary.c_str(), path_.c_str()) != 0) {
    unlink(temporary.c_str());
    return "cannot write " + path_ + ": " + std::strerror(written ? errno : error);
  }
  return "";
}

}  // namespace murro_datahub
