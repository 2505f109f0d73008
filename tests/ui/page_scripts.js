// What the two jsdom page loaders share: a page's scripts, run in its window
// in the order its document lists them, with the sprite module's loading and
// drawing faked before the page's own script, the last, runs.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { frameStandIns } = require('../support/canvas.js');

const UI = path.resolve(__dirname, '..', '..', 'ui');
const sources = new Map();

function runFile(context, name) {
  const file = path.join(UI, name);
  if (!sources.has(file)) sources.set(file, fs.readFileSync(file, 'utf8'));
  vm.runInContext(sources.get(file), context, { filename: file });
}

// Frames load as stand-ins and every drawFrame call goes to `drawFrame`.
// Returns what the page's own script exports to a `module` in scope.
function runPageScripts(dom, drawFrame) {
  const { window } = dom;
  const context = dom.getInternalVMContext();
  const names = [...window.document.querySelectorAll('script')].map((script) => script.getAttribute('src'));
  const own = names.pop();
  for (const name of names) runFile(context, name);
  Object.assign(window.MurroSprites, { load: async () => frameStandIns(), drawFrame });
  window.module = { exports: {} };
  runFile(context, own);
  return window.module.exports;
}

// A page document of ui/, as the host serves it.
const pageHtml = (name) => fs.readFileSync(path.join(UI, name), 'utf8');

module.exports = { pageHtml, runPageScripts };
