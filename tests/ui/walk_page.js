// Loads the real overlay page (ui/walk.html, ui/sprites.js and ui/walk.js) into
// jsdom with the sprite module's loading and drawing faked, one recording 2D
// context for every canvas, a settable clock, held animation frames and an
// optional host bridge.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { JSDOM } = require('jsdom');
const { SPRITES_JS, frameStandIns, recordingContext } = require('../support/canvas.js');

const UI = path.resolve(__dirname, '..', '..', 'ui');
const HTML = fs.readFileSync(path.join(UI, 'walk.html'), 'utf8');
const SPRITES = fs.readFileSync(SPRITES_JS, 'utf8');
const SCRIPT_FILE = path.join(UI, 'walk.js');
const SCRIPT = fs.readFileSync(SCRIPT_FILE, 'utf8');

// options: hash (the page address's fragment, "#" included), host (becomes
// window.murroHost), width and height of the window in px.
function loadWalk({ hash = '', host, width = 1280, height = 800 } = {}) {
  const dom = new JSDOM(HTML, { url: `http://127.0.0.1/walk.html${hash}`, runScripts: 'outside-only' });
  const { window } = dom;
  const ctx = recordingContext();
  const page = { dom, window, ctx, now: 1000, drawn: [], frameRequests: [], warnings: [] };
  const context = dom.getInternalVMContext();

  window.HTMLCanvasElement.prototype.getContext = () => ctx;
  vm.runInContext(SPRITES, context, { filename: SPRITES_JS });
  Object.assign(window.MurroSprites, {
    load: async () => frameStandIns(),
    drawFrame: (target, rows, scale, style) => page.drawn.push({ target, rows, scale, style }),
  });
  Object.defineProperty(window.performance, 'now', { value: () => page.now, configurable: true });
  window.requestAnimationFrame = (callback) => page.frameRequests.push(callback);
  window.console.warn = (...args) => page.warnings.push(args);
  page.resize = (newWidth, newHeight) => {
    Object.defineProperty(window, 'innerWidth', { value: newWidth, configurable: true });
    Object.defineProperty(window, 'innerHeight', { value: newHeight, configurable: true });
    window.dispatchEvent(new window.Event('resize'));
  };
  page.resize(width, height);
  if (host) window.murroHost = host;

  window.module = { exports: {} };
  vm.runInContext(SCRIPT, context, { filename: SCRIPT_FILE });
  page.api = window.module.exports;
  page.stage = window.document.getElementById('stage');
  page.newWalk = () => new page.api.Walk(page.stage, frameStandIns());
  // Runs the page's next animation frame at `now`; returns what it drew.
  page.runFrame = (now) => {
    ctx.log = [];
    page.drawn.length = 0;
    page.frameRequests.shift()(now);
    return { ops: ctx.log, drawn: [...page.drawn] };
  };
  return page;
}

module.exports = { loadWalk };
