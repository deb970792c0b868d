// The register page in Chromium at 100,000 realistic worksheets (the register benchmark's fixture, made by
// build/bench/register_bench when it is missing): how long the first rows take to show after opening the register,
// and a view switch, a search typed into the field and a date filter after the clerk's action, each measured in the
// page up to the frame that shows them. Prints the figures (median of five rounds); it measures, it never fails on
// a figure.
//
//   node bench/register_page.mjs [build dir]      (run from the source tree; needs tests/browser/node_modules)

import { spawn } from 'node:child_process';
import { access, cp, mkdir, mkdtemp, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

const here = path.dirname(new URL(import.meta.url).pathname);
const require = createRequire(path.join(here, '..', 'tests', 'browser', 'package.json'));
const { chromium } = require('playwright-core');

const build = path.resolve(process.argv[2] || path.join(here, '..', 'build'));
const fixture = '/tmp/oske-register-fixture-v4-100000/register.db';
await access(fixture).catch(() => {
  throw new Error(`${fixture} is missing: run ${build}/bench/register_bench --benchmark_filter=BM_Counts/100000 once`);
});

const work = await mkdtemp(path.join(os.tmpdir(), 'oske-register-page-'));
const app = path.join(work, 'app');
await cp(path.join(build, 'app'), app, { recursive: true });
await rm(path.join(app, 'data'), { recursive: true, force: true });
await mkdir(path.join(app, 'data'));
await cp(fixture, path.join(app, 'data', 'oske-trombel.db'));
const port = 18000 + Math.floor(Math.random() * 2000);
const server = spawn(path.join(app, 'oske-trombel'), [], {
  cwd: app, env: { ...process.env, OSKE_TROMBEL_PORT: String(port) }, stdio: 'ignore',
});
const base = `http://127.0.0.1:${port}`;
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
try {
  for (let i = 0; i < 100; ++i) {
    try {
      if ((await fetch(`${base}/api/documents?limit=1`)).ok) break;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  // Each figure is taken inside the page, from the clerk's action (the hash change, the click, the last key press,
  // the date's change) to the first frame after the rows are in: what the clerk waits for, without the driver's own
  // round trips. The search includes the typing pause the field waits for.
  const settled = () => document.querySelectorAll('.register-row').length > 0
    && !document.querySelector('.register-panel.is-loading');
  async function shown(page, action, done, arg) {
    return page.evaluate(async ([actionText, doneText, value]) => {
      const act = new Function('value', actionText);
      const holds = new Function('value', `return (${doneText})(value);`);
      const start = performance.now();
      act(value);
      await new Promise((resolve) => {
        const check = () => (holds(value) ? resolve() : requestAnimationFrame(check));
        check();
      });
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return performance.now() - start;
    }, [action, done.toString(), arg]);
  }
  const typeInto = (selector, text, event) => `const field = document.querySelector('${selector}');
    field.value = ${JSON.stringify(text)}; field.dispatchEvent(new Event('${event}', { bubbles: true }));`;
  const idle = () => !document.querySelector('.register-panel.is-loading');
  const rounds = { first: [], opened: [], view: [], search: [], filter: [] };
  for (let round = 0; round < 5; ++round) {
    const page = await browser.newPage({ viewport: { width: 1440, height: 920 } });
    // The first rows of a page loaded afresh: from the start of its loading (performance.now()'s origin) to the frame that shows them.
    await page.goto(`${base}/#/register`, { waitUntil: 'commit' });
    rounds.first.push(await page.evaluate(async (doneText) => {
      const holds = new Function(`return (${doneText})();`);
      await new Promise((resolve) => {
        const check = () => (holds() ? resolve() : requestAnimationFrame(check));
        check();
      });
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return performance.now();
    }, settled.toString()));
    await page.waitForTimeout(300);
    rounds.view.push(await shown(page, "document.querySelector('.register-view[data-view=\"approved\"]').click();",
      () => document.querySelector('.register-view.is-active')?.dataset.view === 'approved'
        && document.querySelectorAll('.register-row').length > 0 && !document.querySelector('.register-panel.is-loading')));
    await page.locator('.register-view[data-view="all"]').click();
    await page.waitForFunction(idle);
    const search = page.locator('.register-search');
    await search.fill('brīvības iela');
    await page.waitForFunction(idle);
    await page.waitForTimeout(300);
    rounds.search.push(await shown(page, typeInto('.register-search', 'brīvības iela 1', 'input'),
      () => [...document.querySelectorAll('.register-row td:nth-child(3)')].every((td) => td.textContent.startsWith('Brīvības iela 1'))
        && document.querySelectorAll('.register-row').length > 0 && !document.querySelector('.register-panel.is-loading')));
    await search.fill('');
    await page.waitForFunction(idle);
    await page.waitForTimeout(300);
    const before = await page.locator('.register-total').textContent();
    rounds.filter.push(await shown(page, typeInto('.register-from', '01.03.2020', 'change'),
      (text) => document.querySelector('.register-total')?.textContent !== text
        && !document.querySelector('.register-panel.is-loading'), before));
    // Opening the register from another area of the loaded application.
    await page.goto(`${base}/#/import`);
    await page.waitForLoadState('networkidle');
    rounds.opened.push(await shown(page, "window.location.hash = '#/register';", settled));
    await page.close();
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  for (const [name, xs] of Object.entries(rounds)) {
    console.log(`${name.padEnd(7)} median ${median(xs).toFixed(0)} ms  (${xs.map((x) => x.toFixed(0)).join(', ')})`);
  }
} finally {
  await browser.close();
  server.kill('SIGTERM');
  await new Promise((r) => server.once('exit', r));
  await rm(work, { recursive: true, force: true });
}
