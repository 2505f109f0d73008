// Events into the pet controller: state resolution, the bubble, chip, trust meter and shout.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./murro_page.js');

function setup() {
  const page = loadPage();
  const murro = page.murro();
  return { page, murro, bubble: page.el('bubble'), trust: page.el('trust'), text: page.el('bubble').querySelector('.text') };
}

const litCount = (trust) => Array.from(trust.children).filter((segment) => segment.classList.contains('on')).length;

test('the state an event names, resolved exactly or drawn as patrolling', () => {
  const rows = [
    [{ state: 'barking' }, 'barking'],
    [{ state: 'ghost' }, 'ghost'],
    [{ state: 'somersaulting' }, 'patrolling'],
    [{ state: 'Barking' }, 'patrolling'], // names match case and all
    [{}, 'patrolling'],
    [{ state: null }, 'patrolling'],
    [{ state: 'toString' }, 'patrolling'], // inherited names are not states
    [{ state: '__proto__' }, 'patrolling'],
    [{ state: { toString: 1 } }, 'patrolling'], // cannot even be turned into a key
    [{ state: ['barking'] }, 'patrolling'],
  ];
  for (const [event, expected] of rows) {
    const { murro } = setup();
    murro.apply({ state: 'sniffing' });
    murro.apply(event);
    assert.equal(murro.state, expected, JSON.stringify(event));
    assert.equal(murro.event, event);
  }
});

test('a state change resets the timeline, abandons the walk, ends the toy game and squashes', () => {
  const { page, murro } = setup();
  murro.x = 0;
  murro.throwToy(150);
  murro.step = 3;
  murro.restUntil = 99;
  page.now = 4321;
  murro.apply({ state: 'barking' });
  assert.deepEqual(
    [murro.step, murro.stepAt, murro.target, murro.restUntil, murro.ballX, murro.ballHeld, murro.enteredAt, page.el('ball').className],
    [0, 0, null, 0, null, false, 4321, ''],
  );
});

test('the same state twice keeps the timeline and the squash but restarts bubble and shout', () => {
  const { page, murro, bubble } = setup();
  const event = { state: 'barking', title: 'loans_raw is stale' };
  page.now = 1000;
  murro.apply(event);
  murro.tick(1000);
  murro.tick(1150); // alert_b comes up
  const shout = page.el('shout');
  const observer = new page.window.MutationObserver(() => {});
  observer.observe(shout, { attributes: true, attributeFilter: ['class'], attributeOldValue: true });
  let layoutReads = 0;
  Object.defineProperty(shout, 'offsetWidth', { get: () => { layoutReads += 1; return 20; } });

  page.now = 2000;
  murro.apply({ ...event });
  assert.deepEqual([murro.step, murro.stepAt, murro.enteredAt], [1, 1150, 1000]);
  assert.equal(murro.hideAt, 2000 + 9000);
  assert.ok(bubble.classList.contains('shown'));
  const oldClasses = observer.takeRecords().map((record) => record.oldValue);
  assert.deepEqual(oldClasses, ['shown', ''], 'cleared, then set again');
  assert.equal(layoutReads, 1, 'a layout read between the two restarts the slam');
  assert.equal(shout.className, 'shown');
});

test('the shout follows the state in force after each event', () => {
  const rows = [
    ['barking', '!', 'shown'],
    ['unchecked', '?', 'shown'],
    ['asleep', 'z', 'shown drift'],
    ['sniffing', null, ''],
    ['somersaulting', null, ''],
  ];
  for (const [state, character, classes] of rows) {
    const { page, murro } = setup();
    murro.apply({ state: 'barking' });
    murro.apply({ state });
    const shout = page.el('shout');
    assert.equal(shout.className, classes, state);
    if (character) assert.equal(shout.textContent, character, state);
  }
});

test('the bubble text: chip, title, markup shown literally, and fields of the wrong type', () => {
  const rows = [
    // [event, chip classes or null, chip text, text after the chip]
    [{ title: 'stale', severity: 'HIGH' }, 'chip high', 'high', 'stale'],
    [{ title: 'stale', severity: 'MEDIUM' }, 'chip medium', 'medium', 'stale'],
    [{ title: 'stale', severity: 'Critical' }, 'chip critical', 'critical', 'stale'],
    [{ title: 'stale' }, null, null, 'stale'],
    [{ title: 'stale', severity: '' }, null, null, 'stale'],
    [{ title: 'stale', severity: null }, null, null, 'stale'],
    [{ title: 'stale', severity: 3 }, null, null, 'stale'], // not text: no chip
    // White space cannot be a class token: the chip shows the words, amber.
    [{ title: 'stale', severity: 'very high' }, 'chip', 'very high', 'stale'],
    [{ title: 'stale', severity: 'high\t' }, 'chip', 'high\t', 'stale'],
    [{ title: '<img src=x onerror=alert(1)><b>bold</b>', severity: '<i>' }, 'chip <i>', '<i>', '<img src=x onerror=alert(1)><b>bold</b>'],
  ];
  for (const [event, chipClasses, chipText, title] of rows) {
    const { murro, text } = setup();
    murro.apply(event);
    const chip = text.querySelector('.chip');
    assert.equal(chip ? chip.className : null, chipClasses, JSON.stringify(event));
    assert.equal(chip ? chip.textContent : null, chipText);
    assert.equal(text.lastChild.nodeType, 3, 'the title is a text node');
    assert.equal(text.lastChild.data, title);
    assert.equal(text.querySelectorAll('img, b, i').length, 0);
  }
});

test('an event without a usable title leaves bubble, meter and hide time as they were', () => {
  for (const title of [undefined, null, '', 42, { text: 'x' }, ['x']]) {
    const { page, murro, bubble, trust, text } = setup();
    page.now = 500;
    murro.apply({ title: 'first', severity: 'low', trust: 70, band: 'watch' });
    const before = [text.innerHTML, trust.className, litCount(trust), murro.hideAt];
    page.now = 900;
    murro.apply({ state: 'barking', title, trust: 10 });
    assert.deepEqual([text.innerHTML, trust.className, litCount(trust), murro.hideAt], before, String(title));
    assert.ok(bubble.classList.contains('shown'));
    assert.equal(murro.state, 'barking', 'the state still takes effect');
  }
});

test('trust lights round(trust / 10) segments, halves up; anything but a number hides the meter', () => {
  const rows = [
    [4, 0], [5, 1], [34, 3], [44, 4], [45, 5], [88, 9], [100, 10], [150, 10], [-20, 0], [0, 0],
  ];
  for (const [score, lit] of rows) {
    const { murro, trust } = setup();
    murro.apply({ title: 't', trust: score });
    assert.equal(litCount(trust), lit, `trust ${score}`);
    assert.equal(trust.className, 'shown');
  }
  for (const score of ['45', null, true, { v: 45 }]) {
    const { murro, trust } = setup();
    murro.apply({ title: 't', trust: 45 });
    murro.apply({ title: 't', trust: score });
    assert.equal(trust.className, '', JSON.stringify(score));
    assert.equal(litCount(trust), 5, 'segments keep their classes under the hidden meter');
  }
});

test('the band colours the meter; it is never derived from the score', () => {
  const rows = [
    ['at-risk', 'shown risk'],
    ['AT-RISK', 'shown risk'],
    ['Watch', 'shown watch'],
    ['healthy', 'shown'],
    [undefined, 'shown'],
    ['', 'shown'],
    ['at risk', 'shown'],
    [7, 'shown'], // not text
    [['watch'], 'shown'],
  ];
  for (const [band, classes] of rows) {
    const { murro, trust } = setup();
    murro.apply({ title: 't', trust: 95, band });
    assert.equal(trust.className, classes, JSON.stringify(band));
  }
});

test('the bubble hides itself on the first frame after BUBBLE_MS; a click toggles it', () => {
  const { page, murro, bubble } = setup();
  page.now = 1000;
  murro.apply({ title: 'stale' });
  murro.tick(10000);
  assert.ok(bubble.classList.contains('shown'));
  murro.tick(10001);
  assert.ok(!bubble.classList.contains('shown'));
  assert.equal(murro.hideAt, 0);

  page.now = 20000;
  murro.toggleBubble();
  assert.ok(bubble.classList.contains('shown'));
  assert.equal(murro.hideAt, 29000);
  murro.toggleBubble();
  assert.ok(!bubble.classList.contains('shown'));
  assert.equal(murro.hideAt, 0);

  murro.apply({ state: 'sniffing' }); // no title: a click shows nothing
  murro.toggleBubble();
  assert.ok(!bubble.classList.contains('shown'));
});

test('events of any shape neither throw nor stop the frames', () => {
  const hostile = [
    null, undefined, [], [1, 2], 42, 'barking', true,
    { state: { toString: 1 }, title: { toString: 1 }, severity: { toLowerCase: 1 }, band: ['x'], trust: { valueOf: 1 } },
    { title: 'x', path: 'not a list' },
    { title: 'x'.repeat(1 << 20), severity: 'HIGH', trust: Infinity },
    JSON.parse('{"__proto__": {"state": "barking"}, "title": "proto"}'),
  ];
  const { murro, page, text } = setup();
  murro.apply({ state: 'sniffing', title: 'kept' });
  let now = 1000;
  for (const event of hostile) {
    assert.doesNotThrow(() => murro.apply(event), String(event));
    page.draws.length = 0;
    assert.doesNotThrow(() => murro.tick((now += 16)));
    assert.equal(page.draws.length, 1);
  }
  assert.equal(text.textContent, 'proto');
  assert.equal(murro.state, 'patrolling');
});

test('an event that is not an object is ignored', () => {
  for (const event of [null, [], [1], 7, 'barking', false]) {
    const { murro } = setup();
    const before = { state: 'barking', title: 't' };
    murro.apply(before);
    murro.apply(event);
    assert.equal(murro.event, before, JSON.stringify(event));
    assert.equal(murro.state, 'barking');
  }
});
