// The demo fixture, read one way for tests and benchmarks: every line that is
// neither blank nor a // comment is one event, trimmed.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const FIXTURE = path.join(__dirname, '..', '..', 'ui', 'fixture.jsonl');

function eventLines() {
  return fs.readFileSync(FIXTURE, 'utf8').split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '' && !line.startsWith('//'));
}

const fixtureEvents = () => eventLines().map((line) => JSON.parse(line));

// The first event of a state.
function fixtureEvent(state) {
  const found = fixtureEvents().find((event) => event.state === state);
  if (!found) throw new Error(`no ${state} event in the fixture`);
  return found;
}

module.exports = { FIXTURE, eventLines, fixtureEvents, fixtureEvent };
