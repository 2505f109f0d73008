// Random producer events and random user input against the real pet page under
// a stepped clock: nothing escapes, the animation loop keeps going, the
// controller's invariants hold and producer text never turns into markup.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fc = require('fast-check');
const { loadPage, fakeHost, settle } = require('./murro_page.js');

const RUNS = 150;
const STATE_NAMES = [
  'patrolling', 'sniffing', 'narrating', 'barking', 'scribbling', 'tugging',
  'asleep', 'recovered', 'unchecked', 'muted', 'sick', 'ghost',
];
// Keys that mean something to every JavaScript object.
const PROTOTYPE_KEYS = ['__proto__', 'constructor', 'toString', 'valueOf', 'hasOwnProperty', 'prototype', 'length'];
const HUGE = 'W'.repeat(200000);
const HOSTILE_TEXT = [
  '<img src=x onerror="window.pwned=1">', '<script>window.pwned=1</script>', '"><b class=x>', 'a b\tc\nd',
  '\u202egnikrab', '\u0000\u0007\u001b[31m', '&lt;&amp;', 'javascript:alert(1)', 'HIGH', 'At-Risk', 'watch', ' ',
];
const CLASS_SETS = {
  bubble: new Set(['', 'shown']),
  trust: new Set(['', 'shown', 'shown watch', 'shown risk']),
  shout: new Set(['', 'shown', 'shown drift']),
  ball: new Set(['', 'shown', 'held']),
  menu: new Set(['', 'shown']),
  findings: new Set(['', 'shown']),
};

const text = fc.oneof(
  fc.string(), fc.string({ unit: 'grapheme', maxLength: 40 }),
  fc.string({ unit: fc.constantFrom('a', 'Z', ' ', '\t', '\n', '<', '>', '"', '&', '=', '/', '\u202e', '\u0000', 'é') }),
  fc.constantFrom(...HOSTILE_TEXT, ...PROTOTYPE_KEYS), fc.constant(HUGE),
);
const scalar = fc.oneof(
  text, fc.integer(), fc.double(), fc.constantFrom(0, -0, 45, 44.999, 1e308, -1e308, 150, -20), fc.boolean(), fc.constant(null),
);
// A value of any JSON type, nested a few levels, with prototype-ish keys among the ordinary ones.
const anyJson = fc.letrec((tie) => ({
  value: fc.oneof({ depthSize: 'small', withCrossShrink: true }, scalar, tie('array'), tie('object')),
  array: fc.array(tie('value'), { maxLength: 4 }),
  object: fc.dictionary(fc.oneof(fc.string(), fc.constantFrom(...PROTOTYPE_KEYS)), tie('value'), { maxKeys: 4 }),
})).value;
const field = (specific) => fc.oneof({ weight: 3, arbitrary: specific }, { weight: 1, arbitrary: anyJson });
const hop = fc.oneof(
  fc.record({ urn: field(text), column: field(fc.oneof(text, fc.constant(null))) }, { requiredKeys: [] }),
  anyJson,
);
const event = fc.record({
  v: field(fc.constant(1)),
  state: field(fc.oneof(fc.constantFrom(...STATE_NAMES, 'Barking', 'somersaulting', ...PROTOTYPE_KEYS), fc.string())),
  title: field(text),
  severity: field(fc.oneof(fc.constantFrom('HIGH', 'critical', 'low', 'MEDIUM'), text)),
  trust: field(fc.oneof(fc.double(), fc.integer({ min: -50, max: 200 }))),
  band: field(fc.oneof(fc.constantFrom('healthy', 'watch', 'AT-RISK'), text)),
  entity: field(text),
  link: field(text),
  path: field(fc.array(hop, { maxLength: 6 })),
  ['__proto__']: field(fc.constant({ state: 'barking', title: 'from the prototype' })),
  constructor: anyJson,
}, { requiredKeys: [] });
// What the host forwards is one JSON object; the page also survives anything else.
const payload = fc.oneof({ weight: 6, arbitrary: event }, { weight: 1, arbitrary: anyJson });

const x = fc.oneof(fc.integer({ min: -400, max: 2400 }), fc.constantFrom(0, 12, 116, 172, 288, 1e9, -1e9));
const action = fc.oneof(
  { weight: 6, arbitrary: payload.map((value) => ({ kind: 'event', text: JSON.stringify(value) })) },
  { weight: 1, arbitrary: fc.string().map((raw) => ({ kind: 'event', text: raw })) }, // not JSON at all
  { weight: 8, arbitrary: fc.integer({ min: -30, max: 6000 }).map((dt) => ({ kind: 'frame', dt })) },
  { weight: 2, arbitrary: x.map((at) => ({ kind: 'click', on: 'dog', at })) },
  { weight: 2, arbitrary: x.map((at) => ({ kind: 'dblclick', on: 'dog', at })) },
  { weight: 3, arbitrary: x.map((at) => ({ kind: 'dblclick', on: 'floor', at })) },
  { weight: 1, arbitrary: x.map((at) => ({ kind: 'click', on: 'body', at })) },
  { weight: 3, arbitrary: x.map((at) => ({ kind: 'mousemove', at })) },
  { weight: 1, arbitrary: fc.constant({ kind: 'mouseout' }) },
  { weight: 1, arbitrary: fc.integer({ min: 0, max: 3000 }).map((width) => ({ kind: 'resize', width })) },
  { weight: 1, arbitrary: fc.constant({ kind: 'contextmenu' }) },
  { weight: 1, arbitrary: fc.integer({ min: 0, max: 4 }).map((index) => ({ kind: 'menu', index })) },
  { weight: 1, arbitrary: fc.tuple(x, x, fc.integer({ min: 0, max: 400 })).map(([from, to, after]) => ({ kind: 'drag', from, to, after })) },
  { weight: 1, arbitrary: anyJson.map((message) => ({ kind: 'drop', message })) },
);

function parses(raw) {
  try {
    JSON.parse(raw);
    return true;
  } catch {
    return false;
  }
}

// The page as main() builds it, with the controller it made.
async function startPage() {
  const host = fakeHost();
  const page = loadPage({ host });
  let murro = null;
  const { prototype } = page.api.Murro;
  const layout = prototype.layout;
  prototype.layout = function recordingLayout() {
    murro = this;
    return layout.call(this);
  };
  await page.api.main();
  await settle();
  const attributes = new Set();
  for (const element of page.document.querySelectorAll('*')) {
    for (const { name } of element.attributes) attributes.add(name);
  }
  // The meter's value for screen readers is set once trust first arrives.
  attributes.add('class').add('style').add('aria-valuenow').add('aria-valuetext');
  // The menu's list of findings, once there are some.
  attributes.add('data-finding');
  return { page, host, murro, attributes, elements: page.document.querySelectorAll('*').length, unparseable: 0 };
}

function perform(world, step) {
  const { page, host } = world;
  const { document, window } = page;
  const dog = page.el('dog');
  const floor = page.el('floor');
  const mouse = (type, target, init) => page.mouse(type, target, { clientX: step.at, ...init });
  switch (step.kind) {
    case 'event':
      if (!parses(step.text)) world.unparseable += 1;
      host.listeners['murro://event']({ event: 'murro://event', payload: step.text });
      break;
    case 'frame': {
      // A quiet spell's timer ends it, then the frame it asked for runs.
      if (page.frames.length === 0) page.timeouts.shift().fn();
      page.now += Math.max(step.dt, 0);
      const frame = page.frames.shift();
      // A frame may be stamped a little before the clock the page last read.
      frame(page.now + Math.min(step.dt, 0));
      break;
    }
    case 'click': page.click(step.on === 'dog' ? dog : document.body, { clientX: step.at }); break;
    case 'dblclick': {
      const target = step.on === 'dog' ? dog : floor;
      page.click(target, { clientX: step.at, detail: 1 });
      page.click(target, { clientX: step.at, detail: 2 });
      mouse('dblclick', target, {});
      break;
    }
    case 'mousemove': mouse('mousemove', document.body, {}); break;
    case 'mouseout': page.mouse('mouseout', document.body, { relatedTarget: null }); break;
    case 'resize':
      page.floorWidth = step.width;
      window.dispatchEvent(new window.Event('resize'));
      break;
    case 'contextmenu': page.mouse('contextmenu', document.body, { button: 2 }); break;
    case 'menu': page.click(page.el('menu').children[step.index]); break;
    case 'drag':
      page.mouse('mousedown', dog, { clientX: step.from, button: 0 });
      page.now += step.after;
      page.mouse('mousemove', dog, { clientX: step.to, clientY: 0 });
      page.mouse('mouseup', dog, { clientX: step.to });
      break;
    case 'drop': for (const callback of host.dropCallbacks) callback(step.message); break;
    default: throw new Error(`unknown action ${step.kind}`);
  }
}

function checkInvariants(world) {
  const { page, murro, host, attributes, elements } = world;
  const { document } = page;
  assert.ok(Object.hasOwn(page.api.STATES, murro.state), `state ${String(murro.state)}`);
  if (murro.ballHeld) assert.ok(Number.isFinite(murro.ballX), 'ballHeld implies ballX');
  if (murro.timeline !== null) {
    assert.ok(Number.isInteger(murro.step) && murro.step >= 0 && murro.step < murro.timeline.length, `step ${murro.step}`);
  }
  for (const name of ['x', 'span', 'hideAt', 'petUntil', 'fetchUntil', 'restUntil', 'stepAt', 'enteredAt']) {
    assert.ok(Number.isFinite(murro[name]), `${name} is ${murro[name]}`);
  }
  assert.equal(page.frames.length + page.timeouts.length, 1, 'exactly one frame or quiet-spell timer is pending');
  // The only warning is the one for text that is not JSON: applying an event never throws.
  const warnings = page.logs.filter(([level]) => level === 'warn' || level === 'error');
  assert.equal(warnings.length, world.unparseable, 'warnings only for text that is not JSON');
  for (const [, message, error] of warnings) {
    assert.equal(message, 'murro: unparseable event');
    assert.equal(error.name, 'SyntaxError');
  }

  // Producer text stays text: the bubble holds at most one chip, then the title as a text node.
  const bubbleText = document.querySelector('#bubble .text');
  const children = [...bubbleText.children];
  assert.ok(children.length <= 1, 'at most one element in the bubble text');
  for (const chip of children) {
    assert.equal(chip.tagName, 'SPAN');
    assert.deepEqual([...chip.attributes].map((attribute) => attribute.name), ['class']);
    assert.ok(chip.classList.contains('chip'));
    assert.equal(chip.children.length, 0);
  }
  // The menu lists findings as buttons of its own, each a mark and the finding's text.
  const listed = [...page.el('findings').children];
  for (const item of listed) {
    assert.equal(item.tagName, 'BUTTON');
    assert.deepEqual([...item.children].map((child) => child.tagName), ['B']);
    assert.equal(item.firstElementChild.children.length, 0);
  }
  assert.equal(document.querySelectorAll('*').length, elements + children.length + 2 * listed.length,
    'no element appears from producer text');
  for (const element of document.querySelectorAll('*')) {
    for (const { name } of element.attributes) assert.ok(attributes.has(name), `attribute ${name}`);
  }
  for (const [id, allowed] of Object.entries(CLASS_SETS)) {
    assert.ok(allowed.has(page.el(id).className), `#${id} class "${page.el(id).className}"`);
  }
  for (const segment of page.el('trust').children) assert.ok(['', 'on'].includes(segment.className));
  assert.equal(page.window.pwned, undefined);

  // Every command line is one compact JSON object with cmd first.
  for (const [kind, command, args] of host.calls) {
    if (kind !== 'invoke' || command !== 'send_command') continue;
    assert.match(args.line, /^\{"cmd":"[a-z_]+","args":\{/);
    assert.ok(!/[\r\n]/.test(args.line));
  }
}

test('random events and input never break the pet page', async () => {
  await fc.assert(
    fc.asyncProperty(fc.array(action, { minLength: 10, maxLength: 60, size: 'max' }), async (steps) => {
      const world = await startPage();
      for (const step of steps) {
        perform(world, step);
        checkInvariants(world);
      }
      await settle(); // host replies and the walk emission
      perform(world, { kind: 'frame', dt: 16 });
      checkInvariants(world);
    }),
    { numRuns: RUNS },
  );
});

test('a state of every prototype-ish name draws as patrolling', async () => {
  for (const state of PROTOTYPE_KEYS) {
    const world = await startPage();
    perform(world, { kind: 'event', text: JSON.stringify({ state: 'barking' }) });
    perform(world, { kind: 'event', text: `{"state":${JSON.stringify(state)},"title":"t"}` });
    perform(world, { kind: 'frame', dt: 16 });
    assert.equal(world.murro.state, 'patrolling', state);
    checkInvariants(world);
  }
});
