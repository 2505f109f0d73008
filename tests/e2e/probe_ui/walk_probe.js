// Probe overlay page: reports every "murro://walk" payload it receives.
'use strict';
const host = window.murroHost;
host.listen('murro://walk', (message) => host.invoke('send_command', {
  line: JSON.stringify({ probe: 'report', for: 'walk', result: message.payload }),
}));
host.invoke('send_command', { line: JSON.stringify({ probe: 'report', for: 'walk-loaded', result: { visibility: document.visibilityState } }) });
