// Loads the real overlay page (ui/walk.html and the scripts it lists) into
// jsdom with the sprite module's loading and drawing faked, one recording 2D
// context for every canvas, a settable clock, held animation frames and an
// optional host bridge.
'use strict';
const { JSDOM } = require('jsdom');
const { frameStandIns, recordingContext } = require('../support/canvas.js');
const { pageHtml, runPageScripts } = require('./page_scripts.js');

const HTML = pageHtml('walk.html');

// options: hash (the page address's fragment, "#" included), host (becomes
// window.murroHost), width and height of the window in px.
function loadWalk({ hash = '', host, width = 1280, height = 800 } = {}) {
  const dom = new JSDOM(HTML, { url: `http://127.0.0.1/walk.html${hash}`, runScripts: 'outside-only' });
  const { window } = dom;
  const ctx = recordingContext();
  const page = { dom, window, ctx, now: 1000, drawn: [], frameRequests: [], warnings: [] };

  window.HTMLCanvasElement.prototype.getContext = () => ctx;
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

  page.api = runPageScripts(dom, (target, rows, scale, style) => page.drawn.push({ target, rows, scale, style }));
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
