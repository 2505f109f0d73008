// Where the event streams of one DataHub left off, kept across restarts in
// $XDG_STATE_HOME/murro/ (~/.local/state/murro/), one file a server,
// readable by the user alone and always replaced whole.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "settings.h"

namespace murro_datahub {

// The file for a server: events-<a digest of its address>.json.
std::string offsets_path(const Getenv& getenv, const std::string& server);

class OffsetStore {
 public:
  // Reads what the file holds for this server; a file that is missing,
  // unreadable, of another server or not ours is as good as empty.
  OffsetStore(std::string path, std::string server);

  std::string offset(const std::string& topic) const;
  // Writes the file anew with this topic's offset; empty forgets it. Empty
  // when done, else why not (the stream goes on; a restart then resumes
  // from the poll that comes first).
  std::string save(const std::string& topic, const std::string& offset);

 private:
  std::string path_;
  std::string server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> offsets_;
};

}  // namespace murro_datahub
