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
  const { FRAME_MS, MAX_SLEEP_MS } = page.api;
  deliver({ v: 1, state: 'asleep' }); // sleep_a 1500 ms, sleep_b 1600 ms
  page.now = 5000;
  frame();
  page.now += 200; // past the squash of the change
  frame();
  for (let spell = 0; spell < 3; spell++) {
    const lastDraws = page.draws.length;
    assert.deepEqual([page.frames.length, page.timeouts.length], [0, 1]);
    const [{ ms }] = page.timeouts;
    assert.ok(ms > 0 && ms < MAX_SLEEP_MS, `slept ${ms} ms`);
    // Woken one frame before the change is due, he draws nothing new yet and asks for the frame after.
    page.now += ms;
    frame();
    assert.equal(page.draws.length, lastDraws, 'nothing changed, nothing drawn');
    assert.equal(page.frames.length, 1);
    page.now += FRAME_MS;
    frame();
    assert.equal(page.draws.length, lastDraws + 1, 'the change is drawn on time');
    // Just redrawn, the shadow has a quarter pixel to go: a long spell.
    assert.ok(page.timeouts.length === 1 && page.timeouts[0].ms > 150, `then slept ${page.timeouts[0]?.ms} ms`);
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

test('moving, petting, fetching and the first moments of a new state run every frame', async () => {
  const rows = [
    ['walking', ({ page }) => { page.randoms = [0.95]; }],
    ['petting', ({ page }) => page.click(page.el('dog'))],
    ['a state change, from its very first frame', ({ deliver }) => deliver({ v: 1, state: 'asleep' })],
  ];
  for (const [name, begin] of rows) {
    const world = await started();
    const { page, frame } = world;
    page.now = 5000;
    begin(world);
    for (let n = 0; n < 8; n++) {
      frame();
      page.now += 16;
    }
    assert.deepEqual([page.frames.length, page.timeouts.length], [1, 0], name);
  }
});

test('a frame that changes nothing draws nothing; the breathing shadow is redrawn a quarter pixel on', async () => {
  const page = loadPage();
  const murro = page.murro();
  murro.apply({ v: 1, state: 'muted' }); // sit for 2400 ms
  murro.tick(5000);
  murro.tick(5200);
  const shadows = () => page.contextOf(murro.canvas).log.filter((call) => call.op === 'ellipse');
  const drawn = shadows().length;
  const widths = [];
  for (let now = 5216; now < 7300; now += 16) { // sit until 7400
    murro.tick(now);
    const calls = shadows();
    if (calls.length > drawn + widths.length) widths.push(calls.at(-1).args[2]);
  }
  assert.ok(widths.length > 2 && widths.length < 40, `${widths.length} redraws in 2.1 s`);
  for (let i = 1; i < widths.length; i++) {
    const step = Math.abs(widths[i] - widths[i - 1]);
    assert.ok(step >= page.api.SHADOW_STEP_PX && step < page.api.SHADOW_STEP_PX + 0.05, `step ${step}`);
  }
});
