// The pet when the desktop asks for less motion: he stands where he is, shows
// his state by frames, collar, dim and alpha alone, quick timelines slow down,
// and the frame loop sleeps between pictures in every state, as a still one's does.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, fakeHost, settle } = require('./murro_page.js');

// A stand-in for matchMedia's answer, which jsdom lacks; `set` changes it as a desktop setting would.
function reducedMotionQuery(matches) {
  const listeners = [];
  return {
    matches,
    media: '(prefers-reduced-motion: reduce)',
    addEventListener: (type, listener) => listeners.push(listener),
    set(value) {
      this.matches = value;
      for (const listener of listeners) listener({ matches: value });
    },
  };
}

async function started(reduced) {
  const host = fakeHost();
  const page = loadPage({ host });
  const query = reducedMotionQuery(reduced);
  page.window.matchMedia = (media) => (media === query.media ? query : null);
  let app = null;
  const { layout } = page.api.Murro.prototype;
  page.api.Murro.prototype.layout = function captureController() {
    app = this;
    return layout.call(this);
  };
  await page.api.main();
  await settle();
  const deliver = (event) => host.listeners['murro://event']({ event: 'murro://event', payload: JSON.stringify(event) });
  // Runs the pending frame at page.now, or, while the loop sleeps, first moves the clock to its timer and fires it.
  const frame = () => {
    if (page.frames.length === 0) {
      const { fn, ms } = page.timeouts.shift();
      page.now += ms;
      fn();
    }
    page.frames.shift()(page.now);
  };
  return { page, app, query, deliver, frame };
}

// Runs the loop for `ms` of page time; returns the frames run and the draws made.
function run(world, ms) {
  const { page, frame } = world;
  const end = page.now + ms;
  const firstDraw = page.draws.length;
  let frames = 0;
  while (page.now < end) {
    frame();
    frames += 1;
    if (page.frames.length === 1) page.now += 1000 / 60;
  }
  return { frames, draws: page.draws.slice(firstDraw) };
}

test('in every state he stands still and the loop runs about one frame per picture', async () => {
  const rows = [
    // [state, frames shown, what still tells the state]
    ['patrolling', ['idle_a', 'blink', 'idle_b'], {}],
    ['barking', ['alert_a', 'alert_b'], { collar: 'r' }],
    ['asleep', ['sleep_a', 'sleep_b'], {}],
    ['muted', ['sit', 'blink'], { dim: true }],
    ['ghost', ['idle_a', 'idle_b'], { alpha: 0.35 }],
  ];
  for (const [state, frames, marks] of rows) {
    const world = await started(true);
    const { page, app, deliver } = world;
    page.now = 5000;
    deliver({ v: 1, state, title: state });
    const x = app.x;
    const { frames: ran, draws } = run(world, 10000);
    assert.equal(app.x, x, `${state}: he never moved`);
    assert.equal(page.el('dog').style.transform, `translateX(${Math.round(x)}px)`, state);
    assert.deepEqual([...new Set(draws.map((draw) => draw.frame))].sort(), [...frames].sort(), `${state}: its frames`);
    for (const draw of draws) {
      assert.ok(draw.style.bob === 0, `${state}: no bob or jump`);
      assert.deepEqual(draw.transform, [1, 0, 0, 1, 0, 0], `${state}: no squash or shake`);
      for (const [mark, value] of Object.entries(marks)) assert.equal(draw.style[mark], value, `${state}: ${mark}`);
    }
    // A quick timeline is slowed to last REDUCED_CYCLE_MS: its pictures change as rarely as a still state's.
    const { timeline } = page.api.STATES[state];
    const cycle = Math.max(page.api.REDUCED_CYCLE_MS, timeline.reduce((sum, [, hold]) => sum + hold, 0));
    assert.ok(draws.length <= Math.ceil(10000 / cycle) * timeline.length + 1, `${state}: ${draws.length} pictures`);
    // A wake per picture, per bounded sleep and for the bubble's hiding, each a frame early.
    const wakes = draws.length + 10000 / page.api.MAX_SLEEP_MS + 1;
    assert.ok(ran <= 2 * wakes, `${state}: ${ran} frames for ${draws.length} pictures`);
    const shadows = page.contextOf(page.el('dog')).log.filter((call) => call.op === 'ellipse');
    assert.equal(new Set(shadows.map((call) => call.args[2])).size, 1, `${state}: the shadow does not breathe`);
  }
});

test('a pat plays the wag without a bounce, and the loop still sleeps between its frames', async () => {
  const world = await started(true);
  const { page, app } = world;
  page.now = 5000;
  run(world, 500);
  page.click(page.el('dog'));
  const { frames, draws } = run(world, 1800);
  assert.ok(draws.some((draw) => draw.frame === 'wag_b'), 'the wag plays');
  assert.ok(draws.every((draw) => draw.style.bob === 0), 'no bounce');
  assert.ok(frames < 40, `${frames} frames for a 1.8 s wag of 120 and 130 ms frames`);
  assert.equal(app.target, null);
});

test('a thrown toy is ignored, and the wish for less motion stops a walk and the game at once', async () => {
  const world = await started(false);
  const { page, app, query } = world;
  page.now = 5000;
  app.throwToy(250);
  assert.equal(page.el('ball').className, 'shown');
  run(world, 300);
  assert.notEqual(app.target, null, 'walking to the toy');
  query.set(true);
  assert.deepEqual([app.reducedMotion, app.target, app.ballX, page.el('ball').className], [true, null, null, '']);
  assert.equal(page.frames.length + page.timeouts.length, 1, 'the change woke the loop once');
  const x = app.x;
  run(world, 3000);
  app.throwToy(20);
  run(world, 3000);
  assert.deepEqual([app.x, app.ballX, page.el('ball').className], [x, null, '']);
  // And back: the patrol resumes.
  query.set(false);
  run(world, 8000);
  assert.notEqual(app.x, x, 'he patrols again');
});

test('asleep, the z stands in its resting place, and drifts again once motion is welcome', async () => {
  const world = await started(true);
  const { page, query, deliver } = world;
  page.now = 5000;
  deliver({ v: 1, state: 'asleep', title: 'asleep' });
  const shout = page.el('shout');
  const placed = () => [shout.style.transform, shout.style.opacity];
  run(world, 3000);
  assert.equal(shout.className, 'shown drift');
  assert.deepEqual(placed(), ['', ''], 'the style sheet places it, still');
  query.set(false);
  run(world, 1000);
  assert.notDeepEqual(placed(), ['', ''], 'it drifts');
  query.set(true);
  assert.deepEqual(placed(), ['', ''], 'and stops at once when asked again');
  run(world, 3000);
  assert.deepEqual(placed(), ['', '']);
});
