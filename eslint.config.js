// ESLint for the pages, the tests and the benchmarks: the recommended rules,
// with the globals each kind of script really has. Run by CTest (lint/js).
'use strict';
const js = require('@eslint/js');

const readonly = (names) => Object.fromEntries(names.map((name) => [name, 'readonly']));

// A page script: the browser's globals, and `module`, which the page scripts
// test for so that Node tests can load them.
const PAGE = readonly([
  'window', 'document', 'location', 'console', 'performance', 'fetch', 'OffscreenCanvas',
  'requestAnimationFrame', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'getComputedStyle',
  'module',
]);
const NODE = readonly([
  'require', 'module', 'exports', '__dirname', 'process', 'console', 'performance', 'URL', 'Buffer',
  'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'setImmediate',
]);
// Callbacks that Playwright runs inside a page, and the benchmarks' hooks,
// use the page's globals, its scripts' top-level names among them.
const IN_PAGE = {
  ...PAGE,
  ...readonly(['Murro', 'Walk', 'MurroSprites', 'FRAME_MS', 'WAKE_EARLY_MS', 'driftAt', 'Image', 'entityLabel', 'CanvasRenderingContext2D', 'MouseEvent']),
};

module.exports = [
  js.configs.recommended,
  {
    languageOptions: { ecmaVersion: 2023, sourceType: 'script' },
    rules: { 'no-unused-vars': ['error', { ignoreRestSiblings: true }] },
  },
  { files: ['ui/**/*.js', 'src/shell/bridge.js', 'tests/e2e/probe_ui/**/*.js', 'bench/hooks/**/*.js', 'tests/e2e/hooks/**/*.js'], languageOptions: { globals: PAGE } },
  { files: ['tests/**/*.js', 'bench/**/*.js', 'eslint.config.js'], ignores: ['tests/e2e/probe_ui/**', 'bench/hooks/**', 'tests/e2e/hooks/**'], languageOptions: { globals: NODE } },
  { files: ['tests/browser/**/*.js', 'bench/*.bench.js', 'bench/hooks/**/*.js', 'tests/e2e/hooks/**/*.js'], languageOptions: { globals: IN_PAGE } },
  { ignores: ['build*/**', 'node_modules/**', 'artifacts/**'] },
];
