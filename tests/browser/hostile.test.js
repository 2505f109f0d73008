// Hostile producer text in both pages in Chromium: markup, script, control
// characters, right-to-left overrides and a megabyte of text in every field
// that reaches the screen. It must show as text and never run, the pet's
// bubble must stay inside its window, and animation frames must keep coming.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { suiteBrowser, PAGE_TIMEOUT_MS } = require('./chromium.js');

const PET_WINDOW = { width: 300, height: 272 };
const OVERLAY = { width: 1280, height: 800 };
// [what, text]; every script in here would set window.pwned.
const HOSTILE = [
  ['markup', '<img src=x onerror="window.pwned=1"><b>bold</b>'],
  ['script', '<script>window.pwned=1</script>'],
  ['attribute break-out', '"><svg onload="window.pwned=1"></svg><a href="javascript:window.pwned=1">'],
  ['entities', '&lt;b&gt; &amp; &#x3c;img src=x onerror=window.pwned=1&#x3e;'],
  ['control characters', '\u0000\u0007\b\t\u000b\u001b[31m\u007f\u0085 end'],
  ['right-to-left override', '\u202egnikrab\u202c \u2067isolate\u2069 \u200f'],
  ['dialog', '<img src=x onerror="alert(1)">'],
  ['a megabyte', `<b>${'murro'.repeat(1 << 18)}`], // one word, nowhere to break but anywhere
];

// Runs in the page before its own scripts: counts animation frames, records
// canvas text and, for the pet, plays the host bridge.
function instrument({ withHost }) {
  window.frameCount = 0;
  const request = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => request((time) => {
    window.frameCount += 1;
    callback(time);
  });
  window.drawnText = new Set();
  const fillText = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function recordingFillText(text, ...rest) {
    window.drawnText.add(text);
    return fillText.call(this, text, ...rest);
  };
  if (!withHost) return;
  window.hostCalls = [];
  window.hostListeners = {};
  window.murroHost = {
    invoke: (command, args) => { window.hostCalls.push([command, args]); return Promise.resolve(null); },
    listen: (name, callback) => { window.hostListeners[name] = callback; return Promise.resolve(() => {}); },
    emit: (name, payload) => { window.hostCalls.push(['emit', name, payload]); return Promise.resolve(); },
    startDragging: () => Promise.resolve(),
    onFileDrop: () => Promise.resolve(() => {}),
  };
}

const suite = suiteBrowser();

async function open(viewport, url, withHost) {
  const context = await suite.browser.newContext({ viewport });
  context.setDefaultTimeout(PAGE_TIMEOUT_MS);
  const page = await context.newPage();
  const trouble = [];
  page.on('pageerror', (error) => trouble.push(`page error: ${error.message}`));
  page.on('dialog', (dialog) => {
    trouble.push(`dialog: ${dialog.message()}`);
    dialog.dismiss();
  });
  await page.addInitScript(instrument, { withHost });
  await page.goto(url);
  return { page, trouble, close: () => context.close() };
}

// Frames keep coming: the count grows by several more.
async function framesKeepComing(page) {
  const before = await page.evaluate(() => window.frameCount);
  await page.waitForFunction((count) => window.frameCount > count + 5, before, { polling: 50 });
}

// Every attribute name in the document, and how many elements there are.
const documentShape = (page) => page.evaluate(() => {
  const names = new Set();
  const elements = document.querySelectorAll('*');
  for (const element of elements) for (const { name } of element.attributes) names.add(name);
  return { names: [...names].sort(), elements: elements.length };
});

test('pet page: hostile titles, severities, bands and entities are shown as text and never run', async () => {
  const { page, trouble, close } = await open(PET_WINDOW, `${suite.server.url}index.html`, true);
  await page.waitForFunction(() => window.hostListeners['murro://event'] && window.frameCount > 0, null, { polling: 50 });
  const blank = await documentShape(page);

  for (const [what, text] of HOSTILE) {
    const event = {
      v: 1, state: 'barking', title: text, severity: text, trust: 55, band: text, entity: text,
      path: [{ urn: text, column: text }, { urn: text, column: null }],
    };
    await page.evaluate((line) => window.hostListeners['murro://event']({ event: 'murro://event', payload: line }), JSON.stringify(event));
    await page.waitForFunction(() => getComputedStyle(document.getElementById('bubble')).opacity === '1', null, { polling: 50 });

    const shown = await page.evaluate(() => {
      const bubble = document.getElementById('bubble');
      const content = bubble.querySelector('.text');
      const chip = content.firstElementChild;
      return {
        text: content.textContent,
        elements: content.children.length,
        chipAttributes: chip ? chip.getAttributeNames() : [],
        chipText: chip ? chip.textContent : null,
        top: bubble.getBoundingClientRect().top,
        bottom: bubble.getBoundingClientRect().bottom,
        trust: document.getElementById('trust').className,
        pwned: window.pwned,
      };
    });
    assert.equal(shown.text, `${text.toLowerCase()} ${text}`, `${what}: the chip and the title, literally`);
    assert.equal(shown.chipText, text.toLowerCase(), what);
    assert.equal(shown.elements, 1, `${what}: the chip is the only element`);
    assert.deepEqual(shown.chipAttributes, ['class'], what);
    assert.equal(shown.trust, 'shown', `${what}: an unknown band lights blue`);
    assert.ok(shown.top >= 0 && shown.bottom <= PET_WINDOW.height, `${what}: bubble inside the window (${shown.top}..${shown.bottom})`);
    assert.equal(shown.pwned, undefined, what);

    const shape = await documentShape(page);
    // The page names the meter's value once trust arrives, and the menu lists
    // the findings of its last opening, each a button of ours with its mark;
    // nothing else is new.
    const listed = await page.evaluate(() => document.querySelectorAll('#findings > button > b:only-child').length);
    const expected = [...blank.names, 'aria-valuenow', 'aria-valuetext', ...(listed > 0 ? ['data-finding'] : [])].sort();
    assert.deepEqual(shape.names, expected, `${what}: no attribute of the producer's`);
    assert.equal(shape.elements, blank.elements + 1 + 2 * listed, `${what}: no element but the chip and the listed findings`);

    // The entity goes back to the producer inside a well-formed command line.
    await page.evaluate(() => {
      document.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
      document.querySelector('#menu [data-cmd="mute"]').click();
    });
    const line = await page.evaluate(() => window.hostCalls.filter(([command]) => command === 'send_command').pop()[1].line);
    assert.deepEqual(JSON.parse(line), { cmd: 'mute', args: { entity: text } }, what);
    assert.ok(!/[\n\r]/.test(line), `${what}: one line`);

    await framesKeepComing(page);
  }
  assert.deepEqual(trouble, []);
  await close();
});

test('walk overlay: hostile titles, URNs and columns handed over in the fragment are drawn as text and never run', async () => {
  for (const [what, text] of HOSTILE) {
    // A page address holds about 2 MB, so only the title carries the megabyte.
    const short = text.slice(0, 4096);
    const event = {
      title: text,
      path: [
        { urn: `urn:li:dataset:(urn:li:dataPlatform:postgres,${short},PROD)`, column: short },
        { urn: short, column: null },
      ],
    };
    const { page, trouble, close } = await open(OVERLAY, `${suite.server.url}walk.html#${encodeURIComponent(JSON.stringify(event))}`, false);
    const labels = await page.evaluate((hops) => hops.map((hop) => entityLabel(hop.urn)), event.path);
    const expected = [text, ...labels, short].filter((value) => value !== '');
    await page.waitForFunction((texts) => texts.every((value) => window.drawnText.has(value)), expected, { polling: 50 });

    const after = await page.evaluate(() => ({
      pwned: window.pwned,
      body: [...document.body.children].map((element) => element.tagName),
    }));
    assert.equal(after.pwned, undefined, what);
    assert.deepEqual(after.body, ['CANVAS', 'SCRIPT', 'SCRIPT', 'SCRIPT'], `${what}: nothing added to the document`);
    await framesKeepComing(page);
    assert.deepEqual(trouble, [], what);
    await close();
  }
});
