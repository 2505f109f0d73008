// The walk overlay page as it ships, loaded by walk_page.js into jsdom, its
// drawing recorded call by call together with the state in force at the time.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { fixtureEvent } = require('../support/fixture.js');
const { loadWalk } = require('./walk_page.js');

const BARKING = fixtureEvent('barking');

// The four nodes of a four-node path on a 1280 x 800 canvas.
const NODES_4 = [
  { x: 120, y: 440 }, { x: 466.667, y: 356.862 }, { x: 813.333, y: 356.862 }, { x: 1160, y: 440 },
];
const CARD = '#12233f';
const DOT = '#1857d2';
const STARTED_AT = 1000;

function fakeHost({ fail = false } = {}) {
  const host = {
    invoked: [],
    listeners: {},
    invoke(command, args) {
      host.invoked.push([command, args]);
      return fail ? Promise.reject(new Error('host said no')) : Promise.resolve(null);
    },
    async listen(name, callback) {
      host.listeners[name] = callback;
      return () => {};
    },
  };
  return host;
}

// Starts `event` on a fresh controller whose walk began at STARTED_AT.
function walking(page, event = BARKING) {
  const walk = page.newWalk();
  walk.start(event);
  walk.startedAt = STARTED_AT;
  return walk;
}

// One tick, `elapsed` ms into the walk; returns the recorded ops and sprite draws.
function tickAt(page, walk, elapsed) {
  page.ctx.log = [];
  page.drawn.length = 0;
  walk.tick(STARTED_AT + elapsed);
  return { ops: page.ctx.log, drawn: [...page.drawn] };
}

// Values made inside the page come from another realm; compare their JSON.
const plain = (value) => JSON.parse(JSON.stringify(value));

function near(actual, expected, message) {
  assert.ok(Math.abs(actual - expected) < 0.01, `${message}: ${actual} is not ${expected}`);
}

const fills = (ops, colour) => ops.filter((call) => call.op === 'fillRect' && call.fillStyle === colour);
const texts = (ops) => ops.filter((call) => call.op === 'fillText');

test('entityLabel shortens a URN to the name a person reads', () => {
  const rows = [
    ['urn:li:dataset:(urn:li:dataPlatform:postgres,analytics.loans_raw,PROD)', 'loans_raw'],
    ['urn:li:mlFeature:(customer_features,income_avg_90d)', 'income_avg_90d'],
    ['urn:li:mlModel:(urn:li:dataPlatform:mlflow,credit_risk_v3,PROD)', 'credit_risk_v3'],
    ['urn:li:corpuser:jdoe', 'urn:li:corpuser:jdoe'], // no parentheses, no "."
    ['warehouse.sales.orders', 'orders'], // no parentheses: last segment of the whole URN
    ['a,b.c', 'c'], // no parentheses: still split at ","
    // Nested tuple: the second piece lies inside the inner tuple.
    ['urn:li:schemaField:(urn:li:dataset:(urn:li:dataPlatform:hive,db.orders,PROD),amount)', 'orders'],
    ['urn:li:dataset:(urn:li:dataPlatform:hive,db.orders.,PROD)', 'db.orders.'], // trailing "." shows whole
    ['urn:li:dataset:(urn:li:dataPlatform:hive,db.orders', 'orders'], // no ")": the whole URN is split
    ['urn:li:tag:(single.piece)', 'piece'],
    ['urn:li:x:()', 'urn:li:x:()'], // empty inner text: the whole URN
    ['', ''],
    [undefined, ''],
    [null, ''],
    [42, ''], // not text
  ];
  const { api } = loadWalk();
  for (const [urn, label] of rows) assert.equal(api.entityLabel(urn), label, String(urn));
});

test('constants', () => {
  const { api } = loadWalk();
  assert.deepEqual(
    [api.HOP_MS, api.PAUSE_MS, api.SCALE, api.SPRITE_PX, JSON.parse(JSON.stringify(api.WALK_CYCLE))],
    [900, 700, 5, 160, [['walk_a', 110], ['walk_b', 110], ['walk_c', 110], ['walk_d', 110]]],
  );
});

test('the canvas takes the window size, and nodeAt spreads the path on an arc', () => {
  const page = loadWalk();
  const walk = walking(page);
  assert.deepEqual([page.stage.width, page.stage.height], [1280, 800]);
  NODES_4.forEach((point, index) => {
    near(walk.nodeAt(index).x, point.x, `x of node ${index}`);
    near(walk.nodeAt(index).y, point.y, `y of node ${index}`);
  });
  // Two nodes: both at 55 % of the height, 120 px in from either edge.
  walk.start({ path: [{ urn: 'a' }, { urn: 'b' }] });
  [{ x: 120, y: 440 }, { x: 1160, y: 440 }].forEach((point, index) => {
    near(walk.nodeAt(index).x, point.x, `x of node ${index} of 2`);
    near(walk.nodeAt(index).y, point.y, `y of node ${index} of 2`);
  });
});

test('the tick timeline of a four-node walk', () => {
  // from/to: the nodes of the hop in progress; within: how far along it the dog is.
  const rows = [
    { elapsed: -50, from: 0, to: 1, within: 0, frame: 'alert_b', reached: 1 }, // frame before the start
    { elapsed: 0, from: 0, to: 1, within: 0, frame: 'alert_b', reached: 1 },
    { elapsed: 100, from: 0, to: 1, within: 100 / 900, frame: 'walk_c', reached: 1 }, // now 1100: 10 mod 4
    { elapsed: 320, from: 0, to: 1, within: 320 / 900, frame: 'walk_a', reached: 1 }, // now 1320: 12 mod 4
    { elapsed: 450, from: 0, to: 1, within: 0.5, frame: 'walk_b', reached: 1 },
    { elapsed: 660, from: 0, to: 1, within: 660 / 900, frame: 'walk_d', reached: 1 },
    { elapsed: 900, from: 0, to: 1, within: 1, frame: 'alert_b', reached: 1 }, // arrived: pause
    { elapsed: 1599, from: 0, to: 1, within: 1, frame: 'alert_b', reached: 1 },
    { elapsed: 1600, from: 1, to: 2, within: 0, frame: 'alert_b', reached: 2 }, // next card shows as the hop begins
    { elapsed: 2050, from: 1, to: 2, within: 0.5, frame: 'walk_d', reached: 2 }, // gait on the page clock: 27 mod 4
    { elapsed: 4799, from: 2, to: 3, within: 1, frame: 'alert_b', reached: 3 },
    { elapsed: 4800, from: 3, to: 3, within: 0, frame: 'alert_b', reached: 3 },
    { elapsed: 5250, from: 3, to: 3, within: 0.5, frame: 'alert_b', reached: 3 }, // the last jump, in place
    { elapsed: 6200, from: 3, to: 3, within: 1, frame: 'alert_b', reached: 3 },
  ];
  const page = loadWalk();
  const walk = walking(page);
  for (const row of rows) {
    const { ops, drawn } = tickAt(page, walk, row.elapsed);
    const label = `elapsed ${row.elapsed}`;
    const from = NODES_4[row.from];
    const to = NODES_4[row.to];
    const centreX = from.x + (to.x - from.x) * row.within;
    const centreY = from.y + (to.y - from.y) * row.within - Math.sin(row.within * Math.PI) * 60;
    assert.equal(drawn.length, 1, label);
    const [{ target, rows: frame, scale, style }] = drawn;
    assert.equal(target, page.ctx, label);
    assert.deepEqual([frame, scale, style.collar, style.flip], [[row.frame], 5, 'r', undefined], label);
    near(style.x, centreX - 80, `${label}: sprite x`);
    near(style.y, centreY - 80, `${label}: sprite y`);
    assert.equal(fills(ops, DOT).length, row.reached + 1, `${label}: nodes drawn`);
    assert.equal(ops.filter((call) => call.op === 'lineTo').length, row.reached, `${label}: trail segments`);
  }
});

test('the first frame after 6,200 ms ends the walk and hides the overlay', () => {
  const host = fakeHost();
  const page = loadWalk({ host });
  const walk = walking(page);
  tickAt(page, walk, 6200);
  assert.deepEqual(host.invoked, []);
  const last = tickAt(page, walk, 6201);
  assert.equal(last.drawn.length, 1, 'the last frame stays drawn');
  assert.deepEqual(plain(host.invoked), [['set_walk_overlay', { visible: false }]]);
  assert.deepEqual(plain(walk.path), []);
  const after = tickAt(page, walk, 6220);
  assert.deepEqual(after.ops.map((call) => call.op), ['clearRect']);
  assert.deepEqual(after.ops[0].args, [0, 0, 1280, 800]);
  assert.equal(after.drawn.length, 0);
});

test('a frame draws the trail, then the banner, then the nodes, then the dog', () => {
  const page = loadWalk();
  const walk = walking(page);
  const { ops } = tickAt(page, walk, 1600);
  const first = (predicate) => ops.findIndex(predicate);
  const order = [
    first((call) => call.op === 'clearRect'),
    first((call) => call.op === 'stroke'),
    first((call) => call.op === 'fillText' && call.font.startsWith('15px')),
    first((call) => call.op === 'fillRect' && call.fillStyle === DOT),
  ];
  assert.deepEqual(order, [...order].sort((a, b) => a - b));
  assert.ok(order.every((index) => index >= 0));
  // The sprite is drawn through the fake after every context call of the frame.
  assert.equal(page.drawn.length, 1);
});

test('the trail: a dashed, translucent blue line through the reached nodes, stroked once', () => {
  const page = loadWalk();
  const walk = walking(page);
  const { ops } = tickAt(page, walk, 1700); // hop 1 in progress: the trail runs to node 2
  const start = ops.findIndex((call) => call.op === 'save');
  const end = ops.findIndex((call) => call.op === 'restore');
  const trail = ops.slice(start, end + 1);
  const points = trail.filter((call) => call.op === 'moveTo' || call.op === 'lineTo');
  assert.deepEqual(points.map((call) => call.op), ['moveTo', 'lineTo', 'lineTo']);
  points.forEach((call, index) => {
    near(call.args[0], NODES_4[index].x, `trail x ${index}`);
    near(call.args[1], NODES_4[index].y, `trail y ${index}`);
  });
  const strokes = trail.filter((call) => call.op === 'stroke');
  assert.equal(strokes.length, 1);
  assert.deepEqual(plain([strokes[0].dash, strokes[0].lineWidth, strokes[0].strokeStyle]), [[6, 8], 3, 'rgba(24, 87, 210, 0.55)']);
  assert.equal(ops.filter((call) => call.op === 'save').length, ops.filter((call) => call.op === 'restore').length);
});

test('the banner: the title on a dark box with a red accent, sized to the measured text', () => {
  const page = loadWalk();
  const walk = walking(page);
  const { ops } = tickAt(page, walk, 0);
  const title = 'loans_raw is 14h stale, SLA is 6h';
  const width = title.length * 7.5 + 34; // 15px text in the fake measures 7.5 a character
  const banner = ops.filter((call) => call.op === 'fillRect' && call.args[1] === 34);
  assert.deepEqual(banner.map((call) => [call.fillStyle, ...call.args]), [
    [CARD, 640 - width / 2, 34, width, 30],
    ['#e90101', 640 - width / 2, 34, 5, 30],
  ]);
  const text = texts(ops).find((call) => call.args[0] === title);
  assert.deepEqual([...text.args, text.fillStyle, text.font, text.textAlign],
    [title, 642, 54, '#f7f7f7', '15px ui-monospace, monospace', 'center']);
});

test('no title, no banner; the rest of the walk draws as before', () => {
  const rows = [
    ['absent', undefined],
    ['empty', ''],
    ['not text', 7], // treated as no title
  ];
  for (const [label, title] of rows) {
    const page = loadWalk();
    const walk = walking(page, { ...BARKING, title });
    const { ops, drawn } = tickAt(page, walk, 4800);
    assert.equal(walk.title, '', label);
    assert.equal(ops.filter((call) => call.op === 'fillRect' && call.args[1] === 34).length, 0, label);
    assert.equal(texts(ops).filter((call) => call.font.startsWith('15px')).length, 0, label);
    assert.equal(fills(ops, DOT).length, 4, label);
    assert.equal(drawn.length, 1, label);
  }
});

test('cards of the barking walk: one line or two, as wide as the longer text', () => {
  const page = loadWalk();
  const walk = walking(page);
  const { ops } = tickAt(page, walk, 4800);
  const expected = [
    { name: 'loans_raw', column: 'income' },
    { name: 'customer_features', column: 'income_avg_90d' },
    { name: 'income_avg_90d', column: '' },
    { name: 'credit_risk_v3', column: '' },
  ];
  const dots = fills(ops, DOT);
  const shadows = fills(ops, 'rgba(0, 0, 0, 0.35)');
  const cards = fills(ops, CARD).filter((call) => call.args[1] !== 34);
  const nodeTexts = texts(ops).filter((call) => call.font === '13px ui-monospace, monospace');
  expected.forEach(({ name, column }, index) => {
    const { x, y } = NODES_4[index];
    const width = Math.max(name.length, column.length) * 6.5 + 20; // 13px text: 6.5 a character
    const height = column ? 36 : 24;
    const top = y + 88;
    const label = `node ${index}`;
    near(dots[index].args[0], x - 4, label);
    near(dots[index].args[1], y - 4, label);
    assert.deepEqual(dots[index].args.slice(2), [8, 8], label);
    near(shadows[index].args[0], x - width / 2 + 3, label);
    near(shadows[index].args[1], top + 3, label);
    assert.deepEqual(shadows[index].args.slice(2), [width, height], label);
    near(cards[index].args[0], x - width / 2, label);
    near(cards[index].args[1], top, label);
    assert.deepEqual(cards[index].args.slice(2), [width, height], label);
    const lines = nodeTexts.filter((call) => Math.abs(call.args[1] - x) < 0.01);
    assert.deepEqual(lines.map((call) => [call.args[0], call.fillStyle, call.textAlign]),
      column ? [[name, '#f7f7f7', 'center'], [column, '#f39f19', 'center']] : [[name, '#f7f7f7', 'center']], label);
    near(lines[0].args[2], top + 16, label);
    if (column) near(lines[1].args[2], top + 30, label);
  });
});

test('a start without two hops ends any walk and asks the host to hide', () => {
  const rows = [
    ['null', null],
    ['a number', 5],
    ['a string', 'barking'],
    ['an array', [BARKING.path[0], BARKING.path[1]]], // a list is not an event
    ['no path', {}],
    ['path null', { path: null }],
    ['path a string', { path: 'ab' }],
    ['path a record', { path: { 0: {}, 1: {}, length: 2 } }],
    ['empty path', { path: [] }],
    ['one hop', { path: [BARKING.path[0]] }],
  ];
  for (const [label, event] of rows) {
    const host = fakeHost();
    const page = loadWalk({ host });
    const walk = walking(page);
    tickAt(page, walk, 2000);
    walk.start(event);
    assert.deepEqual(plain(host.invoked), [['set_walk_overlay', { visible: false }]], label);
    const { ops, drawn } = tickAt(page, walk, 2100);
    assert.deepEqual([ops.map((call) => call.op), drawn.length], [['clearRect'], 0], label);
  }
});

test('finishing without a host only empties the path; a failing host is ignored', async () => {
  const alone = loadWalk();
  const walk = walking(alone);
  walk.finish();
  assert.deepEqual(plain(walk.path), []);

  const host = fakeHost({ fail: true });
  const page = loadWalk({ host });
  walking(page).finish();
  assert.equal(host.invoked.length, 1);
  // A rejection left unhandled would fail this file.
  await new Promise((resolve) => setImmediate(resolve));
});

test('hops that are not records draw as unnamed one-line cards, and the walk goes on', () => {
  const hops = [
    null, 7, 'urn:li:dataset:(p,db.orders,PROD)', [1, 2], true,
    { urn: 5, column: 9 }, // neither field is text
    { column: 'amount' }, // no urn: empty name, column still shown
    { urn: 'urn:li:mlFeature:(f,score)', column: '' },
  ];
  const page = loadWalk();
  const walk = walking(page, { title: 'odd hops', path: hops });
  for (let elapsed = 0; elapsed <= 7 * 1600 + 1400; elapsed += 97) tickAt(page, walk, elapsed);
  const { ops, drawn } = tickAt(page, walk, 7 * 1600);
  assert.equal(drawn.length, 1);
  const nodeTexts = texts(ops).filter((call) => call.font.startsWith('13px'));
  assert.deepEqual(nodeTexts.map((call) => call.args[0]), ['', '', '', '', '', '', '', 'amount', 'score']);
  const cards = fills(ops, CARD).filter((call) => call.args[1] !== 34);
  assert.deepEqual(cards.map((call) => call.args.slice(2)), [
    [20, 24], [20, 24], [20, 24], [20, 24], [20, 24], [20, 24], [6 * 6.5 + 20, 36], [5 * 6.5 + 20, 24],
  ]);
});

test('a huge path plays without trouble', () => {
  const page = loadWalk();
  const walk = walking(page, { path: new Array(1_000_000) });
  for (const elapsed of [0, 450, 16_000]) {
    const { drawn } = tickAt(page, walk, elapsed);
    assert.equal(drawn.length, 1);
  }
});

test('a second walk mid-walk restarts from node 0 with the new path and title', () => {
  const host = fakeHost();
  const page = loadWalk({ host });
  const walk = walking(page);
  tickAt(page, walk, 3000);
  walk.start({ title: 'second', path: [{ urn: 'urn:li:x:(p,first_table)' }, { urn: 'urn:li:x:(p,second_table)' }] });
  const now = walk.startedAt;
  page.ctx.log = [];
  page.drawn.length = 0;
  walk.tick(now);
  const { ops, drawn } = { ops: page.ctx.log, drawn: page.drawn };
  assert.deepEqual(host.invoked, [], 'a replaced walk keeps the overlay shown');
  near(drawn[0].style.x, 120 - 80, 'dog on the new node 0');
  near(drawn[0].style.y, 440 - 80, 'dog on the new node 0');
  assert.deepEqual(texts(ops).map((call) => call.args[0]), ['second', 'first_table', 'second_table']);
});

test('resizing the window moves the nodes on the next frame', () => {
  const page = loadWalk();
  const walk = walking(page);
  tickAt(page, walk, 4800);
  page.resize(1920, 1080);
  assert.deepEqual([page.stage.width, page.stage.height], [1920, 1080]);
  const { ops, drawn } = tickAt(page, walk, 4800);
  assert.deepEqual(ops[0].args, [0, 0, 1920, 1080]);
  const last = fills(ops, DOT)[3];
  assert.deepEqual(last.args, [1796, 590, 8, 8]); // node 3 at (1800, 594)
  assert.deepEqual([drawn[0].style.x, drawn[0].style.y], [1800 - 80, 594 - 80]);
  const banner = fills(ops, CARD).find((call) => call.args[1] === 34);
  near(banner.args[0] + banner.args[2] / 2, 960, 'banner centred on the new width');
});

test('the canvas holds device pixels and the drawing stays in page pixels', () => {
  // ratio: the screen's scale; 1.5 and 1.25 are fractional ones.
  for (const [ratio, width, height] of [[1, 1280, 800], [2, 2560, 1600], [1.5, 1920, 1200], [1.25, 1600, 1000]]) {
    const page = loadWalk();
    page.window.devicePixelRatio = ratio;
    const walk = walking(page);
    assert.deepEqual([page.stage.width, page.stage.height], [width, height], `canvas at ${ratio}`);
    const { ops, drawn } = tickAt(page, walk, 4800);
    assert.deepEqual(plain(ops[0].transform), [ratio, 0, 0, ratio, 0, 0], `transform at ${ratio}`);
    assert.deepEqual(ops[0].args, [0, 0, 1280, 800], `cleared in page pixels at ${ratio}`);
    near(drawn[0].style.x, 1160 - 80, `dog's x at ${ratio}`);
    near(drawn[0].style.y, 440 - 80, `dog's y at ${ratio}`);
  }
});

test('main with the host: listens for walks and ignores the fragment', async () => {
  const host = fakeHost();
  const page = loadWalk({ host, hash: `#${encodeURIComponent(JSON.stringify(BARKING))}` });
  await page.api.main();
  assert.deepEqual(Object.keys(host.listeners), ['murro://walk']);
  assert.equal(page.runFrame(page.window.performance.now()).drawn.length, 0);
  host.listeners['murro://walk']({ event: 'murro://walk', payload: BARKING });
  const { ops, drawn } = page.runFrame(page.window.performance.now());
  assert.equal(drawn.length, 1);
  assert.ok(texts(ops).some((call) => call.args[0] === BARKING.title));
  // The loop keeps asking for frames.
  assert.equal(page.frameRequests.length, 1);
});

test('main without the host plays the fragment; one that does not read leaves the page blank', async () => {
  const rows = [
    // hash, frames drawn, warnings
    [`#${encodeURIComponent(JSON.stringify(BARKING))}`, 1, 0],
    ['', 0, 0],
    ['#', 0, 0], // "#" alone is no fragment
    ['#%E0%A4%A', 0, 1], // not percent-decodable
    ['#%7Bbarking', 0, 1], // not JSON
    ['#42', 0, 0], // JSON but no event: nothing to walk
  ];
  for (const [hash, frames, warnings] of rows) {
    const page = loadWalk({ hash });
    await page.api.main();
    for (let frame = 0; frame < 3; frame++) {
      const { drawn } = page.runFrame(page.window.performance.now());
      assert.equal(drawn.length, frames, hash);
    }
    assert.equal(page.frameRequests.length, 1, `${hash}: the loop runs on`);
    assert.equal(page.warnings.length, warnings, hash);
    if (warnings) assert.equal(page.warnings[0][0], 'murro: unparseable event');
  }
});

test('with less motion the dog is placed on each node in turn, on the walk\'s timing, and still ends', () => {
  const rows = [
    // [elapsed, node he stands on, ms until the next placing]
    [0, 0, 900],
    [450, 0, 450], // mid-hop he waits on the node he left
    [900, 1, 700], // the hop's time is up: placed on the next node for the pause
    [1600, 1, 900], // the next hop begins, the next card shows, he has not moved yet
    [3300, 2, 800],
    [4800, 3, 1401], // the last node: no jump in place, only the wait for the end
    [6200, 3, 1],
  ];
  const host = fakeHost();
  const page = loadWalk({ host });
  const walk = walking(page);
  walk.reducedMotion = true;
  for (const [elapsed, node, quiet] of rows) {
    page.drawn.length = 0;
    const slept = walk.tick(STARTED_AT + elapsed);
    const [{ rows: frame, style }] = page.drawn;
    assert.deepEqual(frame, ['alert_b'], `${elapsed}: standing, no gait`);
    near(style.x, NODES_4[node].x - 80, `${elapsed}: x`);
    near(style.y, NODES_4[node].y - 80, `${elapsed}: y`);
    near(slept, quiet, `${elapsed}: sleep`);
  }
  assert.equal(walk.tick(STARTED_AT + 6201), 0);
  assert.deepEqual(plain(host.invoked), [['set_walk_overlay', { visible: false }]]);
  walk.reducedMotion = false;
  walk.start(BARKING);
  assert.equal(walk.tick(walk.startedAt + 100), 0, 'hopping runs every frame');
});

test('main follows the wish for less motion as it changes, and an overlay put away ends its walk', async () => {
  const host = fakeHost();
  const page = loadWalk({ host });
  const listeners = [];
  const query = { matches: true, addEventListener: (type, listener) => listeners.push(listener) };
  page.window.matchMedia = (media) => (media === '(prefers-reduced-motion: reduce)' ? query : null);
  let walk = null;
  const { start } = page.api.Walk.prototype;
  page.api.Walk.prototype.start = function captureWalk(event) {
    walk = this;
    return start.call(this, event);
  };
  await page.api.main();
  host.listeners['murro://walk']({ event: 'murro://walk', payload: BARKING });
  assert.equal(walk.reducedMotion, true);
  for (const listener of listeners) listener({ matches: false });
  assert.equal(walk.reducedMotion, false);
  assert.equal(walk.path.length, 4);
  Object.defineProperty(page.window.document, 'hidden', { value: true, configurable: true });
  page.window.document.dispatchEvent(new page.window.Event('visibilitychange'));
  assert.deepEqual(plain(walk.path), [], 'the walk ended');
  assert.deepEqual(plain(host.invoked), [['set_walk_overlay', { visible: false }]]);
});
