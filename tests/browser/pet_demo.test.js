// The pet page's browser demo in Chromium, on Playwright's controlled clock:
// the fixture replay, the bubble's layout, the context menu, and a screenshot per state.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { suiteBrowser, artifactPath, PAGE_TIMEOUT_MS } = require('./chromium.js');
const { fixtureEvents } = require('../support/fixture.js');

const FIXTURE = fixtureEvents();

// A checkered page behind the transparent window, so dark outlines and light rims both show.
const BACKDROP = 'html { background: repeating-conic-gradient(#8c8c8c 0 25%, #6f6f6f 0 50%) 0 0 / 16px 16px; }';

const suite = suiteBrowser();

// Opens the pet page with its clock paused; `fixture` replaces fixture.jsonl when given.
async function openPet({ fixture } = {}) {
  const context = await suite.browser.newContext({ viewport: { width: 300, height: 272 } });
  context.setDefaultTimeout(PAGE_TIMEOUT_MS);
  const page = await context.newPage();
  const messages = [];
  const errors = [];
  page.on('console', (message) => messages.push({ type: message.type(), text: message.text() }));
  page.on('pageerror', (error) => errors.push(error));
  if (fixture !== undefined) {
    await page.route('**/fixture.jsonl', (route) => route.fulfill({ contentType: 'text/plain', body: fixture }));
  }
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await page.goto(`${suite.server.url}index.html`);
  await page.addStyleTag({ content: BACKDROP });
  await page.waitForFunction(() => document.querySelector('#bubble .text').textContent !== '', null, { polling: 20 });
  return { context, page, messages, errors };
}

const title = (page) => page.evaluate(() => document.querySelector('#bubble .text').lastChild.data);
const dogAt = (page) => page.evaluate(() => document.getElementById('dog').style.transform);

test('the demo replays the fixture from the first event every 4.2 s and loops', async () => {
  const { context, page, errors } = await openPet();
  assert.ok(FIXTURE.length === 13 && FIXTURE.every((event) => event.v === 1));
  const titles = [];
  for (let i = 0; i <= FIXTURE.length; i++) {
    titles.push(await title(page));
    await page.clock.runFor(4199);
    assert.equal(await title(page), titles[i], 'nothing new before 4.2 s');
    await page.clock.runFor(1);
  }
  assert.deepEqual(titles, [...FIXTURE, FIXTURE[0]].map((event) => event.title));
  assert.deepEqual(errors, []);
  await context.close();
});

test('the unknown state draws as patrolling: he roams, as no other state does', async () => {
  const { context, page } = await openPet({
    fixture: '{"v":1,"state":"ghost","title":"ghost"}\n{"v":1,"state":"somersaulting","title":"unknown"}\n',
  });
  await page.clock.runFor(500);
  const ghostAt = await dogAt(page);
  await page.clock.runFor(3000);
  assert.equal(await dogAt(page), ghostAt, 'a ghost stands still');
  await page.clock.runFor(700); // the unknown state arrives
  const from = await dogAt(page);
  await page.clock.runFor(1500);
  assert.notEqual(await dogAt(page), from, 'the unknown state walks his patrol');
  await context.close();
});

// The bubble's transition runs on the real clock, and a loaded machine can
// take longer than its 180 ms: measured mid-way, a full bubble was 121.016 px.
async function bubbleSettled(page) {
  await page.waitForTimeout(400);
  for (let tries = 0; tries < 50; tries++) {
    if (await page.evaluate(() => document.getElementById('bubble').getAnimations().length === 0)) return;
    await page.waitForTimeout(100);
  }
}

test('bubble layout: a full text is 121 px high and fits the window; a short one sits 9 px above the floor', async () => {
  const long = 'loans_raw is stale '.repeat(40);
  const { context, page } = await openPet({
    fixture: [
      JSON.stringify({ v: 1, state: 'barking', title: long, severity: 'HIGH', trust: 34, band: 'at-risk' }),
      JSON.stringify({ v: 1, state: 'patrolling', title: 'short' }),
    ].join('\n'),
  });
  const measure = () => page.evaluate(() => {
    const bubble = document.getElementById('bubble').getBoundingClientRect();
    const text = document.querySelector('#bubble .text');
    const floor = document.getElementById('floor').getBoundingClientRect();
    return {
      height: bubble.height, top: bubble.top, bottom: bubble.bottom, floorTop: floor.top,
      textHeight: text.clientHeight, textScroll: text.scrollHeight, overflow: getComputedStyle(text).overflowY,
    };
  });
  await page.clock.runFor(100);
  await bubbleSettled(page);
  const full = await measure();
  assert.equal(full.height, 121);
  assert.equal(272 - full.top, 258);
  assert.equal(full.textHeight, 92);
  assert.ok(full.textScroll > full.textHeight && full.overflow === 'auto', 'the rest scrolls, nothing is cut');
  await page.screenshot({ path: artifactPath('pet-bubble-full.png') });

  await page.clock.runFor(4200);
  await bubbleSettled(page);
  const short = await measure();
  assert.equal(short.floorTop - short.bottom, 9);
  assert.equal(short.floorTop, 272 - 128);
  assert.ok(short.height < 40, 'one line');
  await context.close();
});

test('the tail of the bubble follows the centre of the walking dog', async () => {
  const { context, page } = await openPet({ fixture: '{"v":1,"state":"patrolling","title":"walking"}\n' });
  const places = new Set();
  for (let n = 0; n < 12; n++) {
    await page.clock.runFor(600);
    const { dog, tails } = await page.evaluate(() => ({
      dog: Number(/translateX\((-?[\d.]+)px\)/.exec(document.getElementById('dog').style.transform)[1]),
      tails: ['::before', '::after'].map((pseudo) => getComputedStyle(document.getElementById('bubble'), pseudo).left),
    }));
    assert.deepEqual(tails, [`${dog + 64}px`, `${dog + 64}px`]);
    places.add(dog);
  }
  assert.ok(places.size > 3, 'he walked');
  await context.close();
});

test('a screenshot of every state of the fixture', async () => {
  const { context, page, errors } = await openPet();
  for (const event of FIXTURE) {
    assert.equal(await title(page), event.title);
    await page.clock.runFor(700);
    await page.waitForTimeout(500); // style animations (slam, enter) run on the real clock
    await page.screenshot({ path: artifactPath(`pet-${event.state}.png`) });
    await page.clock.runFor(4200 - 700);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('the context menu opens on a right click and "Mute 1h" goes to the console', async () => {
  const { context, page, messages } = await openPet();
  await page.clock.runFor(500); // the dog is drawn on the first animation frame
  await page.click('#dog', { button: 'right' });
  assert.equal(await page.isVisible('#menu'), true);
  await page.waitForTimeout(100);
  await page.hover('#menu [data-cmd="approve"]');
  await page.screenshot({ path: artifactPath('pet-menu.png') });
  await page.click('#menu [data-cmd="mute"]');
  assert.equal(await page.isVisible('#menu'), false);
  const infos = messages.filter((message) => message.type === 'info');
  assert.deepEqual(infos.map((message) => message.text), [
    `murro: no producer attached, dropped {"cmd":"mute","args":{"entity":null}}`,
  ]);
  await context.close();
});
