// The blast-radius walk: the dog hops across a desktop-sized, click-through
// overlay along the lineage path an event carries, leaving a dashed trail, a
// card per node and a banner with the finding's title behind it.
'use strict';

const HOP_MS = 900;
const PAUSE_MS = 700;
const SCALE = 5;
const SPRITE_PX = window.MurroSprites.PIXELS * SCALE;
const { WALK_CYCLE, isRecord } = window.MurroShared;
const EDGE_PX = 120;
const JUMP_PX = 60;
// What the host knows as its overlay command and the pet page's walk event.
const SET_WALK_OVERLAY = 'set_walk_overlay';
const WALK_EVENT_NAME = 'murro://walk';
const FRAME_MS = 1000 / 60;
const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';

// The name a person reads in a DataHub URN: the dataset, feature or model
// name without its platform, schema or environment.
function entityLabel(urn) {
  if (typeof urn !== 'string' || urn === '') return '';
  const open = urn.indexOf('(');
  const close = urn.lastIndexOf(')');
  const inner = close === -1 ? '' : urn.slice(open + 1, close);
  const pieces = (inner || urn).split(',');
  const name = pieces.length >= 2 ? pieces[1] : pieces[0];
  return name.slice(name.lastIndexOf('.') + 1) || name;
}

// The frame a cycle of [frame name, hold in ms] shows at a time on the page clock.
function frameOfCycle(cycle, now) {
  let into = now % cycle.reduce((total, [, hold]) => total + hold, 0);
  for (const [frame, hold] of cycle) {
    if (into < hold) return frame;
    into -= hold;
  }
  return cycle[0][0];
}

class Walk {
  constructor(canvas, frames) {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d');
    this.frames = frames;
    this.path = [];
    this.title = '';
    this.startedAt = 0;
    // With less motion the dog is placed on each node in turn, on the same
    // timing, instead of hopping there.
    this.reducedMotion = false;
    this.resize();
    window.addEventListener('resize', () => this.resize());
  }

  // Positions are worked out in page pixels; the canvas holds device pixels,
  // so cards and banner text are as sharp as the screen. The sprite is copied
  // without smoothing, so it scales as hard-edged blocks.
  resize() {
    const ratio = window.devicePixelRatio || 1;
    this.width = window.innerWidth;
    this.height = window.innerHeight;
    this.canvas.width = Math.round(this.width * ratio);
    this.canvas.height = Math.round(this.height * ratio);
    this.ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  }

  start(event) {
    const path = isRecord(event) && Array.isArray(event.path) ? event.path : [];
    if (path.length < 2) {
      this.finish();
      return;
    }
    this.path = path;
    this.title = typeof event.title === 'string' ? event.title : '';
    this.startedAt = performance.now();
  }

  // Evenly spaced across the canvas on a gentle arc; read on every frame so a
  // resize moves the nodes at once.
  nodeAt(index) {
    const width = this.width;
    const height = this.height;
    const along = index / Math.max(1, this.path.length - 1);
    return {
      x: EDGE_PX + (width - 2 * EDGE_PX) * along,
      y: 0.55 * height - Math.sin(Math.PI * along) * 0.12 * height,
    };
  }

  drawTrail(upTo) {
    const ctx = this.ctx;
    ctx.save();
    ctx.setLineDash([6, 8]);
    ctx.lineWidth = 3;
    ctx.strokeStyle = 'rgba(24, 87, 210, 0.55)';
    ctx.beginPath();
    for (let index = 0; index <= upTo; index++) {
      const point = this.nodeAt(index);
      if (index === 0) ctx.moveTo(point.x, point.y);
      else ctx.lineTo(point.x, point.y);
    }
    ctx.stroke();
    ctx.restore();
  }

  drawBanner() {
    if (this.title === '') return;
    const ctx = this.ctx;
    ctx.font = '15px ui-monospace, monospace';
    ctx.textAlign = 'center';
    const width = ctx.measureText(this.title).width + 34;
    const centre = this.width / 2;
    const left = centre - width / 2;
    ctx.fillStyle = '#12233f';
    ctx.fillRect(left, 34, width, 30);
    ctx.fillStyle = '#e90101';
    ctx.fillRect(left, 34, 5, 30);
    ctx.fillStyle = '#f7f7f7';
    ctx.fillText(this.title, centre + 2, 54);
  }

  drawNode(index) {
    const ctx = this.ctx;
    const { x, y } = this.nodeAt(index);
    // Anything in a path that is not a plain record is drawn as an unnamed node.
    const hop = isRecord(this.path[index]) ? this.path[index] : {};
    const name = entityLabel(hop.urn);
    const column = typeof hop.column === 'string' ? hop.column : '';
    const top = y + SPRITE_PX * 0.55;

    ctx.font = '13px ui-monospace, monospace';
    ctx.textAlign = 'center';
    // Measured, not guessed: a clipped entity name is the one thing here a
    // person needs to read.
    const width = Math.max(ctx.measureText(name).width, ctx.measureText(column).width) + 20;
    const height = column === '' ? 24 : 36;
    const left = x - width / 2;

    ctx.fillStyle = '#1857d2';
    ctx.fillRect(x - 4, y - 4, 8, 8);
    ctx.fillStyle = 'rgba(0, 0, 0, 0.35)';
    ctx.fillRect(left + 3, top + 3, width, height);
    ctx.fillStyle = '#12233f';
    ctx.fillRect(left, top, width, height);
    ctx.fillStyle = '#f7f7f7';
    ctx.fillText(name, x, top + 16);
    if (column !== '') {
      ctx.fillStyle = '#f39f19';
      ctx.fillText(column, x, top + 30);
    }
  }

  // Returns how long nothing on the canvas will change, in ms: 0 while the dog
  // hops, the time to the next placing while he is placed node by node.
  tick(now) {
    this.ctx.clearRect(0, 0, this.width, this.height);
    const count = this.path.length;
    if (count === 0) return 0;

    const hops = count - 1;
    const cycle = HOP_MS + PAUSE_MS;
    // A frame stamped a little before the walk event arrived counts as its start.
    const elapsed = Math.max(0, now - this.startedAt);
    const hop = Math.min(hops, Math.floor(elapsed / cycle));
    const within = Math.min(1, (elapsed % cycle) / HOP_MS);
    const reached = Math.min(hop + 1, hops);

    this.drawTrail(reached);
    this.drawBanner();
    for (let index = 0; index <= reached; index++) this.drawNode(index);

    const from = this.nodeAt(hop);
    const to = this.nodeAt(Math.min(hop + 1, hops));
    // Placed rather than hopping: on the node he left until the hop's time is up.
    const along = this.reducedMotion ? Math.floor(within) : within;
    const x = from.x + (to.x - from.x) * along;
    const y = from.y + (to.y - from.y) * along - Math.sin(along * Math.PI) * JUMP_PX;
    const moving = along > 0 && along < 1 && hop < hops;
    // The gait runs on the page clock, so it carries on across hops.
    const frame = moving ? frameOfCycle(WALK_CYCLE, now) : 'alert_b';
    // The collar stays red: a walk always belongs to a finding.
    window.MurroSprites.drawFrame(this.ctx, this.frames[frame], SCALE, {
      x: x - SPRITE_PX / 2,
      y: y - SPRITE_PX / 2,
      collar: 'r',
    });

    const end = hops * cycle + 2 * PAUSE_MS;
    if (elapsed > end) {
      this.finish();
      return 0;
    }
    if (!this.reducedMotion) return 0;
    // The next placing: the end of this hop's time, the next hop, or just past the end.
    const nextAt = hop < hops ? hop * cycle + (within < 1 ? HOP_MS : cycle) : end + 1;
    return nextAt - elapsed;
  }

  // Always asks the host to hide the overlay, even when no walk was playing,
  // so the desktop is never left covered.
  finish() {
    this.path = [];
    if (window.murroHost) {
      window.murroHost.invoke(SET_WALK_OVERLAY, { visible: false }).catch(() => {});
    }
  }
}

// Without a host the walk comes in the page address: "#" and the event's
// JSON text, percent-encoded. One that does not read leaves the page blank,
// idling like a page between walks.
function eventFromFragment(fragment) {
  try {
    return JSON.parse(decodeURIComponent(fragment));
  } catch {
    console.warn('murro: unparseable event', fragment);
    return null;
  }
}

// Runs the walk's frames, each of which draws the whole canvas; between two
// placings of a walk with less motion the loop waits on a timer instead of
// drawing the same picture every frame. Returns the wake, which ends such a
// wait at once.
function animate(walk) {
  return window.MurroShared.paceFrames((now) => walk.tick(now), FRAME_MS, FRAME_MS, () => true);
}

async function main() {
  const frames = await window.MurroSprites.load();
  const walk = new Walk(document.getElementById('stage'), frames);
  let wake = () => {};
  const start = (event) => {
    walk.start(event);
    wake();
  };
  if (typeof window.matchMedia === 'function') {
    const query = window.matchMedia(REDUCED_MOTION);
    walk.reducedMotion = query.matches;
    query.addEventListener('change', (change) => {
      walk.reducedMotion = change.matches;
      wake();
    });
  }
  // An overlay put away mid-walk (the desktop went full screen or dark) ends
  // its walk rather than finishing it unseen, or later, over a new one.
  document.addEventListener('visibilitychange', () => {
    if (document.hidden && walk.path.length > 0) walk.finish();
  });
  if (window.murroHost) {
    await window.murroHost.listen(WALK_EVENT_NAME, (message) => start(message.payload));
  } else if (location.hash.length > 1) {
    start(eventFromFragment(location.hash.slice(1)));
  }
  wake = animate(walk);
}

if (typeof module !== 'undefined') {
  module.exports = { HOP_MS, PAUSE_MS, SCALE, SPRITE_PX, WALK_CYCLE, entityLabel, Walk, animate, main };
} else {
  main();
}
