// The browser demo in Chromium under the browser's reduced-motion setting
// (Playwright's emulation of prefers-reduced-motion), on a paused page clock:
// the pet stands still but still barks red, the shout and the bubble appear
// without their motion, the setting is followed as it changes, and the walk
// places the dog node by node and still ends.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { serve, launch, UI_DIR } = require('./chromium.js');

const FIXTURE = fs.readFileSync(path.join(UI_DIR, 'fixture.jsonl'), 'utf8')
  .split('\n').map((line) => line.trim()).filter((line) => line.startsWith('{'));
const line = (state) => FIXTURE.find((text) => JSON.parse(text).state === state);
const BARKING = JSON.parse(line('barking'));
const WALK_VIEWPORT = { width: 1280, height: 800 };
const NODE_XS = [120, 466.667, 813.333, 1160];

let server;
let browser;
test.before(async () => {
  server = await serve(UI_DIR);
  browser = await launch();
});
test.after(async () => {
  await browser?.close();
  await server?.close();
});

// The pet page replaying `lines` as its fixture, on a paused clock, with less motion asked for.
async function openPet(lines) {
  const context = await browser.newContext({ viewport: { width: 300, height: 272 }, reducedMotion: 'reduce' });
  const page = await context.newPage();
  await page.route('**/fixture.jsonl', (route) => route.fulfill({ contentType: 'text/plain', body: lines.join('\n') }));
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await page.goto(`${server.url}index.html`);
  await page.waitForFunction(() => document.querySelector('#bubble .text').textContent !== '', null, { polling: 20 });
  return { context, page };
}

// Changes the emulated wish and returns once the page has been told: the change
// event comes with a rendering update, in real time, while the page's clock
// stands still, so a step of that clock could otherwise run ahead of it.
async function emulateReducedMotion(page, reducedMotion) {
  await page.evaluate(() => {
    window.toldOfMotion = new Promise((resolve) => {
      window.matchMedia('(prefers-reduced-motion: reduce)').addEventListener('change', resolve, { once: true });
    });
  });
  await page.emulateMedia({ reducedMotion });
  await page.evaluate(() => window.toldOfMotion);
}

const dogAt = (page) => page.evaluate(() => document.getElementById('dog').style.transform);

// Red pixels on the dog's canvas and the lowest row any of his pixels reach.
const dogPixels = (page) => page.evaluate(() => {
  const canvas = document.getElementById('dog');
  const { data, width } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
  let red = 0;
  let top = canvas.height;
  for (let i = 0; i < data.length; i += 4) {
    if (data[i + 3] === 255) top = Math.min(top, Math.floor(i / 4 / width));
    if (data[i + 3] === 255 && data[i] > 180 && data[i + 1] < 70 && data[i + 2] < 70) red += 1;
  }
  return { red, top };
});

test('patrolling under reduced motion: he stands where he is, and walks again once motion is welcome', async () => {
  const { context, page } = await openPet([line('patrolling')]);
  await page.clock.runFor(100);
  const start = await dogAt(page);
  for (let second = 0; second < 8; second++) {
    await page.clock.runFor(1000);
    assert.equal(await dogAt(page), start, `after ${second + 1} s`);
  }
  const animations = await page.evaluate(() => getComputedStyle(document.getElementById('stage')).animationName);
  assert.equal(animations, 'none', 'the stage does not slide in');
  await emulateReducedMotion(page, 'no-preference');
  let moved = false;
  for (let second = 0; second < 8 && !moved; second++) {
    await page.clock.runFor(1000);
    moved = await dogAt(page) !== start;
  }
  assert.ok(moved, 'he patrols again');
  await emulateReducedMotion(page, 'reduce');
  await page.clock.runFor(100);
  const stopped = await dogAt(page);
  await page.clock.runFor(3000);
  assert.equal(await dogAt(page), stopped, 'and stops at once when asked again');
  await context.close();
});

test('barking under reduced motion: red, never off the floor, and the shout appears without its slam', async () => {
  const { context, page } = await openPet([line('barking')]);
  const tops = new Set();
  for (let step = 0; step < 20; step++) {
    await page.clock.runFor(40);
    const { red, top } = await dogPixels(page);
    assert.ok(red > 40, `the collar is red (${red} pixels)`);
    tops.add(top);
  }
  // alert_b's 3.4 sprite pixels of lift would raise his top by 13.6 px.
  assert.ok(Math.max(...tops) - Math.min(...tops) < 8, `he jumped: tops ${[...tops]}`);
  const shout = await page.evaluate(() => {
    const style = getComputedStyle(document.getElementById('shout'));
    return { animation: style.animationName, display: style.display, transform: style.transform };
  });
  assert.deepEqual([shout.animation, shout.display], ['none', 'block']);
  assert.notEqual(shout.transform, 'none', 'it keeps the slam\'s resting tilt');
  const bubble = await page.evaluate(() => getComputedStyle(document.getElementById('bubble')).transitionProperty);
  assert.equal(bubble, 'opacity', 'the bubble only fades');
  await context.close();
});

test('the walk under reduced motion: the dog stands on each node in turn and the walk ends', async () => {
  const context = await browser.newContext({ viewport: WALK_VIEWPORT, reducedMotion: 'reduce' });
  const page = await context.newPage();
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await page.goto(`${server.url}walk.html#${encodeURIComponent(JSON.stringify(BARKING))}`);
  await page.waitForFunction(() => document.getElementById('stage').width === 1280, null, { polling: 20 });
  // The red collar's centre, below the banner's red accent.
  const collarX = () => page.evaluate(() => {
    const canvas = document.getElementById('stage');
    const { data } = canvas.getContext('2d').getImageData(0, 100, canvas.width, 500);
    let sum = 0;
    let count = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] === 255 && data[i] > 180 && data[i + 1] < 70 && data[i + 2] < 70) {
        sum += (i / 4) % canvas.width;
        count += 1;
      }
    }
    return count > 20 ? sum / count : null;
  });
  const seen = [];
  for (let elapsed = 0; elapsed <= 6000; elapsed += 150) {
    await page.clock.runFor(150);
    seen.push(await collarX());
  }
  assert.ok(seen.every((x) => x !== null), 'the dog is drawn throughout');
  const offset = seen[0] - NODE_XS[0];
  const node = (x) => NODE_XS.findIndex((nodeX) => Math.abs(x - offset - nodeX) < 1);
  assert.deepEqual(seen.filter((x) => node(x) === -1), [], 'never between two nodes');
  assert.deepEqual([...new Set(seen.map(node))], [0, 1, 2, 3], 'each node in turn');
  await page.clock.runFor(1000);
  assert.equal(await collarX(), null, 'the walk ended');
  await context.close();
});
