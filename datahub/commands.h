// Murro's command lines, read as data: an entity in a command is text to
// look up and encode, never anything to run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace murro_datahub {

struct Command {
  enum class Kind { scan_now, approve, mute, open_datahub, drop };
  Kind kind = Kind::scan_now;
  std::optional<std::string> entity;  // null in the line: none
  std::string path;                   // drop
};

// The command, or none for a line that is not one (it is then ignored).
std::optional<Command> parse_command(std::string_view line);

// The dataset name a dropped file suggests: "orders" for /tmp/orders.csv or orders.tar.gz.
std::string dataset_name_of_file(std::string_view path);

}  // namespace murro_datahub
