// The renderer copies each frame from a bitmap painted once, instead of
// filling every square on every animation frame. At whole-pixel positions the
// copy must give the very pixels that direct painting gives; at fractional
// positions direct painting leaves faint seams between the squares, which the
// copy does not have, so there the test only reports how many pixels differ.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { serve, launch, spritePage } = require('./chromium');

const STYLES = [
  {},
  { collar: 'r' },
  { dim: true },
  { dim: true, collar: 'r' },
  { flip: true },
  { flip: true, collar: 'r', x: 7, y: 3 },
  { rim: false },
  { alpha: 0.35 }, // the ghost
];

test('bitmap copies match direct painting', async () => {
  const server = await serve();
  const browser = await launch();
  try {
    const page = await spritePage(browser, server);
    const result = await page.evaluate(async ({ styles }) => {
      const frames = await window.MurroSprites.load();
      const side = 160;
      // Draws twice, copied and painted, and compares every channel.
      const compare = (rows, scale, style) => {
        const pictures = [true, false].map((copied) => {
          const canvas = document.createElement('canvas');
          canvas.width = canvas.height = side + 16;
          const ctx = canvas.getContext('2d');
          const offscreen = window.OffscreenCanvas;
          if (!copied) window.OffscreenCanvas = undefined;
          window.MurroSprites.drawFrame(ctx, rows, scale, style);
          window.OffscreenCanvas = offscreen;
          return ctx.getImageData(0, 0, canvas.width, canvas.height).data;
        });
        let differing = 0;
        let largest = 0;
        for (let i = 0; i < pictures[0].length; i += 4) {
          let worst = 0;
          // Premultiplied, as the canvas stores them: read back unpremultiplied,
          // a faint pixel's colour is only known to within 255 / alpha.
          for (let c = 0; c < 4; c++) {
            const [a, b] = pictures.map((p) => (c === 3 ? p[i + 3] : Math.round((p[i + c] * p[i + 3]) / 255)));
            worst = Math.max(worst, Math.abs(a - b));
          }
          if (worst > 0) differing += 1;
          largest = Math.max(largest, worst);
        }
        return { differing, largest };
      };
      const whole = [];
      for (const [name, rows] of Object.entries(frames)) {
        for (const scale of [4, 5]) {
          for (const style of styles) whole.push({ name, scale, style, ...compare(rows, scale, style) });
        }
      }
      const fractional = compare(frames.walk_a, 5, { x: 3.4, y: 2.6, collar: 'r' });
      const bobbing = compare(frames.walk_a, 4, { bob: -0.3 });
      return { whole, fractional, bobbing };
    }, { styles: STYLES });

    for (const row of result.whole) {
      const label = `${row.name} at ${row.scale} with ${JSON.stringify(row.style)}`;
      if (row.style.alpha === undefined) {
        assert.equal(row.differing, 0, label);
      } else {
        // The rim is stored at 0.3 in 8 bits and then drawn at the alpha, so
        // it may land one level away from 0.3 x alpha computed at once.
        assert.ok(row.largest <= 1, `${label}: off by ${row.largest}`);
      }
    }
    console.log(`fractional position: ${result.fractional.differing} pixels differ (largest ${result.fractional.largest})`);
    console.log(`fractional bob: ${result.bobbing.differing} pixels differ (largest ${result.bobbing.largest})`);
  } finally {
    await browser.close();
    await server.close();
  }
});
