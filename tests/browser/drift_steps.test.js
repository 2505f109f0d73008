// The sleeping z drifts in steps set by the page instead of a style animation
// that the webview composited on every frame. Each step must show exactly what
// the style animation showed at the moment of the step: here the old rule runs
// on a twin of the z, paused at each step's moment, and the two are compared
// pixel by pixel. The steps' size is printed, for people to judge.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { serve, launch } = require('./chromium');

// The style animation the z had before it was stepped.
const OLD_RULE = `
@keyframes drift-before {
  0% { opacity: 0; transform: translate(0, 8px) scale(0.6); }
  35% { opacity: 1; }
  100% { opacity: 0; transform: translate(11px, -24px) scale(1.2); }
}
#before.shown.drift { animation: drift-before 2600ms ease-in-out infinite; }`;
const BOX = { x: 60, y: 100, width: 120, height: 100 }; // around the z, in the 300 x 272 window
const TOLERANCE = 3; // of 255, for the same transform reached by two routes
// Two frames, so what was just set is what the screenshot shows.
const SETTLED = 'new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))';

test('each step of the z shows what the style animation showed at that moment', async () => {
  const server = await serve();
  const browser = await launch();
  try {
    const page = await browser.newPage({ viewport: { width: 300, height: 272 } });
    // No demo events: the page's own dog stays on patrol and never shows a z.
    await page.route('**/fixture.jsonl', (route) => route.fulfill({ body: '' }));
    await page.goto(server.url + 'index.html');
    const steps = await page.evaluate(async (rule) => {
      const frames = await window.MurroSprites.load();
      let clock = 1000;
      performance.now = () => clock;
      const style = document.createElement('style');
      style.textContent = rule;
      document.head.appendChild(style);
      document.getElementById('stage').style.animation = 'none';
      document.getElementById('bubble').style.display = 'none';
      const murro = new Murro(document.getElementById('dog'), frames);
      murro.canvas.style.visibility = 'hidden';
      // A z of its own, apart from the one the page's own dog places.
      const shout = murro.shout.cloneNode(true);
      shout.id = 'stepped';
      murro.shout.after(shout);
      murro.shout.style.display = 'none';
      murro.shout = shout;
      murro.apply({ v: 1, state: 'asleep' });
      const found = [];
      let shown = null;
      for (let n = 0; n < 160; n++) { // one cycle and a little, at 60 Hz
        clock = 1000 + n * FRAME_MS;
        murro.tick(clock);
        const now = shout.style.transform + shout.style.opacity;
        if (now !== shown) found.push({ at: clock - murro.driftSince });
        shown = now;
      }
      return found;
    }, OLD_RULE);

    const grab = async () => {
      await page.evaluate(SETTLED);
      return (await page.screenshot({ clip: BOX })).toString('base64');
    };
    const results = [];
    for (const step of steps) {
      // The old animation on a twin of the z, paused at the step's moment.
      await page.evaluate((at) => {
        const shout = document.getElementById('stepped');
        let twin = document.getElementById('before');
        if (twin === null) {
          twin = shout.cloneNode(true);
          twin.id = 'before';
          twin.removeAttribute('style');
          shout.after(twin);
        }
        twin.className = 'shown drift';
        twin.style.left = shout.style.left;
        const [animation] = twin.getAnimations();
        animation.pause();
        animation.currentTime = at;
      }, step.at);
      // The stepped z as the page set it for this step.
      await page.evaluate((at) => {
        const shout = document.getElementById('stepped');
        const drift = driftAt(at);
        shout.style.transform = `translate(${drift.x}px, ${drift.y}px) scale(${drift.scale})`;
        shout.style.opacity = String(drift.opacity);
        shout.style.visibility = 'visible';
        document.getElementById('before').style.visibility = 'hidden';
      }, step.at);
      const stepped = await grab();
      await page.evaluate(() => {
        document.getElementById('stepped').style.visibility = 'hidden';
        document.getElementById('before').style.visibility = 'visible';
      });
      const before = await grab();
      const worst = await page.evaluate(async ([a, b]) => {
        const pixels = async (data) => {
          const image = new Image();
          image.src = `data:image/png;base64,${data}`;
          await image.decode();
          const canvas = document.createElement('canvas');
          canvas.width = image.width;
          canvas.height = image.height;
          const context = canvas.getContext('2d');
          context.drawImage(image, 0, 0);
          return context.getImageData(0, 0, image.width, image.height).data;
        };
        const [p, q] = [await pixels(a), await pixels(b)];
        let largest = 0;
        let lit = 0;
        for (let i = 0; i < p.length; i++) largest = Math.max(largest, Math.abs(p[i] - q[i]));
        for (let i = 0; i < p.length; i += 4) if (p[i] > 128) lit += 1;
        return { largest, lit };
      }, [stepped, before]);
      results.push({ at: step.at, ...worst });
    }
    const gaps = steps.slice(1).map((step, i) => step.at - steps[i].at);
    console.log(`${steps.length} steps in a 2600 ms cycle; longest hold ${Math.max(...gaps).toFixed(0)} ms; ` +
      `largest pixel difference ${Math.max(...results.map((r) => r.largest))} of 255`);
    assert.ok(steps.length >= 20 && steps.length <= 60, `${steps.length} steps`);
    assert.ok(results.some((r) => r.lit > 10), 'the z is in the box');
    for (const result of results) {
      assert.ok(result.largest <= TOLERANCE, `at ${result.at.toFixed(0)} ms off by ${result.largest}`);
    }
  } finally {
    await browser.close();
    await server.close();
  }
});
