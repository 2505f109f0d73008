// The frame loop: a still dog sleeps on a timer instead of asking for idle
// frames, and anything that can change him ends the sleep at once.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, fakeHost, settle } = require('./murro_page.js');

async function started(options = {}) {
  const host = fakeHost();
  const page = loadPage({ host, ...options });
  await page.api.main();
  await settle();
  const deliver = (event) => host.listeners['murro://event']({ event: 'murro://event', payload: JSON.stringify(event) });
  // Runs the pending frame at page.now, or, while the loop sleeps, fires its timer first.
  const frame = () => {
    if (page.frames.length === 0) page.timeouts.shift().fn();
    page.frames.shift()(page.now);
  };
  return { page, deliver, frame };
}

test('a still dog asks for no frames until his picture next changes', async () => {
  const { page, deliver, frame } = await started();
  const { FRAME_MS, WAKE_EARLY_MS, MAX_SLEEP_MS } = page.api;
  deliver({ v: 1, state: 'muted' }); // sit 2400 ms, blink 140 ms
  page.now = 5000;
  frame();
  page.now += 200; // past the squash of the change
  frame();
  for (let spell = 0; spell < 3; spell++) {
    const lastDraws = page.draws.length;
    assert.deepEqual([page.frames.length, page.timeouts.length], [0, 1]);
    const [{ ms }] = page.timeouts;
    assert.ok(ms > 0 && ms < MAX_SLEEP_MS, `slept ${ms} ms`);
    // Woken half a frame before the change is due, he asks for the frame that shows it.
    page.timeouts.shift().fn();
    assert.equal(page.frames.length, 1);
    page.now += ms + WAKE_EARLY_MS;
    frame();
    assert.equal(page.draws.length, lastDraws + 1, 'the change is drawn on time');
    // A change due within two frames is waited for frame by frame.
    while (page.frames.length > 0) {
      page.now += FRAME_MS;
      frame();
    }
  }
});

test('events, input and resizes end a sleep with exactly one frame', async () => {
  const wakers = [
    ['an event', ({ deliver }) => deliver({ v: 1, state: 'barking', title: 'drift' })],
    ['a click', ({ page }) => page.click(page.el('dog'))],
    ['a pointer move', ({ page }) => page.mouse('mousemove', page.document.body, { clientX: 10 })],
    ['a context menu', ({ page }) => page.mouse('contextmenu', page.document.body)],
    ['a resize', ({ page }) => page.window.dispatchEvent(new page.window.Event('resize'))],
  ];
  for (const [name, wake] of wakers) {
    const world = await started();
    const { page, deliver, frame } = world;
    deliver({ v: 1, state: 'muted' });
    page.now = 5000;
    frame();
    page.now += 200;
    frame();
    assert.equal(page.timeouts.length, 1, `${name}: asleep first`);
    wake(world);
    wake(world);
    assert.deepEqual([page.frames.length, page.timeouts.length], [1, 0], name);
  }
});

test('the first moments of a new state run every frame', async () => {
  const { page, frame, deliver } = await started();
  page.now = 5000;
  deliver({ v: 1, state: 'asleep' });
  for (let n = 0; n < 8; n++) {
    frame();
    page.now += 16;
    assert.deepEqual([page.frames.length, page.timeouts.length], [1, 0], `squash frame ${n}`);
  }
});

// At 60 Hz, the timer's frame the one it was set for, as in the page.
async function runFor(world, ms) {
  const { page } = world;
  const end = page.now + ms;
  let frames = 0;
  while (page.now < end) {
    if (page.frames.length > 0) {
      page.frames.shift()(page.now);
      frames += 1;
    } else if (page.timeouts.length > 0) {
      const [{ ms: wait, fn }] = page.timeouts;
      page.timeouts.shift();
      page.now += wait + world.page.api.WAKE_EARLY_MS;
      fn();
      continue;
    }
    page.now += world.page.api.FRAME_MS;
  }
  return frames;
}

test('walking asks for a frame only when he lands on another pixel; petting when he bobs or steps', async () => {
  const rows = [
    // [name, start, fewest and most frames in a second]
    // Legs, bob and shadow keep to his steps: one frame a pixel at 26 px/s.
    ['walking', ({ page }) => { page.randoms = [0.95]; }, 25, 27],
    ['petting', ({ page }) => page.click(page.el('dog')), 10, 40],
  ];
  for (const [name, begin, fewest, most] of rows) {
    const world = await started();
    const { page, frame } = world;
    page.now = 5000;
    frame();
    page.now += 200;
    begin(world);
    const placed = () => Number(/translateX\((-?[\d.]+)px\)/.exec(page.el('dog').style.transform)[1]);
    await runFor(world, 100); // the leg is picked and begun
    const from = placed();
    const frames = await runFor(world, 1000);
    assert.ok(frames >= fewest && frames <= most, `${name}: ${frames} frames in a second`);
    if (name === 'walking') assert.ok(Math.abs(Math.abs(placed() - from) - 26) <= 1, `walked ${placed() - from} px`);
  }
});

test('a frame that changes nothing draws nothing; the breathing shadow is redrawn a whole pixel on', async () => {
  const page = loadPage();
  const murro = page.murro();
  murro.apply({ v: 1, state: 'muted' }); // sit 2400 ms, blink 140 ms
  murro.tick(5000);
  murro.tick(5200);
  const shadows = () => page.contextOf(murro.canvas).log.filter((call) => call.op === 'ellipse');
  const drawn = shadows().length;
  for (let now = 5216; now < 7300; now += 16) murro.tick(now); // sitting, still
  const widths = shadows().slice(drawn).map((call) => call.args[2]);
  for (let now = 7300; now < 11300; now += 16) murro.tick(now);
  const all = [widths.at(-1) ?? shadows()[drawn - 1].args[2], ...shadows().slice(drawn + widths.length).map((call) => call.args[2])];
  assert.ok(widths.length <= 2, `${widths.length} redraws in 2.1 s of sitting`);
  const changes = all.filter((width, i) => i > 0 && width !== all[i - 1]);
  assert.ok(changes.length >= 1 && changes.length <= 6, `${changes.length} shadow steps in 4 s`);
  for (let i = 1; i < all.length; i++) {
    assert.ok(Number.isInteger(all[i]), `width ${all[i]}`);
    assert.ok(Math.abs(all[i] - all[i - 1]) <= 1, `step ${all[i - 1]} to ${all[i]}`);
  }
});
