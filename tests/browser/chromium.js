// Shared by the browser suites: a static file server on loopback and Debian's
// Chromium driven by playwright-core. Never downloads a browser of its own.
'use strict';
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { chromium } = require('playwright-core');

const CHROMIUM = process.env.MURRO_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--no-first-run', '--disable-sync', '--disable-quic',
];
const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8', '.jsonl': 'application/jsonl; charset=utf-8',
  '.json': 'application/json', '.png': 'image/png', '.py': 'text/plain; charset=utf-8',
};

// Page loads and waits on a loaded 2-core machine: CTest runs two suites at a
// time, each with a browser or a desktop of its own. Long enough to ride out
// the load, short of the suite's CTest timeout, so a real hang still fails.
const PAGE_TIMEOUT_MS = 120_000;

const REPO = path.resolve(__dirname, '..', '..');
const UI_DIR = path.join(REPO, 'ui');
const ARTIFACTS = path.join(REPO, 'artifacts');

// Serves `root` on 127.0.0.1 at a free port. Resolves to { url, close }.
function serve(root = UI_DIR) {
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(root, path.normalize(rel));
    if (!file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404).end('not found');
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({
      url: `http://127.0.0.1:${server.address().port}/`,
      close: () => new Promise((done) => server.close(done)),
    }));
  });
}

async function launch() {
  if (!fs.existsSync(CHROMIUM)) throw new Error(`Chromium not found at ${CHROMIUM}; run scripts/install.sh`);
  return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
}

// One server of ui/ and one browser for a whole suite, started before its
// first test and closed after its last: `suite.server`, `suite.browser`.
function suiteBrowser() {
  const suite = {};
  test.before(async () => {
    suite.server = await serve();
    suite.browser = await launch();
  });
  test.after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });
  return suite;
}

// A new page of `browser` holding only `body` and the sprite module, served
// beside the pages by `server` under a name no file of ui/ has.
async function spritePage(browser, server, body = '') {
  const page = await browser.newPage();
  page.setDefaultTimeout(PAGE_TIMEOUT_MS);
  const address = `${server.url}sprite-page.html`;
  await page.route(address, (route) => route.fulfill({
    contentType: 'text/html', body: `<!doctype html><title>sprites</title>${body}`,
  }));
  await page.goto(address);
  await page.addScriptTag({ url: `${server.url}sprites.js` });
  return page;
}

// Where suites keep screenshots and sheets for people to look at.
function artifactPath(name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  return path.join(ARTIFACTS, name);
}

module.exports = { serve, launch, suiteBrowser, spritePage, artifactPath, PAGE_TIMEOUT_MS, UI_DIR, REPO };
