// Prints the script time of one Walk.tick in Chromium at 1920 x 1080, during
// the fixture's barking walk, with the real sprite module and character file.
// Ticks are timed in batches because the page clock is coarse.
'use strict';
const { serve, launch } = require('../tests/browser/chromium.js');
const { fixtureEvent } = require('../tests/support/fixture.js');

const BATCH = 25;
const SAMPLES = 200;
const BARKING = fixtureEvent('barking');

async function main() {
  const server = await serve();
  const browser = await launch();
  try {
    const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
    await page.goto(`${server.url}walk.html`);
    await page.waitForFunction(() => document.getElementById('stage').width === 1920);
    const perTick = await page.evaluate(async ({ event, batch, samples }) => {
      // A controller of our own, so the page's idle loop does not interleave.
      const canvas = document.createElement('canvas');
      document.body.appendChild(canvas);
      const walk = new Walk(canvas, await MurroSprites.load());
      walk.start(event);
      const times = [];
      for (let sample = 0; sample < samples; sample++) {
        const begin = performance.now();
        for (let index = 0; index < batch; index++) {
          // Spread over the whole walk, short of its end.
          walk.tick(walk.startedAt + ((sample * batch + index) * 37) % 6100);
        }
        times.push((performance.now() - begin) / batch);
      }
      return times.sort((a, b) => a - b);
    }, { event: BARKING, batch: BATCH, samples: SAMPLES });
    const median = perTick[Math.floor(perTick.length / 2)];
    const p90 = perTick[Math.floor(perTick.length * 0.9)];
    console.log(`Walk.tick at 1920x1080, ${SAMPLES} batches of ${BATCH}: median ${median.toFixed(3)} ms, p90 ${p90.toFixed(3)} ms per tick`);
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
