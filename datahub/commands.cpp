/*
 * Reads one line of JSON into a Command, giving none when a part it needs has the wrong shape, and
 * takes a dataset name from a file path.
 */
#include "commands.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "text.h"

namespace murro_datahub {
namespace {

constexpr std::size_t kMaxEntityChars = 2000;

}  // namespace

std::optional<Command> parse_command(std::string_view line) {
  // The nesting is bounded on the raw text, before the parser builds anything from it.
  if (!json_nesting_within(line)) return std::nullopt;
  // With exceptions off, bad JSON gives a discarded value, which is_object() turns away.
  const nlohmann::json command = nlohmann::json::parse(line, nullptr, false);
  if (!command.is_object() || !command.contains("cmd") || !command["cmd"].is_string()) return std::nullopt;
  const std::string name = command["cmd"];
  // Missing args count as empty, but "args":null is present and is refused.
  const nlohmann::json args = command.value("args", nlohmann::json::object());
  if (!args.is_object()) return std::nullopt;
  Command result;
  if (name == "drop") {
    if (!args.contains("path") || !args["path"].is_string()) return std::nullopt;
    result.kind = Command::Kind::drop;
    result.path = args["path"];
    return result;
  }
  if (name == "scan_now") {
    result.kind = Command::Kind::scan_now;
  } else if (name == "approve") {
    result.kind = Command::Kind::approve;
  } else if (name == "mute") {
    result.kind = Command::Kind::mute;
  } else if (name == "open_datahub") {
    result.kind = Command::Kind::open_datahub;
  } else {
    return std::nullopt;
  }
  if (args.contains("entity") && args["entity"].is_string()) {
    const std::string entity = args["entity"];
    // An empty or overlong entity is left out; the command itself still stands.
    if (!entity.empty() && entity.size() <= kMaxEntityChars) result.entity = entity;
  }
  return result;
}

std::string dataset_name_of_file(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  // A leading dot is part of the name (.orders), the first dot after it ends it.
  const std::size_t dot = path.find('.', 1);
  // Without a dot, npos keeps the whole name; "/tmp/.orders.csv" gives ".orders".
  return clean_text(path.substr(0, dot), 200);
}

}  // namespace murro_datahub
