// The helpers both pages share, as they ship in ui/shared.js.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { JSDOM } = require('jsdom');
const { FRAME_NAMES } = require('../support/canvas.js');

const SHARED_JS = path.join(__dirname, '..', '..', 'ui', 'shared.js');

// ui/shared.js run in a fresh context whose only global is a bare window object.
function sharedModule() {
  const window = {};
  vm.runInNewContext(fs.readFileSync(SHARED_JS, 'utf8'), { window }, { filename: SHARED_JS });
  return window.MurroShared;
}

const shared = sharedModule();

test('the members, in order', () => {
  assert.deepEqual(Object.keys(shared), ['WALK_CYCLE', 'isRecord', 'paceFrames']);
});

test('the gait both pages play: four frames of the character file, 110 ms each', () => {
  assert.deepEqual(JSON.parse(JSON.stringify(shared.WALK_CYCLE)), [['walk_a', 110], ['walk_b', 110], ['walk_c', 110], ['walk_d', 110]]);
  for (const [name] of shared.WALK_CYCLE) assert.ok(FRAME_NAMES.includes(name), name);
});

test('a plain object is a JSON object: not null, not an array, not a scalar', () => {
  const rows = [
    // [value, is a record]
    [{}, true],
    [{ path: [] }, true],
    [Object.create(null), true],
    [[], false],
    [[{}], false],
    [null, false],
    [undefined, false],
    ['{}', false],
    [0, false],
    [true, false],
  ];
  for (const [value, expected] of rows) assert.equal(shared.isRecord(value), expected, JSON.stringify(value));
});

// A bare page in jsdom running ui/shared.js, with held animation frames and
// timers, style animations that can be set running, and `murroHost` when given.
function pacedPage(murroHost) {
  const dom = new JSDOM('<!doctype html><html><body><p id="text">a</p></body></html>', { runScripts: 'outside-only' });
  const { window } = dom;
  const page = { window, frames: [], timers: 0, running: false };
  window.requestAnimationFrame = (callback) => page.frames.push(callback);
  window.setTimeout = () => { page.timers += 1; return page.timers; };
  window.clearTimeout = () => {};
  window.document.getAnimations = () => (page.running ? [{ playState: 'running' }] : [{ playState: 'finished' }]);
  if (murroHost) window.murroHost = murroHost;
  window.eval(fs.readFileSync(SHARED_JS, 'utf8'));
  page.flips = 0;
  new window.MutationObserver((records) => {
    page.flips += records.filter((r) => r.target === window.document.documentElement).length;
  }).observe(window.document.documentElement, { attributes: true });
  return page;
}

// Lets mutation observers run.
const settle = () => new Promise((resolve) => setImmediate(resolve));

test('the paced loop repaints the whole page on each frame only where the host asks for it', async () => {
  const rows = [
    // [the bridge, root background flips over three frames]
    [undefined, 0], // the browser demo: no host
    [{ wholeFrames: false }, 0],
    [{ wholeFrames: true }, 3],
  ];
  for (const [murroHost, expected] of rows) {
    const page = pacedPage(murroHost);
    page.window.MurroShared.paceFrames(() => 0, 16, 4, () => true);
    for (let now = 0; now < 3; now += 1) page.frames.shift()(now * 16);
    await settle();
    assert.equal(page.flips, expected, JSON.stringify(murroHost));
  }
});

test('with whole frames, only a frame that changes the picture repaints it all', async () => {
  const rows = [
    // [what the frame does, the frame itself, it drew on a canvas, the root background flipped]
    ['nothing', () => {}, false, false],
    ['a canvas drawn', () => {}, true, true],
    ['a text changed', (w) => { w.document.getElementById('text').textContent = 'b'; }, false, true],
    ['a style animation running', (w, page) => { page.running = true; }, false, true],
  ];
  for (const [what, act, painted, expected] of rows) {
    const page = pacedPage({ wholeFrames: true });
    page.window.MurroShared.paceFrames(() => { act(page.window, page); return 1000; }, 16, 4, () => painted);
    page.frames.shift()(0);
    await settle();
    assert.equal(page.flips, expected ? 1 : 0, what);
  }
  const between = [
    // [what happens while the loop waits out a quiet spell, the next frame flips]
    ['nothing', () => {}, false],
    ['a class changes', (w) => { w.document.body.className = 'shown'; }, true],
    ['a key is pressed', (w) => { w.document.dispatchEvent(new w.KeyboardEvent('keydown', { key: 'Escape' })); }, true],
    ['the pointer moves', (w) => { w.document.body.dispatchEvent(new w.MouseEvent('mousemove', { bubbles: true })); }, true],
  ];
  for (const [what, act, expected] of between) {
    const page = pacedPage({ wholeFrames: true });
    const wake = page.window.MurroShared.paceFrames(() => 1000, 16, 4, () => false);
    page.frames.shift()(0);
    await settle();
    act(page.window);
    await settle();
    wake(); // as the page's own wake on input would
    page.frames.shift()(16);
    await settle();
    assert.equal(page.flips, expected ? 1 : 0, what);
  }
});

test('with whole frames, what changes the picture between frames asks for a frame', async () => {
  const rows = [
    // [what happens while the loop waits out a quiet spell, a frame asked for]
    ['nothing', () => {}, false],
    ['a text changes', (w) => { w.document.getElementById('text').textContent = 'b'; }, true],
    ['a class changes', (w) => { w.document.body.className = 'shown'; }, true],
    ['an element is added', (w) => { w.document.body.append(w.document.createElement('i')); }, true],
    ['a key is pressed', (w) => { w.document.dispatchEvent(new w.KeyboardEvent('keydown', { key: 'Escape' })); }, true],
    ['the focus moves', (w) => { w.document.body.dispatchEvent(new w.FocusEvent('focusin', { bubbles: true })); }, true],
  ];
  for (const [what, act, expected] of rows) {
    const page = pacedPage({ wholeFrames: true });
    page.window.MurroShared.paceFrames(() => 1000, 16, 4, () => true);
    page.frames.shift()(0); // draws, then waits on a timer
    await settle();
    act(page.window);
    await settle();
    assert.equal(page.frames.length > 0, expected, what);
  }
});

test('with whole frames, a frame\'s own changes ask for no further frame, and a running style animation keeps frames coming', async () => {
  const rows = [
    // [a style animation running, frames asked for after a quiet frame that changed the page]
    [false, 0],
    [true, 1],
  ];
  for (const [running, expected] of rows) {
    const page = pacedPage({ wholeFrames: true });
    page.running = running;
    const text = page.window.document.getElementById('text');
    page.window.MurroShared.paceFrames((now) => { text.textContent = String(now); return 1000; }, 16, 4, () => false);
    page.frames.shift()(0);
    await settle();
    assert.equal(page.frames.length, expected, `animation running: ${running}`);
  }
});
