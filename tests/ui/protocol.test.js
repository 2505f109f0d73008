// The published line schemas against the demo fixture and every command shape.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const Ajv2020 = require('ajv/dist/2020');
const { eventLines } = require('../support/fixture.js');

const REPO = path.resolve(__dirname, '..', '..');
const readJson = (...parts) => JSON.parse(fs.readFileSync(path.join(REPO, ...parts), 'utf8'));

function validator(file) {
  const ajv = new Ajv2020({ strict: true, allErrors: true });
  return ajv.compile(readJson('docs', 'protocol', file));
}

const validEvent = validator('event.schema.json');
const validCommand = validator('command.schema.json');

const DATASET = 'urn:li:dataset:(urn:li:dataPlatform:postgres,analytics.loans_raw,PROD)';

test('every fixture event is valid', () => {
  const lines = eventLines();
  assert.equal(lines.length, 13);
  for (const line of lines) {
    assert.ok(validEvent(JSON.parse(line)), `${line}: ${JSON.stringify(validEvent.errors)}`);
  }
});

test('event shapes', () => {
  const cases = [
    // [what, event, valid]
    ['empty object', {}, true],
    ['unknown state draws as patrolling, so it is valid', { state: 'somersaulting' }, true],
    ['unknown fields are passed on', { state: 'barking', ticket: 'INC-7' }, true],
    ['band in any case', { trust: 40, band: 'AT-RISK' }, true],
    ['hop with a null column', { path: [{ urn: DATASET, column: 'income' }, { urn: 'urn:li:mlModel:x', column: null }] }, true],
    ['not an object', ['barking'], false],
    ['state that is not text', { state: 3 }, false],
    ['trust given as text', { trust: '45' }, false],
    ['trust above 100', { trust: 150 }, false],
    ['band outside the three', { band: 'fine' }, false],
    ['version other than 1', { v: 2 }, false],
    ['path of one hop', { path: [{ urn: DATASET, column: null }] }, false],
    ['hop without a column', { path: [{ urn: DATASET }, { urn: DATASET, column: null }] }, false],
  ];
  for (const [what, event, valid] of cases) {
    assert.equal(validEvent(event), valid, what);
  }
});

test('command shapes', () => {
  const cases = [
    // [what, command, valid]
    ...['scan_now', 'approve', 'mute', 'open_datahub'].flatMap((cmd) => [
      [`${cmd} with an entity`, { cmd, args: { entity: DATASET } }, true],
      [`${cmd} with a null entity`, { cmd, args: { entity: null } }, true],
    ]),
    ['drop with a path', { cmd: 'drop', args: { path: '/home/me/report.csv' } }, true],
    ['unknown command', { cmd: 'bark', args: { entity: null } }, false],
    ['menu command without args', { cmd: 'mute' }, false],
    ['menu command without entity', { cmd: 'mute', args: {} }, false],
    ['empty entity is sent as null instead', { cmd: 'mute', args: { entity: '' } }, false],
    ['menu command with a path', { cmd: 'approve', args: { path: '/tmp/x' } }, false],
    ['drop with an entity', { cmd: 'drop', args: { entity: DATASET } }, false],
    ['drop with two paths', { cmd: 'drop', args: { path: ['/a', '/b'] } }, false],
    ['extra member', { cmd: 'scan_now', args: { entity: null }, at: 1 }, false],
    ['extra argument', { cmd: 'drop', args: { path: '/a', more: '/b' } }, false],
  ];
  for (const [what, command, valid] of cases) {
    assert.equal(validCommand(command), valid, what);
  }
});
