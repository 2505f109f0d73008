// Random walk events, frame times and window sizes against the real overlay
// page under a stepped clock: nothing escapes, the animation loop keeps going,
// the walk in progress is always a path of two or more hops, and the page's
// document never changes.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fc = require('fast-check');
const { loadWalk } = require('./walk_page.js');

const RUNS = 150;
const PROTOTYPE_KEYS = ['__proto__', 'constructor', 'toString', 'valueOf', 'hasOwnProperty', 'length'];
const HOSTILE_TEXT = ['<img src=x onerror="window.pwned=1">', '<script>window.pwned=1</script>', '\u202eevil', '\u0000\u001b', ')(,.', '(((', ')', '.'];

const text = fc.oneof(
  fc.string(), fc.string({ unit: fc.constantFrom('(', ')', ',', '.', ':', 'a', ' ', '<', '\u202e') }),
  fc.constantFrom(...HOSTILE_TEXT, ...PROTOTYPE_KEYS), fc.constant('U'.repeat(100000)),
);
const anyJson = fc.letrec((tie) => ({
  value: fc.oneof({ depthSize: 'small' }, text, fc.double(), fc.boolean(), fc.constant(null), tie('array'), tie('object')),
  array: fc.array(tie('value'), { maxLength: 4 }),
  object: fc.dictionary(fc.oneof(fc.string(), fc.constantFrom(...PROTOTYPE_KEYS)), tie('value'), { maxKeys: 4 }),
})).value;
const field = (specific) => fc.oneof({ weight: 3, arbitrary: specific }, { weight: 1, arbitrary: anyJson });
// Hops that are records with odd fields, and hops that are no record at all.
const hop = fc.oneof(
  fc.record({ urn: field(text), column: field(fc.oneof(text, fc.constant(null))), ['__proto__']: anyJson }, { requiredKeys: [] }),
  anyJson,
);
const event = fc.oneof(
  { weight: 5, arbitrary: fc.record({ title: field(text), path: field(fc.array(hop, { maxLength: 8 })), state: anyJson }, { requiredKeys: [] }) },
  { weight: 1, arbitrary: anyJson },
);
const action = fc.oneof(
  { weight: 2, arbitrary: event.map((value) => ({ kind: 'walk', value })) },
  { weight: 8, arbitrary: fc.integer({ min: -50, max: 4000 }).map((dt) => ({ kind: 'frame', dt })) },
  {
    weight: 1,
    arbitrary: fc.tuple(fc.integer({ min: 0, max: 5000 }), fc.integer({ min: 0, max: 3000 }))
      .map(([width, height]) => ({ kind: 'resize', width, height })),
  },
);

// The overlay page with a host that refuses every request, or none.
function loadPage({ host, hash = '' }) {
  const invoked = [];
  const listeners = {};
  const bridge = host && {
    invoke: (command, args) => {
      invoked.push([command, args]);
      return Promise.reject(new Error('host said no'));
    },
    listen: async (name, callback) => {
      listeners[name] = callback;
      return () => {};
    },
  };
  const page = Object.assign(loadWalk({ hash, host: bridge }), { invoked, listeners });
  const { window } = page;
  const { prototype } = page.api.Walk;
  const resize = prototype.resize;
  prototype.resize = function recordingResize() {
    page.walk = this;
    return resize.call(this);
  };
  // Everything but the canvas's size attributes, which follow the window.
  page.markup = () => {
    const stage = window.document.getElementById('stage').cloneNode();
    stage.removeAttribute('width');
    stage.removeAttribute('height');
    const elements = [...window.document.querySelectorAll('*')].map((element) => element === window.document.getElementById('stage')
      ? stage.outerHTML : element.cloneNode().outerHTML);
    return `${elements.join('')}${window.document.body.textContent}`;
  };
  page.initialMarkup = page.markup();
  return page;
}

// Every number drawn since the last look is finite, and every sprite has a place.
function checkDrawing(page) {
  for (const call of page.ctx.log) {
    for (const arg of call.args) {
      if (typeof arg === 'number') assert.ok(Number.isFinite(arg), `${call.op} given ${arg}`);
    }
  }
  for (const { style } of page.drawn) {
    assert.ok(Number.isFinite(style.x) && Number.isFinite(style.y), 'the sprite has a place');
  }
  page.ctx.log = [];
  page.drawn.length = 0;
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

function perform(page, step) {
  switch (step.kind) {
    case 'walk': page.listeners['murro://walk']({ event: 'murro://walk', payload: step.value }); break;
    case 'frame':
      page.now += Math.max(step.dt, 0);
      // A frame may be stamped a little before the walk event arrived.
      page.frameRequests.shift()(page.now + Math.min(step.dt, 0));
      checkDrawing(page);
      break;
    case 'resize': page.resize(step.width, step.height); break;
    default: throw new Error(`unknown action ${step.kind}`);
  }
}

function checkInvariants(page) {
  assert.equal(page.frameRequests.length, 1, 'exactly one animation frame is pending');
  const walkPath = page.walk.path;
  assert.ok(Array.isArray(walkPath) && (walkPath.length === 0 || walkPath.length >= 2), 'idle, or a path of two or more');
  assert.equal(typeof page.walk.title, 'string');
  assert.ok(Number.isFinite(page.walk.startedAt));
  assert.equal(page.markup(), page.initialMarkup, 'the document never changes');
  assert.equal(page.window.pwned, undefined);
  for (const [command, args] of page.invoked) assert.deepEqual([command, args.visible], ['set_walk_overlay', false]);
}

test('random walk events, frames and resizes never break the overlay page', async () => {
  await fc.assert(
    fc.asyncProperty(fc.array(action, { minLength: 10, maxLength: 60, size: 'max' }), async (steps) => {
      const page = loadPage({ host: true });
      await page.api.main();
      for (const step of steps) {
        perform(page, step);
        checkInvariants(page);
      }
      await settle(); // the refused hide requests are swallowed
      perform(page, { kind: 'frame', dt: 16 });
      checkInvariants(page);
    }),
    { numRuns: RUNS },
  );
});

test('any fragment in the browser demo leaves the page running', async () => {
  const fragment = fc.oneof(
    fc.string(), fc.constantFrom('%', '%E0%A4%A', '%00', '%7B%22path%22%3A%5Bnull%2C1%5D%7D', '%5B%5D', 'null', '{'),
    event.map((value) => encodeURIComponent(JSON.stringify(value))),
  );
  await fc.assert(
    fc.asyncProperty(fragment, fc.array(fc.integer({ min: 0, max: 3000 }), { maxLength: 8 }), async (hash, steps) => {
      const page = loadPage({ hash: `#${hash}` });
      await page.api.main();
      for (const dt of steps) {
        perform(page, { kind: 'frame', dt });
        checkInvariants(page);
      }
      for (const [message] of page.warnings) assert.equal(message, 'murro: unparseable event');
    }),
    { numRuns: RUNS / 3 },
  );
});
