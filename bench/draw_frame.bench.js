// Median time of one drawFrame of a 32 x 32 frame at scale 4 in Chromium,
// with the shipped sprite module. Prints a figure; asserts nothing.
// Run: node bench/draw_frame.bench.js
'use strict';
const { serve, launch, spritePage } = require('../tests/browser/chromium');

const FRAME = 'idle_a';
const SCALE = 4;
const BATCH = 50; // calls per timing, above the coarse timer's resolution
const BATCHES = 400;

async function main() {
  const server = await serve();
  const browser = await launch();
  try {
    const page = await spritePage(browser, server, '<canvas id="c" width="300" height="272"></canvas>');
    const result = await page.evaluate(async ({ frame, scale, batch, batches }) => {
      const frames = await window.MurroSprites.load();
      const rows = frames[frame];
      const ctx = document.getElementById('c').getContext('2d');
      const times = [];
      for (let i = 0; i < batches; i++) {
        ctx.clearRect(0, 0, 300, 272);
        const start = performance.now();
        for (let j = 0; j < batch; j++) {
          window.MurroSprites.drawFrame(ctx, rows, scale, { x: 86, y: 120, bob: 0.5, flip: j % 2 === 0 });
        }
        times.push((performance.now() - start) / batch);
        ctx.getImageData(0, 0, 1, 1); // let the canvas flush between batches
      }
      times.sort((a, b) => a - b);
      return { median: times[Math.floor(times.length / 2)], p90: times[Math.floor(times.length * 0.9)] };
    }, { frame: FRAME, scale: SCALE, batch: BATCH, batches: BATCHES });
    console.log(`drawFrame ${FRAME} (32x32) at scale ${SCALE}: median ${(result.median * 1000).toFixed(1)} us per call, p90 ${(result.p90 * 1000).toFixed(1)} us (${BATCHES} batches of ${BATCH})`);
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
