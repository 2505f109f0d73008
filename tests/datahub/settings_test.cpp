// Where the server, the token and the watch come from, and the rules that
// keep the token safe.
#include "settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace murro_datahub {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/murro-settings-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    home_ = folder;
    env_["HOME"] = home_;
    env_["XDG_CONFIG_HOME"] = home_ + "/config";
    std::filesystem::create_directories(home_ + "/config/murro");
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  void write(const std::string& relative, const std::string& text, mode_t mode = 0600) {
    const std::string path = home_ + "/" + relative;
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
  }
  void datahubenv(const std::string& server, const std::string& token, mode_t mode = 0600) {
    write(".datahubenv", "gms:\n  server: " + server + "\n  token: " + token + "\n", mode);
  }
  void conf(const std::string& text, mode_t mode = 0600) { write("config/murro/datahub.conf", text, mode); }

  LoadedSettings load(const CommandLineSettings& command_line = {}) {
    return load_settings(command_line, [this](const std::string& name) -> std::optional<std::string> {
      const auto found = env_.find(name);
      if (found == env_.end()) return std::nullopt;
      return found->second;
    });
  }

  std::string home_;
  std::map<std::string, std::string> env_;
};

constexpr const char* kStaging = "https://staging.example.com";
constexpr const char* kProd = "https://prod.example.com";
constexpr const char* kOurs = "https://ours.example.com";
constexpr const char* kProdEnv = "gms:\n  server: https://prod.example.com/\n  token: prod-token\n";
constexpr const char* kOurConf = "server = https://ours.example.com\ntoken = our-token\n";
constexpr const char* kOurFile = "our file";  // token_from: the settings file's path
const std::pair<std::string, std::string> kEnvServer = {"DATAHUB_GMS_URL", kStaging};
const std::pair<std::string, std::string> kEnvToken = {"DATAHUB_GMS_TOKEN", "staging-token"};

// "CLI" below: DataHub's metadata-ingestion/src/datahub/cli/config_utils.py, load_client_config and
// _get_config_from_env, the same at v0.15.0.2 (d6646d4eaa) and v1.6.0.15 (dbeb90230e) unless a row says
// otherwise: a server from the environment goes with DATAHUB_GMS_TOKEN or none; else, unless
// DATAHUB_SKIP_CONFIG, both from ~/.datahubenv's gms. Our file and --server are not the CLI's: our file
// comes after the environment and before ~/.datahubenv, and --server takes the token of the first place
// naming its server.
TEST_F(SettingsTest, TheServerAndItsTokenComeTogether) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    std::string datahubenv;  // its text; empty: there is none
    std::string conf;
    std::optional<std::string> server_option;
    std::string server, token, token_from;  // token_from kOurFile: our file's path
    std::string error;                      // set: refused saying this
    std::string unused;                     // in the warning about tokens left unused; empty: no warning
  };
  // clang-format off
  const std::vector<Row> rows = {
      // CLI: no server in the environment, no ~/.datahubenv: MissingConfigError.
      {"nothing", {}, "", "", {}, "", "", "", "no DataHub server", ""},
      // CLI: would refuse as above; our file is ours.
      {"our file", {}, "", kOurConf, {}, kOurs, "our-token", kOurFile, "", ""},
      // CLI: no environment server, so DatahubConfig.parse_obj(~/.datahubenv).gms, server and token.
      {"~/.datahubenv", {}, kProdEnv, "", {}, kProd, "prod-token", "~/.datahubenv", "", ""},
      // CLI: ~/.datahubenv's pair; our file comes before it, and its token stays with its server.
      {"our file before ~/.datahubenv", {}, kProdEnv, kOurConf, {}, kOurs, "our-token", kOurFile, "",
       "the token from ~/.datahubenv (for https://prod.example.com)"},
      // CLI: _get_config_from_env gives (None, token); `if gms_host_env` fails and the token is dropped.
      {"an environment token alone", {kEnvToken}, "", "", {}, "", "", "", "no DataHub server",
       "DATAHUB_GMS_TOKEN (the environment names no server)"},
      // CLI: as above, the environment's token goes nowhere.
      {"an environment token and our file", {kEnvToken}, "", kOurConf, {}, kOurs, "our-token", kOurFile, "",
       "DATAHUB_GMS_TOKEN (the environment names no server)"},
      // CLI: no environment server, so ~/.datahubenv's pair; DATAHUB_GMS_TOKEN is dropped.
      {"an environment token and ~/.datahubenv", {kEnvToken}, kProdEnv, "", {}, kProd, "prod-token",
       "~/.datahubenv", "", "DATAHUB_GMS_TOKEN (the environment names no server)"},
      // CLI: ~/.datahubenv's pair; ours comes first.
      {"an environment token, ~/.datahubenv and our file", {kEnvToken}, kProdEnv, kOurConf, {}, kOurs,
       "our-token", kOurFile, "", "(for https://prod.example.com)"},
      // CLI: DatahubClientConfig(server=gms_host_env, token=None).
      {"an environment server alone", {kEnvServer}, "", "", {}, kStaging, "", "", "", ""},
      // CLI: the environment's server with no token; our file's token is for its own server.
      {"an environment server and our file", {kEnvServer}, "", kOurConf, {}, kStaging, "", "", "",
       "(for https://ours.example.com)"},
      // CLI: the environment decides and ~/.datahubenv is not read.
      {"an environment server and ~/.datahubenv", {kEnvServer}, kProdEnv, "", {}, kStaging, "", "", "",
       "the token from ~/.datahubenv (for https://prod.example.com)"},
      // CLI: as above.
      {"an environment server, ~/.datahubenv and our file", {kEnvServer}, kProdEnv, kOurConf, {}, kStaging,
       "", "", "", "(for https://ours.example.com)"},
      // CLI: DatahubClientConfig(server=gms_host_env, token=gms_token_env).
      {"the environment's pair", {kEnvServer, kEnvToken}, "", "", {}, kStaging, "staging-token",
       "DATAHUB_GMS_TOKEN", "", ""},
      // CLI: as above.
      {"the environment's pair and our file", {kEnvServer, kEnvToken}, "", kOurConf, {}, kStaging,
       "staging-token", "DATAHUB_GMS_TOKEN", "", "(for https://ours.example.com)"},
      // CLI: as above; ~/.datahubenv is not read.
      {"the environment's pair and ~/.datahubenv", {kEnvServer, kEnvToken}, kProdEnv, "", {}, kStaging,
       "staging-token", "DATAHUB_GMS_TOKEN", "", "(for https://prod.example.com)"},
      // CLI: as above.
      {"the environment's pair, ~/.datahubenv and our file", {kEnvServer, kEnvToken}, kProdEnv, kOurConf, {},
       kStaging, "staging-token", "DATAHUB_GMS_TOKEN", "", "(for https://ours.example.com)"},

      // CLI: `if port is not None: url = f"{protocol}://{host}:{port}"`, whatever DATAHUB_GMS_URL says.
      {"host, port and protocol",
       {{"DATAHUB_GMS_HOST", "dh.example.com"}, {"DATAHUB_GMS_PORT", "8443"}, {"DATAHUB_GMS_PROTOCOL", "https"},
        kEnvToken},
       kProdEnv, "", {}, "https://dh.example.com:8443", "staging-token", "DATAHUB_GMS_TOKEN", "",
       "(for https://prod.example.com)"},
      // CLI: DATAHUB_GMS_PROTOCOL defaults to "http".
      {"host and port", {{"DATAHUB_GMS_HOST", "localhost"}, {"DATAHUB_GMS_PORT", "8080"}}, "", "", {},
       "http://localhost:8080", "", "", "", ""},
      // CLI: the port branch comes before the URL is looked at.
      {"host and port over the URL",
       {{"DATAHUB_GMS_HOST", "a"}, {"DATAHUB_GMS_PORT", "1"}, {"DATAHUB_GMS_URL", "http://b"}}, "", "", {},
       "http://a:1", "", "", "", ""},
      // CLI: f"{protocol}://{host}:{port}" with host None is "http://None:8080", used as the server: refused.
      {"a port without a host", {{"DATAHUB_GMS_PORT", "8080"}, kEnvToken}, kProdEnv, "", {}, "", "", "",
       "DATAHUB_GMS_PORT is set and DATAHUB_GMS_HOST is not", ""},
      // CLI: "http://dh:" from an empty port: refused.
      {"an empty port", {{"DATAHUB_GMS_HOST", "dh"}, {"DATAHUB_GMS_PORT", ""}}, "", "", {}, "", "", "",
       "DATAHUB_GMS_PORT is empty", ""},
      // CLI: `return url or host, token`: the host alone is taken as an address (with a warning).
      {"a host alone", {{"DATAHUB_GMS_HOST", "https://dh.example.com"}, kEnvToken}, "", "", {},
       "https://dh.example.com", "staging-token", "DATAHUB_GMS_TOKEN", "", ""},
      // CLI: `url or host`: the URL first.
      {"the URL over a host alone", {{"DATAHUB_GMS_HOST", "https://h.example.com"}, kEnvServer}, "", "", {},
       kStaging, "", "", "", ""},
      // CLI: `url or host` is "", which `if gms_host_env` takes for no server: ~/.datahubenv's pair.
      {"an empty URL", {{"DATAHUB_GMS_URL", ""}, kEnvToken}, kProdEnv, "", {}, kProd, "prod-token",
       "~/.datahubenv", "", "DATAHUB_GMS_TOKEN (the environment names no server)"},
      // CLI: token "" with the environment's server; DataHubRestEmitter's `elif token:` sends no header.
      {"an empty token", {kEnvServer, {"DATAHUB_GMS_TOKEN", ""}}, kProdEnv, "", {}, kStaging, "", "", "",
       "(for https://prod.example.com)"},
      // CLI: the environment's server goes with no token even when ~/.datahubenv has one for it.
      {"~/.datahubenv's token for the environment's server", {kEnvServer},
       "gms:\n  server: https://staging.example.com\n  token: its-token\n", "", {}, kStaging, "", "", "",
       "for this server too, but DATAHUB_GMS_URL names it first"},
      // CLI: `if _should_skip_config(): raise MissingConfigError`.
      {"DATAHUB_SKIP_CONFIG", {{"DATAHUB_SKIP_CONFIG", "true"}}, kProdEnv, "", {}, "", "", "",
       "no DataHub server", ""},
      // CLI: the skip is looked at only without an environment server.
      {"DATAHUB_SKIP_CONFIG with the environment's pair",
       {{"DATAHUB_SKIP_CONFIG", "true"}, kEnvServer, kEnvToken}, kProdEnv, "", {}, kStaging, "staging-token",
       "DATAHUB_GMS_TOKEN", "", ""},
      // CLI at v0.15.0.2: env_utils.py's get_boolean_env_variable takes "true" or "1"; from v1.4.0
      // (1592582d6e) env_vars.py's get_skip_config takes only "true", so v1.6.0.15 reads ~/.datahubenv
      // here. We skip: whoever wrote 1 meant it.
      {"DATAHUB_SKIP_CONFIG=1", {{"DATAHUB_SKIP_CONFIG", "1"}}, kProdEnv, "", {}, "", "", "",
       "no DataHub server", ""},
      // CLI: any case (.lower() in both); the skip is about ~/.datahubenv, not our file.
      {"DATAHUB_SKIP_CONFIG and our file", {{"DATAHUB_SKIP_CONFIG", "TRUE"}}, kProdEnv, kOurConf, {}, kOurs,
       "our-token", kOurFile, "", ""},
      // CLI: DatahubConfig(gms: {token}) fails validation, server being required; its token has no server.
      {"~/.datahubenv without a server", {}, "gms:\n  token: lone-token\n", kOurConf, {}, kOurs, "our-token",
       kOurFile, "", "the token from ~/.datahubenv (which names no server)"},
      // CLI at v1.6.0.15: DATAHUB_AUTH_TYPE signs in by OAuth and drops DATAHUB_GMS_TOKEN; not done here.
      {"DATAHUB_AUTH_TYPE", {{"DATAHUB_AUTH_TYPE", "k8s_oidc"}, kEnvServer, kEnvToken}, "", "", {}, "", "",
       "", "DATAHUB_AUTH_TYPE is set", ""},
      // CLI: as above, for ~/.datahubenv's token too.
      {"DATAHUB_AUTH_TYPE with ~/.datahubenv", {{"DATAHUB_AUTH_TYPE", "k8s_oidc"}}, kProdEnv, "", {}, "", "",
       "", "DATAHUB_AUTH_TYPE is set", ""},
      // Not the CLI's: our file's pair is ours.
      {"DATAHUB_AUTH_TYPE with our file", {{"DATAHUB_AUTH_TYPE", "k8s_oidc"}}, "", kOurConf, {}, kOurs,
       "our-token", kOurFile, "", ""},
      // Not the CLI's: a token in our file with no server has none to go to.
      {"our token without a server", {kEnvServer}, "", "token = our-token\n", {}, "", "", "",
       "has a token but no server", ""},

      // --server: the token of the first place that names the same server.
      {"--server naming the environment's", {kEnvServer, kEnvToken}, kProdEnv, kOurConf, kStaging, kStaging,
       "staging-token", "DATAHUB_GMS_TOKEN", "", "(for https://prod.example.com)"},
      {"--server naming ~/.datahubenv's", {kEnvServer, kEnvToken}, kProdEnv, "", "https://prod.example.com//",
       kProd, "prod-token", "~/.datahubenv", "", "the token from DATAHUB_GMS_TOKEN (for https://staging"},
      {"--server naming ours", {kEnvServer, kEnvToken}, kProdEnv, kOurConf, kOurs, kOurs, "our-token",
       kOurFile, "", "(for https://staging.example.com)"},
      {"--server naming another", {kEnvServer, kEnvToken}, kProdEnv, kOurConf, "https://other.example.com",
       "https://other.example.com", "", "", "", "(for https://ours.example.com)"},
      {"--server naming the environment's, which has no token", {kEnvServer},
       "gms:\n  server: https://staging.example.com\n  token: its-token\n", "", kStaging, kStaging, "", "",
       "", "names it first, without a token"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    env_ = {{"HOME", home_}, {"XDG_CONFIG_HOME", home_ + "/config"}};
    env_.insert(row.env.begin(), row.env.end());
    std::filesystem::remove(home_ + "/.datahubenv");
    std::filesystem::remove(home_ + "/config/murro/datahub.conf");
    if (!row.datahubenv.empty()) write(".datahubenv", row.datahubenv);
    if (!row.conf.empty()) conf(row.conf);
    const LoadedSettings loaded = load({.server = row.server_option});
    std::string unused;
    for (const std::string& warning : loaded.warnings) {
      if (warning.find("left unused") != std::string::npos) unused += warning;
      for (const char* token : {"staging-token", "prod-token", "our-token", "its-token", "lone-token"}) {
        EXPECT_EQ(warning.find(token), std::string::npos) << "a token is never told: " << warning;
      }
    }
    if (row.unused.empty()) {
      EXPECT_EQ(unused, "");
    } else {
      EXPECT_NE(unused.find(row.unused), std::string::npos) << unused;
    }
    if (!row.error.empty()) {
      EXPECT_NE(loaded.error.find(row.error), std::string::npos) << loaded.error;
      continue;
    }
    ASSERT_EQ(loaded.error, "");
    EXPECT_EQ(loaded.settings.server, row.server);
    EXPECT_EQ(loaded.settings.token, row.token);
    EXPECT_EQ(loaded.settings.token_from,
              row.token_from == kOurFile ? home_ + "/config/murro/datahub.conf" : row.token_from);
    EXPECT_TRUE(loaded.settings.headers.empty());
  }
}

// What ~/.datahubenv holds besides the pair, as DataHub's CLI uses it: DataHubGraph hands
// extra_headers, ca_certificate_path and disable_ssl_verification to DataHubRestEmitter
// (ingestion/graph/client.py), which sends the headers on every request over its own, an
// Authorization among them over the token's ({**headers, **extra_headers}), and verifies against the
// authority (emitter/rest_emitter.py RequestsSessionConfig.build_session); v0.15.0.2 d6646d4eaa and
// v1.6.0.15 dbeb90230e alike.
TEST_F(SettingsTest, WhatComesWithDatahubenvsServer) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Row {
    const char* name;
    std::string gms;  // lines under gms: after server and token
    std::map<std::string, std::string> env;
    std::string conf;
    std::optional<std::string> server_option;
    std::string error;  // set: refused saying this
    Headers headers;
    std::string token;
    std::string ca_file;  // "{home}" is the home folder
    std::string warning;  // in one of the warnings; empty: not looked at
  };
  const std::string many = [] {
    std::string text = "  extra_headers:\n";
    for (int i = 0; i < 33; ++i) text += "    X-H" + std::to_string(i) + ": v\n";
    return text;
  }();
  // clang-format off
  const std::vector<Row> rows = {
      {"extra headers", "  extra_headers:\n    X-Org: acme\n    Cookie: \"s3cret=1\"\n", {}, "", {}, "",
       {{"X-Org", "acme"}, {"Cookie", "s3cret=1"}}, "prod-token", "", ""},
      {"an empty header is sent empty", "  extra_headers:\n    X-Empty: \"\"\n", {}, "", {}, "",
       {{"X-Empty", ""}}, "prod-token", "", ""},
      {"an Authorization header in place of the token", "  extra_headers:\n    Authorization: Basic s3cret\n",
       {}, "", {}, "", {{"Authorization", "Basic s3cret"}}, "", "", "in place of its token"},
      {"no headers to the environment's server", "  extra_headers:\n    X-Org: s3cret\n", {kEnvServer}, "",
       {}, "", {}, "", "", ""},
      {"no headers to our file's server", "  extra_headers:\n    X-Org: s3cret\n", {}, kOurConf, {}, "", {},
       "our-token", "", ""},
      {"headers when --server names ~/.datahubenv's", "  extra_headers:\n    X-Org: s3cret\n", {kEnvServer},
       "", kProd, "", {{"X-Org", "s3cret"}}, "prod-token", "", ""},
      {"a name that is not a token", "  extra_headers:\n    \"X Org\": s3cret\n", {}, "", {},
       "\"X?Org\" is not an HTTP header name", {}, "", "", ""},
      {"a line break in a name", "  extra_headers:\n    \"X-Org\\r\\nHost\": s3cret\n", {}, "", {},
       "is not an HTTP header name", {}, "", "", ""},
      {"a line break in a value", "  extra_headers:\n    X-Org: \"a\\r\\nX-Evil: s3cret\"\n", {}, "", {},
       "the value of X-Org has a line break", {}, "", "", ""},
      {"too many headers", many, {}, "", {}, "at most 32", {}, "", "", ""},
      {"too long a header", "  extra_headers:\n    X-Org: " + std::string(5000, 'a') + "\n", {}, "", {},
       "X-Org is longer than 4096 bytes", {}, "", "", ""},
      {"a name twice", "  extra_headers:\n    X-Org: a\n    x-org: b\n", {}, "", {}, "names x-org twice", {},
       "", "", ""},
      {"not a mapping", "  extra_headers: [X-Org]\n", {}, "", {}, "is not a mapping", {}, "", "", ""},
      {"a header this program sets itself", "  extra_headers:\n    content-type: text/plain\n    X-Org: a\n",
       {}, "", {}, "", {{"X-Org", "a"}}, "prod-token", "", "content-type is left out"},
      {"headers in the clear", "  extra_headers:\n    X-Org: s3cret\n", {}, "", "http://dh.example.com:8080",
       "the token and the extra headers in the clear", {}, "", "", ""},
      {"its authority", "  ca_certificate_path: {home}/ca.pem\n", {}, "", {}, "", {}, "prod-token",
       "{home}/ca.pem", ""},
      {"our authority over its", "  ca_certificate_path: {home}/ca.pem\n", {}, "ca_file = {home}/ours.pem\n",
       {}, "", {}, "prod-token", "{home}/ours.pem", ""},
      {"its authority, missing", "  ca_certificate_path: {home}/none.pem\n", {}, "", {},
       "none.pem (ca_certificate_path in ~/.datahubenv)", {}, "", "", ""},
      {"no authority to the environment's server", "  ca_certificate_path: {home}/none.pem\n", {kEnvServer},
       "", {}, "", {}, "", "", ""},
      {"verification off", "  disable_ssl_verification: true\n", {}, "", {}, "disable_ssl_verification: true",
       {}, "", "", ""},
      {"verification off, with an authority", "  disable_ssl_verification: True\n", {},
       "ca_file = {home}/ours.pem\n", {}, "", {}, "prod-token", "{home}/ours.pem", "is not followed"},
      {"verification off for another server", "  disable_ssl_verification: true\n", {kEnvServer}, "", {}, "",
       {}, "", "", ""},
      {"verification off over plain http on this machine", "  disable_ssl_verification: yes\n", {}, "",
       "http://localhost:8080", "", {}, "prod-token", "", ""},
      {"a client certificate", "  client_certificate_path: /etc/cert.pem\n", {}, "", {}, "", {}, "prod-token",
       "", "client_certificate_path in ~/.datahubenv is not used"},
  };
  // clang-format on
  const auto at_home = [this](std::string text) {
    for (std::size_t at; (at = text.find("{home}")) != std::string::npos;) text.replace(at, 6, home_);
    return text;
  };
  write("ca.pem", "authority");
  write("ours.pem", "authority");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    env_ = {{"HOME", home_}, {"XDG_CONFIG_HOME", home_ + "/config"}};
    env_.insert(row.env.begin(), row.env.end());
    std::filesystem::remove(home_ + "/config/murro/datahub.conf");
    const std::string server = row.server_option && row.server_option->starts_with("http:")
                                   ? *row.server_option
                                   : std::string(kProd);
    write(".datahubenv", at_home("gms:\n  server: " + server + "\n  token: prod-token\n" + row.gms));
    if (!row.conf.empty()) conf(at_home(row.conf));
    const LoadedSettings loaded = load({.server = row.server_option});
    EXPECT_EQ(loaded.error.find("s3cret"), std::string::npos) << "a header's value is never told";
    std::string warnings;
    for (const std::string& warning : loaded.warnings) warnings += warning + "\n";
    EXPECT_EQ(warnings.find("s3cret"), std::string::npos) << warnings;
    if (!row.error.empty()) {
      EXPECT_NE(loaded.error.find(row.error), std::string::npos) << loaded.error;
      continue;
    }
    ASSERT_EQ(loaded.error, "");
    EXPECT_EQ(loaded.settings.headers, row.headers);
    EXPECT_EQ(loaded.settings.token, row.token);
    EXPECT_EQ(loaded.settings.ca_file, at_home(row.ca_file));
    if (!row.warning.empty()) {
      EXPECT_NE(warnings.find(row.warning), std::string::npos) << warnings;
    }
  }
}

TEST_F(SettingsTest, OurFileWithATokenOthersCanReadIsRefused) {
  conf("server = https://dh.example.com\ntoken = secret-token\n", 0644);
  const LoadedSettings loaded = load();
  EXPECT_NE(loaded.error.find("others can read it (mode 0644)"), std::string::npos) << loaded.error;
  EXPECT_NE(loaded.error.find("chmod 600 " + home_ + "/config/murro/datahub.conf"), std::string::npos);
  EXPECT_EQ(loaded.error.find("secret-token"), std::string::npos) << "the token is never told";
}

TEST_F(SettingsTest, OurFileWithoutATokenMayBeReadable) {
  conf("server = https://dh.example.com\nwatch = platform postgres\n", 0644);
  EXPECT_EQ(load().error, "");
}

TEST_F(SettingsTest, DataHubsOwnFileReadableByAllIsUsedWithAWarning) {
  datahubenv("https://dh.example.com", "file-token", 0644);
  const LoadedSettings loaded = load();
  ASSERT_EQ(loaded.error, "");
  EXPECT_EQ(loaded.settings.token, "file-token");
  bool warned = false;
  for (const std::string& warning : loaded.warnings) {
    EXPECT_EQ(warning.find("file-token"), std::string::npos);
    warned = warned || warning.find("chmod 600 ~/.datahubenv") != std::string::npos;
  }
  EXPECT_TRUE(warned);
}

TEST_F(SettingsTest, ATokenOverPlainHttpGoesOnlyToThisMachine) {
  struct Row {
    std::string server;
    std::string conf;
    bool refused;
  };
  const std::vector<Row> rows = {
      {"http://localhost:8080", "", false},
      {"http://127.0.0.1:8080", "", false},
      {"http://127.1.2.3:8080", "", false},
      {"http://[::1]:8080", "", false},
      {"https://dh.example.com", "", false},
      {"http://dh.example.com:8080", "", true},
      {"http://127.0.0.1.evil.example.com", "", true},
      {"http://localhost@evil.example.com", "", true},
      {"HTTP://dh.example.com", "", true},
      {"http://dh.example.com:8080", "plain_http_token = yes\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.server);
    env_["DATAHUB_GMS_URL"] = row.server;
    env_["DATAHUB_GMS_TOKEN"] = "t0ken";
    conf(row.conf);
    const LoadedSettings loaded = load();
    EXPECT_EQ(loaded.error.find("in the clear") != std::string::npos, row.refused) << loaded.error;
  }
}

TEST_F(SettingsTest, OwnSettingsFromTheFileAndTheCommandLine) {
  env_["DATAHUB_GMS_URL"] = "http://localhost:8080";
  conf("# ours\nwatch = tag pii\ninterval = 120\nfrontend = https://ui.example.com/\nbogus = 1\n");
  LoadedSettings loaded = load();
  ASSERT_EQ(loaded.error, "");
  EXPECT_EQ(loaded.settings.scope.kind, Scope::Kind::tag);
  EXPECT_EQ(loaded.settings.scope.values, (std::vector<std::string>{"urn:li:tag:pii"}));
  EXPECT_EQ(loaded.settings.interval, std::chrono::seconds(120));
  EXPECT_EQ(loaded.settings.frontend, "https://ui.example.com");
  ASSERT_EQ(loaded.warnings.size(), 1u);
  EXPECT_NE(loaded.warnings[0].find("unknown setting \"bogus\""), std::string::npos);

  loaded = load({.watch = "owner jdoe", .interval = "1"});
  EXPECT_EQ(loaded.settings.scope.values, (std::vector<std::string>{"urn:li:corpuser:jdoe"}));
  EXPECT_EQ(loaded.settings.interval, std::chrono::seconds(1));
  EXPECT_EQ(loaded.settings.frontend, "https://ui.example.com");
}

TEST_F(SettingsTest, MistakesAreRefusedSayingWhy) {
  struct Row {
    CommandLineSettings command_line;
    std::map<std::string, std::string> env;
    std::string error;
  };
  const std::vector<Row> rows = {
      {{}, {}, "no DataHub server"},
      {{.interval = "0"}, {{"DATAHUB_GMS_URL", "http://localhost:8080"}}, "not a number of seconds"},
      {{.interval = "soon"}, {{"DATAHUB_GMS_URL", "http://localhost:8080"}}, "not a number of seconds"},
      {{.watch = "planet mars"}, {{"DATAHUB_GMS_URL", "http://localhost:8080"}}, "cannot tell what to watch"},
      {{.watch = "urns orders"}, {{"DATAHUB_GMS_URL", "http://localhost:8080"}}, "not a DataHub URN"},
      {{.watch = "platform"}, {{"DATAHUB_GMS_URL", "http://localhost:8080"}}, "say which platform"},
      {{.config_file = "/nonexistent/datahub.conf"},
       {{"DATAHUB_GMS_URL", "http://localhost:8080"}},
       "cannot read"},
      {{.ca_file = "/nonexistent/ca.pem"}, {{"DATAHUB_GMS_URL", "https://dh"}}, "certificate authority"},
      {{}, {{"DATAHUB_GMS_URL", "ftp://dh"}}, "not an http:// or https:// address"},
  };
  for (const Row& row : rows) {
    env_ = {{"HOME", home_}, {"XDG_CONFIG_HOME", home_ + "/config"}};
    env_.insert(row.env.begin(), row.env.end());
    const LoadedSettings loaded = load(row.command_line);
    EXPECT_NE(loaded.error.find(row.error), std::string::npos)
        << "wanted \"" << row.error << "\", got: " << loaded.error;
  }
}

TEST_F(SettingsTest, AMalformedDatahubenvIsIgnoredWithAWarning) {
  write(".datahubenv", "gms: [server: {", 0600);
  const LoadedSettings loaded = load();
  EXPECT_NE(loaded.error.find("no DataHub server"), std::string::npos);
  ASSERT_FALSE(loaded.warnings.empty());
  EXPECT_NE(loaded.warnings[0].find("not the YAML"), std::string::npos);
}

TEST(Scope, DescribedInWords) {
  std::string error;
  EXPECT_EQ(describe_scope(*parse_scope("everything", &error)), "everything");
  EXPECT_EQ(describe_scope(*parse_scope("platform postgres snowflake", &error)),
            "platform postgres snowflake");
  EXPECT_EQ(describe_scope(*parse_scope("urns urn:li:dataset:(a,b,PROD) urn:li:mlModel:(c,d,PROD)", &error)),
            "2 chosen entities");
}

}  // namespace
}  // namespace murro_datahub
