// Drawing for tests: the shipped sprite module on its own, a 2D context that
// logs every call with the state in force at the time, and stand-in frames
// that carry their own names.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const UI = path.join(__dirname, '..', '..', 'ui');
const SPRITES_JS = path.join(UI, 'sprites.js');
const CHARACTER_FILE = path.join(UI, 'sprites', 'murro.txt');

// ui/sprites.js run in a fresh context whose only globals are a bare window
// object and `globals`; returns the module it installs.
function spriteModule(globals = {}) {
  const window = {};
  vm.runInNewContext(fs.readFileSync(SPRITES_JS, 'utf8'), { window, ...globals }, { filename: SPRITES_JS });
  return window.MurroSprites;
}

// Every frame name of the character file, in file order.
const FRAME_NAMES = Object.keys(spriteModule().parseSprites(fs.readFileSync(CHARACTER_FILE, 'utf8')));

// Each stand-in frame is a one-row grid holding its own name, so a draw call
// says which frame it was given.
const frameStandIns = () => Object.fromEntries(FRAME_NAMES.map((name) => [name, [name]]));

const STATE_KEYS = ['globalAlpha', 'fillStyle', 'strokeStyle', 'lineWidth', 'dash', 'font', 'textAlign', 'transform'];
const LOGGED_CALLS = ['clearRect', 'fillRect', 'fillText', 'beginPath', 'moveTo', 'lineTo', 'stroke', 'ellipse', 'fill', 'drawImage'];

// The transform is [a, b, c, d, e, f] as setTransform takes it; translate and
// scale compose onto it. Text is 6.5 px a character at 13px and 7.5 at 15px,
// so a wrong font shows up in the widths.
function recordingContext(canvas = null) {
  const ctx = {
    canvas,
    log: [],
    stack: [],
    globalAlpha: 1,
    fillStyle: '#000000',
    strokeStyle: '#000000',
    lineWidth: 1,
    dash: [],
    font: '10px sans-serif',
    textAlign: 'start',
    transform: [1, 0, 0, 1, 0, 0],
    imageSmoothingEnabled: true,
    state() { return Object.fromEntries(STATE_KEYS.map((key) => [key, this[key]])); },
    record(op, args) { this.log.push({ op, args, ...this.state() }); },
    save() {
      this.record('save', []);
      this.stack.push(this.state());
    },
    restore() {
      this.record('restore', []);
      Object.assign(this, this.stack.pop());
    },
    setTransform(...m) { this.transform = m; },
    translate(x, y) {
      const [a, b, c, d, e, f] = this.transform;
      this.transform = [a, b, c, d, e + a * x + c * y, f + b * x + d * y];
      this.record('translate', [x, y]);
    },
    scale(x, y) {
      const [a, b, c, d, e, f] = this.transform;
      this.transform = [a * x, b * x, c * y, d * y, e, f];
      this.record('scale', [x, y]);
    },
    setLineDash(dash) {
      this.dash = dash;
      this.record('setLineDash', [dash]);
    },
    measureText(text) { return { width: (String(text).length * parseFloat(this.font)) / 2 }; },
  };
  for (const op of LOGGED_CALLS) ctx[op] = (...args) => ctx.record(op, args);
  return ctx;
}

module.exports = { SPRITES_JS, CHARACTER_FILE, FRAME_NAMES, spriteModule, frameStandIns, recordingContext };
