// The watch: from what each poll of DataHub found, and from the user's
// commands, decides what the dog shows and what DataHub is asked next. It
// knows nothing of HTTP or of Murro's pipes, and reads time only from its
// callers, so tests drive it poll by poll on a clock of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalogue.h"
#include "commands.h"
#include "event.h"
#include "events.h"

namespace murro_datahub {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;
using Duration = Clock::duration;

// Never two events within this.
inline constexpr auto kMinEventGap = std::chrono::seconds(1);
inline constexpr auto kMuteFor = std::chrono::hours(1);
inline constexpr std::size_t kMaxMutes = 1000;
// The dog falls asleep after this many polls in a row that changed nothing.
inline constexpr int kQuietPollsBeforeSleep = 3;
// New findings are sent one by one; of more than this at once (a flood), the
// worst this many are, and the next ones after the pause.
inline constexpr std::size_t kMaxAnnouncedAtOnce = 5;
inline constexpr auto kFloodPause = std::chrono::minutes(1);
// How long an answer to a command stays up before the dog goes back to what it was showing.
inline constexpr auto kAnswerHold = std::chrono::seconds(6);
// A lineage walk quicker than this is not shown as sniffing: the bark comes
// at once instead of a second after it.
inline constexpr auto kQuickWalk = std::chrono::milliseconds(500);
// Polling backs off while DataHub cannot be reached: twice the interval after each
// failure, up to 16 times the interval and never more than this.
inline constexpr auto kMaxBackoff = std::chrono::minutes(10);
inline constexpr int kMaxBackoffFactor = 16;
// While the event streams cover incidents and assertion runs, a full poll
// only reconciles what they may have missed (a lost event, a model's
// inputs, anything the streams do not carry): this often, or at the
// interval when that is longer.
inline constexpr auto kReconcileInterval = std::chrono::minutes(10);
// What the events hint at is confirmed this many at a time. A confirmation
// that disagrees with an assertion run's event (the timeseries index is a
// moment behind the event) is asked again after a pause growing by this,
// this many times at most; then GraphQL's word stands.
inline constexpr std::size_t kConfirmBatch = 100;
inline constexpr auto kConfirmPause = std::chrono::seconds(2);
inline constexpr int kConfirmAttempts = 3;
inline constexpr std::size_t kMaxToConfirm = 5000;

struct Job {
  enum class Kind { poll, walk, raise, look_up, confirm };
  Kind kind = Kind::poll;
  std::string entity = {};  // walk: whose downstream
  RaiseRequest raise = {};
  std::string name = {};                    // look_up: the dataset's name
  std::vector<std::string> incidents = {};  // confirm: what the events hinted at
  std::vector<std::string> assertions = {};
};

struct WatchOptions {
  Duration interval = std::chrono::seconds(60);
  std::string frontend;  // the web interface, for links
  std::string scope;     // what is watched, in words: "everything", "platform postgres"
};

class Watch {
 public:
  Watch(WatchOptions options, Time start);

  void polled(const PollResult& poll, Time now);
  void walked(const std::string& entity, const WalkResult& walk, Time now);
  void raised(const RaiseResult& result, Time now);
  void looked_up(const LookUpResult& result, Time now);
  void command(const Command& command, Time now);
  // What an event stream says: its state, and what may have changed.
  void streamed(const StreamReport& report, Time now);
  void confirmed(const ConfirmResult& result, Time now);

  // The next piece of work for the DataHub side; ask only while it is idle.
  std::optional<Job> next_job(Time now);
  // The event to write now, if one is due.
  std::optional<Event> next_event(Time now);
  // When to call next_event or next_job again at the latest.
  Time next_wake(Time now) const;
  // Pages the user asked to open, and lines for standard error, since last asked.
  std::vector<std::string> take_pages();
  std::vector<std::string> take_notes();

 private:
  // partial: DataHub answered, but not every part of the poll.
  enum class Link { unknown, up, partial, unreachable, refused, failed };
  struct Tracked {
    Finding finding;
    bool announced = false;
    std::uint64_t seen = 0;  // when it first came, in order: of two as bad, the newer is shown
  };

  static bool worse(const Tracked& a, const Tracked& b);
  bool muted(const std::string& entity, Time now) const;
  void forget_expired_mutes(Time now);
  void schedule_announcements(Time now);
  const Finding* worst_shown(Time now) const;
  const Finding* offer(Time now) const;
  bool has_incident(const std::string& entity) const;
  std::optional<Event> announcement(Time now);
  Event display(Time now) const;
  struct Sickness {
    const UpstreamFailure* heaviest;  // the input that weighs most
    int trust;
  };
  std::optional<Sickness> sickness(const std::string& model) const;
  std::optional<Event> sick_event(Time now) const;
  Event sick_event_for(const Sickness& sickness) const;
  void schedule_sick_models(const std::map<std::string, std::string>& bands_before);
  Event finding_event(const Finding& finding) const;
  Event answer(const std::string& title, Time now) const;
  int entity_trust(const std::string& entity) const;
  int overall_trust() const;
  std::string link_for(const std::string& entity) const;
  std::string fingerprint(const PollResult& poll) const;
  void send_answer(const std::string& title, Time now);
  void forget_cleared();
  void back_off(int retry_after_seconds, Time now);
  Duration poll_interval() const;
  std::string current_state() const;
  bool streams_cover() const;
  std::optional<Job> confirm_job(Time now);

  WatchOptions options_;
  Time next_poll_;
  bool poll_wanted_ = false;
  int failures_ = 0;
  Link link_ = Link::unknown;
  std::string reason_;
  int watched_ = 0;
  bool polled_once_ = false;
  std::map<std::string, Tracked> findings_;
  std::uint64_t next_seen_ = 0;
  std::vector<Unchecked> unchecked_;
  std::vector<UpstreamFailure> upstream_;
  std::map<std::string, std::string> model_bands_;  // of the models with failing inputs
  std::string last_fingerprint_;
  int quiet_polls_ = 0;
  bool recovered_ = false;

  std::map<std::string, std::vector<Hop>> paths_;  // by entity, once walked
  std::string walking_;                            // the entity whose walk is under way
  Time announcements_since_{};                     // when the findings being told were queued
  std::deque<std::string> announcements_;          // finding keys, least severe first
  std::deque<std::string> sick_news_;              // models whose band dropped, told before the findings
  std::optional<Time> flood_pause_until_;

  std::map<std::string, Time> muted_until_;
  std::optional<Time> all_muted_until_;

  std::set<std::string> raising_for_;  // assertions an approved incident is for
  std::optional<RaiseRequest> approved_;
  bool raise_released_ = false;
  std::optional<std::string> look_up_;  // the dataset name asked for by a drop
  bool look_up_asked_ = false;
  std::deque<Event> script_;  // activity and answers, in order
  Time hold_until_{};

  std::string last_line_;
  Time last_sent_{};
  bool sent_any_ = false;
  std::vector<std::string> pages_;
  std::vector<std::string> notes_;

  // Event streams, by topic, and what they hinted at that is still to be confirmed.
  struct Expected {
    std::string result;  // what the assertion run's event said
    int attempts = 0;
    Time not_before{};
  };
  std::map<std::string, StreamReport::State> streams_;
  std::set<std::pair<std::string, StreamReport::State>> streams_told_;
  std::set<std::string> incidents_to_confirm_;
  std::map<std::string, Expected> assertions_to_confirm_;
  std::map<std::string, Expected> assertions_confirming_;
  bool confirming_ = false;
  Time last_poll_began_{};
};

}  // namespace murro_datahub
