// Benchmark build only: counts the overlay's animation frames and reports the
// count when an event asks for it.
'use strict';
(() => {
  const { tick } = Walk.prototype;
  let frames = 0;
  Walk.prototype.tick = function (now) {
    frames += 1;
    tick.call(this, now);
  };
  window.murroHost.listen('murro://event', (message) => {
    if (!message.payload.includes('"bench":"walk_frames"')) return;
    window.murroHost.invoke('send_command', { line: JSON.stringify({ bench: 'report', walk_frames: frames }) });
  });
})();
