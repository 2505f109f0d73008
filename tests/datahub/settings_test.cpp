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

TEST_F(SettingsTest, ServerAndTokenPrecedence) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    std::string conf;
    bool with_datahubenv;
    std::string server, server_from, token, token_from;
  };
  const std::vector<Row> rows = {
      {"DataHub's CLI file alone",
       {},
       "",
       true,
       "https://dh.example.com:8080",
       "~/.datahubenv",
       "file-token",
       "~/.datahubenv"},
      {"the environment's URL over the file, with the environment's token",
       {{"DATAHUB_GMS_URL", "https://env.example.com/gms"}, {"DATAHUB_GMS_TOKEN", "env-token"}},
       "",
       true,
       "https://env.example.com/gms",
       "DATAHUB_GMS_URL",
       "env-token",
       "DATAHUB_GMS_TOKEN"},
      {"a server from the environment never takes the file's token",
       {{"DATAHUB_GMS_URL", "https://env.example.com"}},
       "",
       true,
       "https://env.example.com",
       "DATAHUB_GMS_URL",
       "",
       ""},
      {"host, port and protocol",
       {{"DATAHUB_GMS_HOST", "dh"}, {"DATAHUB_GMS_PORT", "8443"}, {"DATAHUB_GMS_PROTOCOL", "https"}},
       "",
       false,
       "https://dh:8443",
       "DATAHUB_GMS_HOST",
       "",
       ""},
      {"host and port are plain http unless told",
       {{"DATAHUB_GMS_HOST", "localhost"}, {"DATAHUB_GMS_PORT", "8080"}},
       "",
       false,
       "http://localhost:8080",
       "DATAHUB_GMS_HOST",
       "",
       ""},
      {"host and port beat the URL",
       {{"DATAHUB_GMS_HOST", "a"}, {"DATAHUB_GMS_PORT", "1"}, {"DATAHUB_GMS_URL", "http://b"}},
       "",
       false,
       "http://a:1",
       "DATAHUB_GMS_HOST",
       "",
       ""},
      {"our file over DataHub's",
       {},
       "server = https://ours.example.com/\ntoken = our-token\n",
       true,
       "https://ours.example.com",
       "",
       "our-token",
       ""},
      {"DataHub's token belongs to DataHub's server only",
       {},
       "server = https://ours.example.com\n",
       true,
       "https://ours.example.com",
       "",
       "",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    env_ = {{"HOME", home_}, {"XDG_CONFIG_HOME", home_ + "/config"}};
    env_.insert(row.env.begin(), row.env.end());
    std::filesystem::remove(home_ + "/.datahubenv");
    std::filesystem::remove(home_ + "/config/murro/datahub.conf");
    if (row.with_datahubenv) datahubenv("https://dh.example.com:8080/", "file-token");
    if (!row.conf.empty()) conf(row.conf);
    const LoadedSettings loaded = load();
    ASSERT_EQ(loaded.error, "");
    EXPECT_EQ(loaded.settings.server, row.server);
    if (!row.server_from.empty()) {
      EXPECT_EQ(loaded.settings.server_from, row.server_from);
    }
    EXPECT_EQ(loaded.settings.token, row.token);
    if (!row.token_from.empty()) {
      EXPECT_EQ(loaded.settings.token_from, row.token_from);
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
