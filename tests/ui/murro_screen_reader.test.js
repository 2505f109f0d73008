// What a screen reader gets from the pet page: the bubble as a live region,
// polite or assertive, the dog's name with his state, the trust meter's value
// in words, and a menu that the keyboard can drive.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./murro_page.js');

function setup() {
  const page = loadPage();
  const app = page.murro();
  page.api.bindInteractions(app);
  return { page, app };
}

test('each event sets the announcement, its politeness, the dog\'s name and the meter\'s words', () => {
  const rows = [
    // [event, bubble text, politeness, dog's name, meter value, meter text]
    [{ state: 'barking', title: 'stale', severity: 'HIGH', trust: 34, band: 'at-risk' }, 'high stale', 'assertive', 'Murro, barking', '34', 'trust 34 of 100, at risk'],
    [{ state: 'sick', title: 'dropped', trust: 45, band: 'Watch' }, 'dropped', 'polite', 'Murro, sick', '45', 'trust 45 of 100, watch'],
    [{ state: 'recovered', title: 'fine', trust: 88, band: 'healthy' }, 'fine', 'polite', 'Murro, recovered', '88', 'trust 88 of 100, healthy'],
    [{ state: 'somersaulting', title: 'odd', trust: 150 }, 'odd', 'polite', 'Murro, patrolling', '100', 'trust 100 of 100'],
    [{ state: 'barking', title: 'low', trust: -20, band: 'critical' }, 'low', 'assertive', 'Murro, barking', '0', 'trust 0 of 100'],
    [{ state: 'asleep', title: 'nap', trust: 61.5 }, 'nap', 'polite', 'Murro, asleep', '62', 'trust 62 of 100'],
  ];
  const { page, app } = setup();
  const text = page.document.querySelector('#bubble .text');
  const trust = page.el('trust');
  assert.deepEqual([text.getAttribute('aria-live'), text.getAttribute('aria-atomic')], ['polite', 'true']);
  assert.equal(page.el('dog').getAttribute('aria-label'), 'Murro, patrolling');
  for (const [event, said, politeness, name, value, words] of rows) {
    app.apply(event);
    assert.deepEqual(
      [text.textContent, text.getAttribute('aria-live'), page.el('dog').getAttribute('aria-label'),
        trust.getAttribute('aria-valuenow'), trust.getAttribute('aria-valuetext')],
      [said, politeness, name, value, words], JSON.stringify(event));
  }
  // A state change without a title renames the dog and leaves the announcement as it was.
  app.apply({ state: 'muted' });
  assert.deepEqual([text.textContent, page.el('dog').getAttribute('aria-label')], ['nap', 'Murro, muted']);
});

test('the page\'s roles: a live bubble, a trust meter from 0 to 100, a named dog, a menu of items', () => {
  const { page } = setup();
  const trust = page.el('trust');
  assert.deepEqual(['role', 'aria-label', 'aria-valuemin', 'aria-valuemax'].map((name) => trust.getAttribute(name)),
    ['meter', 'trust', '0', '100']);
  assert.equal(page.el('dog').getAttribute('role'), 'img');
  const menu = page.el('menu');
  assert.equal(menu.getAttribute('role'), 'menu');
  assert.equal(menu.querySelector('.head').getAttribute('aria-hidden'), 'true');
  for (const button of menu.querySelectorAll('button')) {
    assert.deepEqual([button.getAttribute('role'), button.getAttribute('tabindex')], ['menuitem', '-1']);
  }
});

test('the menu by keyboard: opening focuses the first entry, arrows wrap, Escape and Tab close and hand focus back', () => {
  const { page } = setup();
  const { document, window } = page;
  const menu = page.el('menu');
  const names = [...menu.querySelectorAll('button')].map((button) => button.dataset.cmd);
  const focused = () => document.activeElement.dataset.cmd;
  const key = (name) => {
    const event = new window.KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true });
    document.activeElement.dispatchEvent(event);
    return event.defaultPrevented;
  };
  const outside = document.createElement('button'); // whatever had the focus before the menu
  document.body.appendChild(outside);
  for (const closer of ['Escape', 'Tab']) {
    outside.focus();
    page.mouse('contextmenu', document.body, { button: 2 });
    assert.equal(focused(), names[0], 'opening focuses the first entry');
    const moves = [['ArrowDown', 1], ['ArrowDown', 2], ['ArrowUp', 1], ['End', 3], ['ArrowDown', 0], ['ArrowUp', 3], ['Home', 0]];
    for (const [name, index] of moves) {
      assert.ok(key(name), `${name} is the menu's`);
      assert.equal(focused(), names[index], name);
    }
    assert.ok(!key('a'), 'other keys pass');
    assert.ok(key(closer));
    assert.ok(!menu.classList.contains('shown'), `${closer} closes the menu`);
    assert.equal(document.activeElement, outside, `${closer} hands the focus back`);
  }
  assert.deepEqual(page.logs, [], 'no command was sent');
  // A pick by click (Enter on a focused button is one) also hands the focus back.
  outside.focus();
  page.mouse('contextmenu', document.body, { button: 2 });
  key('ArrowDown');
  page.click(document.activeElement);
  assert.equal(document.activeElement, outside);
  assert.deepEqual(page.logs.map(([, message, line]) => [message, line]),
    [['murro: no producer attached, dropped', '{"cmd":"approve","args":{"entity":null}}']]);
});
