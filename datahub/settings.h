// Where DataHub is, the token, and what to watch: from the command line, the
// variables DataHub's own CLI reads, our settings file and ~/.datahubenv. A
// token goes only to the server it was given with.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murro_datahub {

inline constexpr auto kDefaultInterval = std::chrono::seconds(60);
inline constexpr auto kShortestInterval = std::chrono::milliseconds(500);
inline constexpr auto kLongestInterval = std::chrono::hours(24);

struct Scope {
  enum class Kind { everything, platform, domain, owner, tag, urns };
  Kind kind = Kind::everything;
  std::vector<std::string> values;  // URNs: urn:li:dataPlatform:…, urn:li:domain:…, urn:li:corpuser:…
};

// "everything", "platform postgres", "platform postgres, tag pii" …: "platform NAME",
// "domain URN-or-name", "owner URN-or-user-name", "tag URN-or-name", "urns URN…".
std::optional<Scope> parse_scope(std::string_view text, std::string* error);
std::string describe_scope(const Scope& scope);

struct Settings {
  std::string server;
  std::string server_from;  // where it was found, for messages
  std::string token;        // never printed, never passed on but in the Authorization header
  std::string token_from;   // may be set with no token: an extra Authorization header stands in for it
  // ~/.datahubenv's extra_headers, sent on every request to its server. Names
  // may be told; values never, as they may sign in.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string frontend;
  std::string frontend_from;
  std::chrono::milliseconds interval = kDefaultInterval;
  Scope scope;
  std::string ca_file;  // a private authority, instead of the system's
  std::string ca_file_from;
  bool plain_http_token = false;  // the user allows a token over plain HTTP to another machine
  bool events = true;             // long-poll DataHub's events API, where it has one
  std::string murro;              // the murro to start; empty: look for it
};

// What the command line says; unset is what it does not.
struct CommandLineSettings {
  std::optional<std::string> config_file = {};
  std::optional<std::string> server = {};
  std::optional<std::string> frontend = {};
  std::optional<std::string> watch = {};
  std::optional<std::string> interval = {};
  std::optional<std::string> ca_file = {};
  std::optional<std::string> murro = {};
  std::optional<std::string> events = {};
};

struct LoadedSettings {
  Settings settings;
  std::vector<std::string> warnings;
  std::string error;  // non-empty: cannot start, and why
};

using Getenv = std::function<std::optional<std::string>(const std::string& name)>;

// The server and its token come as a pair from one place: the environment
// when it names a server (DATAHUB_GMS_URL, or DATAHUB_GMS_HOST with _PORT and
// _PROTOCOL, with DATAHUB_GMS_TOKEN or no token, as DataHub's CLI reads it);
// else our file, $XDG_CONFIG_HOME/murro/datahub.conf, when it names one; else
// ~/.datahubenv (unless DATAHUB_SKIP_CONFIG), with its extra_headers and
// ca_certificate_path. --server picks the server, and takes the token of the
// first of those that names the same server, or none. Tokens left unused are
// told in a warning, never their values. Every other key on its own: the
// command line, then our file.
LoadedSettings load_settings(const CommandLineSettings& command_line, const Getenv& getenv);

// Our file's path as the environment has it.
std::string settings_file_path(const Getenv& getenv);

}  // namespace murro_datahub
