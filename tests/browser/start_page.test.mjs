// Browser test of the start page: the real server, started from a copy of the built app folder, and Debian's
// Chromium driven by Playwright. Checks the assembled side bar, top bar and footer, that a navigation row
// switches the area, and that loading the page causes no console error and no failed request.
//
//   node --test start_page.test.mjs              (app folder from $OSKE_APP_DIR, else /work/main/build/app)
//   node start_page.test.mjs /path/to/build/app
//
// The screenshot stays in the temporary folder; its path is printed. The server is stopped by its PID on
// every path, the copied app folder (with its database) is removed.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { access, constants, cp, mkdtemp, rm } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';

const APP_DIR = process.env.OSKE_APP_DIR || process.argv[2] || '/work/main/build/app';
const HOST = '127.0.0.1';
const NAVIGATION = ['Darba lapu reģistrs', 'Imports', 'Dublikāti', 'Objekti', 'Katalogs', 'Kopsavilkums',
  'Rezerves kopijas', 'Iestatījumi'];
const IDENTITY = 'OSKE TROMBEL · v0.25';
const NOT_AVAILABLE = 'Šī sadaļa vēl nav pieejama šajā versijā.';

let workDir;
let server;
let serverOutput = '';
let browser;
let baseUrl;

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, HOST, () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function serverExited() {
  return server.exitCode !== null || server.signalCode !== null;
}

async function waitForHealth(url, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (serverExited()) throw new Error(`the server ended before answering (code ${server.exitCode}):\n${serverOutput}`);
    try {
      const reply = await fetch(`${url}/api/health`);
      if (reply.ok) return reply.json();
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`no answer from ${url}/api/health within ${timeoutMs} ms:\n${serverOutput}`);
}

function killServer(signal) {
  if (server && !serverExited()) {
    try {
      process.kill(server.pid, signal);
    } catch {
      // already gone
    }
  }
}

// Ctrl+C is how the server is meant to be stopped; a server that ignores it is killed after a grace period.
async function stopServer() {
  if (!server || serverExited()) return;
  const exited = new Promise((resolve) => server.once('exit', resolve));
  killServer('SIGINT');
  const timer = setTimeout(() => killServer('SIGKILL'), 5000);
  await exited;
  clearTimeout(timer);
}

process.on('exit', () => killServer('SIGKILL'));

before(async () => {
  const executable = path.join(APP_DIR, 'oske-trombel');
  await access(executable, constants.X_OK).catch(() => {
    throw new Error(`${executable} is missing; build it with: cmake --build <build dir> --target oske-trombel`);
  });
  workDir = await mkdtemp(path.join(os.tmpdir(), 'oske-browser-'));
  const appCopy = path.join(workDir, 'app');
  await cp(APP_DIR, appCopy, { recursive: true });
  await rm(path.join(appCopy, 'data'), { recursive: true, force: true });

  const port = await freePort();
  baseUrl = `http://${HOST}:${port}`;
  server = spawn(path.join(appCopy, 'oske-trombel'), [], {
    cwd: appCopy,
    env: { ...process.env, OSKE_TROMBEL_PORT: String(port) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  server.stdout.on('data', (chunk) => { serverOutput += chunk; });
  server.stderr.on('data', (chunk) => { serverOutput += chunk; });
  await waitForHealth(baseUrl);

  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', '--disable-dev-shm-usage'],
  });
});

after(async () => {
  await browser?.close().catch(() => {});
  await stopServer();
  if (workDir) await rm(path.join(workDir, 'app'), { recursive: true, force: true });
});

test('the server sends the start page assembled', async () => {
  const reply = await fetch(`${baseUrl}/`);
  assert.equal(reply.status, 200);
  assert.equal(reply.headers.get('content-type'), 'text/html; charset=utf-8');
  const html = await reply.text();
  for (const leftover of ['<!-- family-sidebar -->', '<!-- family-topbar -->', '<!-- family-footer -->', '{{']) {
    assert.ok(!html.includes(leftover), `the page still holds ${leftover}`);
  }
  assert.ok(html.includes(IDENTITY));
});

test('the start page shows side bar, top bar and footer, and a row switches the area', { timeout: 60000 }, async () => {
  const page = await browser.newPage({ viewport: { width: 1440, height: 920 } });
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`script error: ${error.message}`));
  page.on('requestfailed', (request) => problems.push(`failed: ${request.url()} ${request.failure()?.errorText}`));
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`HTTP ${response.status()}: ${response.url()}`);
  });

  await page.goto(`${baseUrl}/`, { waitUntil: 'networkidle' });

  assert.deepEqual(await page.locator('.pf-sidebar .pf-nav-row .pf-nav-label').allTextContents(), NAVIGATION);
  assert.match(await page.locator('.pf-sidebar .pf-brand').textContent(), /OSKE TROMBEL/);
  assert.equal(await page.locator('.pf-topbar .pf-eyebrow').textContent(), 'Birojs');
  const footer = page.locator('footer.app-footer');
  assert.equal(await footer.count(), 1);
  assert.equal(await footer.locator('.pf-footer-identity').textContent(), IDENTITY);
  for (const href of await footer.locator('a').evaluateAll((links) => links.map((a) => a.href))) {
    assert.match(href, /^https:\/\//);
  }

  // The bare address opens the register, whose page shows what the server says about itself.
  await page.locator('#app-view[data-area="register"]').waitFor();
  assert.equal(new URL(page.url()).hash, '#/register');
  assert.equal(await page.locator('.pf-nav-row[aria-current="page"]').getAttribute('data-area'), 'register');
  assert.equal(await page.locator('#pf-title').textContent(), 'Darba lapu reģistrs');
  await page.locator('.server-facts').waitFor();
  assert.match(await page.locator('.server-facts').innerText(), /0\.16-local-rc/);
  assert.match(await page.locator('[data-server-state]').innerText(), /Serveris darbojas/);

  const screenshot = path.join(workDir, 'start-page.png');
  await page.screenshot({ path: screenshot, fullPage: true });
  console.log(`screenshot: ${screenshot}`);

  await page.locator('.pf-nav-row[data-area="objects"]').click();
  await page.locator('#app-view[data-area="objects"]').waitFor();
  assert.equal(new URL(page.url()).hash, '#/objects');
  assert.equal(await page.locator('#pf-title').textContent(), 'Objekti');
  assert.deepEqual(await page.locator('.pf-nav-row[aria-current="page"]').evaluateAll((rows) => rows.map((r) => r.dataset.area)),
    ['objects']);
  assert.equal(await page.locator('#app-view .area-unavailable').textContent(), NOT_AVAILABLE);

  await page.locator('.pf-nav-row[data-area="settings"]').click();
  await page.locator('#app-view[data-area="settings"]').waitFor();
  assert.equal(new URL(page.url()).hash, '#/settings');
  assert.equal(await page.locator('#pf-title').textContent(), 'Iestatījumi');

  await page.waitForLoadState('networkidle');
  assert.deepEqual(problems, []);
  await page.close();
});
