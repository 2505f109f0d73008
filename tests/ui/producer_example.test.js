// The example producer in examples/ is where integrators start: every event it
// sends must be one the published event schema accepts.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const Ajv2020 = require('ajv/dist/2020');

const REPO = path.resolve(__dirname, '..', '..');
const EXAMPLE = path.join(REPO, 'examples', 'producer.py');

function exampleEvents() {
  // runpy loads the module without running its main.
  const code = `import json, runpy; print(json.dumps(runpy.run_path(${JSON.stringify(EXAMPLE)})['EVENTS']))`;
  return JSON.parse(execFileSync('python3', ['-c', code], { encoding: 'utf8' }));
}

test('every event of the example producer is valid', () => {
  const schema = JSON.parse(fs.readFileSync(path.join(REPO, 'docs', 'protocol', 'event.schema.json'), 'utf8'));
  const validEvent = new Ajv2020({ strict: true, allErrors: true }).compile(schema);
  const events = exampleEvents();
  assert.ok(events.length > 0);
  for (const event of events) {
    assert.ok(validEvent(event), `${JSON.stringify(event)}: ${JSON.stringify(validEvent.errors)}`);
  }
});
