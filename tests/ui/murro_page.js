// Loads the real pet page (ui/index.html and the scripts it lists) into
// jsdom with the sprite module's loading and drawing faked, a recording 2D context, a settable clock, held timers and optional host bridge.
'use strict';
const { JSDOM } = require('jsdom');
const { frameStandIns, recordingContext } = require('../support/canvas.js');
const { pageHtml, runPageScripts } = require('./page_scripts.js');

const HTML = pageHtml('index.html');

// options: host (a fake bridge), floorWidth (px), url, fixture (text served as fixture.jsonl).
function loadPage(options = {}) {
  const dom = new JSDOM(HTML, { runScripts: 'outside-only', url: options.url || 'https://murro.test/index.html' });
  const { window } = dom;
  const { document } = window;
  const page = { dom, window, document, now: 1000, draws: [], timers: [], frames: [], logs: [] };

  const contexts = new Map();
  window.HTMLCanvasElement.prototype.getContext = function getContext() {
    if (!contexts.has(this)) contexts.set(this, recordingContext(this));
    return contexts.get(this);
  };
  page.contextOf = (canvas) => canvas.getContext('2d');

  if (options.host) window.murroHost = options.host;

  Object.defineProperty(window.performance, 'now', { value: () => page.now, configurable: true });
  // Math.random hands out page.randoms in order, then 0.5.
  page.randoms = [];
  window.Math.random = () => (page.randoms.length > 0 ? page.randoms.shift() : 0.5);
  window.setInterval = (fn, ms) => page.timers.push({ fn, ms });
  window.requestAnimationFrame = (fn) => page.frames.push(fn);
  // Timeouts wait in page.timeouts until a test fires them.
  page.timeouts = [];
  let timeoutId = 0;
  window.setTimeout = (fn, ms) => {
    page.timeouts.push({ fn, ms, id: ++timeoutId });
    return timeoutId;
  };
  window.clearTimeout = (id) => {
    page.timeouts = page.timeouts.filter((timeout) => timeout.id !== id);
  };
  window.fetch = async (url) => {
    page.fetched = url;
    return { text: async () => options.fixture ?? '' };
  };
  for (const level of ['info', 'warn', 'log', 'error']) {
    window.console[level] = (...args) => page.logs.push([level, ...args]);
  }

  const floor = document.getElementById('floor');
  page.floorWidth = options.floorWidth ?? 300;
  Object.defineProperty(floor, 'clientWidth', { get: () => page.floorWidth });

  page.api = runPageScripts(dom, (ctx, rows, scale, style) => {
    page.draws.push({ ctx, frame: rows ? rows[0] : null, rows, scale, style, transform: ctx.transform });
  });

  page.el = (id) => document.getElementById(id);
  // The bubble's tail offset, as the page's #bubble style rule holds it.
  page.tail = () => [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules])
    .find((rule) => rule.selectorText === '#bubble').style.getPropertyValue('--tail');
  page.murro = () => new page.api.Murro(page.el('dog'), frameStandIns());
  page.click = (target, init = {}) => target.dispatchEvent(new window.MouseEvent('click', { bubbles: true, button: 0, ...init }));
  page.mouse = (type, target, init = {}) => target.dispatchEvent(new window.MouseEvent(type, { bubbles: true, cancelable: true, ...init }));
  return page;
}

// A host bridge that records what the page asks of it.
function fakeHost(overrides = {}) {
  const host = {
    calls: [],
    listeners: {},
    dropCallbacks: [],
    invoke(command, args) { host.calls.push(['invoke', command, args]); return Promise.resolve(null); },
    listen(name, callback) { host.listeners[name] = callback; return Promise.resolve(() => {}); },
    emit(name, payload) { host.calls.push(['emit', name, payload]); return Promise.resolve(); },
    startDragging() { host.calls.push(['startDragging']); return Promise.resolve(); },
    onFileDrop(callback) { host.dropCallbacks.push(callback); return Promise.resolve(() => {}); },
    ...overrides,
  };
  return host;
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

module.exports = { loadPage, fakeHost, settle };
