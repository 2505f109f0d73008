// The host bridge, injected into every page of ours before its own scripts.
// The host replaces the token below per web view; pages never see it.
(() => {
  'use strict';
  const TOKEN = 'MURRO-BRIDGE-TOKEN';
  // Whether WebKit draws on the CPU here, where a transparent view keeps only
  // what each frame repaints: the pages then repaint all they show.
  const WHOLE_FRAMES = 'MURRO-WHOLE-FRAMES' === 'yes';
  const channel = window.webkit.messageHandlers.murro;
  const listeners = new Map();
  const dropListeners = new Set();
  const delivered = new Map(); // event name -> sequence number of the last one delivered

  function send(message) {
    return new Promise((resolve) => resolve(channel.postMessage({ ...message, token: TOKEN })));
  }

  function call(callback, message) {
    try {
      callback(message);
    } catch (error) {
      console.error(error);
    }
  }

  // Called by the host with the delivery as arguments, never as source text.
  // The latest host event is handed again to a page that starts listening;
  // its sequence number keeps a page from taking the same event twice.
  function deliver(kind, name, text, isJson, sequence) {
    const payload = isJson ? JSON.parse(text) : text;
    if (kind === 'drop') {
      for (const callback of [...dropListeners]) call(callback, { payload });
      return;
    }
    const callbacks = [...(listeners.get(name) || [])];
    if (callbacks.length === 0) return; // handed over again once somebody listens
    if (sequence > 0) {
      if (sequence <= (delivered.get(name) || 0)) return;
      delivered.set(name, sequence);
    }
    for (const callback of callbacks) call(callback, { event: name, payload });
  }

  // The host learns of the listener so it can hand over the latest event;
  // the listener is in place before the host is told.
  function listen(event, callback) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(callback);
    const unlisten = () => listeners.get(event).delete(callback);
    return send({ op: 'listen', event: String(event) }).then(() => unlisten, (error) => {
      unlisten();
      throw error;
    });
  }

  function onFileDrop(callback) {
    dropListeners.add(callback);
    return Promise.resolve(() => dropListeners.delete(callback));
  }

  const host = Object.freeze({
    invoke: (command, args = {}) => send({ op: 'invoke', command, args }),
    listen,
    emit: (event, payload) => send({ op: 'emit', event, payload: JSON.stringify(payload ?? null) }),
    startDragging: () => send({ op: 'start-dragging' }),
    onFileDrop,
    wholeFrames: WHOLE_FRAMES,
  });
  Object.defineProperty(window, 'murroHost', { value: host, enumerable: true });
  // The host learns that the engine draws once a frame after the load is
  // out, and tells an engine that cannot draw from one that works.
  window.addEventListener('load', () => {
    requestAnimationFrame(() => requestAnimationFrame(() => send({ op: 'drew' })));
  }, { once: true });
  Object.defineProperty(window, '__murroDeliver', { value: deliver });
})();
