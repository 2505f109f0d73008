// Script time of one Murro.tick in Chromium, with the real frame set: patrolling
// (walking its strip) and barking (shake, lift, red collar), then the same with the
// sprite drawing stubbed out, to tell the controller's share from the renderer's.
// Prints medians; no assertions.
'use strict';
const { serve, launch, UI_DIR } = require('../tests/browser/chromium.js');

const BATCH = 50; // ticks per timed batch, well above the timer's resolution
const BATCHES = 200;

async function main() {
  const server = await serve(UI_DIR);
  const browser = await launch();
  try {
    const page = await browser.newPage({ viewport: { width: 300, height: 272 } });
    // With a `module` in scope the page script hands over its pieces instead of starting.
    await page.addInitScript(() => { window.module = { exports: {} }; });
    await page.goto(`${server.url}index.html`);
    const results = await page.evaluate(async ({ batch, batches }) => {
      const { Murro } = window.module.exports;
      const murro = new Murro(document.getElementById('dog'), await window.MurroSprites.load());
      const run = (event) => {
        murro.apply(event);
        let now = performance.now();
        const perTick = [];
        for (let b = 0; b < batches; b++) {
          const start = performance.now();
          for (let i = 0; i < batch; i++) murro.tick((now += 16.7));
          perTick.push((performance.now() - start) / batch);
          if (murro.target === null) murro.target = murro.x < murro.span / 2 ? murro.span : 0; // keep him walking
        }
        perTick.sort((a, b) => a - b);
        return perTick[Math.floor(perTick.length / 2)];
      };
      const patrolling = { v: 1, state: 'patrolling', title: 'loans_raw: no findings', trust: 92, band: 'healthy' };
      const barking = { v: 1, state: 'barking', title: 'loans_raw is 14h stale', severity: 'HIGH', trust: 34, band: 'at-risk' };
      run(patrolling); // warm-up
      const results = { patrolling: run(patrolling), barking: run(barking) };
      window.MurroSprites.drawFrame = () => {};
      results['patrolling, no sprite drawing'] = run(patrolling);
      results['barking, no sprite drawing'] = run(barking);
      return results;
    }, { batch: BATCH, batches: BATCHES });
    for (const [state, ms] of Object.entries(results)) {
      console.log(`Murro.tick ${state}: median ${(ms * 1000).toFixed(1)} µs per tick (${BATCHES} batches of ${BATCH})`);
    }
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
