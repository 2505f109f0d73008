// The watch, driven poll by poll on a clock of the test's own: what the
// catalogue does, against the events the dog gets.
#include "watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace murro_datahub {
namespace {

using namespace std::chrono_literals;

// The expected gaps of 60, 120, 240, 480 and 600 s further down, and the "every 60 s" looked for
// in a stream's note, all follow from this interval, so a change here means changing them too.
constexpr auto kInterval = 60s;
// Each turn of the rig moves the clock by this much, so a run of 10 s is 100 turns.
constexpr auto kStep = 100ms;
// Titles use only the last part of the dataset's name: from `shop.orders` the tests expect
// "orders".
const std::string kOrders = "urn:li:dataset:(urn:li:dataPlatform:postgres,shop.orders,PROD)";
const std::string kLoans = "urn:li:dataset:(urn:li:dataPlatform:postgres,analytics.loans_raw,PROD)";
const std::string kFeatures = "urn:li:dataset:(urn:li:dataPlatform:postgres,analytics.features,PROD)";
const std::string kModel = "urn:li:mlModel:(urn:li:dataPlatform:mlflow,credit_risk_v3,PROD)";

// The key makes two findings the same one from poll to poll: key "3" sent as low and then as
// critical is one finding whose priority changed. Tests that name a key in an event must write it
// with the prefix added here.
Finding incident(const std::string& key, const std::string& entity, const std::string& severity,
                 const std::string& what = "row count dropped to 0") {
  return {"urn:li:incident:" + key, FindingKind::incident, entity, severity, what};
}

// The severity is fixed at medium, which is what the tests of the bark, the offer and the raised
// incident then expect.
Finding failed_assertion(const std::string& key, const std::string& entity,
                         const std::string& what = "rows > 0") {
  return {"urn:li:assertion:" + key, FindingKind::failed_assertion, entity, "medium", what};
}

// `outcome` keeps its default, which stands for an answered poll here. `watched` matters even with
// no findings: the table wakes the sleeping dog by going from 40 to 41.
PollResult catalogue(std::vector<Finding> findings, int watched = 40) {
  PollResult poll;
  poll.watched = watched;
  poll.findings = std::move(findings);
  return poll;
}

// A poll DataHub answered only in part, with what it did find.
PollResult partial(std::vector<Finding> findings, const std::string& gap = "the incident search failed") {
  // Starting from a whole answer keeps the outcome that of an answered poll; the gap alone makes
  // it partial.
  PollResult poll = catalogue(std::move(findings));
  poll.gaps = {gap};
  return poll;
}

// No findings are filled in, so the tests can check that a failed poll does not count as
// everything having cleared.
PollResult failure(PollResult::Outcome outcome, const std::string& reason) {
  PollResult poll;
  poll.outcome = outcome;
  poll.reason = reason;
  return poll;
}

// Order and repeats are kept, so comparing the result with a list checks how many events came and
// in which order, not just which states occurred.
std::vector<std::string> states(const std::vector<Event>& events) {
  std::vector<std::string> names;
  for (const Event& event : events) names.push_back(event.state);
  return names;
}

// A watch and the DataHub side around it: walks, raises and look-ups are
// answered a step after they are asked, polls at once with the catalogue as
// the test last set it.
class Rig {
 public:
  explicit Rig(std::string scope = "everything")
      : watch_({.interval = kInterval, .frontend = "http://datahub:9002", .scope = std::move(scope)}, now) {}

  // Changes the catalogue, waits for the watch's next poll of it, and
  // returns what was sent in the `span` after that poll.
  std::vector<Event> poll(const PollResult& result, Clock::duration span = 10s) {
    // Set before the wait, so that the next poll reads it. It then stays in place: later polls
    // made inside run() or command() get the same catalogue.
    catalogue_ = result;
    std::vector<Event> after;
    // The cap keeps a watch that never polls from hanging the test. At 100 ms a step it allows
    // 20,000 s, far beyond the longest gap expected here, 600 s.
    for (int steps = 0;; ++steps) {
      if (steps == 200'000) {
        ADD_FAILURE() << "the watch never asked for a poll";
        return after;
      }
      // Jobs are answered before an event is taken, so an event the poll causes at this very
      // instant already counts as sent after it. Whatever came earlier goes to `before_poll` and
      // is not returned.
      const bool polled = answer_jobs();
      send(polled ? &after : &before_poll);
      if (polled) break;
    }
    // These steps use up part of the interval: with a span of 10 s and a 60 s interval, the next
    // call waits about 50 s more.
    const std::vector<Event> rest = run(span);
    after.insert(after.end(), rest.begin(), rest.end());
    return after;
  }

  // The command reaches the watch at the present instant, but jobs and events only move in run().
  // With a span of 0 s the watch has the command and nothing has been answered or sent yet.
  std::vector<Event> command(Command command, Clock::duration span = 10s) {
    watch_.command(command, now);
    return run(span);
  }

  std::vector<Event> run(Clock::duration span) {
    std::vector<Event> events;
    // The end is fixed before the first step, since send() moves `now`. A span of zero runs no
    // step at all.
    for (const Time end = now + span; now < end;) {
      answer_jobs();
      send(&events);
    }
    return events;
  }

  // This has to stay declared above `watch_`: members are initialised in the order of declaration,
  // and the constructor hands `now` to the watch.
  Time now = Time{} + 1000h;
  std::vector<Event> before_poll;  // sent while waiting for the watch to ask for a poll
  std::vector<Job> jobs;           // every job asked, polls included
  // One entry for each poll, taken when the watch asks; the tests read back-off and "at once" from
  // the differences and the size.
  std::vector<Time> poll_times;
  std::vector<std::string> pages() { return watch_.take_pages(); }
  // Read when the job is answered, not when it is asked, so a test must set it before the command
  // that leads to the raise.
  RaiseResult raise_answer{.ok = true, .incident = "urn:li:incident:raised", .reason = ""};
  LookUpResult look_up_answer;
  // What GraphQL says of what the events hinted at: by default, that none of it is live.
  std::function<ConfirmResult(const Job&)> confirm_answer = [](const Job&) { return ConfirmResult{}; };
  Clock::duration walk_takes = 0s;  // beyond the step every answer takes
  // Only delivers the report. What the watch makes of it shows in the next run() or poll().
  void stream(StreamReport report) { watch_.streamed(report, now); }
  std::vector<std::string> notes() { return watch_.take_notes(); }

 private:
  // Answers what was asked a step ago and takes the next job; true when it was a poll.
  bool answer_jobs() {
    // A slow walk keeps the one pending place, so no other job is taken, polls included, until it
    // is answered. With `walk_takes` at zero this never holds anything up.
    if (pending_ && pending_->kind == Job::Kind::walk && now < asked_at_ + walk_takes) return false;
    if (pending_) {
      // A copy, because the reset on the next line destroys the job held in `pending_` while its
      // fields are still needed for the answer.
      const Job job = *pending_;
      pending_.reset();
      if (job.kind == Job::Kind::walk) {
        // Every walk succeeds with the same two hops, from the entity's column `id` to the model
        // with no column named.
        watch_.walked(job.entity, {.ok = true, .path = {{job.entity, "id"}, {kModel, std::nullopt}}}, now);
      } else if (job.kind == Job::Kind::raise) {
        watch_.raised(raise_answer, now);
      } else if (job.kind == Job::Kind::look_up) {
        watch_.looked_up(look_up_answer, now);
      } else if (job.kind == Job::Kind::confirm) {
        // The test's function only says what is live; the keys asked about are copied in here.
        // That is how a finding that was asked about and is absent from the answer can be told
        // from one that was never asked about.
        ConfirmResult result = confirm_answer(job);
        result.incidents = job.incidents;
        result.assertions = job.assertions;
        watch_.confirmed(result, now);
      }
    }
    if (pending_) return false;
    // Asked in the same step as the answer above, so a chain of jobs loses one step for each job
    // and no more.
    const auto job = watch_.next_job(now);
    if (!job) return false;
    // Recorded before it is answered, so a test can tell that a job was asked, or that none of a
    // kind ever was.
    jobs.push_back(*job);
    if (job->kind != Job::Kind::poll) {
      pending_ = job;
      asked_at_ = now;
      return false;
    }
    // A poll never becomes pending: it is asked and answered at the same instant. The `true`
    // returned tells poll() where "before" ends and "after" begins.
    poll_times.push_back(now);
    watch_.polled(catalogue_, now);
    return true;
  }

  // Takes the event due, if any, and moves the clock on a step.
  void send(std::vector<Event>* events) {
    // At most one event is taken a step. The two checks below therefore run on every event of
    // every test, including those sent while waiting for a poll.
    if (const auto event = watch_.next_event(now)) {
      // The first event has no earlier one to be measured against.
      if (sent_any_) {
        EXPECT_GE(now - last_sent_, kMinEventGap) << "two events within a second";
      }
      // The whole line is compared, not the state: two barks in a row are fine when they tell
      // different findings, the same bark twice is not.
      EXPECT_NE(event_line(*event), last_line_) << "the same event twice in a row";
      last_line_ = event_line(*event);
      last_sent_ = now;
      sent_any_ = true;
      events->push_back(*event);
    }
    // The only place where time moves, so the jobs answered and the event taken in one step share
    // one instant.
    now += kStep;
  }

  Watch watch_;
  std::optional<Job> pending_;
  Time asked_at_{};
  PollResult catalogue_;
  bool sent_any_ = false;
  Time last_sent_{};
  std::string last_line_;
};

// Catalogue changes, poll after poll, against the states sent after each.
TEST(Watch, CatalogueChangesTable) {
  struct Row {
    const char* name;
    std::vector<PollResult> polls;
    // Paired with `polls` by index and read without a bounds check, so each row needs as many
    // lists here as it has polls.
    std::vector<std::vector<std::string>> sent;  // after each poll
  };
  const Finding orders_high = incident("1", kOrders, "high");
  const Finding loans_critical = incident("2", kLoans, "critical");
  const Finding orders_low = incident("3", kOrders, "low");
  const PollResult quiet = catalogue({});
  // Two rows worth tracing: with five quiet polls the first says "patrolling", and the third
  // unchanged one after it, the fourth poll, brings "asleep". A partial answer with a new finding
  // gives three events: "unchecked" at once, the bark when its walk is answered, then "unchecked"
  // again, since the gap still stands.
  const std::vector<Row> rows = {
      {"nothing found, then an incident barks once and only once",
       {quiet, catalogue({orders_high}), catalogue({orders_high})},
       {{"patrolling"}, {"barking"}, {}}},
      {"two new findings are each sent once, the worse last",
       {catalogue({loans_critical, orders_low})},
       {{"barking", "barking"}}},
      {"the last finding clearing is a recovery",
       {catalogue({orders_high}), quiet},
       {{"barking"}, {"recovered"}}},
      {"polls that change nothing put him to sleep",
       {quiet, quiet, quiet, quiet, quiet},
       {{"patrolling"}, {}, {}, {"asleep"}, {}}},
      {"never asleep while a finding is live",
       {catalogue({orders_high}), catalogue({orders_high}), catalogue({orders_high}),
        catalogue({orders_high}), catalogue({orders_high})},
       {{"barking"}, {}, {}, {}, {}}},
      {"a change wakes him to patrol",
       {quiet, quiet, quiet, quiet, catalogue({}, 41)},
       {{"patrolling"}, {}, {}, {"asleep"}, {"patrolling"}}},
      {"DataHub lost is a ghost, and the finding comes back, not told anew",
       {catalogue({orders_high}), failure(PollResult::Outcome::unreachable, "Connection refused"),
        catalogue({orders_high})},
       {{"barking"}, {"ghost"}, {"barking"}}},
      {"a refused token leaves the checks unchecked",
       {failure(PollResult::Outcome::token_refused, "DataHub refused the token (HTTP 401)"), quiet},
       {{"unchecked"}, {"patrolling"}}},
      {"GraphQL errors leave the checks unchecked",
       {failure(PollResult::Outcome::failed, "DataHub said: Validation error")},
       {{"unchecked"}}},
      {"a partial answer keeps what was known, says unchecked, and tells nothing anew when whole again",
       {catalogue({orders_high}), partial({}), partial({}), catalogue({orders_high})},
       {{"barking"}, {"unchecked"}, {}, {"barking"}}},
      {"a partial answer is never a recovery, nor sleep",
       {catalogue({orders_high}), partial({}), partial({}), partial({}), partial({}), quiet},
       {{"barking"}, {"unchecked"}, {}, {}, {}, {"recovered"}}},
      {"what a partial answer did find is news",
       {quiet, partial({orders_high})},
       {{"patrolling"}, {"unchecked", "barking", "unchecked"}}},
      {"a priority raised is a change to the finding shown",
       {catalogue({orders_low}), catalogue({incident("3", kOrders, "critical")})},
       {{"barking"}, {"barking"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new rig for each row but not for each poll: what the watch remembers from the earlier
    // polls is what the row tests.
    Rig rig;
    for (std::size_t i = 0; i < row.polls.size(); ++i) {
      EXPECT_EQ(states(rig.poll(row.polls[i])), row.sent[i]) << "after poll " << i + 1;
    }
  }
}

TEST(Watch, AFindingCarriesSeverityEntityLinkPathAndTrust) {
  Rig rig;
  const std::vector<Event> sent = rig.poll(catalogue({incident("1", kLoans, "high", "14h stale")}));
  ASSERT_EQ(states(sent), (std::vector<std::string>{"barking"}));
  const Event& bark = sent[0];
  EXPECT_EQ(bark.title, "loans_raw: 14h stale");
  EXPECT_EQ(bark.severity, "high");
  EXPECT_EQ(bark.entity, kLoans);
  EXPECT_EQ(
      bark.link,
      "http://datahub:9002/dataset/urn:li:dataset:(urn:li:dataPlatform:postgres,analytics.loans_raw,PROD)");
  // Stops the test if the size is wrong, because the lines below index into the path.
  ASSERT_EQ(bark.path.size(), 2u);
  EXPECT_EQ(bark.path[0], (Hop{kLoans, "id"}));
  EXPECT_EQ(bark.path[1], (Hop{kModel, std::nullopt}));
  // One high incident on the entity itself takes 25 points: 100 - 25 = 75, which falls in the band
  // "watch".
  EXPECT_EQ(bark.trust, 75);
  EXPECT_EQ(bark.band, "watch");
}

// The bubble names the entity once, whatever the title DataHub keeps.
TEST(Watch, TitlesNameTheEntityOnce) {
  struct Row {
    Finding finding;
    std::string title;
  };
  // The entity's name goes in front only when the text does not already hold it as a whole word,
  // in upper or lower case. "LOANS_RAW late" counts as naming it; in "loans_raw_v2" the word runs
  // on, so the prefix is added.
  const std::vector<Row> rows = {
      {incident("1", kLoans, "high", "14h stale, SLA is 6h"), "loans_raw: 14h stale, SLA is 6h"},
      {incident("1", kLoans, "high", "loans_raw is 14h stale, SLA is 6h"),
       "loans_raw is 14h stale, SLA is 6h"},
      {incident("1", kLoans, "high", "Freshness: LOANS_RAW late"), "Freshness: LOANS_RAW late"},
      // A longer word that holds the name does not name it.
      {incident("1", kLoans, "high", "loans_raw_v2 is stale"), "loans_raw: loans_raw_v2 is stale"},
      {failed_assertion("a", kOrders, "rows > 0"), "orders: assertion failed: rows > 0"},
      {failed_assertion("a", kOrders, "orders has rows"), "assertion failed: orders has rows"},
  };
  for (const Row& row : rows) {
    Rig rig;
    const std::vector<Event> sent = rig.poll(catalogue({row.finding}));
    // At least one, not exactly one: a failed assertion is followed by the offer to raise an
    // incident. The finding's own title is in the first event.
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent[0].title, row.title);
  }
  Rig rig;
  rig.poll(catalogue({incident("1", kLoans, "high")}));
  EXPECT_EQ(rig.poll(catalogue({})).at(0).title, "recovered: nothing is failing any more");
  // The scope's words go into the recovery title, so that it claims no more than what was watched.
  Rig narrower("platform postgres");
  narrower.poll(catalogue({incident("1", kLoans, "high")}));
  EXPECT_EQ(narrower.poll(catalogue({})).at(0).title,
            "recovered: nothing in platform postgres is failing any more");
}

TEST(Watch, APartialAnswerSaysWhatWentUnanswered) {
  Rig rig;
  // Uses up the opening "patrolling", so the event checked below can only come from the partial
  // answer.
  rig.poll(catalogue({}));
  const std::vector<Event> sent =
      rig.poll(partial({}, "the assertions of orders: DataHub said: An unknown error occurred."));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].state, "unchecked");
  EXPECT_EQ(sent[0].title,
            "could not check everything: the assertions of orders: DataHub said: An unknown error occurred.");
  // No severity, because a gap in the answer is not itself a finding.
  EXPECT_TRUE(sent[0].severity.empty());
}

// A quick walk is not shown: the bark comes at once. A slow one is, while it lasts.
TEST(Watch, HeSniffsOnlyWhileASlowWalkLasts) {
  Rig quick;
  EXPECT_EQ(states(quick.poll(catalogue({incident("1", kLoans, "high")}))),
            std::vector<std::string>{"barking"});
  Rig slow;
  // Long enough for the walk to show, yet well within the 10 s that poll() keeps listening, so the
  // bark after it is caught too.
  slow.walk_takes = 3s;
  const std::vector<Event> sent = slow.poll(catalogue({incident("1", kLoans, "high")}));
  ASSERT_EQ(states(sent), (std::vector<std::string>{"sniffing", "barking"}));
  // The sniffing names the entity being walked, before its finding is told.
  EXPECT_EQ(sent[0].entity, kLoans);
}

TEST(Watch, TheWorstLiveFindingStaysShownWhenALesserOneArrives) {
  Rig rig;
  rig.poll(catalogue({incident("1", kLoans, "critical")}));
  const std::vector<Event> sent =
      rig.poll(catalogue({incident("1", kLoans, "critical"), incident("2", kOrders, "low")}));
  // The new one is told; then the dog goes back to the worst.
  ASSERT_EQ(states(sent), (std::vector<std::string>{"barking", "barking"}));
  EXPECT_EQ(sent[0].severity, "low");
  EXPECT_EQ(sent[1].severity, "critical");
}

TEST(Watch, AFloodOfNewFindingsIsToldAFewAtATimeTheWorstFirst) {
  Rig rig;
  std::vector<Finding> many;
  for (int i = 0; i < 500; ++i) {
    // The one critical finding sits in the middle of the list, so neither the first nor the last
    // place can make it come out right by accident.
    many.push_back(incident(std::to_string(i), kOrders + std::to_string(i), i == 250 ? "critical" : "low"));
  }
  const auto barks = [](const std::vector<Event>& events) {
    return std::count_if(events.begin(), events.end(),
                         [](const Event& event) { return event.state == "barking"; });
  };
  // 20 s rather than the usual 10, since events are at least a second apart and the whole batch
  // has to fit. The critical finding is in this first batch and is told last of it, so it stays on
  // show.
  std::vector<Event> sent = rig.poll(catalogue(many), 20s);
  EXPECT_EQ(barks(sent), static_cast<long>(kMaxAnnouncedAtOnce));
  EXPECT_EQ(sent.back().severity, "critical");
  // Short polls change nothing: the next few come after the pause.
  sent = rig.run(kFloodPause - 25s);
  EXPECT_EQ(barks(sent), 0);
  sent = rig.run(30s);
  EXPECT_EQ(barks(sent), static_cast<long>(kMaxAnnouncedAtOnce) + 1) << "the next ones, then the worst again";
  EXPECT_EQ(sent.back().severity, "critical");
}

TEST(Watch, FindingsComingOneByOneAreEachToldAtOnce) {
  Rig rig;
  std::vector<Finding> live;
  // Eight findings are live in the end, but each poll brings only one that is new, and the pause
  // depends on what is new.
  for (int i = 0; i < 8; ++i) {
    live.push_back(incident(std::to_string(i), kOrders + std::to_string(i), "high"));
    const std::vector<Event> sent = rig.poll(catalogue(live));
    ASSERT_FALSE(sent.empty()) << "finding " << i;
    EXPECT_EQ(sent.back().entity, kOrders + std::to_string(i))
        << "no pause for findings that are no flood, and "
           "of findings as bad, the newest is shown";
  }
}

TEST(Watch, PollingBacksOffWhileDataHubIsLostAndComesBackToTheInterval) {
  Rig rig;
  rig.poll(catalogue({}));
  // Traced: the failures are followed by gaps of 120, 240, 480 and then 600 s, since doubling
  // again would give 960 and the gap stops at 600. The first answered poll brings 60 back. Nine
  // polls in all give eight gaps.
  for (int i = 0; i < 6; ++i) rig.poll(failure(PollResult::Outcome::unreachable, "timed out"));
  rig.poll(catalogue({}));
  rig.poll(catalogue({}));
  std::vector<long> gaps;
  for (std::size_t i = 1; i < rig.poll_times.size(); ++i) {
    gaps.push_back(
        std::chrono::duration_cast<std::chrono::seconds>(rig.poll_times[i] - rig.poll_times[i - 1]).count());
  }
  // 10 s of each gap pass in the rig before it waits for the next ask; gaps are measured ask to ask.
  EXPECT_EQ(gaps, (std::vector<long>{60, 120, 240, 480, 600, 600, 600, 60}));
}

TEST(Watch, AFailedAssertionWithoutAnIncidentIsOfferedAndRaisedOnApproval) {
  Rig rig;
  const Finding failed = failed_assertion("a1", kOrders, "row count above 0");
  // The bark comes first and the offer second, so the offer refers to a failure already told.
  std::vector<Event> sent = rig.poll(catalogue({failed}));
  ASSERT_EQ(states(sent), (std::vector<std::string>{"barking", "tugging"}));
  EXPECT_EQ(sent[0].severity, "medium");
  EXPECT_EQ(sent[1].title,
            "approve to raise a MEDIUM incident: \"orders: assertion failed: row count above 0\"");
  EXPECT_EQ(sent[1].entity, kOrders);
  EXPECT_TRUE(sent[1].severity.empty()) << "the offer is no second finding";
  // The rig records each job when it is asked, so this covers everything the watch has wanted so
  // far, not only what was answered.
  for (const Job& job : rig.jobs) EXPECT_NE(job.kind, Job::Kind::raise) << "nothing written before approval";

  // Taken before the command, as command() moves the clock on by 10 s.
  const Time approved_at = rig.now;
  sent = rig.command({.kind = Command::Kind::approve, .entity = kOrders, .path = ""});
  // Until a poll shows the incident, the failure itself barks; no offer stands for it any more.
  ASSERT_EQ(states(sent), (std::vector<std::string>{"narrating", "scribbling", "barking"}));
  EXPECT_EQ(sent[2].title, "orders: assertion failed: row count above 0");
  const auto raise = std::find_if(rig.jobs.begin(), rig.jobs.end(),
                                  [](const Job& job) { return job.kind == Job::Kind::raise; });
  ASSERT_NE(raise, rig.jobs.end());
  // The raise job carries what the offer showed: entity, severity and title are the same as in the
  // events above.
  EXPECT_EQ(raise->raise.resource, kOrders);
  EXPECT_EQ(raise->raise.severity, "medium");
  EXPECT_EQ(raise->raise.title, "orders: assertion failed: row count above 0");
  // The catalogue still holds only the failed assertion, so this poll cannot show the incident
  // yet. That is why the last event above is the failure's own bark.
  EXPECT_EQ(rig.jobs.back().kind, Job::Kind::poll) << "a poll follows at once";
  EXPECT_LT(rig.poll_times.back() - approved_at, 5s);

  // The next poll shows the incident: a finding, and no more offer.
  sent = rig.poll(catalogue(
      {failed, incident("raised", kOrders, "medium", "orders: assertion failed: row count above 0")}));
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().state, "barking");
  EXPECT_EQ(sent.back().title, "orders: assertion failed: row count above 0") << "the name is said once";
  // The failed assertion is still in the catalogue, but now that its entity has an incident the
  // offer must not come back.
  EXPECT_EQ(rig.run(20s).size(), 0u);
}

TEST(Watch, ApproveWithNothingPendingSaysSo) {
  Rig rig;
  // An incident already exists here and no assertion fails, so there was never an offer to
  // approve.
  rig.poll(catalogue({incident("1", kOrders, "high")}));
  const std::vector<Event> sent =
      rig.command({.kind = Command::Kind::approve, .entity = kOrders, .path = ""});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].title, "nothing is waiting for approval");
  // The reply has no severity, so it is not taken for a finding.
  EXPECT_TRUE(sent[0].severity.empty());
  EXPECT_EQ(sent[1].state, "barking") << "then back to the finding";
  for (const Job& job : rig.jobs) EXPECT_NE(job.kind, Job::Kind::raise);
}

TEST(Watch, ARaiseDataHubRefusesIsSaidAndOfferedAgain) {
  Rig rig;
  // Set before the approval, because the rig reads it when the raise job is answered.
  rig.raise_answer = {.ok = false, .incident = "", .reason = "DataHub said: Unauthorized"};
  rig.poll(catalogue({failed_assertion("a1", kOrders)}));
  // Approving without naming an entity takes the offer that is waiting.
  const std::vector<Event> sent =
      rig.command({.kind = Command::Kind::approve, .entity = std::nullopt, .path = ""});
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(states(sent)[1], "scribbling");
  EXPECT_EQ(sent[2].state, "unchecked");
  EXPECT_EQ(sent[2].title, "could not raise the incident on orders: DataHub said: Unauthorized");
  // The refusal does not use the offer up: the failure still has no incident, so approval can be
  // given again.
  EXPECT_EQ(sent[3].state, "tugging");
}

TEST(Watch, AnErroredAssertionIsUnchecked) {
  Rig rig;
  PollResult poll = catalogue({});
  // A run that errored says nothing about the data, so it goes in `unchecked` and `findings` stays
  // empty: no bark, no severity.
  poll.unchecked = {{"urn:li:assertion:e", kOrders, "freshness within 6h"}};
  const std::vector<Event> sent = rig.poll(poll);
  ASSERT_EQ(states(sent), (std::vector<std::string>{"unchecked"}));
  EXPECT_EQ(sent[0].title, "orders: assertion could not run: freshness within 6h");
  // An assertion that could not run costs 5 points, against 25 for a high incident.
  EXPECT_EQ(sent[0].trust, 95);
}

TEST(Watch, AModelWhoseInputFailsIsSickWhenItsBandDrops) {
  struct Row {
    const char* name;
    UpstreamFailure failure;
    std::string state;
  };
  // The last number is the distance in hops, which divides the weight. The same critical input
  // that makes the model sick from one hop away leaves it healthy from three.
  const std::vector<Row> rows = {
      {"a critical input one hop up", {kModel, kLoans, "critical", 1}, "sick"},
      {"a high input one hop up", {kModel, kLoans, "high", 1}, "sick"},
      {"a medium input: still healthy", {kModel, kLoans, "medium", 1}, "patrolling"},
      {"a critical input three hops up: a third of the weight",
       {kModel, kLoans, "critical", 3},
       "patrolling"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig("owner ml-team");
    PollResult poll = catalogue({});
    // The findings stay empty, so the failing input does not bark here and the one event can only
    // be about the model.
    poll.upstream_failures = {row.failure};
    const std::vector<Event> sent = rig.poll(poll);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].state, row.state);
    if (row.state == "sick") {
      EXPECT_EQ(sent[0].entity, kModel);
      EXPECT_NE(sent[0].band, "healthy");
      EXPECT_NE(sent[0].title.find("credit_risk_v3"), std::string::npos);
    }
  }
}

// When everything is watched the failing input barks itself; the model is
// told sick first, so the worst is shown last and both are findings.
TEST(Watch, AModelFallsSickBeforeItsInputBarksWhenEverythingIsWatched) {
  Rig rig;
  PollResult poll = catalogue({incident("1", kLoans, "critical")});
  poll.upstream_failures = {{kModel, kLoans, "critical", 1}};
  std::vector<Event> sent = rig.poll(poll);
  ASSERT_EQ(states(sent), (std::vector<std::string>{"sick", "barking"}));
  EXPECT_EQ(sent[0].entity, kModel);
  EXPECT_EQ(sent[0].severity, "critical") << "listed among the findings";
  EXPECT_EQ(sent[0].band, "watch");
  EXPECT_EQ(sent[1].entity, kLoans);
  // The input is still failing, but the model's band is the same as last time, and only a drop is
  // told.
  EXPECT_TRUE(rig.poll(poll).empty()) << "told once";
  // A second input that keeps him in the same band is no news; one that drops it further is.
  poll.upstream_failures.push_back({kModel, kOrders, "low", 2});
  EXPECT_TRUE(rig.poll(poll).empty());
  poll.findings.push_back(incident("2", kFeatures, "critical"));
  // The second critical input at one hop brings the model from "watch" down to "at-risk", so it is
  // told again, and then the dog goes back to barking at an input.
  poll.upstream_failures.push_back({kModel, kFeatures, "critical", 1});
  sent = rig.poll(poll);
  ASSERT_EQ(states(sent), (std::vector<std::string>{"sick", "barking"}));
  EXPECT_EQ(sent[0].band, "at-risk");
}

TEST(Watch, ASickModelNamesTheInputThatWeighsMost) {
  Rig rig("owner ml-team");
  PollResult poll = catalogue({});
  // The points are 25/3, 25 and 10. Orders is as severe as loans_raw and stands first in the list,
  // so only the division by hops makes loans_raw the one named.
  poll.upstream_failures = {
      {kModel, kOrders, "high", 3}, {kModel, kLoans, "high", 1}, {kModel, kFeatures, "low", 1}};
  const std::vector<Event> sent = rig.poll(poll);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].title, "credit_risk_v3 needs watching: upstream loans_raw has an active HIGH incident");
  // 100 - 8.33 - 25 - 10 leaves 56.67, shown as 57.
  EXPECT_EQ(sent[0].trust, 57) << "100 - 25/3 - 25 - 10";
  EXPECT_EQ(rig.command({.kind = Command::Kind::mute, .entity = kModel, .path = ""})[0].state, "patrolling")
      << "a muted model is not sick";
}

// A report with no hints says only that the stream is running; `gap` and `since` keep their
// defaults.
StreamReport stream_up(const char* topic, std::vector<EventHint> hints = {}) {
  return {.topic = topic, .state = StreamReport::State::up, .hints = std::move(hints)};
}

// Measured from ask to ask and cut to whole seconds; n polls give n - 1 gaps, and fewer than two
// polls give none.
std::vector<long> poll_gaps_in_seconds(const Rig& rig) {
  std::vector<long> gaps;
  for (std::size_t i = 1; i < rig.poll_times.size(); ++i) {
    gaps.push_back(
        std::chrono::duration_cast<std::chrono::seconds>(rig.poll_times[i] - rig.poll_times[i - 1]).count());
  }
  return gaps;
}

// While both streams run, polls only reconcile; a stream that stops brings the interval back.
TEST(Watch, StreamsThatCoverEverythingLeavePollsToReconcile) {
  Rig rig;
  rig.poll(catalogue({}));
  // A stream that comes up for the first time does not bring a poll on. The second stream comes up
  // 10 s after the second poll, and the third still comes at 60 s; the wait of 600 s starts only
  // after that one.
  rig.stream(stream_up(kPlatformEvents));
  rig.poll(catalogue({}));
  rig.stream(stream_up(kVersionedChangeLog));
  rig.poll(catalogue({}));
  rig.poll(catalogue({}));
  rig.stream({.topic = kVersionedChangeLog, .state = StreamReport::State::failing, .reason = "HTTP 500"});
  rig.poll(catalogue({}));
  rig.poll(catalogue({}));
  // The rig reports the stop 10 s after a poll, which polls at once, and then at the interval.
  EXPECT_EQ(poll_gaps_in_seconds(rig), (std::vector<long>{60, 60, 600, 10, 60}))
      << "one stream is not enough; both are; a stopped one brings the interval back at once";
}

TEST(Watch, AnIncidentAnEventTellsOfBarksOnceConfirmed) {
  Rig rig;
  // With both streams up, the wait after a poll is 600 s, so the bark below cannot come from a
  // poll at the interval.
  rig.stream(stream_up(kPlatformEvents));
  rig.stream(stream_up(kVersionedChangeLog));
  rig.poll(catalogue({}));
  const Finding stale = incident("stale", kLoans, "high");
  // Answers only when asked about this very key, so the bark also proves that the key in the event
  // reached the confirm job.
  rig.confirm_answer = [&](const Job& job) {
    ConfirmResult result;
    if (std::find(job.incidents.begin(), job.incidents.end(), stale.key) != job.incidents.end())
      result.findings = {stale};
    return result;
  };
  // The event carries just a key. Entity, severity and title all come from the confirmation.
  rig.stream(stream_up(kVersionedChangeLog, {{EventHint::Kind::incident, stale.key}}));
  std::vector<Event> sent = rig.run(5s);
  ASSERT_EQ(states(sent), (std::vector<std::string>{"barking"}));
  EXPECT_EQ(sent[0].entity, kLoans);
  EXPECT_EQ(std::count_if(rig.jobs.begin(), rig.jobs.end(),
                          [](const Job& job) { return job.kind == Job::Kind::poll; }),
            1)
      << "no poll was needed";
  // The same finding told again by the next event, or found by the reconciling poll, is no news.
  rig.stream(stream_up(kVersionedChangeLog, {{EventHint::Kind::incident, stale.key}}));
  EXPECT_TRUE(rig.run(5s).empty());
  EXPECT_TRUE(rig.poll(catalogue({stale})).empty());
  // Resolved: the event says so, GraphQL agrees, and he recovers.
  rig.confirm_answer = [](const Job&) { return ConfirmResult{}; };
  // The resolution arrives on the other stream, with the same kind of hint as before. The hint
  // does not say whether the incident opened or closed; the empty confirmation does.
  rig.stream(stream_up(kPlatformEvents, {{EventHint::Kind::incident, stale.key}}));
  EXPECT_EQ(states(rig.run(5s)), std::vector<std::string>{"recovered"});
}

TEST(Watch, AnEventGraphQLCannotConfirmChangesNothing) {
  Rig rig;
  rig.poll(catalogue({incident("1", kOrders, "high")}));
  // An event about an incident that GraphQL does not find live, for an entity that is not watched, …
  rig.stream(stream_up(kPlatformEvents, {{EventHint::Kind::incident, "urn:li:incident:elsewhere"}}));
  EXPECT_TRUE(rig.run(5s).empty());
  // … and a confirmation that fails, which leaves it to a poll.
  rig.confirm_answer = [](const Job&) { return ConfirmResult{.ok = false, .reason = "timed out"}; };
  const std::size_t polls_before = rig.poll_times.size();
  rig.stream(stream_up(kPlatformEvents, {{EventHint::Kind::incident, "urn:li:incident:1"}}));
  EXPECT_TRUE(rig.run(5s).empty()) << "the finding stays as it was";
  // The catalogue still holds the incident, so this extra poll sends no event either.
  EXPECT_EQ(rig.poll_times.size(), polls_before + 1) << "a poll at once";
}

// The timeseries index is a moment behind an assertion run's event: a run said to have failed is asked again.
TEST(Watch, AFailedRunNotYetReadIsAskedAgainAFewTimes) {
  Rig rig;
  rig.poll(catalogue({}));
  int asked = 0;
  const Finding failed = failed_assertion("rows", kOrders);
  rig.confirm_answer = [&](const Job& job) {
    ConfirmResult result;
    // The count goes up only for jobs that name an assertion. The first such answer is empty, like
    // an index that lags; the second finds the failure.
    if (!job.assertions.empty() && ++asked == 2) result.findings = {failed};
    return result;
  };
  rig.stream(stream_up(kPlatformEvents, {{EventHint::Kind::assertion_run, failed.key, "FAILURE"}}));
  const std::vector<Event> sent = rig.run(10s);
  // Exactly two: once the failure is found the asking stops.
  EXPECT_EQ(asked, 2);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].state, "barking");
  asked = 0;
  rig.confirm_answer = [&](const Job& job) {
    asked += !job.assertions.empty();
    return ConfirmResult{};
  };
  rig.stream(
      stream_up(kPlatformEvents, {{EventHint::Kind::assertion_run, "urn:li:assertion:never", "FAILURE"}}));
  // Long enough for all the attempts to be used up, so the count below would also show one too
  // many.
  rig.run(30s);
  EXPECT_EQ(asked, kConfirmAttempts) << "then GraphQL's word stands";
}

TEST(Watch, AStreamThatIsRefusedSaysOnceWhatToGrant) {
  Rig rig;
  rig.poll(catalogue({}));
  // Each stream reports the refusal three times, yet two notes are expected in all: one for each
  // topic.
  for (int i = 0; i < 3; ++i) {
    rig.stream({.topic = kPlatformEvents, .state = StreamReport::State::forbidden, .reason = "HTTP 403"});
    rig.stream({.topic = kVersionedChangeLog, .state = StreamReport::State::forbidden, .reason = "HTTP 403"});
  }
  std::vector<std::string> notes = rig.notes();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_NE(notes[0].find("\"Get Platform Events\" privilege"), std::string::npos) << notes[0];
  EXPECT_NE(notes[1].find("\"Get Metadata Change Log Events\""), std::string::npos) << notes[1];
  EXPECT_NE(notes[0].find("every 60 s"), std::string::npos);
  // Granted later: the stream comes up, and what it missed meanwhile a poll finds at once.
  const std::size_t polls_before = rig.poll_times.size();
  rig.stream(stream_up(kPlatformEvents));
  rig.run(1s);
  EXPECT_EQ(rig.poll_times.size(), polls_before + 1);
}

TEST(Watch, EventsThatChangeNothingLetHimSleep) {
  Rig rig;
  // Four polls without a change are what it takes to be asleep, as in the table above. The event
  // then meets a sleeping dog.
  for (int i = 0; i < 4; ++i) rig.poll(catalogue({}));
  rig.stream(
      stream_up(kPlatformEvents, {{EventHint::Kind::assertion_run, "urn:li:assertion:ok", "SUCCESS"}}));
  EXPECT_TRUE(rig.run(5s).empty()) << "a run that passed, as before";
  EXPECT_TRUE(rig.poll(catalogue({})).empty()) << "still asleep";
}

TEST(Watch, MoreNewsThanCanBeConfirmedIsLeftToAPoll) {
  Rig rig;
  rig.poll(catalogue({}));
  std::vector<EventHint> flood;
  // The `<=` makes one hint more than the watch confirms at a time, the smallest number that must
  // go to a poll.
  for (std::size_t i = 0; i <= kMaxToConfirm; ++i)
    flood.push_back({EventHint::Kind::incident, "urn:li:incident:" + std::to_string(i)});
  const std::size_t polls_before = rig.poll_times.size();
  rig.stream(stream_up(kVersionedChangeLog, flood));
  rig.run(1s);
  EXPECT_EQ(rig.poll_times.size(), polls_before + 1);
  EXPECT_EQ(std::count_if(rig.jobs.begin(), rig.jobs.end(),
                          [](const Job& job) { return job.kind == Job::Kind::confirm; }),
            0);
}

// A poll begun after the stream set where it reads from has found whatever the gap hides.
TEST(Watch, WhatAStreamMayHaveMissedAPollFinds) {
  Rig rig;
  // Taken before the first poll, so that poll cannot have begun before the stream did.
  const Time stream_began = rig.now;
  rig.poll(catalogue({}));
  const std::size_t polls_before = rig.poll_times.size();
  rig.stream(
      {.topic = kPlatformEvents, .state = StreamReport::State::up, .gap = true, .since = stream_began});
  rig.run(1s);
  EXPECT_EQ(rig.poll_times.size(), polls_before) << "the poll began after the stream did";
  // Now `since` is later than the last poll, so events may have been missed that no poll has seen.
  rig.stream({.topic = kPlatformEvents, .state = StreamReport::State::up, .gap = true, .since = rig.now});
  rig.run(1s);
  EXPECT_EQ(rig.poll_times.size(), polls_before + 1);
}

TEST(Watch, MutingAnEntitySilencesItForAnHour) {
  Rig rig;
  rig.poll(catalogue({incident("1", kOrders, "high")}));
  std::vector<Event> sent = rig.command({.kind = Command::Kind::mute, .entity = kOrders, .path = ""});
  ASSERT_EQ(states(sent), (std::vector<std::string>{"muted"}));
  // A new finding on the muted entity is not told; one elsewhere is.
  sent = rig.poll(catalogue({incident("1", kOrders, "high"), incident("2", kOrders, "critical")}));
  // "muted" is sent a second time because its title changed: the count of silenced findings went
  // from one to two.
  ASSERT_EQ(states(sent), (std::vector<std::string>{"muted"}));
  EXPECT_EQ(sent[0].title, "muted for an hour, still watching: 2 findings silenced");
  sent = rig.poll(catalogue(
      {incident("1", kOrders, "high"), incident("2", kOrders, "critical"), incident("3", kLoans, "low")}));
  ASSERT_EQ(states(sent), (std::vector<std::string>{"barking"}));
  EXPECT_EQ(sent[0].entity, kLoans);
  // When the hour is up, the finding held back is told, and the worst is shown.
  sent = rig.run(kMuteFor);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().entity, kOrders);
  EXPECT_EQ(sent.back().severity, "critical");
}

TEST(Watch, MutesFromAFloodOfCommandsStayFew) {
  Rig rig;
  rig.poll(catalogue({incident("1", kOrders, "high")}));
  rig.command({.kind = Command::Kind::mute, .entity = kOrders, .path = ""}, 2s);
  // More mutes than are kept, each for a different entity, all given at one instant since a span
  // of 0 s does not move the clock. Without a limit the first mute would still hold and nothing
  // would bark below.
  for (std::size_t i = 0; i < kMaxMutes + 50; ++i) {
    rig.command({.kind = Command::Kind::mute,
                 .entity = "urn:li:dataset:(x,t" + std::to_string(i) + ",PROD)",
                 .path = ""},
                0s);
  }
  // The oldest mute made room; the finding it silenced barks again.
  const std::vector<Event> sent = rig.run(5s);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().state, "barking");
}

TEST(Watch, MutingEverythingShowsMutedUntilTheHourIsUp) {
  Rig rig;
  rig.poll(catalogue({incident("1", kOrders, "high")}));
  // The moment the mute starts to count from; the runs below are measured from it, however long
  // the polls between them took.
  const Time muted_at = rig.now;
  std::vector<Event> sent = rig.command({.kind = Command::Kind::mute, .entity = std::nullopt, .path = ""});
  ASSERT_EQ(states(sent), (std::vector<std::string>{"muted"}));
  EXPECT_EQ(sent[0].title, "muted for an hour, still watching: 1 finding silenced");
  sent = rig.poll(catalogue({incident("1", kOrders, "high"), incident("2", kLoans, "critical")}));
  ASSERT_EQ(states(sent), (std::vector<std::string>{"muted"})) << "a new finding is counted, not told";
  // Stops one second before the mute ends, so that the next 10 s hold the end and what follows it.
  sent = rig.run(muted_at + kMuteFor - 1s - rig.now);
  EXPECT_TRUE(sent.empty()) << "still muted";
  // When the hour is up the dog barks at what was shown before, while the
  // finding held back is walked, then tells it.
  sent = rig.run(10s);
  ASSERT_EQ(states(sent), (std::vector<std::string>{"barking", "barking"}));
  EXPECT_EQ(sent[0].entity, kOrders);
  EXPECT_EQ(sent[1].entity, kLoans);
  EXPECT_EQ(sent[1].severity, "critical");
}

TEST(Watch, ScanNowPollsAtOnce) {
  Rig rig;
  rig.poll(catalogue({}));
  const std::size_t polls = rig.poll_times.size();
  rig.command({.kind = Command::Kind::scan_now, .entity = std::nullopt, .path = ""}, 1s);
  ASSERT_EQ(rig.poll_times.size(), polls + 1);
  // The previous poll was about 10 s earlier, the span poll() runs on for. Anything near the 60 s
  // interval would mean the command had no effect.
  EXPECT_LT(
      std::chrono::duration_cast<std::chrono::seconds>(rig.poll_times.back() - rig.poll_times[polls - 1])
          .count(),
      20);
}

TEST(Watch, OpenDataHubOpensTheEntitysPageOrTheHomePage) {
  struct Row {
    std::optional<std::string> entity;
    std::string page;
  };
  // The type in the URN picks the part of the path, `dataset` or `mlModels`, and text that is no
  // URN falls back to the home page. In a URN the slash, question mark and hash are encoded, while
  // colons, commas and brackets stay readable.
  const std::vector<Row> rows = {
      {std::nullopt, "http://datahub:9002/"},
      {kModel,
       "http://datahub:9002/mlModels/urn:li:mlModel:(urn:li:dataPlatform:mlflow,credit_risk_v3,PROD)"},
      // Any text is only encoded into the address: it cannot leave the page's path.
      {"urn:li:dataset:(x,a/../../b?c#d,PROD)",
       "http://datahub:9002/dataset/urn:li:dataset:(x,a%2F..%2F..%2Fb%3Fc%23d,PROD)"},
      {"$(rm -rf ~)", "http://datahub:9002/"},
  };
  for (const Row& row : rows) {
    Rig rig;
    rig.command({.kind = Command::Kind::open_datahub, .entity = row.entity, .path = ""}, 1s);
    // The whole list is compared, so one command must open one page and no more.
    EXPECT_EQ(rig.pages(), (std::vector<std::string>{row.page}));
  }
}

TEST(Watch, ADroppedFileLooksUpTheDatasetOfItsName) {
  struct Row {
    const char* name;
    LookUpResult answer;
    std::string state;
    std::string title;
  };
  const std::vector<Row> rows = {
      {"none matched",
       {.ok = true,
        .reason = "",
        .name = "orders",
        .entity = "",
        .incidents = 0,
        .failing_assertions = 0,
        .severities = {}},
       "patrolling",
       "no dataset named orders in DataHub"},
      {"healthy",
       {.ok = true,
        .reason = "",
        .name = "orders",
        .entity = kOrders,
        .incidents = 0,
        .failing_assertions = 0,
        .severities = {}},
       "patrolling",
       "orders: healthy, no active incidents or failing assertions"},
      {"failing",
       {.ok = true,
        .reason = "",
        .name = "orders",
        .entity = kOrders,
        .incidents = 2,
        .failing_assertions = 1,
        .severities = {"high", "low", "medium"}},
       "barking",
       "orders: 2 active incidents, 1 failing assertion"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.poll(catalogue({}));
    // In place before the file is dropped, since the look-up is answered a step after it is asked.
    rig.look_up_answer = row.answer;
    const std::vector<Event> sent =
        rig.command({.kind = Command::Kind::drop, .entity = std::nullopt, .path = "/home/me/orders.csv"});
    const auto look_up = std::find_if(rig.jobs.begin(), rig.jobs.end(),
                                      [](const Job& job) { return job.kind == Job::Kind::look_up; });
    ASSERT_NE(look_up, rig.jobs.end());
    // The folder and the extension are cut off: `/home/me/orders.csv` is looked up as "orders".
    EXPECT_EQ(look_up->name, "orders");
    ASSERT_GE(sent.size(), 2u);
    // Sniffing shows while the look-up is out; the second event is its answer.
    EXPECT_EQ(sent[0].state, "sniffing");
    EXPECT_EQ(sent[1].state, row.state);
    EXPECT_EQ(sent[1].title, row.title);
    // Even the answer that barks has no severity: it replies to the drop and is not one of the
    // watch's own findings.
    EXPECT_TRUE(sent[1].severity.empty());
  }
}

}  // namespace
}  // namespace murro_datahub
