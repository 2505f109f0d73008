// Test build only: counts the page's animation frames and reports the count
// on the command channel when an event {"count":"frames"} asks for it. The
// pet never applies that event, so asking changes nothing on screen.
'use strict';
(() => {
  const page = document.title === 'Murro' ? 'pet' : 'walk';
  let frames = 0;
  const request = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => request((now) => {
    frames += 1;
    callback(now);
  });
  if (typeof Murro !== 'undefined') {
    const { apply } = Murro.prototype;
    Murro.prototype.apply = function (event) {
      if (!(event && event.count)) apply.call(this, event);
    };
  }
  window.murroHost.listen('murro://event', (message) => {
    if (!message.payload.includes('"count":"frames"')) return;
    window.murroHost.invoke('send_command', { line: JSON.stringify({ count: page, frames }) });
  });
})();
