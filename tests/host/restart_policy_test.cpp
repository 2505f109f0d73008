#include "core/restart_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murro {
namespace {

// One start of the engine's side and how it ended, from the policy's view.
struct Run {
  long long drew_after_ms;  // -1: it never drew
  long long ran_ms;         // from its start to its fault
  bool cpu_path_is_a_way_out;
  long long delay_ms;  // expected wait before the next start
  bool cpu_path_next;  // expected: the next start is on the CPU path
  const char* notice;  // expected: a part of the notice, "" for none
};

void play(const std::vector<Run>& runs) {
  RestartPolicy policy;
  long long now = 0;
  int index = 0;
  for (const Run& run : runs) {
    SCOPED_TRACE("run " + std::to_string(index++));
    policy.started(now);
    if (run.drew_after_ms >= 0) policy.drew(now + run.drew_after_ms);
    now += run.ran_ms;
    const Restart restart = policy.faulted(now, "its web process crashed", run.cpu_path_is_a_way_out);
    EXPECT_EQ(restart.delay_ms, run.delay_ms);
    EXPECT_EQ(policy.cpu_path(), run.cpu_path_next);
    if (*run.notice) {
      EXPECT_NE(restart.notice.find(run.notice), std::string::npos) << restart.notice;
    } else {
      EXPECT_EQ(restart.notice, "");
    }
    now += restart.delay_ms;
  }
}

TEST(RestartPolicy, AnIsolatedCrashOfAWorkingEngineIsMendedAtOnceAndQuietly) {
  play({
      {500, 3'600'000, false, 0, false, ""},
      {500, 3'600'000, false, 0, false, ""},  // an hour later: isolated again
  });
}

TEST(RestartPolicy, FaultsInARowBackOffToOnceAMinuteWithOneNotice) {
  play({
      {-1, 300, false, 0, false, ""},
      {-1, 300, false, 1'000, false, "keeps failing (its web process crashed)"},
      {-1, 300, false, 2'000, false, ""},
      {-1, 300, false, 4'000, false, ""},
      {-1, 300, false, 8'000, false, ""},
      {-1, 300, false, 16'000, false, ""},
      {-1, 300, false, 32'000, false, ""},
      {-1, 300, false, 60'000, false, ""},
      {-1, 300, false, 60'000, false, ""},
  });
}

TEST(RestartPolicy, AnEngineThatDrawsButCrashesSoonStillBacksOff) {
  play({
      {500, 5'000, false, 0, false, ""},
      {500, 5'000, false, 1'000, false, "keeps failing"},
      {500, 5'000, false, 2'000, false, ""},
      {500, 61'000, false, 0, false, ""},  // it settled: the count starts again
  });
}

TEST(RestartPolicy, AFaultBeforeTheFirstFrameTriesTheCpuPathOnce) {
  play({
      {-1, 300, true, 0, true, "starting it again on WebKit's CPU path"},
      // The CPU path fails too: backing off, and saying so once.
      {-1, 300, false, 0, true, ""},
      {-1, 300, false, 1'000, true, "keeps failing"},
      {-1, 300, false, 2'000, true, ""},
  });
}

TEST(RestartPolicy, AFaultAfterTheFirstFrameIsNoReasonToLeaveThePath) {
  play({{500, 5'000, true, 0, false, ""}});
}

TEST(RestartPolicy, RecoveryIsToldOnceAfterFailing) {
  RestartPolicy policy;
  policy.started(0);
  EXPECT_EQ(policy.drew(100), "") << "an ordinary start says nothing";
  policy.faulted(200, "x", false);
  policy.started(200);
  policy.faulted(300, "x", false);
  policy.started(1'300);
  EXPECT_EQ(policy.drew(1'400), "murro: the web engine draws again");
  policy.faulted(70'000, "x", false);
  policy.started(70'000);
  EXPECT_EQ(policy.drew(70'100), "") << "an isolated crash was never told of";

  RestartPolicy fell_back;
  fell_back.started(0);
  fell_back.faulted(100, "x", true);
  fell_back.started(100);
  EXPECT_EQ(fell_back.drew(200), "murro: the web engine draws again, on WebKit's CPU path");
}

}  // namespace
}  // namespace murro
