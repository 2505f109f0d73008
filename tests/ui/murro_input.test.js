// The user's input on the pet page: pats, the toy, the cursor, the menu, the drag
// gate, file drops, resizing and the blast-radius walk.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, fakeHost, settle } = require('./murro_page.js');

function setup(options = {}) {
  const page = loadPage(options);
  const murro = page.murro();
  page.api.bindInteractions(murro);
  return { page, murro, menu: page.el('menu'), dog: page.el('dog') };
}

const PATH = [{ urn: 'urn:li:dataset:a', column: 'c' }, { urn: 'urn:li:dataset:b', column: null }];
const infos = (page) => page.logs.filter(([level]) => level === 'info').map(([, message, line]) => [message, line]);

test('a right click opens the menu and the page keeps its own menu away', () => {
  const { page, menu, dog } = setup();
  for (const target of [dog, page.document.body, page.el('bubble')]) {
    menu.classList.remove('shown');
    const event = new page.window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
    target.dispatchEvent(event);
    assert.ok(event.defaultPrevented);
    assert.ok(menu.classList.contains('shown'));
  }
});

test('menu clicks: the head keeps it open, a button closes it and sends, outside closes it', () => {
  const { page, murro, menu } = setup();
  murro.apply({ entity: 'urn:li:dataset:x' });
  menu.classList.add('shown');
  page.click(menu.querySelector('.head'));
  assert.ok(menu.classList.contains('shown'));
  assert.deepEqual(infos(page), []);

  page.click(menu.querySelector('[data-cmd="mute"] b')); // the dot inside the button counts
  assert.ok(!menu.classList.contains('shown'));
  assert.deepEqual(infos(page), [['murro: no producer attached, dropped', '{"cmd":"mute","args":{"entity":"urn:li:dataset:x"}}']]);

  menu.classList.add('shown');
  page.click(page.document.body);
  assert.ok(!menu.classList.contains('shown'));
  menu.classList.add('shown');
  page.click(page.el('dog'));
  assert.ok(!menu.classList.contains('shown'), 'the dog is outside the menu');
});

test('every menu entry sends its command with the entity of the latest event, or null', () => {
  const rows = [
    // [entity of the latest event, entity sent]
    ['urn:li:dataset:x', 'urn:li:dataset:x'],
    [undefined, null],
    ['', null],
    [null, null],
    [42, null], // not text
  ];
  for (const [entity, sent] of rows) {
    const host = fakeHost();
    const { page, murro, menu } = setup({ host });
    murro.apply({ entity: 'urn:earlier' });
    murro.apply({ entity });
    for (const button of menu.querySelectorAll('button')) page.click(button);
    const lines = host.calls.filter(([, command]) => command === 'send_command').map(([, , args]) => args.line);
    assert.deepEqual(
      lines,
      ['scan_now', 'approve', 'mute', 'open_datahub'].map((cmd) => JSON.stringify({ cmd, args: { entity: sent } })),
      String(entity),
    );
  }
});

test('the drag gate: 120 ms and 10 px before a native drag starts', () => {
  const rows = [
    // [label, button, host present, moves as [ms after the press, dx, dy] or 'up', drags]
    ['30 px released within 120 ms', 0, true, [[50, 30, 0], [100, 30, 0], 'up', [200, 30, 0]], 0],
    ['9 px at 200 ms', 0, true, [[200, 9, 0], [300, 0, 9]], 0],
    ['10 px at 120 ms', 0, true, [[120, 10, 0]], 1],
    ['10 px diagonally at 300 ms', 0, true, [[300, 6, 8]], 1],
    ['30 px early, then 10 px at 150 ms', 0, true, [[30, 30, 0], [150, 0, 10]], 1],
    ['one drag per press', 0, true, [[130, 20, 0], [140, 40, 0], [150, 60, 0]], 1],
    ['middle button', 1, true, [[200, 40, 0]], 0],
    ['secondary button', 2, true, [[200, 40, 0]], 0],
    ['no host bridge', 0, false, [[200, 40, 0]], 0],
  ];
  for (const [label, button, withHost, moves, drags] of rows) {
    const host = fakeHost();
    const { page, dog } = setup(withHost ? { host } : {});
    page.now = 1000;
    page.mouse('mousedown', dog, { button, clientX: 100, clientY: 200 });
    for (const move of moves) {
      if (move === 'up') {
        page.mouse('mouseup', page.window, { button });
        continue;
      }
      const [ms, dx, dy] = move;
      page.now = 1000 + ms;
      page.mouse('mousemove', page.document.body, { clientX: 100 + dx, clientY: 200 + dy });
    }
    assert.equal(host.calls.filter(([op]) => op === 'startDragging').length, drags, label);
  }
});

test('a failed native drag is swallowed', async () => {
  const host = fakeHost({ startDragging: () => Promise.reject(new Error('no drag')) });
  const { page, dog } = setup({ host });
  page.mouse('mousedown', dog, { button: 0, clientX: 0, clientY: 0 });
  page.now += 500;
  page.mouse('mousemove', page.window, { clientX: 50, clientY: 0 });
  await settle();
  assert.deepEqual(page.logs, []);
});

test('file drops send the first path; other notifications are ignored', () => {
  const rows = [
    [{ payload: { kind: 'drop', paths: ['/tmp/a.csv'] } }, ['/tmp/a.csv']],
    [{ payload: { kind: 'drop', paths: ['/tmp/a.csv', '/tmp/b.csv', '/tmp/c.csv'] } }, ['/tmp/a.csv']],
    [{ payload: { kind: 'drop', paths: [] } }, []],
    [{ payload: { kind: 'drop' } }, []],
    [{ payload: { kind: 'enter', paths: ['/tmp/a.csv'] } }, []],
    [{ payload: { kind: 'over', paths: ['/tmp/a.csv'] } }, []],
    [{ payload: { kind: 'leave' } }, []],
    [{}, []],
    [null, []],
  ];
  for (const [message, sent] of rows) {
    const host = fakeHost();
    setup({ host });
    assert.equal(host.dropCallbacks.length, 1);
    host.dropCallbacks[0](message);
    const lines = host.calls.filter(([, command]) => command === 'send_command').map(([, , args]) => args.line);
    assert.deepEqual(lines, sent.map((path) => JSON.stringify({ cmd: 'drop', args: { path } })), JSON.stringify(message));
  }
});

test('a file-drop subscription that fails is reported and the page carries on', async () => {
  const error = new Error('no drops here');
  const rows = [
    ['throws', () => { throw error; }],
    ['rejects', () => Promise.reject(error)],
  ];
  for (const [label, onFileDrop] of rows) {
    const { page, murro } = setup({ host: fakeHost({ onFileDrop }) });
    await settle();
    assert.deepEqual(page.logs, [['warn', 'murro: drag and drop unavailable', error]], label);
    murro.tick(1000);
    assert.equal(page.draws.length, 1);
  }
});

test('a resize lays the floor out again and keeps the dog and his walk within the new span', () => {
  const rows = [
    // [x before, target before, new floor width, x after, target after]
    [172, null, 200, 72, null],
    [30, null, 200, 30, null],
    [150, null, 100, 0, null],
    [10, 160, 200, 10, 72], // a leg towards the old far end now ends at the new one
    [10, 40, 200, 10, 40],
  ];
  for (const [x, target, width, after, targetAfter] of rows) {
    const { page, murro } = setup();
    murro.x = x;
    murro.target = target;
    page.floorWidth = width;
    page.window.dispatchEvent(new page.window.Event('resize'));
    assert.equal(murro.span, Math.max(0, width - 128));
    assert.equal(murro.x, after);
    assert.equal(murro.target, targetAfter);
  }
});

test('the pointer is tracked over the whole page and forgotten when it leaves', () => {
  const { page, murro } = setup();
  page.mouse('mousemove', page.el('menu'), { clientX: 37 });
  assert.equal(murro.pointer, 37);
  page.mouse('mouseout', page.el('dog'), { relatedTarget: page.el('floor') });
  assert.equal(murro.pointer, 37, 'moving between elements is not leaving');
  page.mouse('mouseout', page.document.documentElement, { relatedTarget: null });
  assert.equal(murro.pointer, null);
});

test('a click on the dog pats him and toggles the bubble', () => {
  const { page, murro, dog } = setup();
  const bubble = page.el('bubble');
  murro.apply({ title: 'stale' });
  page.now = 3000;
  page.click(dog);
  assert.equal(murro.petUntil, 3000 + 1800);
  assert.ok(!bubble.classList.contains('shown'));
  page.now = 4000;
  page.click(dog);
  assert.deepEqual([bubble.classList.contains('shown'), murro.hideAt, murro.petUntil], [true, 13000, 5800]);
});

test('a double-click on the dog pats twice, keeps the bubble as it was, and walks', async () => {
  const host = fakeHost();
  const { page, murro, dog } = setup({ host });
  const event = { state: 'barking', title: 'stale', path: PATH, extra: { kept: true } };
  page.now = 1000;
  murro.apply(event);
  host.calls.length = 0; // what the event had said
  page.now = 2000;
  const pets = [];
  const pet = murro.pet.bind(murro);
  murro.pet = () => { pets.push(page.now); pet(); };
  page.click(dog, { detail: 1 });
  page.click(dog, { detail: 2 });
  page.mouse('dblclick', dog, { detail: 2 });
  assert.equal(pets.length, 2);
  assert.ok(page.el('bubble').classList.contains('shown'));
  assert.equal(murro.hideAt, 2000 + 9000, 'shown again, its 9 s restarted');
  assert.equal(page.el('ball').className, '', 'a double-click on the dog throws no toy');
  // The page's own objects come from another realm: compare their JSON.
  assert.equal(JSON.stringify(host.calls), '[["invoke","set_walk_overlay",{"visible":true}]]');
  await settle();
  assert.deepEqual(host.calls[1], ['emit', 'murro://walk', event]);
  assert.equal(host.calls[1][2], event, 'the event object itself, not text');
});

test('walk needs a path of at least two hops that are records', async () => {
  const rows = [
    [undefined, false],
    ['a path', false],
    [[PATH[0]], false],
    [[PATH[0], 'urn:li:dataset:b'], false],
    [[PATH[0], null], false],
    [[PATH[0], [1]], false],
    [PATH, true],
    [[...PATH, ...PATH], true],
  ];
  for (const [path, walks] of rows) {
    const host = fakeHost();
    const { murro } = setup({ host });
    murro.apply({ path });
    murro.walk();
    await settle();
    assert.equal(host.calls.length, walks ? 2 : 0, JSON.stringify(path));
  }
});

test('the emission waits for the overlay to show; failures are swallowed', async () => {
  const host = fakeHost({ invoke: () => Promise.reject(new Error('no overlay')) });
  const { page, murro } = setup({ host });
  murro.apply({ path: PATH });
  murro.walk();
  await settle();
  assert.deepEqual(host.calls, []);
  assert.deepEqual(page.logs, []);
});

test('without a host bridge the walk opens the overlay page with the event in the fragment', () => {
  // Served from walk.html, the jump is a same-document fragment change, which jsdom performs.
  const { page, murro } = setup({ url: 'https://murro.test/walk.html' });
  const event = { v: 1, state: 'barking', title: 'a & b #1', path: PATH };
  murro.apply(event);
  murro.walk();
  assert.equal(page.window.location.href, `https://murro.test/walk.html#${encodeURIComponent(JSON.stringify(event))}`);
  assert.deepEqual(JSON.parse(decodeURIComponent(page.window.location.hash.slice(1))), event);
});

test('a double-click on the floor throws the toy, unless on the dog, outside patrolling or with the menu open', () => {
  const rows = [
    // [state, menu shown, target, toy out]
    ['patrolling', false, 'floor', true],
    ['patrolling', false, 'dog', false],
    ['patrolling', true, 'floor', false],
    ['sniffing', false, 'floor', false],
  ];
  for (const [state, menuShown, target, out] of rows) {
    const { page, murro, menu } = setup();
    murro.apply({ state });
    murro.x = 0;
    if (menuShown) menu.classList.add('shown');
    page.mouse('dblclick', page.el(target), { clientX: 240 });
    assert.equal(murro.ballX, out ? 240 : null, `${state} ${target} menu ${menuShown}`);
  }
});
