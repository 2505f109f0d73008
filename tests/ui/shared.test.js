// The helpers both pages share, as they ship in ui/shared.js.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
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

test('the paced loop repaints the whole page on each frame only where the host asks for it', () => {
  const rows = [
    // [the bridge, class flips over three frames]
    [undefined, 0], // the browser demo: no host
    [{ wholeFrames: false }, 0],
    [{ wholeFrames: true }, 3],
  ];
  for (const [murroHost, expected] of rows) {
    const frames = [];
    let flips = 0;
    const window = {
      murroHost,
      document: { body: { classList: { toggle: (name) => { assert.equal(name, 'repaint'); flips += 1; } } } },
      requestAnimationFrame: (callback) => frames.push(callback),
      setTimeout: () => 0,
      clearTimeout: () => {},
    };
    vm.runInNewContext(fs.readFileSync(SHARED_JS, 'utf8'), { window, ...window }, { filename: SHARED_JS });
    window.MurroShared.paceFrames(() => 0, 16, 4);
    for (let now = 0; now < 3; now += 1) frames.shift()(now * 16);
    assert.equal(flips, expected, JSON.stringify(murroHost));
  }
});
