#include "settings.h"

#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "urls.h"

namespace murro_datahub {
namespace {

constexpr std::string_view kDatahubEnv = "~/.datahubenv";
constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;
const char* const kKnownKeys[] = {"server", "token",   "frontend",         "interval",
                                  "watch",  "ca_file", "plain_http_token", "murro"};

std::string trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  std::string value(text.substr(first, last - first + 1));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

bool readable_by_others(const std::string& path, mode_t* mode) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  *mode = info.st_mode & 07777;
  return (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

struct KeyFile {
  std::map<std::string, std::string> values;
  std::vector<std::string> warnings;
  std::string error;
  bool found = false;
};

// Our settings: "key = value" lines, "#" comments.
KeyFile read_key_file(const std::string& path, bool must_exist) {
  KeyFile file;
  std::ifstream in(path);
  if (!in) {
    if (must_exist || errno != ENOENT) file.error = "cannot read " + path + ": " + std::strerror(errno);
    return file;
  }
  file.found = true;
  std::string line;
  std::size_t bytes = 0;
  for (int number = 1; std::getline(in, line); ++number) {
    bytes += line.size() + 1;
    if (bytes > kMaxSettingsFileBytes) {
      file.error = path + " is too long for a settings file";
      return file;
    }
    const std::string text = trim(line);
    if (text.empty() || text[0] == '#' || text[0] == '[')
      continue;  // '[' lets a GLib key file's group header pass
    const std::size_t equals = text.find('=');
    const std::string where = path + " line " + std::to_string(number);
    if (equals == std::string::npos) {
      file.warnings.push_back(where + " is not \"key = value\"; ignored");
      continue;
    }
    const std::string key = trim(text.substr(0, equals));
    if (std::find(std::begin(kKnownKeys), std::end(kKnownKeys), key) == std::end(kKnownKeys)) {
      file.warnings.push_back(where + ": unknown setting \"" + key + "\"; ignored");
      continue;
    }
    file.values[key] = trim(text.substr(equals + 1));
  }
  return file;
}

struct DatahubEnv {
  std::string server;
  std::string token;
  std::string warning;
};

// The file `datahub init` writes: gms: {server: …, token: …}.
DatahubEnv read_datahubenv(const std::string& path) {
  DatahubEnv env;
  std::ifstream in(path);
  if (!in) return env;
  std::stringstream text;
  text << in.rdbuf();
  if (text.str().size() > kMaxSettingsFileBytes) {
    env.warning = std::string(kDatahubEnv) + " is too long; ignored";
    return env;
  }
  try {
    const YAML::Node root = YAML::Load(text.str());
    const YAML::Node gms = root.IsMap() ? root["gms"] : YAML::Node();
    if (gms && gms.IsMap()) {
      if (gms["server"] && gms["server"].IsScalar()) env.server = gms["server"].as<std::string>();
      if (gms["token"] && gms["token"].IsScalar()) env.token = gms["token"].as<std::string>();
    }
  } catch (const YAML::Exception& error) {
    env.warning =
        std::string(kDatahubEnv) + " is not the YAML `datahub init` writes (" + error.what() + "); ignored";
  }
  return env;
}

std::optional<std::chrono::milliseconds> parse_interval(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text.c_str(), &end);
  if (errno || end == text.c_str() || *end != '\0' || !std::isfinite(seconds)) return std::nullopt;
  const auto interval = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  if (interval < kShortestInterval || interval > kLongestInterval) return std::nullopt;
  return interval;
}

bool is_yes(const std::string& text) { return text == "yes" || text == "true" || text == "1"; }

std::string value_urn(const std::string& kind, const std::string& value) {
  if (value.starts_with("urn:li:")) return value;
  if (kind == "platform") return "urn:li:dataPlatform:" + value;
  if (kind == "domain") return "urn:li:domain:" + value;
  if (kind == "owner") return "urn:li:corpuser:" + value;
  return "urn:li:tag:" + value;
}

}  // namespace

std::optional<Scope> parse_scope(std::string_view text, std::string* error) {
  std::istringstream words{std::string(text)};
  std::string kind;
  words >> kind;
  Scope scope;
  if (kind.empty() || kind == "everything") {
    std::string extra;
    if (words >> extra) {
      *error = "\"everything\" takes nothing after it";
      return std::nullopt;
    }
    return scope;
  }
  const std::map<std::string, Scope::Kind> kinds = {{"platform", Scope::Kind::platform},
                                                    {"domain", Scope::Kind::domain},
                                                    {"owner", Scope::Kind::owner},
                                                    {"tag", Scope::Kind::tag},
                                                    {"urns", Scope::Kind::urns}};
  const auto found = kinds.find(kind);
  if (found == kinds.end()) {
    *error =
        "\"" + kind + "\" is not something to watch: say everything, platform, domain, owner, tag or urns";
    return std::nullopt;
  }
  scope.kind = found->second;
  for (std::string value; words >> value;) {
    if (scope.kind == Scope::Kind::urns && !value.starts_with("urn:li:")) {
      *error = "\"" + value + "\" is not a DataHub URN (urn:li:…)";
      return std::nullopt;
    }
    scope.values.push_back(scope.kind == Scope::Kind::urns ? value : value_urn(kind, value));
  }
  if (scope.values.empty()) {
    *error = "say which " + kind + " to watch";
    return std::nullopt;
  }
  return scope;
}

std::string describe_scope(const Scope& scope) {
  if (scope.kind == Scope::Kind::everything) return "everything";
  if (scope.kind == Scope::Kind::urns) {
    return scope.values.size() == 1 ? scope.values[0]
                                    : std::to_string(scope.values.size()) + " chosen entities";
  }
  static const std::map<Scope::Kind, std::pair<std::string, std::string>> words = {
      {Scope::Kind::platform, {"platform", "urn:li:dataPlatform:"}},
      {Scope::Kind::domain, {"domain", "urn:li:domain:"}},
      {Scope::Kind::owner, {"owner", "urn:li:corpuser:"}},
      {Scope::Kind::tag, {"tag", "urn:li:tag:"}}};
  const auto& [word, prefix] = words.at(scope.kind);
  std::string text = word;
  for (const std::string& value : scope.values) {
    text += " " + (value.starts_with(prefix) ? value.substr(prefix.size()) : value);
  }
  return text;
}

std::string settings_file_path(const Getenv& getenv) {
  const std::optional<std::string> config = getenv("XDG_CONFIG_HOME");
  if (config && !config->empty()) return *config + "/murro/datahub.conf";
  return getenv("HOME").value_or("") + "/.config/murro/datahub.conf";
}

LoadedSettings load_settings(const CommandLineSettings& command_line, const Getenv& getenv) {
  LoadedSettings loaded;
  Settings& settings = loaded.settings;
  const std::string file_path = command_line.config_file.value_or(settings_file_path(getenv));
  KeyFile file = read_key_file(file_path, command_line.config_file.has_value());
  loaded.warnings = file.warnings;
  if (!file.error.empty()) {
    loaded.error = file.error;
    return loaded;
  }
  mode_t mode = 0;
  if (file.values.count("token") && readable_by_others(file_path, &mode)) {
    loaded.error = "refusing " + file_path + ": it holds a token and others can read it (mode " +
                   octal(mode) + "); close it with: chmod 600 " + file_path;
    return loaded;
  }
  const auto from_file = [&](const char* key) -> std::optional<std::string> {
    const auto value = file.values.find(key);
    if (value == file.values.end()) return std::nullopt;
    return value->second;
  };

  // The server and its token, as DataHub's CLI finds them.
  const auto host = getenv("DATAHUB_GMS_HOST"), port = getenv("DATAHUB_GMS_PORT"),
             url = getenv("DATAHUB_GMS_URL");
  std::optional<std::string> env_server;
  if (host && port) {
    env_server = getenv("DATAHUB_GMS_PROTOCOL").value_or("http") + "://" + *host + ":" + *port;
  } else if (url && !url->empty()) {
    env_server = url;
  } else if (host && !host->empty()) {
    env_server = host;
  }
  const std::string datahubenv_path = getenv("HOME").value_or("") + "/.datahubenv";
  if (command_line.server) {
    settings.server = *command_line.server;
    settings.server_from = "--server";
  } else if (env_server) {
    settings.server = *env_server;
    settings.server_from = url && !(host && port) ? "DATAHUB_GMS_URL" : "DATAHUB_GMS_HOST";
  } else if (from_file("server")) {
    settings.server = *from_file("server");
    settings.server_from = file_path;
  }
  const std::optional<std::string> env_token = getenv("DATAHUB_GMS_TOKEN");
  if (env_token && !env_token->empty()) {
    settings.token = *env_token;
    settings.token_from = "DATAHUB_GMS_TOKEN";
  } else if (from_file("token")) {
    settings.token = *from_file("token");
    settings.token_from = file_path;
  }
  const bool env_decides = env_server.has_value() && !command_line.server;
  if (settings.server.empty() || (settings.token_from.empty() && !env_decides)) {
    const DatahubEnv env = read_datahubenv(datahubenv_path);
    if (!env.warning.empty()) loaded.warnings.push_back(env.warning);
    if (settings.server.empty() && !env.server.empty()) {
      settings.server = env.server;
      settings.server_from = std::string(kDatahubEnv);
    }
    // Its token belongs to its server.
    if (settings.token_from.empty() && !env.token.empty() &&
        trimmed_server(env.server) == trimmed_server(settings.server)) {
      settings.token = env.token;
      settings.token_from = std::string(kDatahubEnv);
      if (readable_by_others(datahubenv_path, &mode)) {
        loaded.warnings.push_back(std::string(kDatahubEnv) +
                                  " holds your DataHub token and others can read it (mode " + octal(mode) +
                                  "); close it with: chmod 600 " + std::string(kDatahubEnv));
      }
    }
  }
  settings.server = trimmed_server(settings.server);
  if (settings.server.empty()) {
    loaded.error =
        "no DataHub server: set DATAHUB_GMS_URL, run `datahub init`, or put server = https://… in " +
        file_path;
    return loaded;
  }
  if (scheme_of(settings.server).empty()) {
    loaded.error = "the server " + settings.server + " (from " + settings.server_from +
                   ") is not an http:// or https:// address";
    return loaded;
  }

  settings.frontend = command_line.frontend.value_or(from_file("frontend").value_or(""));
  settings.frontend_from = command_line.frontend ? "--frontend" : "frontend in " + file_path;
  if (settings.frontend.empty()) {
    settings.frontend = frontend_of_server(settings.server);
    settings.frontend_from = "the server's address";
  }
  if (settings.frontend.empty()) {
    settings.frontend = settings.server;
    loaded.warnings.push_back("links point at " + settings.server +
                              ", which may not be the web interface: set frontend = … in " + file_path);
    settings.frontend_from = "the server's address, as a guess";
  }
  settings.frontend = trimmed_server(settings.frontend);

  if (const auto interval = command_line.interval ? command_line.interval : from_file("interval")) {
    const auto parsed = parse_interval(*interval);
    if (!parsed) {
      loaded.error = "the interval \"" + *interval + "\" is not a number of seconds from 0.5 to 86400";
      return loaded;
    }
    settings.interval = *parsed;
  }
  if (const auto watch = command_line.watch ? command_line.watch : from_file("watch")) {
    std::string why;
    const auto scope = parse_scope(*watch, &why);
    if (!scope) {
      loaded.error = "cannot tell what to watch from \"" + *watch + "\": " + why;
      return loaded;
    }
    settings.scope = *scope;
  }
  settings.ca_file = command_line.ca_file.value_or(from_file("ca_file").value_or(""));
  if (!settings.ca_file.empty() && !std::ifstream(settings.ca_file)) {
    loaded.error = "cannot read the certificate authority file " + settings.ca_file;
    return loaded;
  }
  settings.plain_http_token = is_yes(from_file("plain_http_token").value_or(""));
  settings.murro = command_line.murro.value_or(from_file("murro").value_or(""));

  const std::string host_name = host_of(settings.server);
  if (!settings.token.empty() && scheme_of(settings.server) == "http" && !is_loopback_host(host_name) &&
      !settings.plain_http_token) {
    loaded.error = "refusing to send the token in the clear to " + host_name +
                   " over http://: use an https:// address, or, on a network you trust, put "
                   "plain_http_token = yes in " +
                   file_path;
    return loaded;
  }
  return loaded;
}

}  // namespace murro_datahub
