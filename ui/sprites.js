// Murro's sprite module: the character file's palette, parser and loader, and
// the renderer. A plain script, so pages opened straight from disk still work;
// it installs one global, window.MurroSprites.
(function () {
  'use strict';

  const PALETTE = Object.freeze({
    k: '#160f0a', // outline
    w: '#d99347', // coat
    g: '#a96b2c', // coat shade
    a: '#2a2119', // saddle and ears
    o: '#15100c', // saddle shade
    b: '#2668e8', // collar, DataHub blue
    d: '#16408f', // collar shade
    r: '#f22525', // red: a live finding, never in the art
  });
  const PIXELS = 32;

  const LIGHT_TOP = 1.03;
  const LIGHT_BOTTOM = 0.76;
  const RIM_COLOUR = '#e8edf5';
  const RIM_STRENGTH = 0.3;
  const DIM_FACTOR = 0.5;
  const NAME_LINE = /^#\s*([a-z_]+)\s*$/;

  // Frame set from the character file's text. Never fails: whatever does not
  // fit the grammar is skipped. The set has no prototype, so a name such as
  // "constructor" is only ever a frame the file defines.
  function parseSprites(text) {
    const frames = Object.create(null);
    let name = null;
    let rows = [];
    const close = () => {
      if (name !== null && rows.length > 0) frames[name] = rows;
      name = null;
      rows = [];
    };
    for (const raw of String(text).split('\n')) {
      const line = raw.trimEnd();
      if (line.startsWith('#')) {
        close();
        const match = NAME_LINE.exec(line);
        if (match) name = match[1];
      } else if (line !== '' && name !== null) {
        rows.push(line);
      }
    }
    close();
    return frames;
  }

  // "#rrggbb" scaled channel by channel, halves rounded up, capped at 255.
  function shaded(hex, factor) {
    const n = parseInt(hex.slice(1), 16);
    const channel = (value) => Math.min(255, Math.round(value * factor));
    return 'rgb(' + channel((n >> 16) & 255) + ',' + channel((n >> 8) & 255) + ',' + channel(n & 255) + ')';
  }

  function dimmed(hex) {
    return shaded(hex, DIM_FACTOR);
  }

  function isFilled(rows, x, y) {
    const row = rows[y];
    if (row === undefined || x < 0) return false;
    const char = row.charAt(x);
    return char !== '' && char !== '.';
  }

  // A faint light ring just outside the dark outline, so the silhouette holds
  // against a dark wallpaper. Cells outside the grid are never rimmed.
  function drawRim(ctx, rows, scale, originX, originY) {
    ctx.save();
    ctx.globalAlpha *= RIM_STRENGTH;
    ctx.fillStyle = RIM_COLOUR;
    for (let y = 0; y < rows.length; y++) {
      for (let x = 0; x < rows[y].length; x++) {
        if (isFilled(rows, x, y)) continue;
        if (isFilled(rows, x - 1, y) || isFilled(rows, x + 1, y) ||
            isFilled(rows, x, y - 1) || isFilled(rows, x, y + 1)) {
          ctx.fillRect(originX + x * scale, originY + y * scale, scale, scale);
        }
      }
    }
    ctx.restore();
  }

  // One filled square per pixel, lit from above, with the rim behind, at the
  // origin in the context's current transform and alpha.
  function paint(ctx, rows, scale, originX, originY, options) {
    if (options.rim !== false) drawRim(ctx, rows, scale, originX, originY);
    // A one-row frame has no slope to light; it takes the top row's light.
    const tall = rows.length - 1;
    let lastColour = null;
    for (let y = 0; y < rows.length; y++) {
      const row = rows[y];
      const light = tall > 0 ? LIGHT_TOP + (LIGHT_BOTTOM - LIGHT_TOP) * (y / tall) : LIGHT_TOP;
      for (let x = 0; x < row.length; x++) {
        let letter = row[x];
        if (letter === '.') continue;
        if (options.collar && (letter === 'b' || letter === 'd')) letter = options.collar;
        const hex = PALETTE[letter];
        if (hex === undefined) continue;
        // The outline is never lit: a lit silhouette stops separating the dog
        // from whatever is behind it.
        let colour;
        if (options.dim) colour = dimmed(hex);
        else if (letter === 'k') colour = hex;
        else colour = shaded(hex, light);
        if (colour !== lastColour) {
          ctx.fillStyle = colour;
          lastColour = colour;
        }
        ctx.fillRect(originX + x * scale, originY + y * scale, scale, scale);
      }
    }
  }

  // Every frame is painted once per look (scale, collar, dim, rim) into a
  // bitmap of its own and then copied, rather than re-filled square by square
  // on every animation frame. Where the page has no off-screen canvas (or the
  // scale is fractional) it is painted directly.
  const bitmaps = new WeakMap();

  function bitmapOf(rows, scale, options) {
    if (typeof OffscreenCanvas !== 'function' || !Number.isInteger(scale) || scale <= 0) return null;
    const look = scale + '|' + (options.collar || '') + '|' + (options.dim ? 1 : 0) + '|' + (options.rim !== false ? 1 : 0);
    let looks = bitmaps.get(rows);
    if (!looks) bitmaps.set(rows, (looks = new Map()));
    let bitmap = looks.get(look);
    if (bitmap === undefined) {
      const width = Math.max(1, ...rows.map((row) => row.length));
      bitmap = new OffscreenCanvas(width * scale, Math.max(1, rows.length) * scale);
      const context = bitmap.getContext('2d');
      if (context) paint(context, rows, scale, 0, 0, options);
      else bitmap = null;
      looks.set(look, bitmap);
    }
    return bitmap;
  }

  // Draws a frame with the style options. Leaves the transform as it found it
  // and the global alpha at 1.
  function drawFrame(ctx, rows, scale, style) {
    if (!rows) return;
    const options = style || {};
    const originX = options.x || 0;
    const originY = (options.y || 0) + (options.bob || 0) * scale;
    ctx.globalAlpha = options.alpha ?? 1;
    if (options.flip) {
      const width = (rows[0] || '').length;
      ctx.save();
      ctx.translate(2 * originX + width * scale, 0);
      ctx.scale(-1, 1);
    }
    const bitmap = bitmapOf(rows, scale, options);
    if (bitmap) {
      // Copied pixel for pixel: smoothing would blur the art's hard edges.
      const smoothing = ctx.imageSmoothingEnabled;
      ctx.imageSmoothingEnabled = false;
      ctx.drawImage(bitmap, originX, originY);
      ctx.imageSmoothingEnabled = smoothing;
    } else {
      paint(ctx, rows, scale, originX, originY, options);
    }
    if (options.flip) ctx.restore();
    ctx.globalAlpha = 1;
  }

  // The character file, fetched beside the page. The status is not examined:
  // an error page parses to an empty frame set. A failed fetch rejects.
  function load() {
    return fetch('sprites/murro.txt')
      .then((response) => response.text())
      .then(parseSprites);
  }

  window.MurroSprites = { PALETTE, PIXELS, parseSprites, dimmed, shaded, drawFrame, load };
})();
