// Draws all 24 frames with the shipped sprite module in Chromium, at the pet
// page's 4 px and at 8 px per sprite pixel, on a light and on a dark
// background, into artifacts/contact-sheet.png for people to look at.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { serve, launch, spritePage, artifactPath } = require('./chromium');

const COLUMNS = 6;
const BACKGROUNDS = ['#f2efe8', '#1d2330'];
const SCALES = [4, 8];

test('contact sheet of every frame', async () => {
  const server = await serve();
  const browser = await launch();
  try {
    const page = await spritePage(browser, server, '<canvas id="sheet"></canvas>');

    const sheet = await page.evaluate(async ({ columns, backgrounds, scales }) => {
      const frames = await window.MurroSprites.load();
      const names = Object.keys(frames);
      const side = window.MurroSprites.PIXELS;
      const label = 16;
      const gap = 8;
      // One block per scale and background: light and dark side by side,
      // the 4 px blocks above the 8 px ones.
      const blockSize = (scale) => ({
        width: columns * (side * scale + gap) + gap,
        height: Math.ceil(names.length / columns) * (side * scale + label + gap) + gap,
      });
      const canvas = document.getElementById('sheet');
      canvas.width = Math.max(...scales.map((s) => blockSize(s).width * backgrounds.length));
      canvas.height = scales.reduce((sum, s) => sum + blockSize(s).height, 0);
      const ctx = canvas.getContext('2d');
      let top = 0;
      for (const scale of scales) {
        const { width, height } = blockSize(scale);
        backgrounds.forEach((background, b) => {
          const left = b * width;
          ctx.fillStyle = background;
          ctx.fillRect(left, top, width, height);
          names.forEach((name, i) => {
            const x = left + gap + (i % columns) * (side * scale + gap);
            const y = top + gap + Math.floor(i / columns) * (side * scale + label + gap);
            ctx.fillStyle = b === 0 ? '#333' : '#ccc';
            ctx.font = '12px sans-serif';
            ctx.fillText(`${name} @${scale}px`, x, y + 11);
            window.MurroSprites.drawFrame(ctx, frames[name], scale, { x, y: y + label });
          });
        });
        top += height;
      }
      return { names, png: canvas.toDataURL('image/png') };
    }, { columns: COLUMNS, backgrounds: BACKGROUNDS, scales: SCALES });

    assert.equal(sheet.names.length, 24);
    const file = artifactPath('contact-sheet.png');
    fs.writeFileSync(file, Buffer.from(sheet.png.split(',')[1], 'base64'));
    assert.ok(fs.statSync(file).size > 0);
  } finally {
    await browser.close();
    await server.close();
  }
});
