/*
 * Builds the program's settings from the command line, its own key file, the environment and
 * ~/.datahubenv. load_settings drives it: it reads these places, picks one server together with
 * the token given beside it, adds what belongs to that choice, and then settles links, interval,
 * scope and events. A token is not paired with a server from another place. The first error ends
 * the load and leaves the settings incomplete, so callers must look at the error before using
 * them, while warnings gather along the way. parse_scope and describe_scope turn the watch between
 * words and a Scope.
 */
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

// Only for messages. The path that is opened is built from HOME in load_settings, as nothing here
// expands the tilde.
constexpr std::string_view kDatahubEnv = "~/.datahubenv";
// 1,048,576 bytes, for the key file and ~/.datahubenv alike.
constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;
// A key missing here is warned about and ignored by read_key_file, so a new setting has to be
// added here as well as read in load_settings.
const char* const kKnownKeys[] = {"server",           "token", "frontend", "interval", "watch", "ca_file",
                                  "plain_http_token", "murro", "events"};
constexpr std::size_t kMaxExtraHeaders = 32;
constexpr std::size_t kMaxExtraHeaderBytes = 4096;  // name and value
constexpr std::size_t kMaxShownHeaderName = 64;
// Headers this program sets for its own request: another value would change what is sent, not add to it.
const char* const kOwnHeaders[] = {"Host",       "Content-Type", "Content-Length", "Transfer-Encoding",
                                   "Connection", "Accept"};

// Takes off outer blanks, then one pair of matching quotes; blanks inside the quotes stay. 'abc'
// becomes abc, while "abc' is left as it is. The size test keeps a lone quote from being matched
// with itself.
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

// Looks at the read bits of group and others: 0640 is true, 0600 false. If the file cannot be
// examined the answer is false and mode is left untouched, so use mode only after true.
bool readable_by_others(const std::string& path, mode_t* mode) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  *mode = info.st_mode & 07777;
  return (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

// The mode was masked to 07777, so four digits and the end mark fit in the eight bytes: 0644 gives
// "0644".
std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// An error means the values are incomplete and must not be used; warnings leave the rest of the
// file valid.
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
    // The default file may be absent, which is no error. One named on the command line must exist,
    // and a file that is there but cannot be opened is an error either way.
    if (must_exist || errno != ENOENT) file.error = "cannot read " + path + ": " + std::strerror(errno);
    return file;
  }
  file.found = true;
  std::string line;
  std::size_t bytes = 0;
  // Counts blank and comment lines too, so the number in a warning matches what an editor shows.
  for (int number = 1; std::getline(in, line); ++number) {
    // One more than the text, for the line break that getline drops.
    bytes += line.size() + 1;
    if (bytes > kMaxSettingsFileBytes) {
      file.error = path + " is too long for a settings file";
      return file;
    }
    const std::string text = trim(line);
    if (text.empty() || text[0] == '#' || text[0] == '[')
      continue;  // '[' lets a GLib key file's group header pass
    // Splits at the first '=', so a value may hold more of them: "token = ab=cd" gives ab=cd.
    const std::size_t equals = text.find('=');
    const std::string where = path + " line " + std::to_string(number);
    if (equals == std::string::npos) {
      // Names the place but does not repeat the line, which could be a mistyped token.
      file.warnings.push_back(where + " is not \"key = value\"; ignored");
      continue;
    }
    const std::string key = trim(text.substr(0, equals));
    if (std::find(std::begin(kKnownKeys), std::end(kKnownKeys), key) == std::end(kKnownKeys)) {
      file.warnings.push_back(where + ": unknown setting \"" + key + "\"; ignored");
      continue;
    }
    // A key given twice keeps its last value.
    file.values[key] = trim(text.substr(equals + 1));
  }
  return file;
}

// A server and the token (or none) given with it, from one place.
struct Pair {
  std::string server;  // trimmed; empty: the place names none
  // Where the server came from, in words for messages. unused_tokens also compares token_from with
  // the variable's name, so the two spellings must stay the same.
  std::string server_from;
  std::string token;
  std::string token_from;
};

// DataHub's CLI's _get_config_from_env (metadata-ingestion/src/datahub/cli/config_utils.py, alike at
// v0.15.0.2 d6646d4eaa and v1.6.0.15 dbeb90230e): DATAHUB_GMS_PORT, even empty, makes the server
// PROTOCOL://HOST:PORT whatever else is set; else DATAHUB_GMS_URL, or DATAHUB_GMS_HOST as an address
// when the URL is unset or empty. DATAHUB_GMS_TOKEN comes with it, whatever the server.
Pair environment_pair(const Getenv& getenv, std::string* error) {
  Pair pair;
  const auto host = getenv("DATAHUB_GMS_HOST"), port = getenv("DATAHUB_GMS_PORT"),
             url = getenv("DATAHUB_GMS_URL");
  if (port) {
    // The CLI would make "http://None:8080" or "http://host:" of these.
    if (!host || host->empty() || port->empty()) {
      *error = std::string(port->empty() ? "DATAHUB_GMS_PORT is empty" : "DATAHUB_GMS_PORT is set") +
               " and DATAHUB_GMS_HOST " +
               (!host           ? "is not"
                : host->empty() ? "is empty"
                                : "is set") +
               ", but DataHub's CLI makes the server of both once the port is set: set DATAHUB_GMS_URL "
               "instead and unset DATAHUB_GMS_PORT";
      return pair;
    }
    pair.server = getenv("DATAHUB_GMS_PROTOCOL").value_or("http") + "://" + *host + ":" + *port;
    pair.server_from = "DATAHUB_GMS_HOST and DATAHUB_GMS_PORT";
  } else if (url && !url->empty()) {
    pair.server = *url;
    pair.server_from = "DATAHUB_GMS_URL";
  } else if (host) {
    pair.server = *host;
    pair.server_from = "DATAHUB_GMS_HOST";
  }
  pair.server = trimmed_server(pair.server);
  // Read even when the environment names no server, so that unused_tokens can say the token went
  // nowhere. An empty variable counts as no token.
  const std::optional<std::string> token = getenv("DATAHUB_GMS_TOKEN");
  if (token && !token->empty()) {
    pair.token = *token;
    pair.token_from = "DATAHUB_GMS_TOKEN";
  }
  return pair;
}

// DATAHUB_SKIP_CONFIG: "true" or "1", any case, at v0.15.0.2 (cli/env_utils.py
// get_boolean_env_variable); only "true" from v1.4.0 (configuration/env_vars.py get_skip_config).
// Both skip here: the one who wrote 1 meant it.
bool skips_datahubenv(const Getenv& getenv) {
  std::string value = getenv("DATAHUB_SKIP_CONFIG").value_or("");
  std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
  return value == "true" || value == "1";
}

// What ~/.datahubenv says, not yet checked. The headers are looked at by check_headers only if
// this file's server is chosen, so a bad header in a file that is not used stops nothing.
struct DatahubEnv {
  Pair pair;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string headers_error;  // extra_headers is there, but not names with values
  std::string ca_file;
  // Kept only so that load_settings can refuse or warn; it does not turn verification off.
  bool no_verification = false;
  std::vector<std::string> unused_keys;
  std::string warning;
};

// Compares the words itself, so on, y, t and 1 count as true as well, in any case. A missing key,
// a list or a mapping is false.
bool yaml_true(const YAML::Node& node) {
  if (!node || !node.IsScalar()) return false;
  std::string text = node.Scalar();
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text == "true" || text == "yes" || text == "on" || text == "y" || text == "t" || text == "1";
}

// A key without a value is null in YAML, not a scalar, so it reads as "" just like a missing key.
// The node is tested first because yaml-cpp throws when an undefined node is asked for its type.
std::string yaml_text(const YAML::Node& node) { return node && node.IsScalar() ? node.Scalar() : ""; }

// The file `datahub init` writes: gms: {server, token, extra_headers, ca_certificate_path, …}, the
// fields of DataHub's DatahubClientConfig (metadata-ingestion/src/datahub/ingestion/graph/config.py).
DatahubEnv read_datahubenv(const std::string& path) {
  DatahubEnv env;
  std::ifstream in(path);
  // A file that is missing or cannot be opened gives an empty result without a warning, as the
  // file is optional.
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
    // The order matters: "gms" may be undefined, and asking it for its type would then throw. A
    // file without the section is treated like no file.
    if (!gms || !gms.IsMap()) return env;
    env.pair.server = trimmed_server(yaml_text(gms["server"]));
    env.pair.server_from = std::string(kDatahubEnv);
    env.pair.token = yaml_text(gms["token"]);
    if (!env.pair.token.empty()) env.pair.token_from = std::string(kDatahubEnv);
    env.ca_file = yaml_text(gms["ca_certificate_path"]);
    env.no_verification = yaml_true(gms["disable_ssl_verification"]);
    // Noted only when they have a value, for the warning that no client certificate is sent.
    for (const char* key : {"client_certificate_path", "client_key_path"}) {
      if (!yaml_text(gms[key]).empty()) env.unused_keys.push_back(key);
    }
    // "extra_headers:" with nothing after it is null and counts as absent, not as a mistake.
    if (const YAML::Node headers = gms["extra_headers"]; headers && !headers.IsNull()) {
      if (!headers.IsMap()) env.headers_error = "is not a mapping of header names to values";
      // Anything but a mapping is replaced by an empty node, so the loop does nothing and
      // headers_error stands.
      for (const auto& header : headers.IsMap() ? headers : YAML::Node()) {
        if (!header.first.IsScalar() || !header.second.IsScalar()) {
          env.headers_error = "has a header without a plain name and value";
          break;
        }
        env.headers.emplace_back(header.first.Scalar(), header.second.Scalar());
      }
    }
  } catch (const YAML::Exception& error) {
    // Starts afresh, so that nothing read before the exception, such as a server without its
    // token, is used.
    env = DatahubEnv();
    env.warning =
        std::string(kDatahubEnv) + " is not the YAML `datahub init` writes (" + error.what() + "); ignored";
  }
  return env;
}

bool is_token_char(char c) {
  // Plain ranges, so the locale has no say. The '\0' test is needed because strchr also finds the
  // end mark of its string and would accept a NUL byte.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// HTTP header names ignore case. Sizes are compared first because std::equal reads as many
// characters from b as a has.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A header name as it may be told: anything but a token character shown as '?'.
std::string shown_name(std::string name) {
  if (name.size() > kMaxShownHeaderName) name = name.substr(0, kMaxShownHeaderName) + "…";
  for (char& c : name) {
    if (!is_token_char(c)) c = '?';
  }
  return name;
}

// ~/.datahubenv's extra_headers as they may go on the wire: RFC 9110 token names, values without
// line breaks or other control characters, bounded. Names this program sets for its own request are
// left out with a warning. Never a value in a message.
std::string check_headers(DatahubEnv* env, std::vector<std::string>* warnings) {
  const std::string where = "extra_headers in " + std::string(kDatahubEnv);
  // An empty return means the headers are fit to send; anything else is the error to show. A
  // problem noted while reading the file is reported before the headers are looked at, since the
  // list may then have stopped halfway.
  if (!env->headers_error.empty()) return where + " " + env->headers_error;
  if (env->headers.size() > kMaxExtraHeaders) {
    return where + " has " + std::to_string(env->headers.size()) + " headers; at most " +
           std::to_string(kMaxExtraHeaders) + " are sent";
  }
  // Collected apart and moved into env only at the end, so after an error env still holds the
  // headers as they were read.
  std::vector<std::pair<std::string, std::string>> kept;
  for (const auto& [name, value] : env->headers) {
    // The empty name needs its own test, as all_of is true for an empty range.
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char)) {
      return where + ": \"" + shown_name(name) + "\" is not an HTTP header name";
    }
    if (name.size() + value.size() > kMaxExtraHeaderBytes) {
      return where + ": " + shown_name(name) + " is longer than " + std::to_string(kMaxExtraHeaderBytes) +
             " bytes";
    }
    // A line break in a value would end the header and begin another one. Tabs may pass. The
    // characters are taken as unsigned so that bytes from 0x80 on, as in UTF-8, are not negative
    // and so not mistaken for control characters.
    if (std::any_of(value.begin(), value.end(),
                    [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; })) {
      // The name can be shown as it is: it has passed the token and length checks above.
      return where + ": the value of " + name + " has a line break or another control character";
    }
    // Ignores case, so "X-Team" and "x-team" are the same header twice. That is an error because
    // it would be unclear which value is meant.
    if (std::any_of(kept.begin(), kept.end(),
                    [&](const auto& other) { return same_name(other.first, name); })) {
      return where + " names " + shown_name(name) + " twice";
    }
    if (std::any_of(std::begin(kOwnHeaders), std::end(kOwnHeaders),
                    [&](const char* own) { return same_name(own, name); })) {
      warnings->push_back(where + ": " + name + " is left out: this program sets it for what it sends");
      continue;
    }
    kept.emplace_back(name, value);
  }
  env->headers = std::move(kept);
  return "";
}

// Says which tokens go nowhere, and why, never their values.
std::string unused_tokens(const std::vector<const Pair*>& places, const Pair* chosen,
                          const std::string& server) {
  std::string text;
  for (const Pair* place : places) {
    // Compares addresses, not contents: the places are the very objects load_settings chose from.
    // chosen is null when no place names the server in use, and then each place with a token is
    // reported.
    if (place == chosen || place->token.empty()) continue;
    text += text.empty() ? "" : "; ";
    text += "the token from " + place->token_from;
    if (place->server.empty()) {
      // The program's own file does not get here, as load_settings has already refused a token
      // without a server there.
      text += place->token_from == "DATAHUB_GMS_TOKEN" ? " (the environment names no server)"
                                                       : " (which names no server)";
    } else if (place->server != server) {
      text += " (for " + place->server + ")";
    } else {
      text += " (for this server too, but " + chosen->server_from + " names it first, without a token)";
    }
  }
  if (text.empty()) return "";
  return "left unused, as a token goes only to the server it was given with: " + text;
}

std::optional<std::chrono::milliseconds> parse_interval(const std::string& text) {
  // The whole text must be one number: "30s" leaves something behind the number and "" has none,
  // so both fail. errno is cleared first because strtod only sets it on trouble, and the finite
  // test is there since strtod also accepts "inf" and "nan".
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text.c_str(), &end);
  if (errno || end == text.c_str() || *end != '\0' || !std::isfinite(seconds)) return std::nullopt;
  // Whole milliseconds, with any smaller part cut off: 2.5 becomes 2500.
  const auto interval = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  if (interval < kShortestInterval || interval > kLongestInterval) return std::nullopt;
  return interval;
}

// Exact words in lower case. "Yes" is not a yes, so plain_http_token = Yes leaves the refusal in
// force.
bool is_yes(const std::string& text) { return text == "yes" || text == "true" || text == "1"; }

// Lets people write the short form: domain "finance" becomes urn:li:domain:finance, and a full URN
// passes unchanged. The last line serves "tag", the one kind left, as parse_scope has already
// turned down other words and does not call this for urns.
std::string value_urn(const std::string& kind, const std::string& value) {
  if (value.starts_with("urn:li:")) return value;
  if (kind == "platform") return "urn:li:dataPlatform:" + value;
  if (kind == "domain") return "urn:li:domain:" + value;
  if (kind == "owner") return "urn:li:corpuser:" + value;
  return "urn:li:tag:" + value;
}

}  // namespace

std::optional<Scope> parse_scope(std::string_view text, std::string* error) {
  // Splits at blanks, so a value cannot contain one, and several values may follow one kind.
  std::istringstream words{std::string(text)};
  std::string kind;
  words >> kind;
  Scope scope;
  // An empty text means everything, the same as saying so.
  if (kind.empty() || kind == "everything") {
    std::string extra;
    if (words >> extra) {
      *error = "\"everything\" takes nothing after it";
      return std::nullopt;
    }
    return scope;
  }
  // "everything" is not in the map because it was dealt with above. A kind added here also needs
  // its prefix in value_urn and its words in describe_scope.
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
    // Entities have no short form, as the kind alone does not tell what type of URN to build.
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

// The way back from parse_scope, for people to read: urn:li:domain:finance is shown as "domain
// finance", and two chosen URNs as "2 chosen entities".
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
  // at throws for a kind that is not in the map. The two kinds left out have returned above, so a
  // new kind needs an entry.
  const auto& [word, prefix] = words.at(scope.kind);
  std::string text = word;
  for (const std::string& value : scope.values) {
    // A URN of another type keeps its full form, so an owner that is a group is not shown as if it
    // were a user.
    text += " " + (value.starts_with(prefix) ? value.substr(prefix.size()) : value);
  }
  return text;
}

std::string settings_file_path(const Getenv& getenv) {
  const std::optional<std::string> config = getenv("XDG_CONFIG_HOME");
  // An empty XDG_CONFIG_HOME counts as unset, as the XDG base directory rules ask.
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
  // Refused as soon as the file has a token line, even if another place's server is chosen later.
  // ~/.datahubenv, which DataHub's own tool writes, gets only a warning further down.
  if (file.values.count("token") && readable_by_others(file_path, &mode)) {
    loaded.error = "refusing " + file_path + ": it holds a token and others can read it (mode " +
                   octal(mode) + "); close it with: chmod 600 " + file_path;
    return loaded;
  }
  // Tells a missing key from an empty one. "interval =" gives "", which parse_interval turns down,
  // while a missing interval keeps the default.
  const auto from_file = [&](const char* key) -> std::optional<std::string> {
    const auto value = file.values.find(key);
    if (value == file.values.end()) return std::nullopt;
    return value->second;
  };

  // The server and its token, each pair from one place.
  std::string why;
  // Half-set variables stop the load even when --server is given, as it is then unclear which
  // server the token belongs to.
  const Pair environment = environment_pair(getenv, &why);
  if (!why.empty()) {
    loaded.error = why;
    return loaded;
  }
  Pair ours;
  ours.server = trimmed_server(from_file("server").value_or(""));
  ours.server_from = ours.token_from = file_path;
  ours.token = from_file("token").value_or("");
  if (!ours.token.empty() && ours.server.empty()) {
    loaded.error = file_path +
                   " has a token but no server: a token goes only to the server it is given with, so "
                   "say which (server = https://…)";
    return loaded;
  }
  const std::string datahubenv_path = getenv("HOME").value_or("") + "/.datahubenv";
  DatahubEnv env = skips_datahubenv(getenv) ? DatahubEnv() : read_datahubenv(datahubenv_path);
  if (!env.warning.empty()) loaded.warnings.push_back(env.warning);

  // The order is the precedence: environment, then our own file, then ~/.datahubenv. The pointers
  // lead to locals of this function, and env must stay in place since &env.pair is compared again
  // below.
  const std::vector<const Pair*> places = {&environment, &ours, &env.pair};
  const Pair* chosen = nullptr;
  if (command_line.server) {
    settings.server = trimmed_server(*command_line.server);
    settings.server_from = "--server";
  }
  for (const Pair* place : places) {
    if (!place->server.empty() && (!command_line.server || place->server == settings.server)) {
      chosen = place;
      break;
    }
  }
  if (chosen) {
    if (!command_line.server) {
      settings.server = chosen->server;
      settings.server_from = chosen->server_from;
    }
    settings.token = chosen->token;
    settings.token_from = chosen->token_from;
  }
  if (const std::string unused = unused_tokens(places, chosen, settings.server); !unused.empty()) {
    loaded.warnings.push_back(unused);
  }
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
  // From v1.6.0.15 (dbeb90230e) the CLI's load_client_config signs in by OAuth when this is set, and sends
  // neither DATAHUB_GMS_TOKEN nor ~/.datahubenv's token.
  if (chosen && chosen != &ours && !getenv("DATAHUB_AUTH_TYPE").value_or("").empty()) {
    // Our own file is exempt, as the message offers it as the way out. So is a bare --server that
    // no place matches, since no token is taken then.
    loaded.error =
        "DATAHUB_AUTH_TYPE is set: DataHub's CLI then signs in by OAuth instead of sending " +
        (chosen->token_from.empty() ? std::string("a token") : "the token from " + chosen->token_from) +
        ", and this program cannot sign in that way: put server and token in " + file_path +
        ", or unset DATAHUB_AUTH_TYPE for it";
    return loaded;
  }
  // ~/.datahubenv's certificate path is only considered below, when this is still empty.
  settings.ca_file = command_line.ca_file.value_or(from_file("ca_file").value_or(""));
  settings.ca_file_from = command_line.ca_file ? "--ca-file" : "ca_file in " + file_path;
  // The rest of ~/.datahubenv applies only when its server is the one in use. Its headers may sign
  // someone in, so like the token they go nowhere else.
  if (chosen == &env.pair) {
    // DataHubGraph passes these to DataHubRestEmitter (ingestion/graph/client.py), which sends the extra
    // headers on every request over its own, Authorization too (emitter/rest_emitter.py,
    // {**headers, **extra_headers}) and verifies against ca_certificate_path.
    if (const std::string wrong = check_headers(&env, &loaded.warnings); !wrong.empty()) {
      loaded.error = wrong;
      return loaded;
    }
    settings.headers = env.headers;
    const bool own_authorization =
        std::any_of(settings.headers.begin(), settings.headers.end(),
                    [](const auto& header) { return same_name(header.first, "Authorization"); });
    // Clearing the token leaves one Authorization to send. From here on an empty token does not
    // mean nothing secret is sent, which is why the checks below look at the headers too.
    if (own_authorization) {
      if (!settings.token.empty()) {
        loaded.warnings.push_back("the Authorization header in extra_headers of " + std::string(kDatahubEnv) +
                                  " is sent in place of its token, as DataHub's CLI does");
      }
      settings.token.clear();
      settings.token_from = "the Authorization header in extra_headers of " + std::string(kDatahubEnv);
    }
    if (settings.ca_file.empty() && !env.ca_file.empty()) {
      settings.ca_file = env.ca_file;
      settings.ca_file_from = "ca_certificate_path in " + std::string(kDatahubEnv);
    }
    // Only matters for https. With an authority file the load goes on, certificates are checked
    // and a warning tells it; without one it stops here.
    if (env.no_verification && scheme_of(settings.server) == "https") {
      if (settings.ca_file.empty()) {
        loaded.error =
            std::string(kDatahubEnv) +
            " says disable_ssl_verification: true, which this program never does: the token would go "
            "to whoever answers. Give it the authority that signed the server's certificate instead: "
            "ca_file = … in " +
            file_path + ", or ca_certificate_path in " + std::string(kDatahubEnv);
        return loaded;
      }
      loaded.warnings.push_back(std::string(kDatahubEnv) +
                                "'s disable_ssl_verification: true is not followed: " +
                                "certificates are checked against " + settings.ca_file);
    }
    for (const std::string& key : env.unused_keys) {
      loaded.warnings.push_back(key + " in " + std::string(kDatahubEnv) +
                                " is not used: this program sends no "
                                "client certificate");
    }
    if ((!settings.token.empty() || !settings.headers.empty()) &&
        readable_by_others(datahubenv_path, &mode)) {
      loaded.warnings.push_back(std::string(kDatahubEnv) +
                                " holds what signs you in to DataHub and others can read it (mode " +
                                octal(mode) + "); close it with: chmod 600 " + std::string(kDatahubEnv));
    }
  }
  // Opened just to see that it can be read, once it is settled which place the path comes from, so
  // the message can name that place.
  if (!settings.ca_file.empty() && !std::ifstream(settings.ca_file)) {
    loaded.error =
        "cannot read the certificate authority file " + settings.ca_file + " (" + settings.ca_file_from + ")";
    return loaded;
  }

  settings.frontend = command_line.frontend.value_or(from_file("frontend").value_or(""));
  settings.frontend_from = command_line.frontend ? "--frontend" : "frontend in " + file_path;
  // Three tries: the address given, one worked out from the server's, and at last the server
  // itself with a warning, so links have somewhere to point.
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
  // Read from the file only, so sending a token in the clear takes a written setting there.
  settings.plain_http_token = is_yes(from_file("plain_http_token").value_or(""));
  if (const auto events = command_line.events ? command_line.events : from_file("events")) {
    // Stricter than plain_http_token: a word that is neither yes nor no is an error here, because
    // reading it as no would turn events off unnoticed.
    if (!is_yes(*events) && *events != "no" && *events != "false" && *events != "0") {
      loaded.error = "events must be yes or no, not \"" + *events + "\"";
      return loaded;
    }
    settings.events = is_yes(*events);
  }
  settings.murro = command_line.murro.value_or(from_file("murro").value_or(""));

  const std::string host_name = host_of(settings.server);
  // Left to the end because server, token and headers must be final. A loopback host is exempt, as
  // what is sent there does not leave the machine.
  if ((!settings.token.empty() || !settings.headers.empty()) && scheme_of(settings.server) == "http" &&
      !is_loopback_host(host_name) && !settings.plain_http_token) {
    const std::string what = settings.token.empty()     ? "the extra headers"
                             : settings.headers.empty() ? "the token"
                                                        : "the token and the extra headers";
    loaded.error = "refusing to send " + what + " in the clear to " + host_name +
                   " over http://: use an https:// address, or, on a network you trust, put "
                   "plain_http_token = yes in " +
                   file_path;
    return loaded;
  }
  return loaded;
}

}  // namespace murro_datahub
