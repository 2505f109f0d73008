// What the pet page and the walk overlay share beyond the sprites: the gait
// both play, the plain-object check for what producers send, and the paced
// frame loop. A plain script, so pages opened straight from disk still work;
// it installs one global, window.MurroShared.
(function () {
  'use strict';

  // The gait both pages play: [frame name, hold in ms].
  const WALK_CYCLE = [['walk_a', 110], ['walk_b', 110], ['walk_c', 110], ['walk_d', 110]];

  // A JSON object, as producers' events and their path hops must be: not null, not an array.
  function isRecord(value) {
    return typeof value === 'object' && value !== null && !Array.isArray(value);
  }

  // What a page does between its own frames that changes the picture without
  // changing the page: input that moves the focus, a menu's selection or the
  // pointer's hover, and a scroll.
  const REPAINTING_INPUT = ['keydown', 'keyup', 'focusin', 'focusout', 'mousemove', 'mouseover', 'mouseout',
    'mousedown', 'mouseup', 'wheel', 'scroll'];

  // Runs a page's frames: tick(now) draws one and returns how long nothing on
  // screen will change; painted() says whether that frame drew on a canvas. A
  // quiet spell is waited out on a timer rather than on idle animation frames,
  // which cost a webview nearly as much as busy ones; the timer fires
  // wakeEarlyMs early, so the frame it asks for is the one that shows the
  // change. Returns the wake, which ends a spell at once.
  //
  // Where the host says WebKit draws on the CPU, that path keeps of a
  // transparent view only what a frame repaints. So there a frame that changes
  // anything (a canvas, the page, a style animation, or what input restyles)
  // flips the root between two transparent backgrounds, which repaints all of
  // it; a frame that changes nothing repaints nothing and keeps the picture
  // shown. Any change to the page, and such input, asks for a frame, and
  // frames keep coming while a style animation or transition runs.
  function paceFrames(tick, frameMs, wakeEarlyMs, painted) {
    let timer = null;
    let requested = false;
    let changed = false; // the picture changed since the last frame
    const wholeFrames = Boolean(window.murroHost && window.murroHost.wholeFrames);
    const root = document.documentElement;
    const changedByPage = (records) => records.some((record) => record.target !== root);
    const changes = wholeFrames ? new window.MutationObserver((records) => {
      if (changedByPage(records)) repaint();
    }) : null;
    const frame = (now) => {
      requested = false;
      let quiet = tick(now);
      if (wholeFrames) {
        const animating = document.getAnimations().some((animation) => animation.playState === 'running');
        if (changed || painted() || animating || changedByPage(changes.takeRecords())) {
          root.classList.toggle('repaint');
          changes.takeRecords(); // the flip is not a change of the page's
        }
        changed = false;
        if (animating) quiet = 0;
      }
      if (quiet >= wakeEarlyMs + frameMs) timer = setTimeout(wake, quiet - wakeEarlyMs);
      else request();
    };
    const request = () => {
      if (requested) return;
      requested = true;
      requestAnimationFrame(frame);
    };
    const wake = () => {
      clearTimeout(timer);
      timer = null;
      request();
    };
    const repaint = () => {
      changed = true;
      wake();
    };
    if (wholeFrames) {
      changes.observe(root, { subtree: true, childList: true, attributes: true, characterData: true });
      for (const type of REPAINTING_INPUT) document.addEventListener(type, repaint, true);
    }
    wake();
    return wake;
  }

  window.MurroShared = { WALK_CYCLE, isRecord, paceFrames };
})();
