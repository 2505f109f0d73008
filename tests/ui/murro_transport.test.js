// Events in, commands out, and the page's start-up.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, fakeHost, settle } = require('./murro_page.js');

test('host: every payload is parsed and applied; a bad one warns and the next applies', async () => {
  const host = fakeHost();
  const page = loadPage({ host });
  const seen = [];
  await page.api.connect((event) => {
    if (event.boom) throw new Error('apply failed');
    seen.push(event.state);
  });
  const deliver = (payload) => host.listeners['murro://event']({ event: 'murro://event', payload });
  deliver('{"state":"barking"}');
  deliver('{"state":');
  deliver('{"boom":true}');
  deliver('{"state":"asleep"}');
  assert.deepEqual(seen, ['barking', 'asleep']);
  const warnings = page.logs.filter(([level]) => level === 'warn');
  assert.deepEqual(warnings.map(([, message]) => message), ['murro: unparseable event', 'murro: unparseable event']);
  assert.equal(warnings[0][2].name, 'SyntaxError');
  assert.equal(warnings[1][2].message, 'apply failed');
});

test('host: connect completes once the listener is in place, and fails with it', async () => {
  let resolveListen;
  const host = fakeHost({ listen: () => new Promise((resolve) => { resolveListen = resolve; }) });
  const page = loadPage({ host });
  let done = false;
  const connected = page.api.connect(() => {}).then(() => { done = true; });
  await settle();
  assert.equal(done, false);
  resolveListen(() => {});
  await connected;
  assert.equal(page.fetched, undefined, 'the fixture is not read inside the host');

  const failing = loadPage({ host: fakeHost({ listen: () => Promise.reject(new Error('no listener')) }) });
  await assert.rejects(failing.api.connect(() => {}), /no listener/);
});

const FIXTURE = [
  '// a comment',
  '   // an indented comment',
  '{"state":"patrolling"}\r',
  '',
  '   ',
  '\t{"state":"sniffing"}  ',
  '{"state":"barking"}',
  '',
].join('\n');

test('demo: comments and blank lines skipped, CR trimmed, one event at once then every 4200 ms, looping', async () => {
  const page = loadPage({ fixture: FIXTURE });
  const seen = [];
  await page.api.connect((event) => seen.push(event.state));
  assert.equal(page.fetched, 'fixture.jsonl');
  assert.deepEqual(seen, ['patrolling'], 'the first event arrives before connect completes');
  assert.equal(page.timers.length, 1);
  assert.equal(page.timers[0].ms, 4200);
  for (let i = 0; i < 5; i++) page.timers[0].fn();
  assert.deepEqual(seen, ['patrolling', 'sniffing', 'barking', 'patrolling', 'sniffing', 'barking']);
  assert.deepEqual(page.logs, []);
});

test('demo: a fixture line that is not JSON warns and the replay goes on', async () => {
  const page = loadPage({ fixture: '{"state":"asleep"}\nnot json\n{"state":"ghost"}\n' });
  const seen = [];
  await page.api.connect((event) => seen.push(event.state));
  page.timers[0].fn();
  page.timers[0].fn();
  page.timers[0].fn();
  assert.deepEqual(seen, ['asleep', 'ghost', 'asleep']);
  assert.deepEqual(page.logs.map(([level, message]) => [level, message]), [['warn', 'murro: unparseable event']]);
});

test('demo: a fixture with no events replays nothing', async () => {
  const page = loadPage({ fixture: '// only a comment\n\n' });
  const seen = [];
  await page.api.connect((event) => seen.push(event));
  assert.deepEqual([seen, page.timers, page.logs], [[], [], []]);
});

test('sendCommand: compact JSON with cmd first; the console when no producer is attached', async () => {
  const rows = [
    // [cmd, args, line]
    ['scan_now', undefined, '{"cmd":"scan_now","args":{}}'],
    ['mute', { entity: null }, '{"cmd":"mute","args":{"entity":null}}'],
    ['drop', { path: '/tmp/a "b"\n.csv' }, '{"cmd":"drop","args":{"path":"/tmp/a \\"b\\"\\n.csv"}}'],
  ];
  for (const [cmd, args, line] of rows) {
    const page = loadPage();
    page.api.sendCommand(cmd, args);
    assert.deepEqual(page.logs, [['info', 'murro: no producer attached, dropped', line]]);

    const host = fakeHost();
    const hosted = loadPage({ host });
    hosted.api.sendCommand(cmd, args);
    assert.equal(JSON.stringify(host.calls), JSON.stringify([['invoke', 'send_command', { line }]]));
    assert.deepEqual(hosted.logs, []);
  }
  const host = fakeHost({ invoke: () => Promise.reject(new Error('stdout closed')) });
  const page = loadPage({ host });
  page.api.sendCommand('approve', {});
  await settle();
  assert.deepEqual(page.logs, [], 'a failed send is swallowed');
});

test('drawBall paints BALL_ART once at 4 px per pixel with no style options', () => {
  const page = loadPage();
  page.api.drawBall();
  assert.equal(page.draws.length, 1);
  const [draw] = page.draws;
  assert.equal(draw.ctx.canvas, page.el('ball'));
  assert.deepEqual([...draw.rows], ['..kk..', '.kwwk.', 'kwbbbk', 'kbbbdk', '.kbdk.', '..kk..']);
  assert.equal(draw.scale, 4);
  assert.deepEqual(Object.keys(draw.style), []);
});

test('main: frames, controller, toy, bindings, first event, then the animation loop', async () => {
  const page = loadPage({ fixture: '{"v":1,"state":"barking","title":"stale"}\n{"v":1,"state":"asleep"}\n' });
  await page.api.main();
  assert.equal(page.el('trust').children.length, 10);
  assert.equal(page.draws.length, 1, 'only the toy is drawn before the first frame');
  assert.ok(page.el('bubble').classList.contains('shown'));
  assert.equal(page.frames.length, 1);
  page.frames.shift()(5000);
  assert.equal(page.draws.pop().frame, 'alert_a');
  assert.equal(page.frames.length + page.timeouts.length, 1, 'the next frame or quiet-spell timer is pending');
  page.el('dog').dispatchEvent(new page.window.MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
  assert.ok(page.el('menu').classList.contains('shown'), 'input is bound');
});

test('main: a failure to load the frames or to connect ends start-up before the loop', async () => {
  const noFrames = loadPage();
  noFrames.window.MurroSprites.load = () => Promise.reject(new Error('no murro.txt'));
  await assert.rejects(noFrames.api.main(), /no murro.txt/);
  assert.deepEqual([noFrames.frames, noFrames.el('trust').children.length], [[], 0]);

  const noListener = loadPage({ host: fakeHost({ listen: () => Promise.reject(new Error('no listener')) }) });
  await assert.rejects(noListener.api.main(), /no listener/);
  assert.deepEqual(noListener.frames, []);
});

test('the page loads its sprite module and shared helpers before its own script, and nothing else', () => {
  const page = loadPage();
  const scripts = [...page.document.querySelectorAll('script')].map((script) => [script.getAttribute('src'), script.type, script.textContent]);
  assert.deepEqual(scripts, [['sprites.js', '', ''], ['shared.js', '', ''], ['murro.js', '', '']]);
  const styles = page.document.querySelectorAll('style');
  assert.equal(styles.length, 1);
  assert.deepEqual(styles[0].getAttributeNames(), ['nonce']);
  assert.equal(styles[0].getAttribute('nonce'), 'MURRO-STYLE-NONCE');
  assert.equal(page.document.querySelectorAll('[style]').length, 0);
  assert.equal(page.document.title, 'Murro');
  assert.equal(page.document.documentElement.lang, 'en');
  assert.equal(page.document.characterSet, 'UTF-8');
});
