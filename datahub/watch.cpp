/*
 * Decides what the dog shows and what work is done next, from poll results, stream reports,
 * confirmations and user commands handed in by the caller along with the time. Results update one
 * shared set of findings, unchecked assertions and failing model inputs; next_job then hands out
 * work, next_event gives the next thing to show, and next_wake says when to ask again. A new
 * finding is queued, has its lineage walked, is told, and only then counts for the standing
 * display and for the offer to raise an incident. No request is made here: a job is described, and
 * its result comes back through the matching method.
 */
#include "watch.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "severity.h"
#include "text.h"
#include "urls.h"

namespace murro_datahub {
namespace {

std::string plural(std::size_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Whether a title already names the entity: its name as a word of its own, in any case.
bool names_entity(const std::string& what, const std::string& name) {
  if (name.empty()) return false;
  const auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  };
  const std::string haystack = lower(what), needle = lower(name);
  const auto part_of_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  // A hit inside a longer word does not end the search. For the name "loans" in "loans_raw feeds
  // loans", the first hit is followed by "_" and passed over, and the second one counts.
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) {
    const std::size_t end = at + needle.size();
    if ((at == 0 || !part_of_word(haystack[at - 1])) &&
        (end == haystack.size() || !part_of_word(haystack[end])))
      return true;
  }
  return false;
}

// The entity's name, then what is wrong; a title that names the entity already names it once.
std::string finding_title(const Finding& finding) {
  const std::string name = name_of_urn(finding.entity);
  const bool named = names_entity(finding.what, name);
  if (finding.kind == FindingKind::failed_assertion)
    return clean_text((named ? "" : name + ": ") + "assertion failed: " + finding.what);
  return clean_text(named ? finding.what : name + ": " + finding.what);
}

std::string band_words(const std::string& band) {
  return band == "at-risk" ? "is at risk" : "needs watching";
}

// Healthy and unknown bands rank 0, the same as a model with no earlier band, so a first "watch"
// already counts as a drop in schedule_sick_models.
int band_rank(const std::string& band) { return band == "at-risk" ? 2 : band == "watch" ? 1 : 0; }

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

}  // namespace

// Worse: a higher severity; of two as bad, an incident before an assertion,
// then the newer.
bool Watch::worse(const Tracked& a, const Tracked& b) {
  const int ra = severity_rank(a.finding.severity), rb = severity_rank(b.finding.severity);
  if (ra != rb) return ra > rb;
  const bool a_incident = a.finding.kind == FindingKind::incident,
             b_incident = b.finding.kind == FindingKind::incident;
  if (a_incident != b_incident) return a_incident;
  // A finding gets its seen number once and keeps it across polls and confirmations, so two
  // findings do not tie and std::sort gets the strict order it needs.
  return a.seen > b.seen;
}

// The first poll is due at start itself, so next_job does not wait out an interval before DataHub
// is asked for the first time.
Watch::Watch(WatchOptions options, Time start) : options_(std::move(options)), next_poll_(start) {}

// A mute ends at its exact time, not after it: muted tests with < and forget_expired_mutes with
// >=, so no moment is left where a mute is over in one and still running in the other.
bool Watch::muted(const std::string& entity, Time now) const {
  if (all_muted_until_ && now < *all_muted_until_) return true;
  const auto mute = muted_until_.find(entity);
  return mute != muted_until_.end() && now < mute->second;
}

void Watch::forget_expired_mutes(Time now) {
  for (auto mute = muted_until_.begin(); mute != muted_until_.end();) {
    if (now >= mute->second) {
      notes_.push_back("the hour is up: " + mute->first + " is no longer muted");
      mute = muted_until_.erase(mute);
    } else {
      ++mute;
    }
  }
  if (all_muted_until_ && now >= *all_muted_until_) {
    notes_.push_back("the hour is up: nothing is muted any more");
    all_muted_until_.reset();
  }
}

// Queues the new findings to be told one by one, least severe first so that
// the worst is the one left showing, once the batch before has been told. A
// flood is told a few at a time, the worst first, with a pause between.
void Watch::schedule_announcements(Time now) {
  // No batch is queued on top of another, so a key cannot be in the queue twice. Findings that
  // arrive meanwhile stay unannounced in findings_ and are picked up by a later call.
  if (!announcements_.empty() || (flood_pause_until_ && now < *flood_pause_until_)) return;
  std::vector<const Tracked*> fresh;
  for (const auto& [key, tracked] : findings_) {
    // The pointers lead into findings_, which this method does not change; they must not be kept
    // beyond it.
    if (!tracked.announced && !muted(tracked.finding.entity, now)) fresh.push_back(&tracked);
  }
  std::sort(fresh.begin(), fresh.end(), [](const Tracked* a, const Tracked* b) { return worse(*a, *b); });
  flood_pause_until_.reset();
  // Suppose the limit were 3 and five findings A to E were fresh, worst first. A, B and C are kept
  // and queued as C, B, A, so A is told last and stays on show. D and E remain unannounced and
  // come up again once the pause is over.
  if (fresh.size() > kMaxAnnouncedAtOnce) {
    fresh.resize(kMaxAnnouncedAtOnce);
    flood_pause_until_ = now + kFloodPause;
  }
  for (auto finding = fresh.rbegin(); finding != fresh.rend(); ++finding)
    announcements_.push_back((*finding)->finding.key);
  // The start of the batch lets next_event hold back the "sniffing" picture until the lineage walk
  // has taken longer than kQuickWalk.
  if (!fresh.empty()) announcements_since_ = now;
}

const Finding* Watch::worst_shown(Time now) const {
  const Tracked* worst = nullptr;
  // A finding that has not been told yet is passed over, or the display would give it away before
  // its announcement with the lineage path.
  for (const auto& [key, tracked] : findings_) {
    if (!tracked.announced || muted(tracked.finding.entity, now)) continue;
    if (!worst || worse(tracked, *worst)) worst = &tracked;
  }
  return worst ? &worst->finding : nullptr;
}

bool Watch::has_incident(const std::string& entity) const {
  // Incidents count here even when muted or not yet told: one that exists on the entity is reason
  // enough not to offer another.
  return std::any_of(findings_.begin(), findings_.end(), [&](const auto& entry) {
    return entry.second.finding.kind == FindingKind::incident && entry.second.finding.entity == entity;
  });
}

// The write waiting for approval: an incident for the worst failed assertion
// shown that has none.
const Finding* Watch::offer(Time now) const {
  const Tracked* best = nullptr;
  for (const auto& [key, tracked] : findings_) {
    const Finding& finding = tracked.finding;
    if (finding.kind != FindingKind::failed_assertion || !tracked.announced || muted(finding.entity, now))
      continue;
    // A key stays in raising_for_ after a successful raise, so the offer does not come back before
    // a poll has shown the new incident. A failed raise takes the key out again, and the offer
    // returns.
    if (has_incident(finding.entity) || raising_for_.count(key)) continue;
    if (!best || worse(tracked, *best)) best = &tracked;
  }
  return best ? &best->finding : nullptr;
}

std::string Watch::link_for(const std::string& entity) const {
  if (options_.frontend.empty() || entity.empty()) return "";
  return entity_page(options_.frontend, entity);
}

// Mutes and announcements play no part in the score. A muted entity keeps its low trust, and an
// assertion that could not run lowers it by a penalty of its own.
int Watch::entity_trust(const std::string& entity) const {
  std::vector<Weight> failing;
  for (const auto& [key, tracked] : findings_) {
    if (tracked.finding.entity == entity) failing.push_back({severity_penalty(tracked.finding.severity)});
  }
  for (const Unchecked& unchecked : unchecked_) {
    if (unchecked.entity == entity) failing.push_back({kUncheckedPenalty});
  }
  return trust_score(failing);
}

int Watch::overall_trust() const {
  std::vector<Weight> failing;
  for (const auto& [key, tracked] : findings_)
    failing.push_back({severity_penalty(tracked.finding.severity)});
  for (std::size_t i = 0; i < unchecked_.size(); ++i) failing.push_back({kUncheckedPenalty});
  return trust_score(failing);
}

Event Watch::finding_event(const Finding& finding) const {
  Event event{.state = "barking", .title = finding_title(finding), .severity = finding.severity};
  event.trust = entity_trust(finding.entity);
  event.band = trust_band(*event.trust);
  event.entity = finding.entity;
  event.link = link_for(finding.entity);
  const auto path = paths_.find(finding.entity);
  if (path != paths_.end()) event.path = path->second;
  return event;
}

// What the dog shows when nothing new is being told: the most important thing.
Event Watch::display(Time now) const {
  // Trouble with the connection comes before everything else on the display, findings included,
  // because what is known may be out of date.
  switch (link_) {
    case Link::unreachable:
      return {.state = "ghost", .title = clean_text("DataHub cannot be reached: " + reason_)};
    case Link::refused:
      return {.state = "unchecked", .title = clean_text(reason_ + ": nothing could be checked")};
    case Link::failed:
      return {.state = "unchecked", .title = clean_text("the checks could not run: " + reason_)};
    case Link::partial:
      // Never an all-clear on a partial answer: what went unanswered may be failing.
      return {.state = "unchecked", .title = clean_text("could not check everything: " + reason_)};
    case Link::unknown:
    case Link::up:
      break;
  }
  // An empty state means there is nothing to show yet; next_event sends nothing for it, and answer
  // puts a state of its own in its place.
  if (!polled_once_) return {};
  const Finding* worst = worst_shown(now);
  const Finding* offered = offer(now);
  // An incident that is the worst finding is shown before any offer. If the worst is a failed
  // assertion, the offer goes first, and the assertion itself is shown only when there is no
  // offer, for example because its entity already has an incident.
  if (worst && (worst->kind == FindingKind::incident || !offered)) return finding_event(*worst);
  if (offered) {
    Event event = finding_event(*offered);
    event.state = "tugging";
    event.severity.clear();  // told once already as a finding; this is the offer
    event.title = clean_text("approve to raise a " + upper(offered->severity) + " incident: \"" +
                             name_of_urn(offered->entity) + ": assertion failed: " + offered->what + "\"");
    return event;
  }
  if (!announcements_.empty()) {
    // at() throws for a missing key. The queue can be trusted to match because polled and
    // confirmed both run forget_cleared after changing findings_.
    const Finding& next = findings_.at(announcements_.front()).finding;
    return {.state = "sniffing",
            .title = clean_text("walking lineage downstream of " + name_of_urn(next.entity)),
            .entity = next.entity,
            .link = link_for(next.entity)};
  }
  const int trust = overall_trust();
  // A finding that was told and is not muted has been returned further up, so those left are muted
  // or still waiting to be queued. With everything muted this state is shown even for no findings,
  // as "0 findings silenced".
  if (!findings_.empty() || (all_muted_until_ && now < *all_muted_until_)) {
    Event event{.state = "muted",
                .title = clean_text("muted for an hour, still watching: " +
                                    plural(findings_.size(), "finding", "findings") + " silenced")};
    event.trust = trust;
    event.band = trust_band(trust);
    return event;
  }
  if (const std::optional<Event> sick = sick_event(now)) return *sick;
  Event event;
  event.trust = trust;
  event.band = trust_band(trust);
  // An assertion that could not run is reported before the states that speak of nothing failing,
  // since its result is not known. Three of them give the first one's name and "(and 2 more)".
  if (!unchecked_.empty()) {
    const Unchecked& first = unchecked_.front();
    event.state = "unchecked";
    event.title = clean_text(
        name_of_urn(first.entity) + ": assertion could not run: " + first.what +
        (unchecked_.size() > 1 ? " (and " + std::to_string(unchecked_.size() - 1) + " more)" : ""));
    event.entity = first.entity;
    event.link = link_for(first.entity);
  } else if (recovered_ && quiet_polls_ < kQuietPollsBeforeSleep) {
    // "Recovered" lasts until enough polls in a row have found nothing changed; after that the
    // same quiet shows as "asleep".
    event.state = "recovered";
    event.title = clean_text(options_.scope == "everything"
                                 ? "recovered: nothing is failing any more"
                                 : "recovered: nothing in " + options_.scope + " is failing any more");
  } else if (quiet_polls_ >= kQuietPollsBeforeSleep) {
    event.state = "asleep";
    event.title = clean_text("all quiet: " + plural(watched_, "entity", "entities") + ", nothing failing");
  } else {
    event.state = "patrolling";
    event.title = clean_text("watching " + options_.scope + ": " + plural(watched_, "entity", "entities") +
                             ", no findings");
  }
  return event;
}

// A model's trust from its failing inputs, when that drops it below
// healthy, and the input that weighs most.
std::optional<Watch::Sickness> Watch::sickness(const std::string& model) const {
  std::vector<Weight> failing;
  const UpstreamFailure* heaviest = nullptr;
  for (const UpstreamFailure& input : upstream_) {
    if (input.model != model) continue;
    failing.push_back({severity_penalty(input.severity), input.hops});
    // penalty / hops, compared without dividing
    if (!heaviest || severity_penalty(input.severity) * heaviest->hops >
                         severity_penalty(heaviest->severity) * input.hops) {
      // Suppose one input has penalty 20 at 1 hop and the next has 30 at 2 hops: 30 * 1 is not
      // more than 20 * 2, so the nearer one stays the heaviest. Of two that weigh the same, the
      // first in upstream_ is kept.
      heaviest = &input;
    }
  }
  const int trust = trust_score(failing);
  if (!heaviest || trust_band(trust) == "healthy") return std::nullopt;
  // The result points into upstream_, so it has to be used before a poll or confirmation replaces
  // or extends that list.
  return Sickness{heaviest, trust};
}

Event Watch::sick_event_for(const Sickness& sickness) const {
  const UpstreamFailure& input = *sickness.heaviest;
  const std::string band = trust_band(sickness.trust);
  Event event{.state = "sick",
              .title = clean_text(name_of_urn(input.model) + " " + band_words(band) + ": upstream " +
                                  name_of_urn(input.upstream) + " has an active " + upper(input.severity) +
                                  " incident")};
  // The input's severity makes it a finding of the model's own, listed and notified.
  event.severity = input.severity;
  event.trust = sickness.trust;
  event.band = band;
  event.entity = input.model;
  event.link = link_for(input.model);
  return event;
}

// The sickest watched model that is not muted, when nothing worse is shown.
std::optional<Event> Watch::sick_event(Time now) const {
  std::optional<Sickness> sickest;
  // model_bands_ holds the models found sick by the last update, so healthy ones are not tried. Of
  // two with the same trust, the first by URN wins, as the map is sorted.
  for (const auto& [model, band] : model_bands_) {
    if (muted(model, now)) continue;
    const std::optional<Sickness> sick = sickness(model);
    if (sick && (!sickest || sick->trust < sickest->trust)) sickest = sick;
  }
  if (!sickest) return std::nullopt;
  return sick_event_for(*sickest);
}

// Each model whose band dropped since the last poll is told once.
void Watch::schedule_sick_models(const std::map<std::string, std::string>& bands_before) {
  // bands_before must be a copy made by the caller. Were model_bands_ itself passed, this line
  // would empty it and each sick model would look newly sick.
  model_bands_.clear();
  for (const UpstreamFailure& input : upstream_) {
    if (const std::optional<Sickness> sick = sickness(input.model))
      model_bands_[input.model] = trust_band(sick->trust);
  }
  for (const auto& [model, band] : model_bands_) {
    const auto before = bands_before.find(model);
    // Going from no band to "watch" (0 to 1) or from "watch" to "at-risk" (1 to 2) is news;
    // getting better is not. A model that became healthy drops out of the map, so a later relapse
    // is told again.
    const int was = before == bands_before.end() ? 0 : band_rank(before->second);
    if (band_rank(band) > was && std::find(sick_news_.begin(), sick_news_.end(), model) == sick_news_.end())
      sick_news_.push_back(model);
  }
}

// An answer to a command, told over what the dog was showing: no severity
// chip, so it never counts as a finding twice.
Event Watch::answer(const std::string& title, Time now) const {
  Event event = display(now);
  // Before the first poll the display is empty, and next_event would then have no state to show
  // with the answer.
  if (event.state.empty()) event.state = "patrolling";
  event.title = clean_text(title);
  event.severity.clear();
  event.path.clear();
  return event;
}

void Watch::send_answer(const std::string& title, Time now) { script_.push_back(answer(title, now)); }

std::string Watch::fingerprint(const PollResult& poll) const {
  std::vector<std::string> parts;
  for (const Finding& finding : poll.findings)
    parts.push_back("f " + finding.key + " " + finding.severity + " " + finding.what);
  for (const Unchecked& unchecked : poll.unchecked) parts.push_back("u " + unchecked.key);
  for (const UpstreamFailure& failure : poll.upstream_failures) {
    parts.push_back("s " + failure.model + " " + failure.upstream + " " + failure.severity);
  }
  // Sorting makes the text independent of the order in which DataHub lists things. Gaps, reasons
  // and hops are left out, so a change in those alone does not count as news.
  std::sort(parts.begin(), parts.end());
  std::ostringstream text;
  text << poll.watched;
  for (const std::string& part : parts) text << '\n' << part;
  return text.str();
}

// Twice the interval after each failure in a row, up to kMaxBackoffFactor
// times it and never more than kMaxBackoff, nor sooner than DataHub asked.
void Watch::back_off(int retry_after_seconds, Time now) {
  ++failures_;
  // The shift is held to 30 because 1 << 31 does not fit an int. With an interval of 60 s, and no
  // cap reached yet, the first failure waits 120 s, the second 240 s. A complete poll sets the
  // count back to 0.
  const auto factor = std::min(1 << std::min(failures_, 30), kMaxBackoffFactor);
  Duration delay = std::min<Duration>(options_.interval * factor, kMaxBackoff);
  delay = std::max<Duration>(delay, std::chrono::seconds(retry_after_seconds));
  // The last max matters when the interval itself is longer than kMaxBackoff: a failing server
  // must not be asked more often than a healthy one.
  next_poll_ = now + std::max(delay, options_.interval);
}

// A failed poll changes the link state and the time of the next poll but leaves the findings
// alone. A complete answer replaces what is known; a partial one is merged into it, because a
// finding missing from it may still be failing.
void Watch::polled(const PollResult& poll, Time now) {
  if (poll.outcome != PollResult::Outcome::ok) {
    // The delay is set before the note is written, as the note reads next_poll_ for its number of
    // seconds.
    back_off(poll.retry_after_seconds, now);
    const Link was = link_;
    link_ = poll.outcome == PollResult::Outcome::unreachable     ? Link::unreachable
            : poll.outcome == PollResult::Outcome::token_refused ? Link::refused
                                                                 : Link::failed;
    // The log gets a line when the state or the reason changes, not at each failed try. reason_ is
    // therefore compared here before it is overwritten below.
    if (link_ != was || reason_ != poll.reason) {
      notes_.push_back(
          poll.reason + "; trying again in " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(next_poll_ - now).count()) +
          " s, then less often while it lasts");
    }
    reason_ = poll.reason;
    return;
  }
  const bool complete = poll.gaps.empty();
  std::string gaps;
  if (!complete) {
    gaps = poll.gaps.front();
    if (poll.gaps.size() > 1)
      gaps += " (and " + plural(poll.gaps.size() - 1, "more part", "more parts") + ")";
  }
  // link_ still holds the state from before this poll. A first good answer comes from unknown and
  // is not announced as a return.
  if (complete && link_ != Link::up && link_ != Link::unknown) notes_.push_back("DataHub answers again");
  if (!complete && (link_ != Link::partial || reason_ != gaps)) {
    notes_.push_back("DataHub left part of the poll unanswered: " + gaps +
                     "; what it did not answer is kept as it was, and nothing is called clear");
  }
  link_ = complete ? Link::up : Link::partial;
  reason_ = gaps;
  // A DataHub failing inside is asked less often too, as one that cannot be reached.
  if (complete) {
    failures_ = 0;
    next_poll_ = now + poll_interval();
  } else {
    back_off(0, now);
  }

  // A partial answer is no quiet poll: the dog never falls asleep on one.
  const std::string print = fingerprint(poll);
  const bool changed = !polled_once_ || print != last_fingerprint_;
  quiet_polls_ = !complete ? 0 : changed ? 0 : quiet_polls_ + 1;
  // The print of a partial answer is not kept, so the next complete poll is compared with the last
  // complete one.
  if (complete) last_fingerprint_ = print;
  const bool was_live = !findings_.empty();
  polled_once_ = true;

  std::map<std::string, Tracked> next;
  for (const Finding& finding : poll.findings) {
    // A finding without a key cannot be followed from poll to poll and is left out; of two with
    // the same key the first one counts.
    if (finding.key.empty() || next.count(finding.key)) continue;
    const auto known = findings_.find(finding.key);
    const bool seen_before = known != findings_.end();
    // Carrying over announced keeps a known finding from being told again, even if its severity or
    // text has changed. Carrying over seen keeps its place in the order of worse.
    next[finding.key] = {finding, seen_before && known->second.announced,
                         seen_before ? known->second.seen : next_seen_++};
  }
  const auto bands_before = model_bands_;
  if (complete) {
    findings_ = std::move(next);
    unchecked_ = poll.unchecked;
    upstream_ = poll.upstream_failures;
    watched_ = poll.watched;
  } else {
    // What the poll did not see stays as it was; what it saw is news.
    for (auto& [key, tracked] : next) findings_[key] = std::move(tracked);
    for (const Unchecked& unchecked : poll.unchecked) {
      if (std::find(unchecked_.begin(), unchecked_.end(), unchecked) == unchecked_.end())
        unchecked_.push_back(unchecked);
    }
    for (const UpstreamFailure& failure : poll.upstream_failures) {
      if (std::find(upstream_.begin(), upstream_.end(), failure) == upstream_.end())
        upstream_.push_back(failure);
    }
    // A partial answer may have counted too few entities, so the larger number stands until a
    // complete poll replaces it.
    watched_ = std::max(watched_, poll.watched);
  }
  // Recovery needs a complete poll that finds nothing where there were findings before. Other
  // changes end it, while an unchanged poll leaves it for display to time out.
  if (complete && was_live && findings_.empty()) {
    recovered_ = true;
  } else if (changed) {
    recovered_ = false;
  }
  schedule_sick_models(bands_before);
  // Cleared keys go before new ones are scheduled: schedule_announcements does nothing while the
  // queue has entries, so stale keys would hold up fresh findings.
  forget_cleared();
  schedule_announcements(now);
}

// Nothing is kept for findings that have cleared.
void Watch::forget_cleared() {
  // Since these leftovers go with the finding, an assertion that fails again later can be offered
  // again. A path belongs to an entity, not to one finding, and stays while another finding on the
  // same entity remains.
  std::erase_if(announcements_, [&](const std::string& key) { return !findings_.count(key); });
  std::erase_if(raising_for_, [&](const std::string& key) { return !findings_.count(key); });
  std::erase_if(paths_, [&](const auto& entry) {
    return std::none_of(findings_.begin(), findings_.end(),
                        [&](const auto& tracked) { return tracked.second.finding.entity == entry.first; });
  });
}

bool Watch::streams_cover() const {
  // Both topics are needed, one for assertion runs and the other for incidents. A topic that has
  // not reported yet counts as down, so polling goes on at the normal interval until both are up.
  for (const char* topic : {kPlatformEvents, kVersionedChangeLog}) {
    const auto stream = streams_.find(topic);
    if (stream == streams_.end() || stream->second != StreamReport::State::up) return false;
  }
  return true;
}

Duration Watch::poll_interval() const {
  return streams_cover() ? std::max<Duration>(options_.interval, kReconcileInterval) : options_.interval;
}

void Watch::streamed(const StreamReport& report, Time now) {
  const bool covered = streams_cover();
  const auto was = streams_.find(report.topic);
  // was_up has to be read before the next line, which overwrites the very entry that was points
  // to.
  const bool known = was != streams_.end(), was_up = known && was->second == StreamReport::State::up;
  streams_[report.topic] = report.state;
  const bool platform = report.topic == kPlatformEvents;
  const std::string seconds =
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options_.interval).count());
  if (report.state == StreamReport::State::up && !report.reason.empty()) notes_.push_back(report.reason);
  // insert says whether this topic has been in this state before. A stream that goes up and down
  // therefore logs its explanation once per state instead of at each change.
  if (streams_told_.insert({report.topic, report.state}).second) {
    const std::string privilege =
        platform ? "\"Get Platform Events\"" : "\"Get Metadata Change Log Events\" (DataHub 1.3 and later)";
    const std::string carries = platform ? "assertion runs" : "incidents";
    switch (report.state) {
      case StreamReport::State::up:
        break;
      case StreamReport::State::unavailable:
        notes_.push_back("this DataHub has no events API (" + report.reason +
                         ": a release before 1.1, or EVENTS_API_ENABLED=false), so " + carries +
                         " are seen at each poll, every " + seconds + " s");
        break;
      case StreamReport::State::forbidden:
        notes_.push_back("the events API refused the token's user " + report.topic + " (" + report.reason +
                         "): an administrator can grant it the " + privilege +
                         " privilege (Settings, Permissions, Policies); until then " + carries +
                         " are seen at each poll, every " + seconds + " s");
        break;
      case StreamReport::State::busy:
      case StreamReport::State::failing:
      case StreamReport::State::unreachable:
        notes_.push_back("the events API's " + report.topic + " stream stopped (" + report.reason + "), so " +
                         carries + " are seen at each poll, every " + seconds +
                         " s, and the stream is tried again now and then");
        break;
    }
  }
  // covered dates from before this report, so the note is written at the moment the second stream
  // comes up and not on later reports.
  if (!covered && streams_cover()) {
    notes_.push_back(
        "the events API streams incidents and assertion runs: DataHub is polled every " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(poll_interval()).count()) +
        " s only to reconcile");
  }
  // A stream that stopped leaves the polls to find things at the interval again, the first at once:
  // the server may be gone, and the dog must not go on as if it knew.
  if (covered && !streams_cover()) next_poll_ = std::min(next_poll_, now + options_.interval);
  if (was_up && report.state != StreamReport::State::up) poll_wanted_ = true;
  // What a stream may have missed, while it was down or before it started, a poll finds.
  if ((report.gap && last_poll_began_ < report.since) ||
      (report.state == StreamReport::State::up && known && !was_up))
    poll_wanted_ = true;
  // More news than can be confirmed one by one is left to a poll, which reads it all.
  if (incidents_to_confirm_.size() + assertions_to_confirm_.size() + report.hints.size() > kMaxToConfirm) {
    // The hints in this report are dropped along with those waiting. The limit is tested on the
    // plain sum, so hints about a subject already waiting count as well.
    incidents_to_confirm_.clear();
    assertions_to_confirm_.clear();
    poll_wanted_ = true;
    return;
  }
  for (const EventHint& hint : report.hints) {
    if (hint.kind == EventHint::Kind::incident) {
      incidents_to_confirm_.insert(hint.subject);
    } else {
      // A newer run of the same assertion replaces the older hint, with its attempts back at 0 and
      // no pause before it is asked about.
      assertions_to_confirm_[hint.subject] = {hint.result, 0, now};
    }
  }
}

// The next batch of what the events hinted at, whose pause (if any) is over.
std::optional<Job> Watch::confirm_job(Time now) {
  // One confirmation runs at a time. confirmed is what ends it, so it has to be called for a
  // failed request too, or no further batch would go out.
  if (confirming_) return std::nullopt;
  Job job{.kind = Job::Kind::confirm};
  while (!incidents_to_confirm_.empty() && job.incidents.size() < kConfirmBatch) {
    job.incidents.push_back(*incidents_to_confirm_.begin());
    incidents_to_confirm_.erase(incidents_to_confirm_.begin());
  }
  for (auto expected = assertions_to_confirm_.begin();
       expected != assertions_to_confirm_.end() && job.assertions.size() < kConfirmBatch;) {
    // Assertions still in their pause are stepped over and not waited for, so they do not hold
    // back others that are due. The batch limit applies to incidents and assertions separately.
    if (now < expected->second.not_before) {
      ++expected;
      continue;
    }
    job.assertions.push_back(expected->first);
    // What the event said is set aside for confirmed to compare with. A hint that arrives while
    // the request is running goes into assertions_to_confirm_ and does not disturb it.
    assertions_confirming_[expected->first] = expected->second;
    expected = assertions_to_confirm_.erase(expected);
  }
  if (job.incidents.empty() && job.assertions.empty()) return std::nullopt;
  confirming_ = true;
  return job;
}

// GraphQL's word on what the events hinted at replaces what was known of each.
void Watch::confirmed(const ConfirmResult& result, Time now) {
  confirming_ = false;
  std::map<std::string, Expected> asked = std::exchange(assertions_confirming_, {});
  if (!result.ok) {
    notes_.push_back("could not confirm what the events said: " + result.reason + "; a poll will");
    poll_wanted_ = true;
    return;
  }
  const bool was_live = !findings_.empty();
  const std::string state_before = current_state();
  std::map<std::string, Tracked> before;
  // What was asked about is first taken out, then put back if the answer still lists it. An
  // incident or assertion the answer leaves out has thus cleared. before keeps the old entries, so
  // those put back are not told a second time.
  for (const std::vector<std::string>* keys : {&result.incidents, &result.assertions}) {
    for (const std::string& key : *keys) {
      const auto known = findings_.find(key);
      if (known != findings_.end()) {
        before[key] = known->second;
        findings_.erase(known);
      }
      std::erase_if(unchecked_, [&](const Unchecked& unchecked) { return unchecked.key == key; });
    }
  }
  for (const Finding& finding : result.findings) {
    const auto known = before.find(finding.key);
    const bool seen_before = known != before.end();
    findings_[finding.key] = {finding, seen_before && known->second.announced,
                              seen_before ? known->second.seen : next_seen_++};
  }
  for (const Unchecked& unchecked : result.unchecked) unchecked_.push_back(unchecked);
  // An assertion's run the event told of, not yet in what GraphQL reads: asked again shortly.
  for (auto& [assertion, expected] : asked) {
    const bool failing_said = expected.result == "FAILURE", erred_said = expected.result == "ERROR";
    const bool failing_read = findings_.count(assertion) > 0;
    const bool erred_read =
        std::any_of(unchecked_.begin(), unchecked_.end(),
                    [&](const Unchecked& unchecked) { return unchecked.key == assertion; });
    // If the event said "FAILURE" but the answer lists no such finding, the two disagree; the same
    // goes for a pass that is still read as failing. An event without a result agrees with
    // whatever is read.
    const bool agrees = expected.result.empty() || (failing_said == failing_read && erred_said == erred_read);
    if (!agrees && ++expected.attempts < kConfirmAttempts) {
      // The pause grows with the tries: one kConfirmPause after the first disagreement, two after
      // the second, until kConfirmAttempts is reached and the answer is accepted. emplace leaves a
      // newer hint for the same assertion in place.
      expected.not_before = now + kConfirmPause * expected.attempts;
      assertions_to_confirm_.emplace(assertion, expected);
    }
  }
  const auto bands_before = model_bands_;
  // When the models were not looked at, an empty list would say nothing about them, so the known
  // inputs and bands stay.
  if (result.models_checked) {
    upstream_ = result.upstream_failures;
    schedule_sick_models(bands_before);
  }
  // A run that passed as the one before changes nothing, and keeps him asleep.
  if (current_state() != state_before) quiet_polls_ = 0;
  if (was_live && findings_.empty()) recovered_ = true;
  forget_cleared();
  schedule_announcements(now);
}

// What is known to be failing, as text to compare.
std::string Watch::current_state() const {
  PollResult known;
  for (const auto& [key, tracked] : findings_) known.findings.push_back(tracked.finding);
  known.unchecked = unchecked_;
  known.upstream_failures = upstream_;
  known.watched = watched_;
  return fingerprint(known);
}

void Watch::walked(const std::string& entity, const WalkResult& walk, Time) {
  if (walking_ == entity) walking_.clear();
  std::vector<Hop> path = walk.ok ? walk.path : std::vector<Hop>{};
  // Even a failed walk stores a path, made of the entity alone, because announcement waits until
  // there is one. A path that does not start at the entity gets it put in front: B, C for A
  // becomes A, B, C.
  if (path.empty() || path.front().urn != entity) path.insert(path.begin(), Hop{entity, std::nullopt});
  paths_[entity] = std::move(path);
}

void Watch::raised(const RaiseResult& result, Time now) {
  raise_released_ = false;
  const RaiseRequest request = approved_.value_or(RaiseRequest{});
  // Clearing approved_ allows the next approval, whether this raise worked or not; until then the
  // approve command is turned down.
  approved_.reset();
  const std::string name = name_of_urn(request.resource);
  if (result.ok) {
    // The poll that follows at once shows the incident, as a finding of its own.
    notes_.push_back("raised incident " + result.incident + " on " + request.resource);
    poll_wanted_ = true;
  } else {
    raising_for_.erase(request.assertion);
    notes_.push_back("could not raise the incident on " + request.resource + ": " + result.reason +
                     (result.fix.empty() ? "" : "; " + result.fix));
    Event event = answer("could not raise the incident on " + name + ": " + result.reason, now);
    event.state = "unchecked";
    script_.push_back(event);
  }
}

void Watch::looked_up(const LookUpResult& result, Time now) {
  look_up_.reset();
  look_up_asked_ = false;
  if (!result.ok) {
    send_answer("could not look up " + result.name + ": " + result.reason, now);
    return;
  }
  if (result.entity.empty()) {
    send_answer("no dataset named " + result.name + " in DataHub", now);
    return;
  }
  // A look-up is scored on its own result and is not added to findings_, so asking about a dataset
  // outside the watched scope does not change the overall trust. Its event carries no severity.
  std::vector<Weight> failing;
  for (const std::string& severity : result.severities) failing.push_back({severity_penalty(severity)});
  const int trust = trust_score(failing);
  const std::string name = name_of_urn(result.entity);
  Event event;
  if (result.incidents == 0 && result.failing_assertions == 0) {
    event.state = "patrolling";
    event.title = clean_text(name + ": healthy, no active incidents or failing assertions");
  } else {
    event.state = "barking";
    std::string what;
    if (result.incidents) what = plural(result.incidents, "active incident", "active incidents");
    if (result.incidents && result.failing_assertions) what += ", ";
    if (result.failing_assertions)
      what += plural(result.failing_assertions, "failing assertion", "failing assertions");
    event.title = clean_text(name + ": " + what);
  }
  event.trust = trust;
  event.band = trust_band(trust);
  event.entity = result.entity;
  event.link = link_for(result.entity);
  script_.push_back(event);
}

void Watch::command(const Command& command, Time now) {
  // Expired mutes go first, so that they do not take up room when the limit on mutes is tested
  // below.
  forget_expired_mutes(now);
  switch (command.kind) {
    case Command::Kind::scan_now:
      poll_wanted_ = true;
      notes_.push_back("scanning now, as asked");
      return;
    case Command::Kind::mute:
      if (command.entity) {
        // Whatever Murro sends, the mutes kept stay few: the one ending soonest makes room.
        if (muted_until_.size() >= kMaxMutes && !muted_until_.count(*command.entity)) {
          muted_until_.erase(
              std::min_element(muted_until_.begin(), muted_until_.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; }));
        }
        // A queued finding on this entity needs no removal here: announcement skips it while
        // muted. As it stays unannounced, it is queued again and told once the mute ends.
        muted_until_[*command.entity] = now + kMuteFor;
        notes_.push_back("muted " + *command.entity + " for an hour");
      } else {
        all_muted_until_ = now + kMuteFor;
        notes_.push_back("muted everything for an hour");
      }
      return;
    case Command::Kind::open_datahub: {
      const std::string page = command.entity ? entity_page(options_.frontend, *command.entity)
                                              : trimmed_server(options_.frontend) + "/";
      pages_.push_back(page);
      return;
    }
    case Command::Kind::approve: {
      if (approved_) {
        send_answer("already raising an incident on " + name_of_urn(approved_->resource), now);
        return;
      }
      const Finding* offered = offer(now);
      if (command.entity) {
        // The offer for the entity the user picked, when there is one.
        for (const auto& [key, tracked] : findings_) {
          const Finding& finding = tracked.finding;
          if (finding.entity == *command.entity && finding.kind == FindingKind::failed_assertion &&
              tracked.announced && !has_incident(finding.entity) && !raising_for_.count(key)) {
            offered = &finding;
            break;
          }
        }
      }
      if (!offered) {
        send_answer("nothing is waiting for approval", now);
        return;
      }
      const std::string name = name_of_urn(offered->entity);
      RaiseRequest request{.resource = offered->entity,
                           .assertion = offered->key,
                           .title = clean_text(name + ": assertion failed: " + offered->what),
                           .severity = offered->severity};
      request.description = "The latest run of assertion " + offered->key + " on " + offered->entity +
                            " failed: " + offered->what + ". Raised from Murro on approval.";
      // From here the raise goes through next_event and next_job in turn: the "narrating" event is
      // shown, which releases the job, next_job hands it out, and raised clears approved_. The
      // request is a copy, since the finding may clear before the job is done.
      approved_ = request;
      raising_for_.insert(offered->key);
      Event drafting{.state = "narrating",
                     .title = clean_text("drafting the incident for " + name + ": " + offered->what)};
      drafting.entity = offered->entity;
      drafting.link = link_for(offered->entity);
      script_.push_back(drafting);
      return;
    }
    case Command::Kind::drop: {
      const std::string name = dataset_name_of_file(command.path);
      if (name.empty()) {
        send_answer("no dataset name in that file's name", now);
        return;
      }
      if (look_up_) {
        send_answer("still looking for " + *look_up_, now);
        return;
      }
      look_up_ = name;
      script_.push_back({.state = "sniffing", .title = clean_text("looking for a dataset named " + name)});
      return;
    }
  }
}

// The order is the priority: what the user asked for, then news to confirm, then walks that
// announcements wait for, and a poll last. A flag is set or cleared as a job is handed out, so the
// same raise or look-up is not given twice.
std::optional<Job> Watch::next_job(Time now) {
  // The raise waits until the dog has been seen drafting it.
  if (approved_ && raise_released_) {
    raise_released_ = false;
    return Job{.kind = Job::Kind::raise, .raise = *approved_};
  }
  if (look_up_ && !look_up_asked_) {
    look_up_asked_ = true;
    return Job{.kind = Job::Kind::look_up, .name = *look_up_};
  }
  if (std::optional<Job> confirm = confirm_job(now)) return confirm;
  for (const std::string& key : announcements_) {
    const std::string& entity = findings_.at(key).finding.entity;
    if (paths_.count(entity) || walking_ == entity) continue;
    walking_ = entity;
    return Job{.kind = Job::Kind::walk, .entity = entity};
  }
  if (poll_wanted_ || now >= next_poll_) {
    poll_wanted_ = false;
    // Until polled sets the real time, this keeps a second poll from being handed out while the
    // first is still running.
    next_poll_ = now + poll_interval();  // until the result says otherwise
    // streamed compares this with the start of a gap: a poll that began after it has already read
    // what the stream missed.
    last_poll_began_ = now;
    return Job{.kind = Job::Kind::poll};
  }
  return std::nullopt;
}

std::optional<Event> Watch::announcement(Time now) {
  while (!sick_news_.empty()) {
    const std::string model = sick_news_.front();
    sick_news_.pop_front();
    // The model is judged again at the moment of telling, as it may have recovered while it was
    // queued. A muted one is dropped from the news, though sick_event can still show it after the
    // mute.
    const std::optional<Sickness> sick = sickness(model);
    if (!sick || muted(model, now)) continue;
    return sick_event_for(*sick);
  }
  while (!announcements_.empty()) {
    const auto tracked = findings_.find(announcements_.front());
    if (tracked == findings_.end() || muted(tracked->second.finding.entity, now)) {
      announcements_.pop_front();
      continue;
    }
    // The queue waits for its first entry and does not tell a later one in its place, which keeps
    // the worst finding last.
    if (!paths_.count(tracked->second.finding.entity)) return std::nullopt;  // its walk is under way
    announcements_.pop_front();
    // From now on the finding counts for worst_shown and offer.
    tracked->second.announced = true;
    return finding_event(tracked->second.finding);
  }
  return std::nullopt;
}

std::optional<Event> Watch::next_event(Time now) {
  if (sent_any_ && now < last_sent_ + kMinEventGap) return std::nullopt;
  // Mutes are ended before scheduling, so a finding whose mute has just run out can be queued in
  // this same call.
  forget_expired_mutes(now);
  schedule_announcements(now);
  // What the user asked for is answered first (a few events at most), then
  // new findings are told; a scripted event stays up a while.
  std::optional<Event> event;
  bool told = false;
  if (!script_.empty()) {
    event = script_.front();
    script_.pop_front();
    told = true;
    if (event->state == "narrating" && approved_) {
      // The user has now been shown the draft, so next_job may hand out the raise. "Scribbling"
      // goes to the front of the script to follow the draft directly, ahead of other answers.
      raise_released_ = true;
      Event writing{
          .state = "scribbling",
          .title = clean_text("raising the incident on " + name_of_urn(approved_->resource) + " in DataHub")};
      writing.entity = approved_->resource;
      writing.link = link_for(approved_->resource);
      script_.push_front(writing);
    }
  }
  if (!event && (link_ == Link::up || link_ == Link::unknown || link_ == Link::partial))
    event = announcement(now);
  if (!event) {
    // The hold keeps an answer on show against the standing display alone. Further answers and new
    // findings are picked above and do not wait for it.
    if (now < hold_until_) return std::nullopt;
    event = display(now);
    if (event->state.empty()) return std::nullopt;
    if (event->state == "sniffing" && now < announcements_since_ + kQuickWalk) return std::nullopt;
  }
  const std::string line = event_line(*event);
  if (told) hold_until_ = now + kAnswerHold;
  // The same line is not sent twice in a row. The event still counts as told, because its text is
  // already what is on show.
  if (line == last_line_) return std::nullopt;
  last_line_ = line;
  last_sent_ = now;
  sent_any_ = true;
  return event;
}

Time Watch::next_wake(Time now) const {
  // wake starts at the next poll and is only brought forward from here. The conditions mirror
  // those of next_job and next_event, so a new reason to act there needs a line here, or it would
  // wait for the next poll.
  Time wake = poll_wanted_ ? now : next_poll_;
  const Time can_send = sent_any_ ? std::max(now, last_sent_ + kMinEventGap) : now;
  bool pending = !script_.empty() || raise_released_ || (look_up_ && !look_up_asked_);
  if (!pending && (!announcements_.empty() || !sick_news_.empty())) pending = true;
  if (!incidents_to_confirm_.empty()) wake = now;
  for (const auto& [assertion, expected] : assertions_to_confirm_) wake = std::min(wake, expected.not_before);
  // The display is worked out only if nothing else is pending and no hold is running, and it asks
  // for a wake-up only when its line differs from the last one sent.
  if (!pending && now >= hold_until_) {
    const Event shown = display(now);
    pending = !shown.state.empty() && event_line(shown) != last_line_;
  }
  if (pending) wake = std::min(wake, can_send);
  if (hold_until_ > now) wake = std::min(wake, hold_until_);
  if (!announcements_.empty() && announcements_since_ + kQuickWalk > now)
    wake = std::min(wake, announcements_since_ + kQuickWalk);
  // The end of a mute changes what may be shown without any result coming in, so it needs a
  // wake-up of its own.
  for (const auto& [entity, until] : muted_until_) wake = std::min(wake, until);
  if (all_muted_until_) wake = std::min(wake, *all_muted_until_);
  return std::max(wake, now);
}

// The list is left empty, so a page is handed over for opening once.
std::vector<std::string> Watch::take_pages() { return std::exchange(pages_, {}); }
std::vector<std::string> Watch::take_notes() { return std::exchange(notes_, {}); }

}  // namespace murro_datahub
