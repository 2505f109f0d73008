// The pet page: the dog acts out the latest producer event, reacts to the user,
// and passes the user's menu picks and dropped files back to the producer.
'use strict';

// A timeline entry is [frame name, hold in ms] or [frame name, hold in ms, lift in sprite pixels].
const STATES = {
  patrolling: {
    timeline: [['idle_a', 2600], ['blink', 130], ['idle_a', 1500], ['idle_b', 1900], ['blink', 120]],
    roams: true,
  },
  sniffing: { timeline: [['sniff_a', 320], ['sniff_b', 300]] },
  narrating: { timeline: [['tilt_a', 900], ['tilt_b', 950]] },
  barking: { timeline: [['alert_a', 150], ['alert_b', 170, 3.4]], collar: 'r', shake: true, shout: '!' },
  scribbling: { timeline: [['scribble_a', 260], ['scribble_b', 280]] },
  tugging: { timeline: [['tug_a', 220], ['tug_b', 240]] },
  asleep: { timeline: [['sleep_a', 1500], ['sleep_b', 1600]], shout: 'z', shoutDrift: true },
  recovered: { timeline: [['wag_a', 150], ['wag_b', 160]] },
  unchecked: { timeline: [['search_a', 750], ['search_b', 800]], shout: '?' },
  muted: { timeline: [['sit', 2400], ['blink', 140]], dim: true },
  sick: { timeline: [['idle_a', 1800], ['blink', 220]], dim: true },
  ghost: { timeline: [['idle_a', 1200], ['idle_b', 1200]], alpha: 0.35 },
};
const DEFAULT_STATE = 'patrolling';

const { WALK_CYCLE, isRecord } = window.MurroShared;
const FETCH_CYCLE = [['sniff_b', 200], ['tug_a', 190], ['tug_b', 190], ['wag_a', 140], ['wag_b', 150]];
const PET_CYCLE = [['wag_a', 120], ['wag_b', 130]];

const BUBBLE_MS = 9000;
const PET_MS = 1800;
const FETCH_MS = 1500;
const ROAM_SPEED = 26; // px per second
const MOUTH_X_RIGHT = 116;
const MOUTH_X_LEFT = 12;
const MOUTH_Y_BOTTOM = 72;
const BALL_ART = ['..kk..', '.kwwk.', 'kwbbbk', 'kbbbdk', '.kbdk.', '..kk..'];

// The sleeping "z" drifts up and away once every DRIFT_MS: its box moves and
// grows along DRIFT_FROM to DRIFT_TO and fades in over the first DRIFT_PEAK of
// the cycle, out over the rest, both eased in and out. It is stepped from here
// rather than left to a style animation, which made the webview composite every
// frame: it moves on once it has travelled DRIFT_STEP_PX or faded by
// 1 / DRIFT_FADE_STEPS, and each step shows the drift exactly as it stands then.
// Measured under software GL: one-pixel steps are about 26 a second and 15 % of
// a core; these are about 15 a second and 11 %, against 31 % for the style
// animation.
const DRIFT_MS = 2600;
const DRIFT_FROM = { x: 0, y: 8, scale: 0.6 };
const DRIFT_TO = { x: 11, y: -24, scale: 1.2 };
const DRIFT_PEAK = 0.35;
const DRIFT_STEP_PX = 2;
const DRIFT_FADE_STEPS = 8;
const SHOUT_HALF_PX = 9; // half the z's box: how far its edge moves as it grows

// The loop sleeps while nothing on screen would change: the dog is drawn on
// whole pixels (his bob, his place, his shadow's width), so a change finer
// than a pixel waits for the frame that shows it.
const FRAME_MS = 1000 / 60;
const WAKE_EARLY_MS = FRAME_MS / 2;
const MAX_SLEEP_MS = 2000; // a bound on any sleep, whatever the timeline says
const WAKING_INPUT = ['mousemove', 'mouseout', 'mousedown', 'mouseup', 'click', 'dblclick', 'contextmenu'];
// What the canvas shows: any change means a redraw.
const SCENE_KEYS = ['frame', 'flip', 'dim', 'collar', 'alpha', 'bob', 'squash', 'shake', 'shadowAlpha', 'shadowWidth'];

// What the host knows as its commands and page events.
const SEND_COMMAND = 'send_command';
const SET_WALK_OVERLAY = 'set_walk_overlay';
const ANNOUNCE = 'announce';
const NOTIFY = 'notify';
// A notice is cut to this many characters: a screen reader would otherwise
// spend minutes on a runaway title, and the bubble still shows it whole.
const NOTICE_MAX = 300;
const EVENT_NAME = 'murro://event';
const WALK_EVENT_NAME = 'murro://walk';
const FOCUS_EVENT_NAME = 'murro://focus';
const ASIDE_EVENT_NAME = 'murro://aside';
const NOTICE_ACTION_EVENT_NAME = 'murro://notice-action';
// The menu's commands a desktop notification offers.
const NOTICE_ACTIONS = ['open_datahub', 'mute'];
// How long the bubble sums up what came while the pet stood aside.
const RECAP_MS = 6000;
// The run's findings the menu lists, newest first, one per entity.
const FINDINGS_MAX = 20;
// Severities from the worst down; any other word ranks below them all.
const SEVERITY_RANK = ['critical', 'high', 'medium', 'low'];
// The desktop's wish for less motion, as the webview reports it.
const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';
// With less motion a timeline is slowed, in proportion, to last at least this
// long: a three-times-a-second bark or wag is motion too, and the pictures
// then change about as rarely as a still state's.
const REDUCED_CYCLE_MS = 2400;
// What a screen reader hears of the trust band the producer decided.
const BAND_WORDS = { healthy: 'healthy', watch: 'watch', 'at-risk': 'at risk' };

const REPLAY_MS = 4200; // browser demo: one fixture event every 4.2 s
const DRAG_DELAY_MS = 120; // a hand's jitter at the press is not a drag
const DRAG_DISTANCE_PX = 10;

function between(min, max) {
  return min + Math.random() * (max - min);
}

function clamp(value, min, max) {
  return Math.min(Math.max(value, min), max);
}

// The first `max` characters of the text, whole code points, with an ellipsis when cut.
function cut(text, max) {
  const points = Array.from(text);
  return points.length <= max ? text : `${points.slice(0, max).join('')}…`;
}

// Producer fields of the wrong type count as absent, so no event can break the page.
function asText(value) {
  return typeof value === 'string' && value !== '' ? value : null;
}

function shakeAt(entry, now) {
  return entry.shake ? Math.round(1.2 * Math.sin(now / 45)) : 0;
}

function shadowPulse(moving, now) {
  return moving ? 1 + 0.06 * Math.sin(now / 110) : 1 + 0.03 * Math.sin(now / 900);
}

// A finding is an event with a severity: { entity, severity (lower case),
// title, at (a Date) }, or null for any other event.
function findingOf(event) {
  const severity = asText(event.severity);
  if (severity === null) return null;
  return { entity: asText(event.entity), severity: severity.toLowerCase(), title: asText(event.title) || '', at: new Date() };
}

// "CRITICAL orders is empty"
function findingText(finding) {
  return finding.title === '' ? finding.severity.toUpperCase() : `${finding.severity.toUpperCase()} ${finding.title}`;
}

// The worse of two findings; the later of two alike.
function worse(a, b) {
  const rank = (finding) => {
    const at = SEVERITY_RANK.indexOf(finding.severity);
    return at === -1 ? SEVERITY_RANK.length : at;
  };
  return rank(a) < rank(b) ? a : b;
}

// "2 findings while you were away, the worst CRITICAL: orders is empty"
function recapText(findings) {
  const worst = findings.reduce(worse);
  const severity = worst.severity.toUpperCase();
  const what = worst.title === '' ? severity : `${severity}: ${worst.title}`;
  return findings.length === 1
    ? `1 finding while you were away, ${what}`
    : `${findings.length} findings while you were away, the worst ${what}`;
}

// "04:12", the finding's local time.
function clockText(date) {
  const two = (value) => String(value).padStart(2, '0');
  return `${two(date.getHours())}:${two(date.getMinutes())}`;
}

// "trust 34 of 100, at risk": the meter's value in words, band included when it is one of ours.
function trustText(score, band) {
  const words = Object.prototype.hasOwnProperty.call(BAND_WORDS, band) ? `, ${BAND_WORDS[band]}` : '';
  return `trust ${Math.round(clamp(score, 0, 100))} of 100${words}`;
}

// The style sheet's ease-in-out, cubic-bezier(0.42, 0, 0.58, 1): x(t) is
// inverted by bisection, exact to far below a pixel.
function easeInOut(progress) {
  const curve = (t, p1, p2) => 3 * p1 * t * (1 - t) ** 2 + 3 * p2 * t * t * (1 - t) + t ** 3;
  let low = 0;
  let high = 1;
  for (let i = 0; i < 30; i++) {
    const mid = (low + high) / 2;
    if (curve(mid, 0.42, 0.58) < progress) low = mid;
    else high = mid;
  }
  return curve((low + high) / 2, 0, 1);
}

// Where the drifting z stands after `elapsed` ms of its cycle.
function driftAt(elapsed) {
  const progress = (((elapsed % DRIFT_MS) + DRIFT_MS) % DRIFT_MS) / DRIFT_MS;
  const moved = easeInOut(progress);
  const along = (key) => DRIFT_FROM[key] + (DRIFT_TO[key] - DRIFT_FROM[key]) * moved;
  const opacity = progress < DRIFT_PEAK
    ? easeInOut(progress / DRIFT_PEAK)
    : 1 - easeInOut((progress - DRIFT_PEAK) / (1 - DRIFT_PEAK));
  return { x: along('x'), y: along('y'), scale: along('scale'), opacity };
}

// The index of the timeline entry showing `elapsed` ms into it, going round.
function entryAt(timeline, elapsed) {
  const cycle = timeline.reduce((sum, [, hold]) => sum + hold, 0);
  let left = elapsed % cycle;
  for (let i = 0; i < timeline.length; i++) {
    left -= timeline[i][1];
    if (left < 0) return i;
  }
  return 0;
}

// Two drift positions with the same key look the same.
function driftKey(drift) {
  const px = (value) => Math.round(value / DRIFT_STEP_PX);
  return [px(drift.x), px(drift.y), px(drift.scale * SHOUT_HALF_PX), Math.round(drift.opacity * DRIFT_FADE_STEPS)].join();
}

// classList.add throws on an empty token or one holding ASCII white space.
function isClassToken(value) {
  return value !== '' && !/[\t\n\f\r ]/.test(value);
}

// The page's own style rule for the bubble.
function bubbleRule() {
  for (const sheet of document.styleSheets) {
    for (const rule of sheet.cssRules) {
      if (rule.selectorText === '#bubble') return rule;
    }
  }
  return null;
}

class Murro {
  constructor(canvas, frames) {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d');
    this.frames = frames;
    this.size = canvas.width;
    this.scale = this.size / window.MurroSprites.PIXELS;
    this.state = DEFAULT_STATE;
    this.event = { v: 1, state: DEFAULT_STATE };
    this.timeline = null;
    this.step = 0;
    this.stepAt = 0;
    this.enteredAt = 0;
    this.lastTick = null;
    this.hideAt = 0;
    this.placedDog = null; // offsets last written to the page, in whole px
    this.placedTail = null;
    this.placedShout = null;
    this.drawn = null; // the scene on the canvas
    this.painted = false; // whether the last frame drew on the canvas
    this.driftSince = 0; // when the z's drift began; 0 while there is none
    this.placedDrift = null; // the key of the drift step shown
    this.x = 0;
    this.span = 0;
    this.facing = 1;
    this.target = null;
    this.restUntil = 0;
    this.pointer = null;
    this.petUntil = 0;
    this.ballX = null;
    this.ballHeld = false;
    this.fetchUntil = 0;
    // With less motion he stands where he is and shows his state by frames,
    // collar, dim, alpha, bubble and shout alone.
    this.reducedMotion = false;
    // What a screen reader hears of him: the finding in the bubble ("HIGH
    // loans_raw is 14h stale, SLA is 6h"), the meter in words, and the last
    // notice the host was asked to say.
    this.finding = null;
    this.trustWords = null;
    this.announced = null;
    this.about = document.getElementById('about');
    // While he stands aside (a full-screen window, a blank or locked
    // screen) the desktop's notifications say what he cannot, and he sums it
    // up on his return: the findings that came meanwhile, the recap the bubble
    // shows until `recapUntil`, and what the bubble held before it.
    this.aside = false;
    this.away = [];
    this.recap = null;
    this.recapUntil = 0;
    this.beforeRecap = [];
    // The run's findings, newest first, one per entity, as the menu lists them.
    this.findings = [];

    this.bubble = document.getElementById('bubble');
    this.bubbleText = this.bubble.querySelector('.text');
    this.trust = document.getElementById('trust');
    this.shout = document.getElementById('shout');
    this.ball = document.getElementById('ball');
    this.floor = document.getElementById('floor');
    this.menu = document.getElementById('menu');
    this.findingsList = document.getElementById('findings');
    // The tail's offset goes into the bubble's style rule, not its inline style:
    // WebKit kept memory for every write of a custom property to an element's
    // inline style, and the tail follows every step he takes.
    const rule = bubbleRule();
    this.tailStyle = rule ? rule.style : this.bubble.style;

    for (let i = 0; i < 10; i++) this.trust.appendChild(document.createElement('i'));
    this.layout();
    // Somewhere along the strip rather than dead centre on every launch.
    this.x = between(0, Math.max(1, this.span));
    this.walkFrom = Math.round(this.x); // the pixel the current walk set out from
  }

  layout() {
    this.span = Math.max(0, this.floor.clientWidth - this.size);
  }

  setReducedMotion(reduced) {
    this.reducedMotion = reduced;
    // With less motion a sleeping z stands still; without, it drifts again.
    this.stopDrift();
    if (this.shout.classList.contains('drift')) this.startDrift();
    if (!reduced) return;
    this.target = null;
    this.restUntil = 0;
    this.dropToy();
  }

  // Events that are not JSON objects are ignored, as the host itself drops them.
  apply(event) {
    if (!isRecord(event)) return;
    this.event = event;
    const known = typeof event.state === 'string' && Object.prototype.hasOwnProperty.call(STATES, event.state);
    const next = known ? event.state : DEFAULT_STATE;
    if (next !== this.state) {
      this.state = next;
      this.step = 0;
      this.stepAt = 0;
      // A walk in progress is abandoned rather than finished under the wrong sprite.
      this.target = null;
      this.restUntil = 0;
      this.dropToy();
      this.enteredAt = performance.now();
    }
    this.endRecap(performance.now());
    this.showBubble();
    this.showShout(STATES[this.state]);
    this.tell(asText(event.title) !== null);
    this.keepFinding(event);
  }

  // Lists a finding, and while he stands aside counts it and hands it to the
  // desktop; a recovery replaces that entity's notification, if one is up.
  keepFinding(event) {
    const finding = findingOf(event);
    if (finding !== null) {
      this.findings = [finding, ...this.findings.filter((kept) => kept.entity !== finding.entity)].slice(0, FINDINGS_MAX);
      if (this.aside) this.away.push(finding);
    }
    if (!this.aside || !window.murroHost) return;
    const state = this.state === DEFAULT_STATE ? '' : ` ${this.state}`;
    const tag = asText(event.entity) || '';
    const body = cut(asText(event.title) || '', NOTICE_MAX);
    let notice = null;
    if (finding !== null) {
      const urgency = finding.severity === 'critical' ? 'critical' : 'normal';
      notice = { tag, summary: `Murro${state}: ${finding.severity.toUpperCase()}`, body, urgency, actions: true, replace_only: false };
    } else if (this.state === 'recovered') {
      notice = { tag, summary: 'Murro recovered', body, urgency: 'low', actions: false, replace_only: true };
    }
    if (notice !== null) window.murroHost.invoke(NOTIFY, notice).catch(() => {});
  }

  // Fills the menu's list of the run's findings; returns what it lists, in order.
  listFindings() {
    const listed = this.findings.slice();
    this.findingsList.replaceChildren(...listed.map((finding, index) => {
      const item = document.createElement('button');
      item.type = 'button';
      item.setAttribute('role', 'menuitem');
      item.tabIndex = -1;
      item.dataset.cmd = 'open_datahub';
      item.dataset.finding = String(index);
      const mark = document.createElement('b');
      if (isClassToken(finding.severity)) mark.classList.add(finding.severity);
      item.append(mark, `${clockText(finding.at)} ${findingText(finding)}`);
      return item;
    }));
    this.findingsList.classList.toggle('shown', listed.length > 0);
    return listed;
  }

  // A pick of a notification's action: the menu's own command, with the
  // entity of the finding that notification was about.
  noticePicked(pick) {
    if (!isRecord(pick) || !NOTICE_ACTIONS.includes(pick.action) || typeof pick.tag !== 'string') return;
    sendCommand(pick.action, { entity: pick.tag === '' ? null : pick.tag });
  }

  // The host tells when he steps aside and when he is back; back after
  // findings came, he sums them up.
  setAside(aside) {
    if (aside === this.aside) return;
    this.aside = aside;
    if (aside || this.away.length === 0) return;
    this.showRecap(recapText(this.away), performance.now());
    this.away = [];
  }

  showRecap(text, now) {
    if (this.recap === null) this.beforeRecap = Array.from(this.bubbleText.childNodes);
    this.recap = text;
    this.recapUntil = now + RECAP_MS;
    this.bubbleText.setAttribute('aria-live', 'polite');
    this.bubbleText.replaceChildren(text);
    this.bubble.classList.add('shown');
    this.hideAt = 0;
    // The latest finding, repeated by the producer, is no news after the recap.
    const latest = this.announced;
    this.speak(`Murro: ${text}`);
    this.announced = latest;
  }

  // The bubble goes back to what it held, for a bubble's while.
  endRecap(now) {
    if (this.recap === null) return;
    this.recap = null;
    this.recapUntil = 0;
    this.bubbleText.replaceChildren(...this.beforeRecap);
    this.bubbleText.setAttribute('aria-live', this.state === 'barking' ? 'assertive' : 'polite');
    this.beforeRecap = [];
    this.freshen();
    if (this.bubbleText.childNodes.length === 0) {
      this.bubble.classList.remove('shown');
      return;
    }
    this.bubble.classList.add('shown');
    this.hideAt = now + BUBBLE_MS;
  }

  // What a screen reader hears. A finding is said once, focused or not: a
  // producer that repeats its event every few seconds is heard once; a new
  // title or state is heard again. The state is left out where it says
  // nothing (patrolling). While he has the focus his new name says it;
  // otherwise the host does, since the page's live region is not heard from
  // an application in the background. While he stands aside the desktop's
  // notifications speak for him, and his return sums up what came.
  tell(hasTitle) {
    const state = this.state === DEFAULT_STATE ? '' : ` ${this.state}`;
    this.speak(hasTitle ? `Murro${state}: ${this.finding}` : this.announced);
  }

  speak(notice) {
    const news = notice !== this.announced;
    this.announced = notice;
    const focused = document.activeElement === this.about && document.hasFocus();
    if (focused && news) {
      this.freshen();
      this.about.focus();
    } else if (!focused) {
      this.freshen();
      if (news && !this.aside && window.murroHost) window.murroHost.invoke(ANNOUNCE, { text: cut(notice, NOTICE_MAX) }).catch(() => {});
    }
  }

  // "Murro, barking: HIGH loans_raw is 14h stale, SLA is 6h; trust 34 of 100, at risk"
  description() {
    const said = this.recap === null ? this.finding : this.recap;
    const finding = said === null ? '' : `: ${said}`;
    const trust = this.trustWords === null ? '' : `; ${this.trustWords}`;
    return `Murro, ${this.state}${finding}${trust}`;
  }

  // Gives him the focus, named as he is now; anew if he had it, so that a
  // screen reader hears of it again.
  land() {
    this.freshen();
    if (document.activeElement === this.about) this.about.blur();
    this.about.focus();
  }

  // WebKitGTK tells no screen reader of a changed name, and the screen reader
  // keeps the name it read first, so a new name comes on a new element.
  freshen() {
    const name = this.description();
    if (this.about.getAttribute('aria-label') === name) return;
    const fresh = this.about.cloneNode(false);
    fresh.setAttribute('aria-label', name);
    this.about.replaceWith(fresh);
    this.about = fresh;
  }

  showShout(entry) {
    this.shout.className = '';
    this.stopDrift();
    if (!entry.shout) return;
    this.shout.textContent = entry.shout;
    void this.shout.offsetWidth; // without this read the animation would not restart
    this.shout.className = entry.shoutDrift ? 'shown drift' : 'shown';
    if (entry.shoutDrift) this.startDrift();
  }

  // The z's drift from its start; with less motion it simply appears.
  startDrift() {
    if (this.reducedMotion) return;
    this.driftSince = performance.now();
    this.stepDrift(this.driftSince);
  }

  // The z back in its resting place, as the style sheet puts it.
  stopDrift() {
    this.driftSince = 0;
    this.placedDrift = null;
    this.shout.style.transform = '';
    this.shout.style.opacity = '';
  }

  // Shows the drift as it stands at `now`, if that differs from what is shown.
  stepDrift(now) {
    if (this.driftSince === 0) return;
    const drift = driftAt(now - this.driftSince);
    const key = driftKey(drift);
    if (key === this.placedDrift) return;
    this.placedDrift = key;
    this.shout.style.transform = `translate(${drift.x}px, ${drift.y}px) scale(${drift.scale})`;
    this.shout.style.opacity = String(drift.opacity);
  }

  showBubble() {
    const title = asText(this.event.title);
    if (title === null) return;
    const severity = (asText(this.event.severity) || '').toLowerCase();
    const content = document.createDocumentFragment();
    if (severity !== '') {
      const chip = document.createElement('span');
      chip.classList.add('chip');
      if (isClassToken(severity)) chip.classList.add(severity);
      chip.textContent = severity;
      content.append(chip, ' ');
    }
    content.appendChild(document.createTextNode(title));
    this.finding = severity === '' ? title : `${severity.toUpperCase()} ${title}`;
    // A finding interrupts a screen reader; every other state waits its turn.
    this.bubbleText.setAttribute('aria-live', this.state === 'barking' ? 'assertive' : 'polite');
    this.bubbleText.replaceChildren(content);

    const score = typeof this.event.trust === 'number' ? this.event.trust : null;
    const band = (asText(this.event.band) || '').toLowerCase();
    this.trustWords = score === null ? null : trustText(score, band);
    if (score === null) {
      this.trust.className = '';
    } else {
      // The producer decides the band; it is never derived from the score here.
      this.trust.className = band === 'at-risk' ? 'shown risk' : band === 'watch' ? 'shown watch' : 'shown';
      this.trust.setAttribute('aria-valuenow', String(Math.round(clamp(score, 0, 100))));
      this.trust.setAttribute('aria-valuetext', this.trustWords);
      const lit = Math.round(score / 10);
      Array.from(this.trust.children).forEach((segment, i) => {
        segment.className = i < lit ? 'on' : '';
      });
    }
    this.bubble.classList.add('shown');
    this.hideAt = performance.now() + BUBBLE_MS;
  }

  toggleBubble() {
    if (this.bubble.classList.contains('shown')) {
      this.bubble.classList.remove('shown');
      this.hideAt = 0;
    } else {
      this.showBubble();
    }
  }

  // A reaction to a hand, never a claim about the catalogue: state, collar and bubble stay.
  pet() {
    this.petUntil = performance.now() + PET_MS;
    this.target = null;
  }

  petting(now) {
    return now < this.petUntil;
  }

  throwToy(x) {
    if (this.reducedMotion || !STATES[this.state].roams || this.petting(performance.now())) return;
    const facingRight = x > this.x + this.size / 2;
    // The toy lands only where his mouth can reach from somewhere in [0, span].
    this.ballX = clamp(x, MOUTH_X_LEFT, this.span + MOUTH_X_RIGHT);
    this.ball.className = '';
    void this.ball.offsetWidth; // restarts the toss
    this.ball.style.left = `${Math.round(this.ballX)}px`;
    this.ball.style.bottom = '';
    this.ball.className = 'shown';
    this.aimAtToy(facingRight);
    this.restUntil = 0;
    this.fetchUntil = 0;
    this.ballHeld = false;
  }

  // His mouth, not his centre, walks onto the toy.
  aimAtToy(facingRight) {
    const mouth = facingRight ? MOUTH_X_RIGHT : MOUTH_X_LEFT;
    this.target = clamp(this.ballX - mouth, 0, this.span);
    this.facing = facingRight ? 1 : -1;
  }

  dropToy() {
    this.ballX = null;
    this.fetchUntil = 0;
    this.ballHeld = false;
    this.ball.className = '';
  }

  carryToy() {
    this.ball.style.left = `${Math.round(this.x + (this.facing === 1 ? MOUTH_X_RIGHT : MOUTH_X_LEFT))}px`;
    this.ball.style.bottom = `${MOUTH_Y_BOTTOM}px`;
  }

  roam(now, delta) {
    if (this.target === null) {
      if (now < this.restUntil) return false;
      // A pat interrupted the fetch: the toy still lies there, so he goes back for it.
      if (this.ballX !== null && !this.ballHeld) {
        this.aimAtToy(this.ballX > this.x + this.size / 2);
        return false;
      }
      if (this.span < 8) return false;
      let next = between(0, this.span);
      // Far enough away that the walk reads as a walk, not a twitch.
      if (Math.abs(next - this.x) < this.span * 0.25) {
        next = this.x < this.span / 2 ? between(this.span * 0.55, this.span) : between(0, this.span * 0.45);
      }
      this.target = next;
      this.facing = next > this.x ? 1 : -1;
      return false;
    }
    const remaining = this.target - this.x;
    const stride = ROAM_SPEED * delta;
    if (Math.abs(remaining) <= stride) {
      this.x = this.target;
      this.target = null;
      if (this.ballX !== null) {
        // Caught: he holds it and is pleased for a moment before the patrol resumes.
        this.ballHeld = true;
        this.ball.className = 'held';
        this.fetchUntil = now + FETCH_MS;
        this.restUntil = now + FETCH_MS;
        return false;
      }
      // A wide range, because an even cadence reads as a machine pacing.
      this.restUntil = now + between(1400, 5200);
      return false;
    }
    this.x += Math.sign(remaining) * stride;
    return true;
  }

  watchPointer() {
    if (this.pointer === null || this.target !== null) return;
    const centre = this.x + this.size / 2;
    // A dead band, so a cursor hovering near the nose does not flip him every frame.
    if (Math.abs(this.pointer - centre) > this.size * 0.22) {
      this.facing = this.pointer > centre ? 1 : -1;
    }
  }

  // Offsets are written only when they change, and the bubble's tail only while
  // the bubble shows: each write costs a style recalculation.
  placeElements(dogLeft, tail, shoutLeft) {
    if (dogLeft !== this.placedDog) {
      this.placedDog = dogLeft;
      this.canvas.style.transform = `translateX(${dogLeft}px)`;
    }
    if (shoutLeft !== this.placedShout) {
      this.placedShout = shoutLeft;
      this.shout.style.left = `${shoutLeft}px`;
    }
    if (tail !== this.placedTail && this.bubble.classList.contains('shown')) {
      this.placedTail = tail;
      this.tailStyle.setProperty('--tail', `${tail}px`);
    }
  }

  // One animation frame: what he does, which frame of which timeline shows,
  // where everything sits, and the canvas when the scene changed. Returns how
  // long nothing will change, or 0 while the next frame changes something.
  tick(now) {
    const delta = this.lastTick === null ? 0 : Math.min((now - this.lastTick) / 1000, 0.05);
    this.lastTick = now;

    const entry = STATES[this.state];
    const activity = this.act(now, delta, entry);
    this.advance(now, activity, entry);
    if (this.recapUntil !== 0 && now > this.recapUntil) this.endRecap(now);
    this.hideBubbleWhenDue(now);
    this.follow();

    // A frame stamped a little before the state change counts as the change itself.
    const since = Math.max(0, now - this.enteredAt);
    const scene = this.sceneAt(now, entry, activity, since);
    this.painted = this.changed(scene);
    if (this.painted) this.draw(scene);
    this.stepDrift(now);

    // With less motion nothing changes between pictures, a pat and a fetch
    // included. Otherwise the squash changes every frame, and a leg just
    // picked starts on the next.
    if (!this.reducedMotion && (since < 180 || (this.target !== null && !activity.moving))) return 0;
    return this.untilChange(now, entry, activity);
  }

  // Roaming, the pat and the fetch: what he is doing on this frame.
  act(now, delta, entry) {
    const petting = this.petting(now);
    const moving = Boolean(entry.roams) && !petting && !this.reducedMotion && this.roam(now, delta);
    if (!moving) {
      this.watchPointer();
      this.walkFrom = Math.round(this.x);
    }
    const fetching = now < this.fetchUntil;
    if (this.ballHeld) {
      if (fetching) this.carryToy();
      else this.dropToy();
    }
    return { moving, petting, fetching };
  }

  // The timeline for what he is doing, restarted whenever it is a different
  // list from the last frame's, and stepped once its entry's hold is up.
  advance(now, { moving, petting, fetching }, entry) {
    const timeline = moving ? WALK_CYCLE : fetching ? FETCH_CYCLE : petting ? PET_CYCLE : entry.timeline;
    if (timeline !== this.timeline) {
      this.timeline = timeline;
      this.step = 0;
      this.stepAt = now;
    }
    if (moving) {
      this.step = entryAt(timeline, this.walkClock());
    } else if (now - this.stepAt >= this.hold()) {
      this.stepAt = now;
      this.step = (this.step + 1) % timeline.length;
    }
  }

  // Whole pixels covered since the walk set out.
  walked() {
    return Math.abs(Math.round(this.x) - this.walkFrom);
  }

  // The time a walk keeps: how long he has walked, by the pixels covered. His
  // legs, bob and shadow's pulse go by it rather than by the clock, so each of
  // their changes falls on a frame on which he lands on the next pixel: a walk
  // is 26 pictures a second, not those and the bob's and the legs' own.
  walkClock() {
    return (this.walked() * 1000) / ROAM_SPEED;
  }

  hideBubbleWhenDue(now) {
    if (this.hideAt !== 0 && now > this.hideAt) {
      this.bubble.classList.remove('shown');
      this.hideAt = 0;
    }
  }

  // The canvas moves, not the drawing, so shadow, rim and squash travel with him.
  follow() {
    const centre = Math.round(this.x + this.size / 2);
    // The shout sits on the side he is not facing; the head fills the other.
    this.placeElements(Math.round(this.x), centre, Math.round(centre - this.facing * this.size * 0.31));
  }

  // Everything the canvas shows on this frame.
  sceneAt(now, entry, { moving, petting, fetching }, since) {
    const [frame] = this.timeline[this.step];
    const squash = since < 180 && !this.reducedMotion ? 0.09 * Math.sin((Math.PI * since) / 180) : 0;
    const bob = this.bobAt(now, { moving, petting, fetching });
    const grounded = this.grounded();
    return {
      frame,
      flip: this.facing === -1,
      dim: entry.dim,
      collar: entry.collar,
      alpha: entry.alpha,
      // Unsquashed, the sprite lands on whole canvas pixels whatever the bob.
      bob: squash === 0 ? this.snapped(bob) : bob,
      squash,
      shake: this.shakeAt(entry, now),
      shadowAlpha: (entry.alpha === undefined ? 1 : entry.alpha) * 0.22 * grounded,
      shadowWidth: this.shadowWidth(moving, moving ? this.walkClock() : now, grounded),
    };
  }

  // The shadow shrinks and fades as he leaves the floor; the only cue that says "jumped".
  grounded() {
    return 1 - Math.min(this.lift() / 6, 0.6);
  }

  // How long the current entry of the playing timeline stays up.
  hold() {
    const hold = this.timeline[this.step][1];
    if (!this.reducedMotion) return hold;
    const cycle = this.timeline.reduce((sum, [, entryHold]) => sum + entryHold, 0);
    return hold * Math.max(1, REDUCED_CYCLE_MS / cycle);
  }

  // Sprite pixels off the floor; with less motion he never leaves it.
  lift() {
    const [, , lift = 0] = this.timeline[this.step];
    return this.reducedMotion ? 0 : lift;
  }

  // How far he is raised off the floor, in sprite pixels, negative upwards.
  // With less motion only the timeline's lift, which is none then.
  bobAt(now, { moving, petting, fetching }) {
    let bob = -this.lift();
    if (this.reducedMotion) return bob;
    if (moving) bob -= 0.35 * Math.abs(Math.sin(this.walkClock() / 110));
    else if (petting || fetching) bob -= 0.5 * Math.abs(Math.sin(now / 90));
    return bob;
  }

  // A bob to the canvas pixel, as the sprite's pixel-for-pixel copy lands.
  snapped(bob) {
    return this.toPixel(bob * this.scale) / this.scale;
  }

  // The canvas is as fine as the page's pixels, and is shown at whole device
  // pixels at any whole display scale.
  toPixel(px) {
    return Math.round(px);
  }

  changed(scene) {
    const drawn = this.drawn;
    return drawn === null || SCENE_KEYS.some((key) => scene[key] !== drawn[key]);
  }

  // How long the picture stays as it is: until the next timeline step, the end
  // of a rest, a pat or a fetch, the bubble's hiding, or the first frame on
  // which he lands on another pixel, arrives, bobs, shakes, breathes or the z
  // drifts on. While he walks, legs, bob and shadow change only with his steps.
  untilChange(now, entry, activity) {
    const grounded = this.grounded();
    const { moving } = activity;
    let wakeAt = now + MAX_SLEEP_MS;
    if (!moving) wakeAt = Math.min(wakeAt, this.stepAt + this.hold());
    for (const at of [this.restUntil, this.hideAt, this.petUntil, this.fetchUntil, this.recapUntil]) {
      if (at >= now) wakeAt = Math.min(wakeAt, at);
    }
    const distance = moving ? Math.abs(this.target - this.x) : 0;
    const heading = moving ? Math.sign(this.target - this.x) : 0;
    const { shake, shadowWidth, bob } = this.drawn;
    for (let t = now + FRAME_MS; t < wakeAt; t += FRAME_MS) {
      const travelled = (ROAM_SPEED * (t - now)) / 1000;
      if (moving && (travelled >= distance || Math.round(this.x + heading * travelled) !== this.placedDog)) {
        return t - now;
      }
      if (this.shakeAt(entry, t) !== shake) return t - now;
      if (!moving && this.snapped(this.bobAt(t, activity)) !== bob) return t - now;
      if (!moving && this.shadowWidth(false, t, grounded) !== shadowWidth) return t - now;
      if (this.driftSince !== 0 && driftKey(driftAt(t - this.driftSince)) !== this.placedDrift) return t - now;
    }
    return wakeAt - now;
  }

  // The shadow's half width, to the pixel.
  shadowWidth(moving, now, grounded) {
    const pulse = this.reducedMotion ? 1 : shadowPulse(moving, now);
    return this.toPixel(this.size * 0.3 * pulse * grounded);
  }

  shakeAt(entry, now) {
    return this.reducedMotion ? 0 : shakeAt(entry, now);
  }

  // The whole canvas, from scratch: shadow first, outside the sprite's transform,
  // so it neither squashes, shakes, rises nor dims.
  draw(scene) {
    this.drawn = scene;
    const { ctx, size } = this;
    ctx.clearRect(0, 0, size, size);
    ctx.save();
    ctx.globalAlpha = scene.shadowAlpha;
    ctx.fillStyle = '#000';
    ctx.beginPath();
    ctx.ellipse(size / 2, size - this.scale * 1.6, scene.shadowWidth, this.scale * 0.9, 0, 0, Math.PI * 2);
    ctx.fill();
    ctx.restore();

    const style = { dim: scene.dim, collar: scene.collar, flip: scene.flip, bob: scene.bob };
    if (scene.alpha !== undefined) style.alpha = scene.alpha;
    const { squash, shake } = scene;
    const half = size / 2;
    ctx.save();
    // Squash about the bottom-centre point, then shake sideways.
    ctx.setTransform(1 + squash, 0, 0, 1 - squash, half + shake - (1 + squash) * half, size - (1 - squash) * size);
    window.MurroSprites.drawFrame(ctx, this.frames[scene.frame], this.scale, style);
    ctx.restore();
  }

  walk() {
    const path = this.event.path;
    if (!Array.isArray(path) || path.length < 2 || !path.every(isRecord)) return;
    const host = window.murroHost;
    if (host) {
      host.invoke(SET_WALK_OVERLAY, { visible: true })
        .then(() => host.emit(WALK_EVENT_NAME, this.event))
        .catch(() => {});
    } else {
      window.location.href = `walk.html#${encodeURIComponent(JSON.stringify(this.event))}`;
    }
  }
}

function sendCommand(cmd, args = {}) {
  const line = JSON.stringify({ cmd, args });
  if (window.murroHost) {
    window.murroHost.invoke(SEND_COMMAND, { line }).catch(() => {});
  } else {
    console.info('murro: no producer attached, dropped', line);
  }
}

async function connect(onEvent) {
  const deliver = (line) => {
    try {
      onEvent(JSON.parse(line));
    } catch (err) {
      console.warn('murro: unparseable event', err);
    }
  };
  if (window.murroHost) {
    await window.murroHost.listen(EVENT_NAME, (message) => deliver(message.payload));
    return;
  }
  const response = await fetch('fixture.jsonl');
  const lines = (await response.text())
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '' && !line.startsWith('//'));
  if (lines.length === 0) return;
  let index = 0;
  const replay = () => {
    deliver(lines[index % lines.length]);
    index += 1;
  };
  replay();
  setInterval(replay, REPLAY_MS);
}

function drawBall() {
  const ball = document.getElementById('ball');
  window.MurroSprites.drawFrame(ball.getContext('2d'), BALL_ART, ball.width / BALL_ART.length, {});
}

// Pats, the walk, the thrown toy, and the cursor he turns towards.
function bindPointer(murro) {
  const { canvas: dog, floor, menu } = murro;
  const floorX = (event) => event.clientX - floor.getBoundingClientRect().left;
  dog.addEventListener('click', () => {
    murro.pet();
    murro.toggleBubble();
  });
  dog.addEventListener('dblclick', () => murro.walk());
  floor.addEventListener('dblclick', (event) => {
    if (event.target === dog || menu.classList.contains('shown')) return;
    murro.throwToy(floorX(event));
  });
  document.addEventListener('mousemove', (event) => {
    murro.pointer = floorX(event);
  });
  document.addEventListener('mouseout', (event) => {
    if (event.relatedTarget === null) murro.pointer = null; // left the page
  });
}

function bindResize(murro) {
  window.addEventListener('resize', () => {
    murro.layout();
    murro.x = Math.min(murro.x, murro.span);
    // A leg heading past the narrowed strip would walk him out of the window.
    if (murro.target !== null) murro.target = Math.min(murro.target, murro.span);
  });
}

// A right click, the Menu key or Shift+F10 opens the menu; a pick goes to the
// producer; a click elsewhere closes it. It is a menu as a screen reader and a
// keyboard know one: opening it focuses the first entry, arrows move, Enter
// picks (the entries are buttons), Escape and Tab close it and hand the focus
// back to the dog, whose name says where the user is.
function bindMenu(murro) {
  const { menu } = murro;
  // The run's findings follow the four commands, listed anew at each opening.
  let listed = [];
  const items = () => Array.from(menu.querySelectorAll('button'));
  const open = () => {
    listed = murro.listFindings();
    menu.classList.add('shown');
    items()[0].focus();
  };
  const close = () => {
    if (!menu.classList.contains('shown')) return;
    menu.classList.remove('shown');
    if (menu.contains(document.activeElement)) murro.land();
  };
  document.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    open();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'ContextMenu' && !(event.key === 'F10' && event.shiftKey)) return;
    event.preventDefault();
    open();
  });
  menu.addEventListener('keydown', (event) => {
    const entries = items();
    const at = entries.indexOf(document.activeElement);
    const moves = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: entries.length - 1 };
    if (Object.prototype.hasOwnProperty.call(moves, event.key)) {
      event.preventDefault();
      entries[(moves[event.key] + entries.length) % entries.length].focus();
    } else if (event.key === 'Escape' || event.key === 'Tab') {
      event.preventDefault();
      close();
    }
  });
  menu.addEventListener('click', (event) => {
    const button = event.target.closest('button');
    if (button === null || !menu.contains(button)) return;
    close();
    const finding = button.dataset.finding === undefined ? null : listed[Number(button.dataset.finding)];
    sendCommand(button.dataset.cmd, { entity: finding ? finding.entity : asText(murro.event.entity) });
  });
  document.addEventListener('click', (event) => {
    if (!menu.contains(event.target)) close();
  });
}

// The native drag swallows the button release on some webviews, so it must not
// start on a bare press: only after 120 ms and a real 10 px of movement.
function bindDragGate(murro) {
  murro.canvas.addEventListener('mousedown', (press) => {
    if (press.button !== 0 || !window.murroHost) return;
    const startAt = performance.now();
    const onMove = (move) => {
      if (performance.now() - startAt < DRAG_DELAY_MS) return;
      if (Math.hypot(move.clientX - press.clientX, move.clientY - press.clientY) < DRAG_DISTANCE_PX) return;
      stop();
      window.murroHost.startDragging().catch(() => {});
    };
    const stop = () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', stop);
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', stop);
  });
}

// The first of the dropped files goes to the producer.
function bindDrop() {
  if (!window.murroHost) return;
  const onDrop = (message) => {
    const payload = message && message.payload;
    if (!isRecord(payload) || payload.kind !== 'drop' || !Array.isArray(payload.paths) || payload.paths.length === 0) return;
    sendCommand('drop', { path: payload.paths[0] });
  };
  const unavailable = (err) => console.warn('murro: drag and drop unavailable', err);
  // A pet that cannot accept a drop must still run.
  try {
    window.murroHost.onFileDrop(onDrop).catch(unavailable);
  } catch (err) {
    unavailable(err);
  }
}

// The window's focus lands on the dog, so a screen reader says where the user
// is. WebKit says nothing of a focus the page kept while its window was in the
// background, so he lets go of it then and takes it anew on return: in the
// host once the toolkit has reported its own focus (see "murro://focus"),
// which would otherwise be the screen reader's last word.
function bindFocus(murro) {
  window.addEventListener('blur', () => {
    if (document.activeElement === murro.about) murro.about.blur();
  });
  const land = () => {
    const held = document.activeElement;
    if (held === null || held === document.body || held === murro.about) murro.land();
  };
  if (window.murroHost) {
    window.murroHost.listen(FOCUS_EVENT_NAME, land).catch(() => {});
  } else {
    window.addEventListener('focus', land);
  }
  // A click on the page would take the focus from him to nothing; he keeps it.
  document.addEventListener('mousedown', (event) => event.preventDefault());
  // He is the page's one stop: Tab keeps the focus with him rather than
  // losing it out of the page.
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Tab' && document.activeElement === murro.about) event.preventDefault();
  });
  if (document.hasFocus()) murro.land();
}

// The user's input, bound once at start-up, before events flow.
function bindInteractions(murro) {
  bindFocus(murro);
  bindPointer(murro);
  bindResize(murro);
  bindMenu(murro);
  bindDragGate(murro);
  bindDrop();
}

// Runs the dog's frames. The timer that ends a quiet spell fires half a frame
// early, so even a walking dog's two-frame spells end on the frame that shows
// the change. Returns the wake.
function animate(murro) {
  return window.MurroShared.paceFrames((now) => murro.tick(now), FRAME_MS, WAKE_EARLY_MS, () => murro.painted);
}

async function main() {
  const frames = await window.MurroSprites.load();
  const murro = new Murro(document.getElementById('dog'), frames);
  drawBall();
  bindInteractions(murro);
  let wake = () => {};
  followReducedMotion((reduced) => {
    murro.setReducedMotion(reduced);
    wake();
  });
  listenToHost(murro, () => wake());
  await connect((event) => {
    murro.apply(event);
    wake();
  });
  wake = animate(murro);
  // Input can change what he does, so it ends a quiet spell.
  for (const type of WAKING_INPUT) document.addEventListener(type, () => wake(), true);
  window.addEventListener('resize', () => wake());
}

// Whether he stands aside, and picks in the desktop's notifications.
function listenToHost(murro, wake) {
  if (!window.murroHost) return;
  window.murroHost.listen(ASIDE_EVENT_NAME, (message) => {
    murro.setAside(message.payload === true);
    wake();
  }).catch(() => {});
  window.murroHost.listen(NOTICE_ACTION_EVENT_NAME, (message) => murro.noticePicked(message.payload)).catch(() => {});
}

// Calls back with the desktop's current wish for less motion, then on every change of it.
function followReducedMotion(onChange) {
  if (typeof window.matchMedia !== 'function') return;
  const query = window.matchMedia(REDUCED_MOTION);
  onChange(query.matches);
  query.addEventListener('change', (change) => onChange(change.matches));
}

// Node tests load this file with a `module` in scope and drive the pieces themselves.
if (typeof module !== 'undefined') {
  module.exports = {
    STATES, DEFAULT_STATE, NOTICE_MAX, RECAP_MS, FINDINGS_MAX, FRAME_MS, WAKE_EARLY_MS, REDUCED_CYCLE_MS, MAX_SLEEP_MS, DRIFT_MS, driftAt, driftKey, WALK_CYCLE, FETCH_CYCLE, PET_CYCLE, BUBBLE_MS, PET_MS, FETCH_MS, ROAM_SPEED,
    MOUTH_X_RIGHT, MOUTH_X_LEFT, MOUTH_Y_BOTTOM, BALL_ART, between, Murro, sendCommand, connect, drawBall,
    bindInteractions, animate, followReducedMotion, listenToHost, trustText, main,
  };
} else {
  main();
}
