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

  // Runs a page's frames: tick(now) draws one and returns how long nothing on
  // screen will change. Where the host says WebKit draws on the CPU, which
  // keeps of a transparent view only what a frame repaints, every frame also
  // flips the page between two transparent backgrounds, so all of it repaints. A quiet spell is waited out on a timer rather than on
  // idle animation frames, which cost a webview nearly as much as busy ones;
  // the timer fires wakeEarlyMs early, so the frame it asks for is the one
  // that shows the change. Returns the wake, which ends a spell at once.
  function paceFrames(tick, frameMs, wakeEarlyMs) {
    let timer = null;
    let requested = false;
    const wholeFrames = Boolean(window.murroHost && window.murroHost.wholeFrames);
    const frame = (now) => {
      requested = false;
      const quiet = tick(now);
      if (wholeFrames) document.body.classList.toggle('repaint');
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
    wake();
    return wake;
  }

  window.MurroShared = { WALK_CYCLE, isRecord, paceFrames };
})();
