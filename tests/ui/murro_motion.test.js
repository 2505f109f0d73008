// The pet controller's frames: timeline stepping, roaming, the toy, the cursor,
// the shout's place, the shadow, squash and shake.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./murro_page.js');

function setup(options) {
  const page = loadPage(options);
  const murro = page.murro();
  const dogLog = () => page.contextOf(page.el('dog')).log;
  const lastDraw = () => page.draws[page.draws.length - 1];
  const lastShadow = () => dogLog().filter((call) => call.op === 'ellipse').pop();
  return { page, murro, lastDraw, lastShadow };
}

// Times at which the slow breathing pulse of the shadow, sin(now / 900), is zero.
const STILL = 900 * Math.PI * 4;

test('the timeline steps at most one entry per frame and drops the overrun', () => {
  const { page, murro, lastDraw } = setup();
  page.now = 1000;
  murro.apply({ state: 'sniffing' }); // sniff_a:320, sniff_b:300
  const rows = [
    // [frame time, step after it, frame drawn]
    [1000, 0, 'sniff_a'],
    [1319, 0, 'sniff_a'],
    [1320, 1, 'sniff_b'],
    [5000, 0, 'sniff_a'], // a long stall passes one entry, not eleven
    [5299, 0, 'sniff_a'], // and the overrun is not carried
    [5320, 1, 'sniff_b'],
  ];
  for (const [now, step, frame] of rows) {
    murro.tick(now);
    assert.deepEqual([murro.step, lastDraw().frame], [step, frame], `t=${now}`);
  }
});

test('timelines are compared by identity: a copy restarts from its first entry', () => {
  const { murro, lastDraw } = setup();
  murro.apply({ state: 'sniffing' });
  murro.tick(1000);
  murro.tick(1320);
  assert.equal(murro.step, 1);
  murro.timeline = murro.timeline.slice();
  murro.tick(1330);
  assert.deepEqual([murro.step, murro.stepAt, lastDraw().frame], [0, 1330, 'sniff_a']);
});

test('a frame name missing from the frame set draws nothing but keeps stepping', () => {
  const { page, murro, lastShadow } = setup();
  delete murro.frames.sniff_b;
  murro.apply({ state: 'sniffing' });
  murro.tick(1000);
  murro.tick(1320);
  assert.equal(page.draws.pop().rows, undefined);
  assert.ok(lastShadow(), 'the shadow is still drawn');
  murro.tick(1620);
  assert.equal(page.draws.pop().frame, 'sniff_a');
});

test('the bark lifts the sprite only on alert_b, and its shadow shrinks and thins', () => {
  const { page, murro, lastDraw, lastShadow } = setup();
  const start = STILL - 150;
  page.now = start - 1000; // the entry squash is long over by the first frame
  murro.apply({ state: 'barking' });
  const rows = [
    // [time, frame, bob, shadow x radius, shadow opacity]
    // Bob and shadow width to the pixel: lifted 3.4 sprite pixels is 13.6 px, which
    // the pixel-for-pixel copy lands on 14.
    [start, 'alert_a', 0, Math.round(38.4 * (1 + 0.03 * Math.sin(start / 900))), 0.22], // breathing
    [STILL, 'alert_b', -3.5, Math.round(38.4 * (1 - 3.4 / 6)), 0.22 * (1 - 3.4 / 6)],
  ];
  for (const [now, frame, bob, rx, alpha] of rows) {
    murro.tick(now);
    const shadow = lastShadow();
    assert.equal(lastDraw().frame, frame);
    assert.ok(Math.abs(lastDraw().style.bob - bob) < 1e-9, `${frame} bob`);
    assert.deepEqual(shadow.args.slice(0, 2), [64, 121.6]);
    assert.ok(Math.abs(shadow.args[2] - rx) < 1e-9, `${frame} rx ${shadow.args[2]}`);
    assert.equal(shadow.args[3], 3.6);
    assert.ok(Math.abs(shadow.globalAlpha - alpha) < 1e-9, `${frame} alpha ${shadow.globalAlpha}`);
    assert.deepEqual(shadow.transform, [1, 0, 0, 1, 0, 0], 'the shadow never shakes or squashes');
  }
  assert.ok(Math.abs(38.4 * (1 - 3.4 / 6) / 38.4 - 0.4333) < 1e-4);
});

test('state modifiers reach the renderer; ghost and its shadow are at 35 %', () => {
  const rows = [
    // [state, style options expected, shadow opacity]
    ['barking', { collar: 'r', dim: undefined }, 0.22],
    ['muted', { collar: undefined, dim: true }, 0.22],
    ['sick', { collar: undefined, dim: true }, 0.22],
    ['ghost', { collar: undefined, dim: undefined, alpha: 0.35 }, 0.35 * 0.22],
    ['recovered', { collar: undefined, dim: undefined }, 0.22],
  ];
  for (const [state, style, shadowAlpha] of rows) {
    const { page, murro, lastDraw, lastShadow } = setup();
    page.now = 0;
    murro.apply({ state });
    murro.tick(5000);
    const drawn = lastDraw().style;
    assert.equal('alpha' in drawn, 'alpha' in style, `${state}: alpha left out unless the state has one`);
    for (const [key, value] of Object.entries(style)) assert.equal(drawn[key], value, `${state} ${key}`);
    assert.equal(lastDraw().scale, 4);
    assert.ok(Math.abs(lastShadow().globalAlpha - shadowAlpha) < 1e-9, state);
  }
});

test('the entry squash: 180 ms about the bottom centre, none for a frame stamped early', () => {
  const rows = [
    // [frame time relative to the state change, squash]
    [-5, 0],
    [0, 0],
    [90, 0.09],
    [179.999, 0.09 * Math.sin((Math.PI * 179.999) / 180)],
    [180, 0],
  ];
  for (const [since, squash] of rows) {
    const { page, murro, lastDraw } = setup();
    page.now = 2000;
    murro.apply({ state: 'sniffing' });
    murro.tick(2000 + since);
    const [a, b, c, d, e, f] = lastDraw().transform;
    const expected = [1 + squash, 0, 0, 1 - squash, 64 - (1 + squash) * 64, 128 - (1 - squash) * 128];
    [a, b, c, d, e, f].forEach((value, i) => assert.ok(Math.abs(value - expected[i]) < 1e-9, `since ${since}: ${[a, b, c, d, e, f]}`));
  }
});

test('barking shakes the sprite by -1, 0 or 1 px while the shadow stays put', () => {
  const { page, murro, lastDraw, lastShadow } = setup();
  page.now = 0;
  murro.apply({ state: 'barking' });
  const seen = new Set();
  for (let now = 1000; now < 1400; now += 7) {
    murro.tick(now);
    seen.add(lastDraw().transform[4]);
    assert.equal(lastShadow().args[0], 64);
  }
  assert.deepEqual([...seen].sort(), [-1, 0, 1]);
});

test('patrolling picks a leg on the first frame and walks from the second', () => {
  const { page, murro } = setup();
  murro.x = 20;
  page.randoms = [0.9];
  murro.tick(1000);
  assert.equal(murro.x, 20);
  assert.ok(Math.abs(murro.target - 0.9 * 172) < 1e-9);
  murro.tick(1016);
  assert.ok(Math.abs(murro.x - (20 + 26 * 0.016)) < 1e-9);
  assert.equal(page.draws.pop().frame, 'walk_a');
});

test('a walking dog\'s picture depends on the pixel he stands on, not on when frames come', () => {
  // Frames at 60 Hz, at about one a pixel, and at the 50 ms clamp.
  const pictures = [1000 / 60, 38, 50].map((frameMs) => {
    const { page, murro } = setup();
    murro.x = 20;
    page.randoms = [0.9];
    const byPixel = new Map();
    for (let now = 1000; now < 2500; now += frameMs) {
      murro.tick(now);
      if (murro.target !== null && murro.x !== 20) byPixel.set(murro.placedDog, [murro.drawn.frame, murro.drawn.bob, murro.drawn.shadowWidth]);
    }
    return byPixel;
  });
  const [sixty, ...others] = pictures;
  for (const other of others) {
    for (const [px, picture] of other) assert.deepEqual(picture, sixty.get(px), `at ${px} px`);
  }
  // A leg each 110 ms of walking, which at 26 px/s is at first every third pixel.
  const legs = [...sixty].filter(([px]) => px >= 20 && px < 32).map(([, [frame]]) => frame);
  assert.deepEqual(legs, ['walk_a', 'walk_a', 'walk_a', 'walk_b', 'walk_b', 'walk_b', 'walk_c', 'walk_c', 'walk_c', 'walk_d', 'walk_d', 'walk_d']);
  assert.ok(new Set([...sixty.values()].map(([, bob]) => bob)).size > 1, 'he bobs as he goes');
});

test('a leg is at least a quarter of the strip away, or in its far 45 %', () => {
  const span = 172;
  const rows = [
    // [x, random numbers, target, facing]
    [20, [0.9], 0.9 * span, 1],
    [150, [0.1], 0.1 * span, -1],
    [100, [0.5, 0.5], 0.5 * span * 0.45, -1], // 86 is too near; x is right of centre
    [50, [0.3, 0.3], span * 0.55 + 0.3 * span * 0.45, 1], // 51.6 is too near; x is left of centre
    [20, [60 / span, 0.5], span * 0.55 + 0.5 * span * 0.45, 1], // 40 px away is under a quarter (43)
    [90, [0.52, 0.99], 0.99 * span * 0.45, -1], // the replacement is not tested again
  ];
  for (const [x, randoms, target, facing] of rows) {
    const { page, murro } = setup();
    murro.x = x;
    page.randoms = randoms;
    assert.equal(murro.roam(1000, 0), false);
    assert.ok(Math.abs(murro.target - target) < 1e-9, `x ${x}: ${murro.target}`);
    assert.equal(murro.facing, facing);
  }
});

test('no leg while resting, nor on a strip narrower than 8 px', () => {
  const { murro } = setup();
  murro.restUntil = 2000;
  assert.equal(murro.roam(1999, 0.016), false);
  assert.equal(murro.target, null);
  murro.roam(2000, 0.016);
  assert.notEqual(murro.target, null);

  const narrow = setup({ floorWidth: 135 }).murro;
  assert.equal(narrow.span, 7);
  narrow.roam(1000, 0.016);
  assert.equal(narrow.target, null);
});

test('arrival stops on the target and rests 1400 to 5200 ms', () => {
  for (const [r, rest] of [[0, 1400], [0.5, 3300], [0.999999, 5199.9962]]) {
    const { page, murro } = setup();
    murro.x = 50;
    murro.target = 50.3;
    page.randoms = [r];
    assert.equal(murro.roam(3000, 0.016), false); // stride 0.416 covers the 0.3 left
    assert.deepEqual([murro.x, murro.target], [50.3, null]);
    assert.ok(Math.abs(murro.restUntil - (3000 + rest)) < 1e-6, `${r}: ${murro.restUntil}`);
  }
});

test('after a 2 s stall the walking dog moves 1.3 px', () => {
  const { murro } = setup();
  murro.x = 10;
  murro.target = 150;
  murro.tick(1000);
  murro.tick(1016);
  const before = murro.x;
  murro.tick(3016);
  assert.ok(Math.abs(murro.x - before - 1.3) < 1e-9);
});

test('the toy lands where his mouth can reach and he aims his mouth at it', () => {
  const rows = [
    // [dog x, thrown at, toy lands at, walk target, facing]
    [0, 0, 12, 0, -1],
    [0, -50, 12, 0, -1],
    [0, 500, 288, 172, 1], // span + 116
    [0, 150, 150, 34, 1],
    [0, 64, 64, 52, -1], // at his centre is not right of it
    [160, 100, 100, 88, -1],
    [160, 20, 20, 8, -1],
    [100, 287, 287, 171, 1],
  ];
  for (const [x, thrown, ballX, target, facing] of rows) {
    const { page, murro } = setup();
    murro.x = x;
    murro.throwToy(thrown);
    const ball = page.el('ball');
    assert.deepEqual([murro.ballX, murro.target, murro.facing], [ballX, target, facing], `thrown at ${thrown}`);
    assert.deepEqual([ball.className, ball.style.left, ball.style.bottom], ['shown', `${Math.round(ballX)}px`, '']);
    assert.ok(murro.target >= 0 && murro.target <= murro.span);
  }
});

test('a throw is ignored outside patrolling and while he is being petted', () => {
  const rows = [
    // [state, petted, toy out]
    ['barking', false, false],
    ['asleep', false, false],
    ['ghost', false, false],
    ['patrolling', true, false],
    ['patrolling', false, true],
  ];
  for (const [state, petted, out] of rows) {
    const { page, murro } = setup();
    murro.apply({ state });
    if (petted) murro.pet();
    murro.throwToy(200);
    assert.equal(page.el('ball').className, out ? 'shown' : '', `${state} petted ${petted}`);
    assert.equal(murro.ballX !== null, out);
    assert.equal(murro.target !== null, out);
  }
});

// Walks to a toy thrown at 250 from x 100 and returns the frame time of the arrival.
function fetchToy(page, murro) {
  murro.x = 100;
  murro.throwToy(250);
  let now = 1000;
  while (!murro.ballHeld) {
    murro.tick(now);
    now += 16;
    assert.ok(now < 20000, 'never arrived');
  }
  return now - 16;
}

test('the fetch: hold for FETCH_MS with the toy in his mouth, then drop it and walk on', () => {
  const { page, murro } = setup();
  const arrived = fetchToy(page, murro);
  const ball = page.el('ball');
  assert.equal(murro.x, 134);
  assert.deepEqual([ball.className, murro.fetchUntil, murro.restUntil], ['held', arrived + 1500, arrived + 1500]);

  murro.tick(arrived + 16);
  assert.equal(page.draws.pop().frame, 'sniff_b', 'the fetch cycle plays');
  assert.deepEqual([ball.style.left, ball.style.bottom], ['250px', '72px']);
  murro.pointer = 0; // he turns to the cursor: the toy goes to the other side of his head
  murro.tick(arrived + 32);
  assert.deepEqual([murro.facing, ball.style.left], [-1, '146px']);

  murro.tick(arrived + 1499);
  assert.equal(ball.className, 'held');
  page.randoms = [0.99];
  murro.tick(arrived + 1500);
  assert.deepEqual([ball.className, murro.ballX, murro.ballHeld], ['', null, false]);
  assert.notEqual(murro.target, null, 'a new leg is picked on the same frame');
});

test('a state change while he fetches removes the toy and stops him where he is', () => {
  for (const held of [false, true]) {
    const { page, murro } = setup();
    if (held) fetchToy(page, murro);
    else {
      murro.x = 100;
      murro.throwToy(250);
      murro.tick(1000);
      murro.tick(1016);
    }
    const x = murro.x;
    murro.apply({ state: 'narrating' });
    murro.tick(5000);
    assert.deepEqual([page.el('ball').className, murro.ballX, murro.target, murro.x], ['', null, null, x], `held ${held}`);
  }
});

test('a pat on the way to the toy pauses the fetch; afterwards he goes back for it', () => {
  const { page, murro } = setup();
  murro.x = 100;
  murro.throwToy(250);
  murro.tick(1000);
  murro.tick(1016);
  page.now = 1016;
  murro.pet();
  assert.equal(murro.target, null);
  const x = murro.x;
  murro.tick(2000);
  assert.equal(murro.x, x, 'no walking while petted');
  assert.equal(page.draws.pop().frame, 'wag_a');
  assert.equal(page.el('ball').className, 'shown', 'the toy waits on the floor');
  murro.tick(2816); // petting over
  assert.equal(murro.target, 134);
  let now = 2832;
  while (!murro.ballHeld && now < 20000) murro.tick((now += 16));
  assert.equal(page.el('ball').className, 'held');
});

test('he turns to a cursor outside the 28.16 px dead band around his centre', () => {
  const rows = [
    // [pointer, facing before, facing after]; centre at 114
    [114 + 28.16, -1, -1],
    [114 + 28.17, -1, 1],
    [114 - 28.16, 1, 1],
    [114 - 28.17, 1, -1],
    [300, -1, 1],
    [null, -1, -1],
  ];
  for (const [pointer, before, after] of rows) {
    const { murro } = setup();
    murro.x = 50;
    murro.facing = before;
    murro.pointer = pointer;
    murro.watchPointer();
    assert.equal(murro.facing, after, `pointer ${pointer}`);
  }
  const { murro } = setup();
  murro.x = 50;
  murro.target = 120;
  murro.pointer = 0;
  murro.watchPointer();
  assert.equal(murro.facing, 1, 'not while he has a walk target');
});

test('canvas, tail and shout follow the dog; the shout sits 40 px behind his head', () => {
  const rows = [
    // [x, facing, transform, tail, shout left]
    [50.3, 1, 'translateX(50px)', '114px', '74px'],
    [50.3, -1, 'translateX(50px)', '114px', '154px'],
    [171.6, 1, 'translateX(172px)', '236px', '196px'],
    [0, -1, 'translateX(0px)', '64px', '104px'],
  ];
  for (const [x, facing, transform, tail, left] of rows) {
    const { page, murro } = setup();
    murro.apply({ state: 'unchecked', title: 'shown bubble' });
    murro.x = x;
    murro.facing = facing;
    murro.tick(1000);
    assert.equal(page.el('dog').style.transform, transform);
    assert.equal(page.tail(), tail);
    assert.equal(page.el('shout').style.left, left);
    assert.equal(page.draws.pop().style.flip, facing === -1);
  }
});

test('the tail is placed while the bubble shows, from the first frame after it appears', () => {
  const { page, murro } = setup();
  murro.apply({ state: 'unchecked' });
  murro.x = 50.3;
  murro.tick(1000);
  assert.equal(page.tail(), '', 'hidden: nothing to point with');
  murro.apply({ state: 'unchecked', title: 'now it shows' });
  murro.tick(1016);
  assert.equal(page.tail(), '114px');
  murro.x = 90;
  murro.tick(1032);
  assert.equal(page.tail(), '154px');
  assert.equal(page.el('bubble').style.getPropertyValue('--tail'), '', 'never in the inline style, which WebKit leaks');
});

test('petting wags over the state and expires back into it', () => {
  const { page, murro } = setup();
  page.now = 0;
  murro.apply({ state: 'barking', title: 't' });
  page.now = 1000;
  murro.pet();
  murro.tick(1000);
  assert.equal(page.draws.pop().frame, 'wag_a');
  assert.equal(murro.state, 'barking');
  murro.tick(2800);
  assert.equal(page.draws.pop().frame, 'alert_a');
});
