// While the pet stands aside: each finding goes to the host as a desktop
// notification and a notification's action comes back as the menu's command
// with its finding's entity; on return the bubble and the dog's name sum up
// what came meanwhile; the menu lists the run's findings.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, fakeHost } = require('./murro_page.js');

const ORDERS = 'urn:li:dataset:orders';
const LOANS = 'urn:li:dataset:loans';

function setup(options = {}) {
  const host = fakeHost();
  const page = loadPage({ host, ...options });
  const app = page.murro();
  page.api.bindInteractions(app);
  page.api.listenToHost(app, () => {});
  const aside = (value) => host.listeners['murro://aside']({ event: 'murro://aside', payload: value });
  const notices = () => host.calls.filter(([, command]) => command === 'notify').map(([, , args]) => JSON.parse(JSON.stringify(args)));
  return { page, app, host, aside, notices };
}

const sent = (host) => host.calls.filter(([, command]) => command === 'send_command').map(([, , args]) => JSON.parse(args.line));

test('while aside each finding is a notification, one per entity; other events none, a recovery only in place of one', () => {
  const rows = [
    // [event, the notification asked for, or null]
    [{ state: 'barking', severity: 'CRITICAL', title: 'orders is empty', entity: ORDERS },
      { tag: ORDERS, summary: 'Murro barking: CRITICAL', body: 'orders is empty', urgency: 'critical', actions: true, replace_only: false }],
    [{ state: 'sick', severity: 'low', title: 'loans drifted', entity: LOANS },
      { tag: LOANS, summary: 'Murro sick: LOW', body: 'loans drifted', urgency: 'normal', actions: true, replace_only: false }],
    [{ state: 'patrolling', title: 'no findings', entity: ORDERS }, null],
    [{ state: 'barking', severity: '', title: 'an empty severity is none', entity: ORDERS }, null],
    [{ state: 'barking', severity: 7, title: 'nor is a number', entity: ORDERS }, null],
    // An unknown state is patrolling, which the summary leaves out; no entity is the empty tag.
    [{ state: 'somersaulting', severity: 'HIGH' },
      { tag: '', summary: 'Murro: HIGH', body: '', urgency: 'normal', actions: true, replace_only: false }],
    [{ state: 'recovered', title: 'loans is fine', entity: LOANS },
      { tag: LOANS, summary: 'Murro recovered', body: 'loans is fine', urgency: 'low', actions: false, replace_only: true }],
  ];
  const { app, aside, notices, host } = setup();
  for (const [event] of rows) app.apply(event);
  assert.deepEqual(notices(), [], 'nothing is posted while the pet can be seen');
  aside(true);
  for (const [event, notice] of rows) {
    host.calls.length = 0;
    app.apply(event);
    assert.deepEqual(notices(), notice === null ? [] : [notice], JSON.stringify(event));
  }
  aside(false);
  host.calls.length = 0;
  app.apply(rows[0][0]);
  assert.deepEqual(notices(), [], 'back, nothing is posted again');
});

test('a runaway title is cut in the notification as in the spoken notice', () => {
  const { app, aside, notices, page } = setup();
  aside(true);
  app.apply({ state: 'barking', severity: 'high', title: 'x'.repeat(5000) });
  assert.equal(notices()[0].body, `${'x'.repeat(page.api.NOTICE_MAX)}…`);
});

test('a notification\'s action writes the menu\'s command with its finding\'s entity; anything else is ignored', () => {
  const { app, host } = setup();
  app.apply({ state: 'barking', severity: 'high', entity: LOANS }); // the latest event names another entity
  const picks = [
    // [payload of murro://notice-action, command written or null]
    [{ action: 'mute', tag: ORDERS }, { cmd: 'mute', args: { entity: ORDERS } }],
    [{ action: 'open_datahub', tag: ORDERS }, { cmd: 'open_datahub', args: { entity: ORDERS } }],
    [{ action: 'open_datahub', tag: '' }, { cmd: 'open_datahub', args: { entity: null } }],
    [{ action: 'approve', tag: ORDERS }, null], // never offered
    [{ action: 'mute' }, null],
    [{ action: 'mute', tag: 3 }, null],
    ['mute', null],
    [null, null],
  ];
  for (const [payload, command] of picks) {
    host.calls.length = 0;
    host.listeners['murro://notice-action']({ event: 'murro://notice-action', payload });
    assert.deepEqual(sent(host), command === null ? [] : [command], JSON.stringify(payload));
  }
});

test('back after findings, the bubble and the dog\'s name sum them up, said once, until the time is up or the next event', () => {
  const rows = [
    // [findings while aside, recap]
    [[{ severity: 'LOW', title: 'loans drifted' }], '1 finding while you were away, LOW: loans drifted'],
    [[{ severity: 'critical', title: 'orders is empty' }, { severity: 'HIGH', title: 'loans is late' }],
      '2 findings while you were away, the worst CRITICAL: orders is empty'],
    // Of two as bad, the later; a word we do not rank counts below them all.
    [[{ severity: 'medium', title: 'one' }, { severity: 'odd', title: 'two' }, { severity: 'MEDIUM', title: 'three' }],
      '3 findings while you were away, the worst MEDIUM: three'],
    [[{ severity: 'high' }], '1 finding while you were away, HIGH'],
  ];
  for (const [findings, recap] of rows) {
    const { page, app, host, aside } = setup();
    page.document.hasFocus = () => false;
    const text = page.document.querySelector('#bubble .text');
    app.apply({ state: 'patrolling', title: 'before', trust: 90 });
    aside(true);
    host.calls.length = 0;
    for (const finding of findings) app.apply({ state: 'barking', ...finding });
    assert.deepEqual(host.calls.filter(([, command]) => command === 'announce'), [], 'aside, the notifications speak');
    aside(false);
    assert.equal(text.textContent, recap);
    assert.ok(page.el('bubble').classList.contains('shown'));
    // The meter stays as the latest titled event left it.
    assert.ok(page.el('about').getAttribute('aria-label').startsWith(`Murro, barking: ${recap}`));
    assert.equal(JSON.stringify(host.calls.filter(([, command]) => command === 'announce')),
      JSON.stringify([['invoke', 'announce', { text: `Murro: ${recap}` }]]));
    app.apply({ state: 'barking', ...findings[findings.length - 1] });
    aside(true);
    aside(false);
    assert.equal(host.calls.filter(([, command]) => command === 'announce').length, 1,
      'the latest finding repeated is no news, and nothing came: no second recap');
  }

  // It ends after its time, the bubble back on the latest title; or at the next event.
  const { page, app, aside } = setup();
  const text = page.document.querySelector('#bubble .text');
  app.apply({ state: 'patrolling', title: 'before' });
  aside(true);
  app.apply({ state: 'barking', severity: 'high', title: 'stale' });
  aside(false);
  page.now += page.api.RECAP_MS - 1;
  app.tick(page.now);
  assert.match(text.textContent, /^1 finding/);
  assert.ok(app.untilChange(page.now, page.api.STATES.barking, { moving: false }) <= 2, 'the loop wakes to end it');
  page.now += 2;
  app.tick(page.now);
  assert.equal(text.textContent, 'high stale');
  assert.ok(page.el('bubble').classList.contains('shown'));
  assert.equal(page.el('about').getAttribute('aria-label'), 'Murro, barking: HIGH stale');
  aside(true);
  app.apply({ state: 'sick', severity: 'low', title: 'drifted' });
  aside(false);
  app.apply({ state: 'patrolling' }); // no title: the bubble goes back to what it held
  assert.equal(text.textContent, 'low drifted');
});

test('nothing is recapped when nothing came, and without a host nothing is posted', () => {
  const { page, app, aside, host } = setup();
  app.apply({ state: 'patrolling', title: 'quiet' });
  aside(true);
  app.apply({ state: 'patrolling', title: 'still quiet' });
  host.calls.length = 0;
  aside(false);
  assert.equal(page.document.querySelector('#bubble .text').textContent, 'still quiet');
  assert.deepEqual(host.calls, []);
});

test('the menu lists the run\'s findings, newest first, one per entity, up to the cap; a pick opens its entity', () => {
  const { page, app, host } = setup();
  const { document } = page;
  const menu = page.el('menu');
  const open = () => page.mouse('contextmenu', document.body, { button: 2 });
  const listed = () => [...document.querySelectorAll('#findings button')].map((item) => item.textContent);
  open();
  assert.deepEqual(listed(), []);
  assert.ok(!page.el('findings').classList.contains('shown'), 'no findings, no list');
  page.click(document.body);

  // The page's clock, at local times of our choosing.
  const RealDate = page.window.Date;
  let time = 0;
  page.window.Date = class extends RealDate {
    constructor(...args) { super(...(args.length === 0 ? [time] : args)); }
  };
  const at = (hours, minutes) => new RealDate(2026, 11, 18, hours, minutes).getTime();
  time = at(4, 5);
  app.apply({ state: 'barking', severity: 'HIGH', title: 'orders is late', entity: ORDERS });
  time = at(4, 7);
  app.apply({ state: 'sick', severity: 'low', title: 'loans drifted', entity: LOANS });
  app.apply({ state: 'patrolling', title: 'no findings', entity: ORDERS });
  time = at(13, 40);
  app.apply({ state: 'barking', severity: 'critical', title: 'orders is empty', entity: ORDERS });
  open();
  assert.deepEqual(listed(), ['13:40 CRITICAL orders is empty', '04:07 LOW loans drifted']);
  assert.ok(page.el('findings').classList.contains('shown'));
  assert.deepEqual([...document.querySelectorAll('#findings b')].map((mark) => mark.className), ['critical', 'low']);

  // The keyboard reaches them after the four commands; a pick writes open_datahub with its entity.
  const key = (name) => document.activeElement.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));
  key('End');
  assert.equal(document.activeElement.textContent, '04:07 LOW loans drifted');
  key('ArrowDown');
  assert.equal(document.activeElement.dataset.cmd, 'scan_now', 'the arrows wrap over the whole menu');
  key('ArrowUp');
  key('ArrowUp');
  // An event that comes while the menu is open changes nothing listed.
  app.apply({ state: 'barking', severity: 'high', title: 'new', entity: 'urn:li:dataset:new' });
  page.click(document.activeElement);
  assert.ok(!menu.classList.contains('shown'));
  assert.deepEqual(sent(host), [{ cmd: 'open_datahub', args: { entity: ORDERS } }]);

  for (let i = 0; i < page.api.FINDINGS_MAX + 5; i++) app.apply({ state: 'barking', severity: 'high', title: `t${i}`, entity: `urn:${i}` });
  open();
  assert.equal(listed().length, page.api.FINDINGS_MAX);
  assert.match(listed()[0], / HIGH t24$/);
});
