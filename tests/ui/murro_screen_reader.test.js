// What a screen reader gets from the pet page: the bubble as a live region,
// polite or assertive, the dog's name with his state, finding and trust, each
// new finding as a notice through the host, the trust meter's value in words,
// and a menu that the keyboard can drive.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, fakeHost } = require('./murro_page.js');

function setup(options = {}) {
  const page = loadPage(options);
  const app = page.murro();
  page.api.bindInteractions(app);
  return { page, app };
}

test('each event sets the announcement, its politeness, the dog\'s name and the meter\'s words', () => {
  const rows = [
    // [event, bubble text, politeness, dog's name, meter value, meter text]
    [{ state: 'barking', title: 'stale', severity: 'HIGH', trust: 34, band: 'at-risk' }, 'high stale', 'assertive',
      'Murro, barking: HIGH stale; trust 34 of 100, at risk', '34', 'trust 34 of 100, at risk'],
    [{ state: 'sick', title: 'dropped', trust: 45, band: 'Watch' }, 'dropped', 'polite',
      'Murro, sick: dropped; trust 45 of 100, watch', '45', 'trust 45 of 100, watch'],
    [{ state: 'recovered', title: 'fine', trust: 88, band: 'healthy' }, 'fine', 'polite',
      'Murro, recovered: fine; trust 88 of 100, healthy', '88', 'trust 88 of 100, healthy'],
    [{ state: 'somersaulting', title: 'odd', trust: 150 }, 'odd', 'polite', 'Murro, patrolling: odd; trust 100 of 100', '100', 'trust 100 of 100'],
    [{ state: 'barking', title: 'low', trust: -20, band: 'critical' }, 'low', 'assertive', 'Murro, barking: low; trust 0 of 100', '0', 'trust 0 of 100'],
    [{ state: 'asleep', title: 'nap', trust: 61.5 }, 'nap', 'polite', 'Murro, asleep: nap; trust 62 of 100', '62', 'trust 62 of 100'],
  ];
  const { page, app } = setup();
  const text = page.document.querySelector('#bubble .text');
  const trust = page.el('trust');
  assert.deepEqual([text.getAttribute('aria-live'), text.getAttribute('aria-atomic')], ['polite', 'true']);
  assert.equal(page.el('about').getAttribute('aria-label'), 'Murro, patrolling');
  for (const [event, said, politeness, name, value, words] of rows) {
    app.apply(event);
    assert.deepEqual(
      [text.textContent, text.getAttribute('aria-live'), page.el('about').getAttribute('aria-label'),
        trust.getAttribute('aria-valuenow'), trust.getAttribute('aria-valuetext')],
      [said, politeness, name, value, words], JSON.stringify(event));
  }
  // A state change without a title renames the dog and leaves the finding as it was.
  app.apply({ state: 'muted' });
  assert.deepEqual([text.textContent, page.el('about').getAttribute('aria-label')], ['nap', 'Murro, muted: nap; trust 62 of 100']);
});

test('a finding is told to the host once: a repeat is not, a new title or state is, an event without a title is not', () => {
  const host = fakeHost();
  const { page, app } = setup({ host });
  const { api } = page;
  const barking = { state: 'barking', severity: 'high', title: 'stale', trust: 34, band: 'at-risk' };
  const rows = [
    // [event, the notice the host is asked to say, or null]
    [barking, 'Murro barking: HIGH stale'],
    [barking, null],
    [{ ...barking, trust: 20 }, null], // the meter alone is no news
    [{ ...barking, title: 'staler' }, 'Murro barking: HIGH staler'],
    [{ ...barking, title: 'staler', state: 'sick', severity: 'low' }, 'Murro sick: LOW staler'],
    [{ state: 'asleep' }, null],
    [{ state: 'patrolling', title: 'all quiet' }, 'Murro: all quiet'],
    [{ state: 'barking', severity: 'critical', title: 'empty' }, 'Murro barking: CRITICAL empty'],
    [barking, 'Murro barking: HIGH stale'], // heard again after something else
    // A runaway title is cut, on whole code points (each 😀 is two UTF-16 units).
    [{ state: 'sick', title: '😀'.repeat(5000) }, `Murro sick: ${'😀'.repeat(api.NOTICE_MAX - 'Murro sick: '.length)}…`],
  ];
  for (const [event, notice] of rows) {
    host.calls.length = 0;
    app.apply(event);
    assert.equal(JSON.stringify(host.calls), JSON.stringify(notice === null ? [] : [['invoke', 'announce', { text: notice }]]),
      JSON.stringify(event));
  }
});

test('the dog keeps the focus, takes it when the host says the view has it, and a new name comes on a fresh element that takes it over', () => {
  const host = fakeHost();
  const { page, app } = setup({ host });
  const { document } = page;
  document.hasFocus = () => true;
  app.land();
  const first = document.activeElement;
  assert.equal(first.id, 'about');
  app.apply({ state: 'barking', severity: 'high', title: 'stale', trust: 34, band: 'at-risk' });
  const second = document.activeElement;
  assert.notEqual(second, first, 'a new element, which a screen reader reads anew');
  assert.deepEqual([second.id, second.getAttribute('aria-label'), first.isConnected],
    ['about', 'Murro, barking: HIGH stale; trust 34 of 100, at risk', false]);
  assert.deepEqual(host.calls, [], 'the focused dog\'s new name says it: no notice besides');
  app.apply({ state: 'barking', severity: 'high', title: 'stale', trust: 30, band: 'at-risk' });
  assert.equal(document.activeElement, second, 'a meter step alone is not spoken to the focused dog');
  document.hasFocus = () => false;
  app.apply({ state: 'sick', title: 'dropped' });
  assert.equal(JSON.stringify(host.calls), '[["invoke","announce",{"text":"Murro sick: dropped"}]]');
  app.land();
  const key = new page.window.KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
  document.activeElement.dispatchEvent(key);
  assert.ok(key.defaultPrevented, 'Tab keeps the focus on the dog');
  // The host says when the web view has the keyboard focus: the dog takes it
  // anew, unless the menu holds it.
  document.body.focus();
  host.listeners['murro://focus']({ event: 'murro://focus', payload: '' });
  assert.equal(document.activeElement, page.el('about'));
  page.mouse('contextmenu', document.body, { button: 2 });
  const entry = document.activeElement;
  host.listeners['murro://focus']({ event: 'murro://focus', payload: '' });
  assert.equal(document.activeElement, entry, 'the open menu keeps the focus');
});

test('the page\'s roles: a live bubble, a trust meter from 0 to 100, a named dog, a menu of items', () => {
  const { page } = setup();
  const trust = page.el('trust');
  assert.deepEqual(['role', 'aria-label', 'aria-valuemin', 'aria-valuemax'].map((name) => trust.getAttribute(name)),
    ['meter', 'trust', '0', '100']);
  assert.deepEqual([page.el('about').getAttribute('role'), page.el('about').getAttribute('tabindex')], ['img', '0']);
  assert.equal(page.el('dog').getAttribute('aria-hidden'), 'true', 'the drawing is the named element\'s');
  const menu = page.el('menu');
  assert.equal(menu.getAttribute('role'), 'menu');
  assert.equal(menu.querySelector('.head').getAttribute('aria-hidden'), 'true');
  for (const button of menu.querySelectorAll('button')) {
    assert.deepEqual([button.getAttribute('role'), button.getAttribute('tabindex')], ['menuitem', '-1']);
  }
});

test('the menu by keyboard: the Menu key or Shift+F10 opens it on its first entry, arrows wrap, Escape and Tab close it and hand the focus to the dog', () => {
  const { page } = setup();
  const { document, window } = page;
  const menu = page.el('menu');
  const names = [...menu.querySelectorAll('button')].map((button) => button.dataset.cmd);
  const focused = () => document.activeElement.dataset.cmd;
  const key = (name, init = {}) => {
    const event = new window.KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...init });
    document.activeElement.dispatchEvent(event);
    return event.defaultPrevented;
  };
  const openers = [() => key('ContextMenu'), () => key('F10', { shiftKey: true }), () => page.mouse('contextmenu', document.body, { button: 2 })];
  for (const [open, closer] of [[openers[0], 'Escape'], [openers[1], 'Tab'], [openers[2], 'Escape']]) {
    document.body.focus();
    open();
    assert.ok(menu.classList.contains('shown'));
    assert.equal(focused(), names[0], 'opening focuses the first entry');
    const moves = [['ArrowDown', 1], ['ArrowDown', 2], ['ArrowUp', 1], ['End', 3], ['ArrowDown', 0], ['ArrowUp', 3], ['Home', 0]];
    for (const [name, index] of moves) {
      assert.ok(key(name), `${name} is the menu's`);
      assert.equal(focused(), names[index], name);
    }
    assert.ok(!key('a'), 'other keys pass');
    assert.ok(key(closer));
    assert.ok(!menu.classList.contains('shown'), `${closer} closes the menu`);
    assert.equal(document.activeElement, page.el('about'), `${closer} hands the focus to the dog`);
  }
  assert.ok(!key('F10'), 'F10 alone is not the menu\'s');
  assert.ok(!menu.classList.contains('shown'));
  assert.deepEqual(page.logs, [], 'no command was sent');
  // A pick by click (Enter on a focused button is one) also hands the focus back.
  page.mouse('contextmenu', document.body, { button: 2 });
  key('ArrowDown');
  page.click(document.activeElement);
  assert.equal(document.activeElement, page.el('about'));
  assert.deepEqual(page.logs.map(([, message, line]) => [message, line]),
    [['murro: no producer attached, dropped', '{"cmd":"approve","args":{"entity":null}}']]);
});
