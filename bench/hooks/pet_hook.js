// Benchmark build only: reports, through the command channel, when the dog is
// first drawn, how long after an event arrived the next frame showed it, and,
// when an event {"bench":"pet_frames"} asks, how many frames the page has run.
'use strict';
(() => {
  const report = (fields) => window.murroHost.invoke('send_command', { line: JSON.stringify({ bench: 'report', ...fields }) });
  const { apply, tick } = Murro.prototype;
  let firstFrame = true;
  let pending = null;
  let frames = 0;
  Murro.prototype.apply = function (event) {
    if (event && event.bench === 'pet_frames') {
      report({ pet_frames: frames });
      return;
    }
    apply.call(this, event);
    if (event && event.bench !== undefined) pending = { id: event.bench, at: performance.now() };
  };
  Murro.prototype.tick = function (now) {
    frames += 1;
    const quiet = tick.call(this, now);
    if (firstFrame) {
      firstFrame = false;
      report({ first_frame_epoch_ms: performance.timeOrigin + performance.now(), in_page_ms: performance.now() });
    }
    if (pending) {
      report({ id: pending.id, receipt_to_frame_ms: performance.now() - pending.at, dog_x: this.x });
      pending = null;
    }
    return quiet;
  };
})();
