// The walk overlay's browser demo in Chromium: an event handed over in the
// page address plays on the real sprite module and character file, on a
// paused page clock that the test advances by hand.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { suiteBrowser, artifactPath, PAGE_TIMEOUT_MS } = require('./chromium.js');
const { fixtureEvent } = require('../support/fixture.js');

const BARKING = fixtureEvent('barking');
const VIEWPORT = { width: 1280, height: 800 };
const DOT = [24, 87, 210]; // "#1857d2"

const suite = suiteBrowser();

const stageWidth = (page) => page.evaluate(() => document.getElementById('stage').width);

// Waits, in real time, until the stage canvas is `width` wide: the controller
// sizes it when it is created and on each of the window's resize events.
async function untilStageWidth(page, width) {
  for (let attempt = 0; attempt < 200 && await stageWidth(page) !== width; attempt++) {
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  assert.equal(await stageWidth(page), width);
}

// Opens the overlay page with `event` in its fragment on a paused clock and
// waits until the walk has started. `at(elapsed)` then runs the page's frames
// up to that many ms into the walk.
async function openWalk(event) {
  const context = await suite.browser.newContext({ viewport: VIEWPORT });
  context.setDefaultTimeout(PAGE_TIMEOUT_MS);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await page.goto(`${suite.server.url}walk.html#${encodeURIComponent(JSON.stringify(event))}`);
  // The controller sizes the canvas and starts the walk in one go.
  await untilStageWidth(page, VIEWPORT.width);
  const startedAt = await page.evaluate(() => performance.now());
  let now = startedAt;
  return {
    page,
    errors,
    close: () => context.close(),
    async at(elapsed) {
      await page.clock.runFor(startedAt + elapsed - now);
      now = startedAt + elapsed;
    },
  };
}

// Counts the painted pixels of the stage inside a box (the whole canvas by default).
function paintedPixels(page, box) {
  return page.evaluate((box) => {
    const canvas = document.getElementById('stage');
    const { x = 0, y = 0, width = canvas.width, height = canvas.height } = box || {};
    const data = canvas.getContext('2d').getImageData(x, y, width, height).data;
    let painted = 0;
    for (let index = 3; index < data.length; index += 4) if (data[index] !== 0) painted++;
    return painted;
  }, box);
}

function pixelAt(page, x, y) {
  return page.evaluate(([x, y]) => [...document.getElementById('stage').getContext('2d')
    .getImageData(x, y, 1, 1).data], [x, y]);
}

test('the fixture\'s barking walk plays, ends after 6,200 ms and leaves the canvas blank', async () => {
  const walk = await openWalk(BARKING);
  try {
    await walk.at(2050); // mid-hop from the second node to the third
    await walk.page.evaluate(() => { document.documentElement.style.background = '#6f7d8c'; });
    await walk.page.screenshot({ path: artifactPath('walk-mid.png') });
    await walk.page.evaluate(() => { document.documentElement.style.background = ''; });
    assert.ok(await paintedPixels(walk.page) > 0);
    assert.ok(await paintedPixels(walk.page, { y: 34, height: 30 }) > 0, 'the banner');
    // The collar is red throughout: look for it inside the airborne dog's box.
    const red = await walk.page.evaluate(() => {
      const data = document.getElementById('stage').getContext('2d').getImageData(560, 180, 260, 260).data;
      let count = 0;
      for (let index = 0; index < data.length; index += 4) {
        if (data[index + 3] === 255 && data[index] > 180 && data[index + 1] < 60 && data[index + 2] < 60) count++;
      }
      return count;
    });
    assert.ok(red > 0, 'a red collar on the dog');
    await walk.at(6190);
    assert.ok(await paintedPixels(walk.page) > 0, 'still standing on the last node');
    await walk.at(6300);
    assert.equal(await paintedPixels(walk.page), 0);
    assert.deepEqual(walk.errors, []);
  } finally {
    await walk.close();
  }
});

test('a walk without a title has no banner', async () => {
  const { title, ...untitled } = BARKING;
  const walk = await openWalk(untitled);
  try {
    await walk.at(4800); // every node and card drawn
    assert.ok(await paintedPixels(walk.page) > 0);
    // Nothing else reaches this high: the dog's box tops out near y 200.
    assert.equal(await paintedPixels(walk.page, { y: 0, height: 120 }), 0);
  } finally {
    await walk.close();
  }
});

test('resizing the window mid-walk moves the nodes', async () => {
  const walk = await openWalk(BARKING);
  try {
    await walk.at(2400);
    assert.deepEqual((await pixelAt(walk.page, 120, 440)).slice(0, 3), DOT, 'node 0 at 1280 x 800');
    await walk.page.setViewportSize({ width: 1000, height: 700 });
    // The resize event comes with the browser's next rendering update.
    await untilStageWidth(walk.page, 1000);
    await walk.at(2450);
    // Node 0 is now at (120, 385) and node 1 at (373.33, 312.25).
    assert.deepEqual(await pixelAt(walk.page, 120, 385), [...DOT, 255]);
    assert.deepEqual(await pixelAt(walk.page, 373, 312), [...DOT, 255]);
    assert.equal((await pixelAt(walk.page, 120, 440))[3], 0, 'nothing left at the old spot');
  } finally {
    await walk.close();
  }
});
