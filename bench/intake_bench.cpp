// Prints how fast the intake checks lines: the JSON object check on one
// 50 MB line beside simdjson's UTF-8 validation of the same bytes, and the
// whole handling of one line for event-sized lines. Median of several runs.
#include <simdjson.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "core/intake.h"
#include "core/json_check.h"

namespace {

constexpr std::size_t kLargeLineBytes = 50 * 1000 * 1000;
constexpr int kRuns = 9;
constexpr int kEventLinesPerRun = 1000000;

const std::vector<std::string> kEventLines = {
    R"j({"v":1,"state":"patrolling","title":"loans_raw: no findings","trust":92,"band":"healthy"})j",
    R"j({"v":1,"state":"sniffing","title":"walking lineage downstream of loans_raw","entity":"urn:li:dataset:(urn:li:dataPlatform:postgres,analytics.loans_raw,PROD)"})j",
    R"j({"v":1,"state":"barking","title":"loans_raw is 14h stale, SLA is 6h","severity":"HIGH","entity":"urn:li:dataset:(urn:li:dataPlatform:postgres,analytics.loans_raw,PROD)","trust":34,"band":"at-risk","link":"http://localhost:9002/dataset/urn:li:dataset:(urn:li:dataPlatform:postgres,analytics.loans_raw,PROD)","path":[{"urn":"urn:li:dataset:(urn:li:dataPlatform:postgres,analytics.loans_raw,PROD)","column":"income"},{"urn":"urn:li:mlFeature:(customer_features,income_avg_90d)","column":null}]})j",
    "  {\"v\":1,\"state\":\"sick\",\"title\":\"credit_risk_v3 trust dropped to "
    "AT_RISK\",\"severity\":\"LOW\",\"entity\":\"urn:li:mlModel:(urn:li:dataPlatform:mlflow,credit_risk_v3,"
    "PROD)\",\"trust\":38,\"band\":\"at-risk\"}\r",
};

// One object line of event records with strings, numbers, nesting and escapes.
std::string large_event_line() {
  std::string line = "{\"v\":1,\"events\":[";
  for (int i = 0; line.size() < kLargeLineBytes; ++i) {
    if (i > 0) line += ',';
    line +=
        R"j({"v":1,"state":"barking","title":"loans_raw is 14h stale, SLA is 6h \u2014 caf)j"
        "\xC3\xA9"
        R"j(","severity":"HIGH","entity":"urn:li:dataset:(urn:li:dataPlatform:postgres,analytics.loans_raw,PROD)","trust":)j" +
        std::to_string(i % 101) + R"j(.5,"band":"at-risk","seq":)j" + std::to_string(i) +
        R"j(,"path":[{"urn":"urn:li:dataset:(urn:li:dataPlatform:postgres,analytics.loans_raw,PROD)","column":"income"},{"urn":"urn:li:mlFeature:(customer_features,income_avg_90d)","column":null}],"ok":true})j";
  }
  return line + "]}";
}

// CPU time of this thread, so that other work on a shared machine does not
// count; page faults taken by the work do.
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <typename Work>
double median_seconds(Work work) {
  std::vector<double> seconds;
  for (int run = 0; run < kRuns; ++run) {
    double start = thread_seconds();
    work();
    seconds.push_back(thread_seconds() - start);
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

}  // namespace

int main() {
  std::string line = large_event_line();
  double megabytes = static_cast<double>(line.size()) / 1e6;
  volatile bool sink = false;

  double utf8 = median_seconds([&] { sink = simdjson::validate_utf8(line.data(), line.size()); });
  double check = median_seconds([&] { sink = murro::is_json_object(line); });
  // For comparison, simdjson on the same line: with a parser of its own each
  // time (fresh memory, as a long line among short ones would get) and with
  // one parser used again (its memory already in place).
  double fresh = median_seconds([&] {
    simdjson::dom::parser parser;
    sink = parser.parse(line.data(), line.size()).error() == simdjson::SUCCESS;
  });
  simdjson::dom::parser reused;
  double warm =
      median_seconds([&] { sink = reused.parse(line.data(), line.size()).error() == simdjson::SUCCESS; });

  std::printf("simdjson implementation: %s\n", simdjson::get_active_implementation()->name().c_str());
  std::printf("%.1f MB object line, median thread CPU time of %d runs\n", megabytes, kRuns);
  std::printf("  simdjson::validate_utf8        %8.0f MB/s\n", megabytes / utf8);
  std::printf("  is_json_object                 %8.0f MB/s  (%.1fx the UTF-8 time)\n", megabytes / check,
              check / utf8);
  std::printf("  simdjson parse, fresh parser   %8.0f MB/s  (%.1fx)\n", megabytes / fresh, fresh / utf8);
  std::printf("  simdjson parse, reused parser  %8.0f MB/s  (%.1fx)\n", megabytes / warm, warm / utf8);

  std::size_t bytes_per_run = 0;
  for (int i = 0; i < kEventLinesPerRun; ++i) bytes_per_run += kEventLines[i % kEventLines.size()].size();
  double handling = median_seconds([&] {
    for (int i = 0; i < kEventLinesPerRun; ++i) {
      sink = murro::handle_line(kEventLines[i % kEventLines.size()]).outcome == murro::LineOutcome::Forward;
    }
  });
  std::printf("event lines of %zu bytes on average, %d per run\n", bytes_per_run / kEventLinesPerRun,
              kEventLinesPerRun);
  std::printf("  handle_line                    %8.2f million lines/s  (%.0f MB/s)\n",
              kEventLinesPerRun / handling / 1e6, static_cast<double>(bytes_per_run) / handling / 1e6);
  return 0;
}
