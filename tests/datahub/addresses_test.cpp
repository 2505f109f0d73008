// Page addresses, URN names and encodings, dropped files' names, and
// Murro's command lines.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "commands.h"
#include "event.h"
#include "text.h"
#include "urls.h"

namespace murro_datahub {
namespace {

// The type in the URN picks the page's folder: dataFlow goes to "pipelines", dataJob to "tasks",
// mlFeature to "features", while dataset and chart keep their own names. A type without a page,
// such as corpuser, and text that is no URN both lead to the home page, so a link never ends in a
// broken address.
TEST(EntityPage, Table) {
  struct Row {
    std::string urn;
    std::string page;
  };
  const std::string home = "https://dh.example.com/";
  // Colons, commas and parentheses stay as they are, since the expected addresses hold the URN in
  // readable form. Other reserved bytes are percent-encoded one by one, so "é" becomes two
  // escapes, %C3%A9, and quotes and angle brackets cannot end an HTML attribute or open a tag.
  const std::vector<Row> rows = {
      {"urn:li:dataset:(urn:li:dataPlatform:hive,db.t,PROD)",
       "https://dh.example.com/dataset/urn:li:dataset:(urn:li:dataPlatform:hive,db.t,PROD)"},
      {"urn:li:dataFlow:(airflow,etl,prod)",
       "https://dh.example.com/pipelines/urn:li:dataFlow:(airflow,etl,prod)"},
      {"urn:li:dataJob:(urn:li:dataFlow:(airflow,etl,prod),load)",
       "https://dh.example.com/tasks/urn:li:dataJob:(urn:li:dataFlow:(airflow,etl,prod),load)"},
      {"urn:li:mlFeature:(ns,f)", "https://dh.example.com/features/urn:li:mlFeature:(ns,f)"},
      {"urn:li:chart:(looker,1)", "https://dh.example.com/chart/urn:li:chart:(looker,1)"},
      // The web interface's router reads "/", "?" and "#" itself, and decodes a path once: its own marker
      // stands for "%".
      {"urn:li:dataset:(urn:li:dataPlatform:s3,bucket/key?x#y,PROD)",
       "https://dh.example.com/dataset/urn:li:dataset:(urn:li:dataPlatform:s3,bucket%2Fkey%3Fx%23y,PROD)"},
      {"urn:li:dataset:(urn:li:dataPlatform:s3,50%off,PROD)",
       "https://dh.example.com/dataset/"
       "urn:li:dataset:(urn:li:dataPlatform:s3,50%7B%7Bencoded_percent%7D%7Doff,PROD)"},
      {"urn:li:dataset:(urn:li:dataPlatform:s3,my file [1],PROD)",
       "https://dh.example.com/dataset/urn:li:dataset:(urn:li:dataPlatform:s3,my%20file%20%5B1%5D,PROD)"},
      {"urn:li:dataset:(urn:li:dataPlatform:pg,café,PROD)",
       "https://dh.example.com/dataset/urn:li:dataset:(urn:li:dataPlatform:pg,caf%C3%A9,PROD)"},
      {"urn:li:dataset:(x,\"><script>,PROD)",
       "https://dh.example.com/dataset/urn:li:dataset:(x,%22%3E%3Cscript%3E,PROD)"},
      {"urn:li:corpuser:jdoe", "https://dh.example.com/"},
      {"not an urn at all", "https://dh.example.com/"},
  };
  for (const Row& row : rows) EXPECT_EQ(entity_page(home, row.urn), row.page) << row.urn;
}

// GMS and the web interface are told apart by port or path: 8080 becomes 9002, and a trailing /gms
// or /api/gms is cut off. A server with neither gives no clue, and the answer is an empty string
// rather than a guess. A user name before the host is kept.
TEST(FrontendOfServer, Table) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"http://localhost:8080", "http://localhost:9002"},
      {"http://localhost:8080/", "http://localhost:9002"},
      {"https://acme.acryl.io/gms", "https://acme.acryl.io"},
      {"http://localhost:9002/api/gms", "http://localhost:9002"},
      {"https://datahub-gms.internal", ""},
      {"http://user@host:8080", "http://user@host:9002"},
  };
  for (const auto& [server, frontend] : rows) EXPECT_EQ(frontend_of_server(server), frontend) << server;
  // The slash at the end of the server's address must not double: "/gms/" and "/api/graphql" join
  // with a single one.
  EXPECT_EQ(graphql_endpoint("https://acme.acryl.io/gms/"), "https://acme.acryl.io/gms/api/graphql");
}

// host_of drops scheme, user, password, port and path, lowers the case and takes the brackets off
// an IPv6 address. Its result has the very form is_loopback_host is asked with below, such as
// "::1" rather than "[::1]".
TEST(Hosts, Table) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"http://LocalHost:8080/x", "localhost"},
      {"https://[::1]:9/", "::1"},
      {"http://u:p@Example.COM:1", "example.com"},
      {"http://127.0.0.1", "127.0.0.1"},
      {"nonsense", ""},
  };
  for (const auto& [url, host] : rows) EXPECT_EQ(host_of(url), host) << url;
  for (const char* loopback : {"localhost", "127.0.0.1", "127.255.0.9", "::1", "a.localhost"}) {
    EXPECT_TRUE(is_loopback_host(loopback)) << loopback;
  }
  // Near misses: a comparison of beginnings would take "127.0.0.1.example.com" for loopback,
  // "127.0.0" lacks a number, and 256 does not fit into one. The empty string, which host_of gives
  // for an unreadable address, is not loopback either.
  for (const char* other :
       {"127.0.0.1.example.com", "128.0.0.1", "127.0.0", "127.0.0.256", "localhost.example.com", ""}) {
    EXPECT_FALSE(is_loopback_host(other)) << other;
  }
}

// The limit counts characters, not bytes, and the ellipsis is one of them: "abcdefg" cut to 6
// leaves five letters and "…", and seven "é" of two bytes each are cut in the same place. Text of
// exactly six characters stays whole.
TEST(CleanText, Table) {
  // Control characters, line separators and bidirectional marks turn into spaces, then runs of
  // spaces shrink to one and the ends are trimmed. Each byte that is not valid UTF-8 becomes its
  // own U+FFFD, so a surrogate of three bytes gives three. Some literals are split in two because
  // a hex escape would swallow a following "b" as one more digit. The explicit length of 3 keeps
  // the NUL inside the string.
  const std::vector<std::tuple<std::string, std::size_t, std::string>> rows = {
      {"  orders\tis\r\n empty  ", 160, "orders is empty"},
      {std::string("a\0b", 3), 160, "a b"},
      {"\xC2\x85next line\xE2\x80\xA8sep", 160, "next line sep"},
      {"evil\xE2\x80\xAEtxt.exe \xE2\x81\xA6isolated\xE2\x81\xA9", 160, "evil txt.exe isolated"},
      {"\xEF\xBB\xBF"
       "bom",
       160, "bom"},
      {"\xFF\xFE"
       "bad",
       160,
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "bad"},
      {"\xE2\x82", 160, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80surrogate", 160, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDsurrogate"},
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcde\xE2\x80\xA6"},
      {"ééééééé", 6, "ééééé\xE2\x80\xA6"},
      {"<b>bold</b> &amp;", 160, "<b>bold</b> &amp;"},
  };
  for (const auto& [text, max, cleaned] : rows) EXPECT_EQ(clean_text(text, max), cleaned) << text;
}

// A dataset's name is cut to what follows its last dot, but "trailing." has nothing there and
// stays whole. The dot in the chart's "dash.12" is no such separator. For a job the name is its
// own last part, not that of the flow nested inside it.
TEST(NameOfUrn, Table) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"urn:li:dataset:(urn:li:dataPlatform:postgres,analytics.loans_raw,PROD)", "loans_raw"},
      {"urn:li:mlModel:(urn:li:dataPlatform:mlflow,credit_risk_v3,PROD)", "credit_risk_v3"},
      {"urn:li:dataFlow:(airflow,daily_etl,prod)", "daily_etl"},
      {"urn:li:dataJob:(urn:li:dataFlow:(airflow,daily_etl,prod),load_orders)", "load_orders"},
      {"urn:li:chart:(looker,dash.12)", "dash.12"},
      {"urn:li:corpuser:jdoe", "jdoe"},
      {"urn:li:dataset:(urn:li:dataPlatform:pg,trailing.,PROD)", "trailing."},
  };
  for (const auto& [urn, name] : rows) EXPECT_EQ(name_of_urn(urn), name) << urn;
  // The commas inside the nested dataset URN must not be taken for the one before the column.
  EXPECT_EQ(dataset_of_field_urn("urn:li:schemaField:(urn:li:dataset:(urn:li:dataPlatform:pg,a.b,PROD),col)"),
            "urn:li:dataset:(urn:li:dataPlatform:pg,a.b,PROD)");
}

// The name is the last part of the path up to its first dot, so "orders.tar.gz" loses both
// endings. A leading dot belongs to the name: ".hidden.csv" gives ".hidden". A line feed becomes a
// space, and shell syntax remains plain text.
TEST(DatasetNameOfFile, Table) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"/home/me/orders.csv", "orders"},
      {"orders.tar.gz", "orders"},
      {"/tmp/orders", "orders"},
      {"/tmp/.hidden.csv", ".hidden"},
      {"/tmp/dir/", "dir"},
      {"", ""},
      {"/tmp/a\nb.csv", "a b"},
      {"/tmp/$(reboot).csv", "$(reboot)"},
  };
  for (const auto& [path, name] : rows) EXPECT_EQ(dataset_name_of_file(path), name) << path;
}

TEST(ParseCommand, Table) {
  struct Row {
    std::string line;
    bool parsed;
    // Compared only when the line is parsed; in the rejected rows it is a filler.
    Command::Kind kind;
    std::optional<std::string> entity;
  };
  // An entity that is null, missing, empty or a number reads as no entity, and the command still
  // stands. A drop without its path is refused, and so are args that are no object. The 60,000
  // nested brackets have to be turned down without using up the stack.
  const std::vector<Row> rows = {
      {R"({"cmd":"scan_now","args":{"entity":null}})", true, Command::Kind::scan_now, std::nullopt},
      {R"j({"cmd":"mute","args":{"entity":"urn:li:dataset:(a,b,PROD)"}})j", true, Command::Kind::mute,
       "urn:li:dataset:(a,b,PROD)"},
      {R"({"cmd":"approve","args":{}})", true, Command::Kind::approve, std::nullopt},
      {R"({"cmd":"open_datahub","args":{"entity":""}})", true, Command::Kind::open_datahub, std::nullopt},
      {R"({"cmd":"open_datahub","args":{"entity":42}})", true, Command::Kind::open_datahub, std::nullopt},
      {R"({"cmd":"drop","args":{"path":"/tmp/orders.csv"}})", true, Command::Kind::drop, std::nullopt},
      {R"({"cmd":"drop","args":{}})", false, Command::Kind::drop, std::nullopt},
      {R"({"cmd":"format_disk","args":{}})", false, Command::Kind::scan_now, std::nullopt},
      {R"({"cmd":"mute","args":"everything"})", false, Command::Kind::mute, std::nullopt},
      {R"(["cmd","mute"])", false, Command::Kind::mute, std::nullopt},
      {"not json", false, Command::Kind::mute, std::nullopt},
      {R"({"cmd":"mute","args":{"entity":null},"x":)" + std::string(60'000, '[') + std::string(60'000, ']') +
           "}",
       false, Command::Kind::mute, std::nullopt},
      {"", false, Command::Kind::mute, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const std::optional<Command> command = parse_command(row.line);
    ASSERT_EQ(command.has_value(), row.parsed);
    // A rejected line has no kind or entity to compare.
    if (!command) continue;
    EXPECT_EQ(command->kind, row.kind);
    EXPECT_EQ(command->entity, row.entity);
  }
  // Only the entity is lost here; the mute command around it is still accepted.
  EXPECT_FALSE(
      parse_command(R"({"cmd":"mute","args":{"entity":")" + std::string(5000, 'u') + R"("}})")->entity)
      << "an entity too long to be a URN is none";
}

TEST(EventLine, OnlyWhatIsThereAndAlwaysUtf8) {
  // 0xFF occurs nowhere in valid UTF-8, and the line must come out as U+FFFD in its place.
  Event event{.state = "barking", .title = std::string("bad \xFF byte"), .severity = "high"};
  event.trust = 40;
  event.band = "at-risk";
  event.path = {{"urn:li:a", "c"}};  // a single hop is no walk
  // The whole line is compared, so the order of keys counts too, and a field that was not set must
  // leave no key behind.
  EXPECT_EQ(event_line(event), R"({"v":1,"state":"barking","title":"bad )"
                               "\xEF\xBF\xBD"
                               R"( byte","severity":"high","trust":40,"band":"at-risk"})");
  // With two hops the path appears, and a hop without a column says null instead of leaving the
  // key out.
  event.path.push_back({"urn:li:b", std::nullopt});
  EXPECT_NE(
      event_line(event).find(R"("path":[{"urn":"urn:li:a","column":"c"},{"urn":"urn:li:b","column":null}])"),
      std::string::npos);
}

}  // namespace
}  // namespace murro_datahub
