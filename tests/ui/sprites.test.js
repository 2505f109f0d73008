// The sprite module as it ships: parsing, drawing into a recording 2D
// context, and loading through a fake fetch.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { CHARACTER_FILE, recordingContext, spriteModule } = require('../support/canvas.js');

const CHARACTER_TEXT = fs.readFileSync(CHARACTER_FILE, 'utf8');

const loadModule = (fetch = () => Promise.reject(new Error('no fetch'))) => spriteModule({ fetch });
const sprites = loadModule();

// Every fill as a rectangle on the device, with its colour and alpha.
function fillsOf(ctx) {
  return ctx.log.filter((call) => call.op === 'fillRect').map((call) => {
    const [x, y, w, h] = call.args;
    const [a, , , d, e, f] = call.transform;
    const x0 = a * x + e;
    const x1 = a * (x + w) + e;
    return { x: Math.min(x0, x1), y: d * y + f, w: Math.abs(x1 - x0), h: d * h, fillStyle: call.fillStyle, alpha: call.globalAlpha };
  });
}

const RIM = '#e8edf5';
const bodyFills = (ctx) => fillsOf(ctx).filter((f) => f.fillStyle !== RIM);
const rimFills = (ctx) => fillsOf(ctx).filter((f) => f.fillStyle === RIM);

test('parseSprites edge cases', () => {
  const cases = [
    // [what, text, expected frame set]
    ['empty text', '', {}],
    ['header without name lines', '# Murro\n# One character per pixel:\n#\n', {}],
    ['name with no space', '#idle\nww\n', { idle: ['ww'] }],
    ['name with several spaces and trailing tabs', '#    idle \t\nww\n', { idle: ['ww'] }],
    ['lone # is a comment', '#\nww\n', {}],
    ['name with a digit is a comment', '# idle2\nww\n', {}],
    ['name with a capital is a comment', '# Idle\nww\n', {}],
    ['two words are a comment', '# idle frame\nww\n', {}],
    ['a comment inside a frame closes it', '# a\nww\n# note this\ngg\n', { a: ['ww'] }],
    ['CR LF parses like LF', '# a\r\nww\r\ngg\r\n', { a: ['ww', 'gg'] }],
    ['indented # is a row, spaces kept', '# a\n  # b\n', { a: ['  # b'] }],
    ['trailing white space removed from rows', '# a\nww \t\n', { a: ['ww'] }],
    ['name line then another # line', '# a\n# b\nww\n', { b: ['ww'] }],
    ['name line at the end of the text', '# a\nww\n# b', { a: ['ww'] }],
    ['later frame of one name wins', '# a\nww\n# a\ngg\n', { a: ['gg'] }],
    ['blank lines inside a frame are skipped', '# a\nww\n\n   \ngg\n', { a: ['ww', 'gg'] }],
    ['rows before any name are skipped', 'ww\n# a\ngg\n', { a: ['gg'] }],
    // Names that objects inherit are plain frame names here.
    ['underscores are name characters', '# __proto__\nww\n# constructor\ngg\n', JSON.parse('{"__proto__":["ww"],"constructor":["gg"]}')],
    ['not checked: lengths and letters', '# a\nw\nxyz!\n', { a: ['w', 'xyz!'] }],
  ];
  for (const [what, text, expected] of cases) {
    const frames = sprites.parseSprites(text);
    const got = Object.fromEntries(Object.keys(frames).map((name) => [name, [...frames[name]]]));
    assert.deepEqual(Object.entries(got), Object.entries(expected), what);
  }
});

test('a missing name finds nothing, however the name reads', () => {
  const frames = sprites.parseSprites(CHARACTER_TEXT);
  for (const name of ['constructor', 'toString', '__proto__', 'hasOwnProperty']) {
    assert.equal(frames[name], undefined, name);
  }
});

test('the character file parses into exactly the 24 frames', () => {
  const frames = sprites.parseSprites(CHARACTER_TEXT);
  assert.deepEqual(Object.keys(frames), [
    'idle_a', 'idle_b', 'blink', 'walk_a', 'walk_b', 'walk_c', 'walk_d',
    'sniff_a', 'sniff_b', 'alert_a', 'alert_b', 'tilt_a', 'tilt_b',
    'sleep_a', 'sleep_b', 'sit', 'scribble_a', 'scribble_b', 'tug_a',
    'tug_b', 'wag_a', 'wag_b', 'search_a', 'search_b',
  ]);
  for (const [name, rows] of Object.entries(frames)) {
    assert.equal(rows.length, sprites.PIXELS, name);
    for (const row of rows) assert.match(row, /^[.kwgaobd]{32}$/, name);
  }
});

test('module members and colours', () => {
  const cases = [
    // [what, got, expected]
    ['the members, in order, and nothing private', Object.keys(sprites),
      ['PALETTE', 'PIXELS', 'parseSprites', 'dimmed', 'shaded', 'drawFrame', 'load']],
    ['the palette letters, in order', Object.keys(sprites.PALETTE).join(''), 'kwgaobdr'],
    ['an odd channel halved rounds up (217 / 2 = 108.5)', sprites.dimmed('#d99347'), 'rgb(109,74,36)'],
    ['the top row\'s light', sprites.shaded('#d99347', 1.03), 'rgb(224,151,73)'],
    ['a lit channel is capped', sprites.shaded('#ffffff', 1.03), 'rgb(255,255,255)'],
    ['a dimmed red collar', sprites.dimmed('#f22525'), 'rgb(121,19,19)'],
    ['a dimmed outline', sprites.dimmed('#160f0a'), 'rgb(11,8,5)'],
  ];
  for (const [what, got, expected] of cases) assert.deepEqual(got, expected, what);
});

test('light runs from the top row to the bottom row of a 32-row frame', () => {
  const ctx = recordingContext();
  const rows = Array.from({ length: 32 }, (_, y) => (y === 14 ? 'b' : y === 15 ? 'd' : 'w'));
  sprites.drawFrame(ctx, rows, 1, { collar: 'r', rim: false });
  const colourAt = (y) => fillsOf(ctx).find((f) => f.y === y).fillStyle;
  assert.equal(colourAt(0), 'rgb(224,151,73)');
  assert.equal(colourAt(14), 'rgb(220,34,34)');
  assert.equal(colourAt(15), 'rgb(218,33,33)');
  assert.equal(colourAt(31), 'rgb(165,112,54)');
});

test('drawFrame edge cases', () => {
  const frame = ['.kw', 'bdk'];
  const cases = [
    {
      what: 'no frame: nothing drawn, alpha left alone',
      rows: undefined, scale: 4, style: { alpha: 0.5 }, alphaBefore: 0.7,
      check(ctx) {
        assert.equal(fillsOf(ctx).length, 0);
        assert.equal(ctx.globalAlpha, 0.7);
      },
    },
    {
      what: 'alpha 0: drawn invisibly, alpha 1 after',
      rows: frame, scale: 4, style: { alpha: 0 },
      check(ctx) {
        assert.ok(fillsOf(ctx).length > 0);
        assert.ok(fillsOf(ctx).every((f) => f.alpha === 0));
        assert.equal(ctx.globalAlpha, 1);
      },
    },
    {
      what: 'ghost: body at 0.35, rim at 0.105',
      rows: frame, scale: 4, style: { alpha: 0.35 },
      check(ctx) {
        assert.ok(bodyFills(ctx).every((f) => f.alpha === 0.35));
        assert.ok(rimFills(ctx).length > 0);
        assert.ok(rimFills(ctx).every((f) => Math.abs(f.alpha - 0.105) < 1e-12));
        assert.equal(ctx.globalAlpha, 1);
      },
    },
    {
      what: 'dim with a red collar: both rows one red, outline dimmed',
      rows: ['k', 'b', 'd'], scale: 1, style: { dim: true, collar: 'r', rim: false },
      check(ctx) {
        assert.deepEqual(fillsOf(ctx).map((f) => f.fillStyle), ['rgb(11,8,5)', 'rgb(121,19,19)', 'rgb(121,19,19)']);
      },
    },
    {
      what: 'collar letter the palette lacks: a gap the rim does not enter',
      rows: ['wbw'], scale: 1, style: { collar: 'z' },
      check(ctx) {
        assert.deepEqual(bodyFills(ctx).map((f) => f.x), [0, 2]);
        assert.equal(rimFills(ctx).length, 0);
      },
    },
    {
      what: 'non-palette character: not painted, rimmed as filled',
      rows: ['...', '. .', '...'], scale: 1, style: {},
      check(ctx) {
        assert.equal(bodyFills(ctx).length, 0);
        assert.deepEqual(rimFills(ctx).map((f) => [f.x, f.y]), [[1, 0], [0, 1], [2, 1], [1, 2]]);
      },
    },
    {
      what: 'flip on rows of unequal length mirrors about the first row',
      rows: ['ww..', 'w'], scale: 2, style: { x: 10, flip: true, rim: false },
      check(ctx) {
        assert.deepEqual(fillsOf(ctx).map((f) => [f.x, f.y]), [[16, 0], [14, 0], [16, 2]]);
        assert.deepEqual(ctx.transform, [1, 0, 0, 1, 0, 0]);
        assert.equal(ctx.stack.length, 0);
      },
    },
    {
      what: 'fractional positions are not rounded',
      rows: ['w'], scale: 2.5, style: { x: 1.25, y: 0.5, bob: -0.3, rim: false },
      check(ctx) {
        const [fill] = fillsOf(ctx);
        assert.deepEqual([fill.x, fill.y, fill.w, fill.h], [1.25, 0.5 - 0.3 * 2.5, 2.5, 2.5]);
      },
    },
    {
      what: 'one row takes the top light',
      rows: ['w'], scale: 1, style: { rim: false },
      check(ctx) {
        assert.equal(fillsOf(ctx)[0].fillStyle, 'rgb(224,151,73)');
      },
    },
    {
      what: 'the toy, 6 by 6 at scale 4 with no style: lit and rimmed',
      rows: ['.wwww.', 'kwwwwk', 'kwggwk', 'kwggwk', 'kwwwwk', '.wwww.'], scale: 4, style: undefined,
      check(ctx) {
        const body = bodyFills(ctx);
        assert.equal(body.find((f) => f.y === 0).fillStyle, 'rgb(224,151,73)');
        assert.equal(body.find((f) => f.y === 20).fillStyle, 'rgb(165,112,54)');
        assert.equal(body.find((f) => f.y === 4 && f.x === 0).fillStyle, '#160f0a'); // outline never lit
        assert.deepEqual(rimFills(ctx).map((f) => [f.x / 4, f.y / 4]), [[0, 0], [5, 0], [0, 5], [5, 5]]);
        assert.ok(fillsOf(ctx).every((f) => f.w === 4 && f.h === 4));
      },
    },
  ];
  for (const { what, rows, scale, style, alphaBefore = 0.6, check } of cases) {
    const ctx = recordingContext();
    ctx.globalAlpha = alphaBefore;
    sprites.drawFrame(ctx, rows, scale, style);
    try {
      check(ctx);
    } catch (error) {
      error.message = `${what}: ${error.message}`;
      throw error;
    }
  }
});

test('a mirrored frame covers the same box as the unmirrored one', () => {
  const rows = sprites.parseSprites(CHARACTER_TEXT).idle_a;
  const draw = (flip) => {
    const ctx = recordingContext();
    sprites.drawFrame(ctx, rows, 4, { x: 30, y: 12, bob: 1.5, flip });
    return fillsOf(ctx);
  };
  // Box: x 30 to 158, y 18 to 146. Mirroring maps x to 30 + 158 - x - w.
  const key = (f) => `${f.x},${f.y},${f.fillStyle}`;
  const mirrored = draw(true).map((f) => key({ ...f, x: 188 - f.x - f.w }));
  const plain = draw(false);
  assert.deepEqual(mirrored.sort(), plain.map(key).sort());
  assert.ok(plain.every((f) => f.x >= 30 && f.x + f.w <= 158 && f.y >= 18 && f.y + f.h <= 146));
});

test('load', async () => {
  const cases = [
    // [what, fetch, expected frame names or the rejection]
    ['the file', async (url) => ({ text: async () => (url === 'sprites/murro.txt' ? CHARACTER_TEXT : '') }), 24],
    ['an error page', async () => ({ status: 404, text: async () => '<h1>Not found</h1>\n# oops' }), 0],
    ['a failed fetch', () => Promise.reject(new TypeError('Failed to fetch')), /Failed to fetch/],
  ];
  for (const [what, fetch, expected] of cases) {
    const loading = loadModule(fetch).load();
    if (expected instanceof RegExp) {
      await assert.rejects(loading, expected, what);
    } else {
      assert.equal(Object.keys(await loading).length, expected, what);
    }
  }
});
