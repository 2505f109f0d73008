// Probe pet page for the host's end-to-end tests: every "murro://event"
// payload goes straight back through "send_command", so a line on standard
// input comes back on standard output exactly when the host forwarded it.
// An event carrying "probe" asks the page to do something and report.
'use strict';
const host = window.murroHost;
const report = (fields) => host.invoke('send_command', { line: JSON.stringify({ probe: 'report', ...fields }) });

async function outcome(promise) {
  try {
    return { ok: true, value: (await promise) ?? null };
  } catch (error) {
    return { ok: false, error: String(error && error.message || error) };
  }
}

async function checks() {
  const frame = document.getElementById('frame');
  const forged = await outcome(window.webkit.messageHandlers.murro.postMessage({
    op: 'invoke', command: 'send_command', args: { line: 'forged' },
  }));
  return {
    inlineScriptRan: window.inlineScriptRan === true,
    background: getComputedStyle(document.body).backgroundColor,
    frameHasHost: Boolean(frame.contentWindow && frame.contentWindow.murroHost),
    forged,
    location: location.href,
  };
}

const PROBES = {
  invoke: (event) => outcome(host.invoke(event.command, event.args)),
  emit: (event) => outcome(host.emit(event.event, event.payload)),
  drag: () => outcome(host.startDragging()),
  checks,
  navigate: async () => {
    location.href = 'http://127.0.0.1:9/elsewhere';
    return { asked: true };
  },
  fetch: async (event) => {
    const response = await fetch(event.path).catch((error) => ({ error: String(error) }));
    return response.error ? response : { status: response.status, text: await response.text() };
  },
};

async function main() {
  await host.listen('murro://event', async (message) => {
    let event = null;
    try {
      event = JSON.parse(message.payload);
    } catch {
      // not ours to judge: echo it as it came
    }
    if (event && typeof event.probe === 'string' && PROBES[event.probe]) {
      await report({ for: event.probe, result: await PROBES[event.probe](event) });
      return;
    }
    await host.invoke('send_command', { line: message.payload });
  });
  document.addEventListener('click', (click) => report({ for: 'click', result: { x: click.clientX, y: click.clientY } }));
  await host.onFileDrop((notification) => report({ for: 'drop', result: notification.payload }));
  await report({ for: 'ready', result: { location: location.href } });
}

main();
