// What every browser test needs: the real server started from a fresh copy of the built app folder on a free
// port, Debian's Chromium driven by Playwright, pages that record every console error, script error, failed
// request and error reply, a small JSON client for setting up data through the API, and screenshots kept in
// the temporary folder (their paths are printed). The server is stopped by its PID on every path.
//
//   const app = await startApp();   ...   await app.close();
//
// The app folder comes from $OSKE_APP_DIR, else this checkout's build/app (the dev preset's build folder).

import { execFileSync, spawn } from 'node:child_process';
import { access, constants, cp, mkdtemp, rm } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';
import { chromium } from 'playwright-core';

export const APP_DIR = process.env.OSKE_APP_DIR
  || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../build/app');
const HOST = '127.0.0.1';
const running = new Set();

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

process.on('exit', () => {
  for (const child of running) {
    try {
      process.kill(child.pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
});

// A worksheet code as the field application writes it: "TN1:" + base64url (no fill) of the level 9 zlib stream of
// the compact JSON array of eight elements. Items and expenses may be arrays or records.
export function worksheetCode({ id, revision = 1, date = '2025-05-06', address = 'Brīvības iela 12, Rīga',
  workers = ['Jānis Bērziņš'], items = [['MN4.1', 2, 12.5, false]], expenses = [], parameters = [1, 0, 0, 0, 21] }) {
  const json = JSON.stringify([id, revision, date, address, workers, items, expenses, parameters]);
  return `TN1:${deflateSync(Buffer.from(json, 'utf8'), { level: 9 }).toString('base64url')}`;
}

// `browserArgs` are added to Chromium's command line (the camera tests give it a fake camera).
export async function startApp({ env = {}, browserArgs = [] } = {}) {
  const executable = path.join(APP_DIR, 'oske-trombel');
  await access(executable, constants.X_OK).catch(() => {
    throw new Error(`${executable} is missing; build it with: cmake --build <build dir> --target oske-trombel`);
  });
  const workDir = await mkdtemp(path.join(os.tmpdir(), 'oske-browser-'));
  const appDir = path.join(workDir, 'app');
  await cp(APP_DIR, appDir, { recursive: true });
  await rm(path.join(appDir, 'data'), { recursive: true, force: true });

  const port = await freePort();
  const baseUrl = `http://${HOST}:${port}`;
  let output = '';
  const server = spawn(path.join(appDir, 'oske-trombel'), [], {
    cwd: appDir,
    env: { ...process.env, OSKE_TROMBEL_PORT: String(port), ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  running.add(server);
  server.stdout.on('data', (chunk) => { output += chunk; });
  server.stderr.on('data', (chunk) => { output += chunk; });
  const exited = () => server.exitCode !== null || server.signalCode !== null;
  server.once('exit', () => running.delete(server));

  const deadline = Date.now() + 20000;
  for (;;) {
    if (exited()) throw new Error(`the server ended before answering (code ${server.exitCode}):\n${output}`);
    try {
      const reply = await fetch(`${baseUrl}/api/health`);
      if (reply.ok) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error(`no answer from ${baseUrl}/api/health:\n${output}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }

  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', '--disable-dev-shm-usage', ...browserArgs],
  });

  async function stopServer() {
    if (exited()) return;
    const done = new Promise((resolve) => server.once('exit', resolve));
    try {
      process.kill(server.pid, 'SIGINT');
    } catch {
      return;
    }
    const timer = setTimeout(() => {
      try {
        process.kill(server.pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }, 5000);
    await done;
    clearTimeout(timer);
  }

  return {
    baseUrl,
    workDir,
    appDir,
    browser,
    output: () => output,

    // A page that collects what went wrong; `problems` should be empty at the end of a walk. Replies with
    // an expected error status (a refusal the walk provokes) can be allowed by `allowStatus`.
    async newPage({ width = 1440, height = 920, allowStatus = [] } = {}) {
      const page = await browser.newPage({ viewport: { width, height }, acceptDownloads: true });
      const problems = [];
      page.on('console', (message) => {
        if (message.type() === 'error' && !/status of (\d+)/.test(message.text())) {
          problems.push(`console error: ${message.text()}`);
        }
      });
      page.on('pageerror', (error) => problems.push(`script error: ${error.message}`));
      page.on('requestfailed', (request) => {
        if (!request.failure()?.errorText.includes('ERR_ABORTED')) {
          problems.push(`failed: ${request.url()} ${request.failure()?.errorText}`);
        }
      });
      page.on('response', (response) => {
        if (response.status() >= 400 && !allowStatus.includes(response.status())) {
          problems.push(`HTTP ${response.status()}: ${response.url()}`);
        }
      });
      page.problems = problems;
      return page;
    },

    async screenshot(page, name) {
      const file = path.join(workDir, `${name}.png`);
      await page.screenshot({ path: file, fullPage: true });
      console.log(`screenshot: ${file}`);
      return file;
    },

    // One SQL statement run by the sqlite3 tool on the copy's database, for rows no route writes (yet); its
    // printed result.
    sql(statement) {
      return execFileSync('sqlite3', [path.join(appDir, 'data', 'oske-trombel.db'), statement], { encoding: 'utf8' });
    },

    // JSON through the API, for setting up what a walk needs: resolves to { status, body }.
    async api(method, apiPath, body) {
      const init = { method, headers: { Accept: 'application/json' } };
      if (method === 'POST') {
        init.headers['Content-Type'] = 'application/json';
        init.body = JSON.stringify(body ?? {});
      }
      const reply = await fetch(`${baseUrl}${apiPath}`, init);
      const type = reply.headers.get('content-type') ?? '';
      return { status: reply.status, body: type.includes('json') ? await reply.json() : await reply.text() };
    },

    async close() {
      await browser.close().catch(() => {});
      await stopServer();
      await rm(appDir, { recursive: true, force: true });
    },
  };
}
