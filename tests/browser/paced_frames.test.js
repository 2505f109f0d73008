// The pet's loop draws the dog on whole pixels and sleeps until a frame would
// show a change. Here two dogs live through the same scripted minutes: one
// paced as the page paces him, and one as the page drew him before, on every
// frame at the exact sub-pixel bob and shadow width. Every frame's pixels and
// offsets are compared. The sprite and every offset must match exactly; the one
// allowed difference is the shadow's edge, by at most one pixel of its 22 %
// black: its width is drawn to the pixel. A walking dog's legs, bob and
// pulsing shadow go with the pixel he stands on, so on a frame where his place
// is a tie at half a pixel, which float noise may round either way, nothing is
// compared.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { serve, launch, PAGE_TIMEOUT_MS } = require('./chromium');

// Each script: the events and hands, by frame number, over a run of frames at 60 Hz.
const SCRIPTS = [
  { name: 'patrolling: walks and rests', frames: 1800, actions: [] },
  {
    name: 'patrolling with a pat, a toy and a pointer',
    frames: 1500,
    actions: [
      { at: 30, pet: true },
      { at: 300, toy: 250 },
      { at: 900, pointer: 20 },
      { at: 1100, pointer: 280 },
    ],
  },
  {
    name: 'state after state, titled',
    frames: 1500,
    actions: [
      { at: 0, event: { v: 1, state: 'barking', title: 'drift', severity: 'high' } },
      { at: 240, event: { v: 1, state: 'asleep' } },
      { at: 600, event: { v: 1, state: 'ghost', title: 'gone' } },
      { at: 840, event: { v: 1, state: 'muted' } },
      { at: 1080, event: { v: 1, state: 'sick' } },
      { at: 1300, event: { v: 1, state: 'patrolling' } },
    ],
  },
];

test('the paced pet shows, frame by frame, what a pet redrawn every frame shows', async () => {
  const server = await serve();
  const browser = await launch();
  try {
    const page = await browser.newPage({ viewport: { width: 300, height: 272 } });
    page.setDefaultTimeout(PAGE_TIMEOUT_MS);
    await page.goto(server.url + 'index.html');
    const results = await page.evaluate(async (scripts) => {
      const frames = await window.MurroSprites.load();
      let clock = 0;
      performance.now = () => clock;
      // Each dog draws from its own copy of one random sequence.
      const generator = () => {
        let seed = 7;
        return () => {
          seed = (seed * 48271) % 2147483647;
          return seed / 2147483647;
        };
      };
      class EveryFrame extends Murro {
        changed() {
          return true;
        }

        toPixel(px) {
          return px;
        }
      }
      const SIZE = 128;
      const SHADOW_TOP = SIZE - 12; // the shadow's rows, with a margin
      const live = (Kind) => {
        const random = generator();
        Math.random = random;
        const canvas = document.createElement('canvas');
        canvas.width = canvas.height = SIZE;
        const murro = new Kind(canvas, frames);
        return { murro, random, ctx: canvas.getContext('2d'), wakeAt: 0, ticks: 0, shown: 0, last: null };
      };
      const act = (dog, action) => {
        Math.random = dog.random;
        if (action.event) dog.murro.apply(action.event);
        if (action.pet) dog.murro.pet();
        if (action.toy !== undefined) dog.murro.throwToy(action.toy);
        if (action.pointer !== undefined) dog.murro.pointer = action.pointer;
        dog.wakeAt = 0;
      };
      const tick = (dog, paced) => {
        Math.random = dog.random;
        if (paced && clock < dog.wakeAt) return;
        const quiet = dog.murro.tick(clock);
        dog.ticks += 1;
        // As the page's loop: a timer half a frame early, then the next frame.
        dog.wakeAt = quiet >= WAKE_EARLY_MS + FRAME_MS ? clock + quiet - WAKE_EARLY_MS : 0;
      };
      const report = [];
      for (const script of scripts) {
        clock = 1000;
        const paced = live(Murro);
        const every = live(EveryFrame);
        let differing = 0;
        let largest = 0;
        const outside = [];
        for (let n = 0; n < script.frames; n++) {
          clock = 1000 + n * FRAME_MS;
          for (const action of script.actions.filter((a) => a.at === n)) {
            act(paced, action);
            act(every, action);
          }
          tick(paced, true);
          tick(every, false);
          const placed = (dog) => [dog.murro.placedDog, dog.murro.placedShout, dog.murro.ballX, dog.murro.hideAt === 0];
          // Steps summed frame by frame and one long step reach the same x with
          // different float noise, which may round a tie at half a pixel either way.
          const tie = Math.abs(Math.abs(every.murro.x % 1) - 0.5) < 1e-9;
          if (!tie && JSON.stringify(placed(paced)) !== JSON.stringify(placed(every))) {
            outside.push(`frame ${n}: placed ${placed(paced)} against ${placed(every)}`);
          }
          const [a, b] = [paced, every].map((dog) => dog.ctx.getImageData(0, 0, SIZE, SIZE).data);
          // A frame is shown when anything on it differs from the frame before.
          for (const [dog, pixels] of [[paced, a], [every, b]]) {
            const picture = JSON.stringify(placed(dog)) + pixels.join();
            if (picture !== dog.last) dog.shown += 1;
            dog.last = picture;
          }
          for (let i = 0; i < a.length && !tie; i += 4) {
            let worst = 0;
            for (let c = 0; c < 4; c++) {
              const premultiplied = (p) => (c === 3 ? p[i + 3] : Math.round((p[i + c] * p[i + 3]) / 255));
              worst = Math.max(worst, Math.abs(premultiplied(a) - premultiplied(b)));
            }
            if (worst === 0) continue;
            differing += 1;
            largest = Math.max(largest, worst);
            const y = Math.floor(i / 4 / SIZE);
            if (y < SHADOW_TOP && outside.length < 5) outside.push(`frame ${n}: pixel (${(i / 4) % SIZE}, ${y}) off by ${worst}`);
          }
        }
        report.push({
          name: script.name, frames: script.frames, ticks: paced.ticks, shown: paced.shown, everyShown: every.shown,
          differing, largest, outside,
        });
      }
      return report;
    }, SCRIPTS);

    for (const result of results) {
      console.log(`${result.name}: ${result.ticks} of ${result.frames} frames run, ${result.shown} shown ` +
        `(redrawn every frame: ${result.everyShown}); ` +
        `${result.differing} shadow pixels differed, by at most ${result.largest} of 255`);
      assert.deepEqual(result.outside, [], `${result.name}: only the shadow may differ`);
      // One pixel of a shadow drawn at 22 % black.
      assert.ok(result.largest <= Math.ceil(0.22 * 255), `${result.name}: shadow off by ${result.largest}`);
      assert.ok(result.ticks < result.frames, `${result.name}: the paced dog slept`);
    }
  } finally {
    await browser.close();
    await server.close();
  }
});
