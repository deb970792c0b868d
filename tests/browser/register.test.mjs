// Browser walk through a register of thousands of worksheets: the first page at once, more rows as the clerk
// scrolls, counts and totals that stay right, search and filters over every row (not only the loaded ones), a
// bad date that clears the rows, and the place kept when coming back from a worksheet. The times are printed.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startApp, worksheetCode } from './harness.mjs';

const COUNT = 2500;
const STREETS = ['Brīvības iela', 'Skolas iela', 'Ķēniņu iela', 'Ērgļu iela', 'Dzirnavu iela', 'Jūras iela', 'Lāčplēša iela'];
const WORKERS = ['Jānis Bērziņš', 'Ilze Kalna', 'Ēriks Ozols', 'Anna Liepa', 'Pēteris Kļava', 'Dace Ābele'];

// Worksheet k: its date runs through 2025, its address through the streets and house numbers, so that no two
// are alike enough to become a duplicate question.
function fields(k) {
  const day = new Date(Date.UTC(2025, 0, 1 + (k % 365))).toISOString().slice(0, 10);
  return {
    id: `TN-B${k % 5}-2025-${k}`,
    date: day,
    address: `${STREETS[k % STREETS.length]} ${1 + (k % 50)}`,
    workers: [WORKERS[k % WORKERS.length]],
    items: [{ code: `MN${k % 9}`, quantity: 1 + (k % 3), unit_price: 10, mechanism: false }],
  };
}

let app;
const stored = [];
before(async () => {
  app = await startApp();
  // Several imports in flight at once, as scanners would send them.
  let next = 0;
  await Promise.all(Array.from({ length: 8 }, async () => {
    while (next < COUNT) {
      const k = next++;
      const reply = await app.api('POST', '/api/import', { payload: worksheetCode(fields(k)) });
      assert.equal(reply.status, 201, JSON.stringify(reply.body));
      stored.push({ ...fields(k), k, id: reply.body.document.id });
    }
  }));
});
after(async () => { await app?.close(); });

const rowCount = (page) => page.locator('.register-row').count();
const shownIds = (page) => page.$$eval('.register-row', (rows) => rows.map((r) => Number(r.dataset.id)));

// Milliseconds from `action` until `done` holds in the page.
async function timed(page, action, done, arg) {
  const start = Date.now();
  await action();
  await page.waitForFunction(done, arg, { timeout: 15000 });
  return Date.now() - start;
}

test('thousands of worksheets: paging, counts, search, filters, bad date, way back', { timeout: 240000 }, async () => {
  const page = await app.newPage({ allowStatus: [500] });
  const times = {};
  times.first = await timed(page, () => page.goto(`${app.baseUrl}/#/register`),
    () => document.querySelectorAll('.register-row').length > 0);
  const total = await page.locator('.register-total').textContent();
  assert.match(total, /200 no 2\s500$/);
  assert.equal(await rowCount(page), 200);
  assert.equal(await page.locator('.register-view[data-view="all"] .count-badge').textContent(), String(COUNT));
  assert.equal(await page.locator('.register-view[data-view="incoming"] .count-badge').textContent(), String(COUNT));
  await app.screenshot(page, 'register-first-page');

  // Scrolling down brings the next pages; every row once, newest import first.
  for (const expected of [400, 600, 800]) {
    await page.mouse.wheel(0, 100000);
    await page.waitForFunction((n) => document.querySelectorAll('.register-row').length >= n, expected);
  }
  const ids = await shownIds(page);
  assert.equal(new Set(ids).size, ids.length, 'no row twice');
  const newest = [...stored].sort((a, b) => b.id - a.id).map((s) => s.id);
  const wrong = ids.findIndex((id, i) => id !== newest[i]);
  assert.equal(wrong, -1, `row ${wrong} is ${ids[wrong]}, expected ${newest[wrong]} (${ids.slice(wrong - 2, wrong + 3)} / ${newest.slice(wrong - 2, wrong + 3)})`);
  assert.ok(!(await page.locator('.register-loading').isVisible()), 'no loading state once the rows are in');

  // Opening a worksheet and coming back keeps the rows and the place.
  const shown = await rowCount(page);
  const target = page.locator('.register-row').nth(shown - 5);
  await target.scrollIntoViewIfNeeded();
  const scrolled = await page.evaluate(() => window.scrollY);
  await target.click();
  await page.waitForURL(/#\/document\//);
  await page.goBack();
  await page.waitForFunction((n) => document.querySelectorAll('.register-row').length >= n, shown);
  const back = await page.evaluate(() => window.scrollY);
  assert.ok(Math.abs(back - scrolled) < 50, `scroll position ${back} after coming back, was ${scrolled}`);

  // A search finds rows that were never loaded, ignoring the case of Latvian letters.
  const kenini = stored.filter((s) => s.address === 'Ķēniņu iela 7');  // house numbers run 1 … 50
  const search = page.locator('.register-search');
  times.search = await timed(page, () => search.fill('ķēniņu iela 7'),
    (n) => document.querySelectorAll('.register-row').length === n && !document.querySelector('.register-panel.is-loading'),
    Math.min(200, kenini.length));
  assert.match(await page.locator('.register-total').textContent(), new RegExp(`no ${kenini.length}$`));
  for (const text of await page.locator('.register-row td:nth-child(3)').allTextContents()) {
    assert.match(text, /^Ķēniņu iela 7/);
  }
  const pēteris = stored.filter((s) => s.workers[0] === 'Pēteris Kļava').length;
  await search.fill('PĒTERIS KĻAVA');
  await page.waitForFunction((n) => (document.querySelector('.register-total')?.textContent ?? '').endsWith(` no ${n}`),
    String(pēteris));
  await app.screenshot(page, 'register-search');
  await search.fill('');
  await page.waitForFunction(() => /no 2\s500$/.test(document.querySelector('.register-total')?.textContent ?? ''));

  // A date range: every row of it, counted in the badges too.
  const inMarch = stored.filter((s) => s.date >= '2025-03-01' && s.date <= '2025-03-10');
  await page.locator('.register-from').fill('01.03.2025');
  await page.locator('.register-from').press('Enter');
  await page.locator('.register-from').blur();
  times.filter = await timed(page, async () => {
    await page.locator('.register-to').fill('10.03.2025');
    await page.locator('.register-to').press('Enter');
    await page.locator('.register-to').blur();
  }, (n) => document.querySelector('.register-view[data-view="all"] .count-badge')?.textContent === String(n)
    && !document.querySelector('.register-panel.is-loading'), inMarch.length);
  assert.equal(await rowCount(page), Math.min(200, inMarch.length));
  for (const text of await page.locator('.register-row td:nth-child(1)').allTextContents()) {
    const [d, m] = text.split('.').map(Number);
    assert.ok(m === 3 && d >= 1 && d <= 10, `date ${text} outside the range`);
  }

  // A view switch: the incoming view holds them all, the approved one none.
  times.view = await timed(page, () => page.locator('.register-view[data-view="approved"]').click(),
    () => document.querySelector('.register-view.is-active')?.dataset.view === 'approved'
      && document.querySelectorAll('.register-row').length === 0 && !document.querySelector('.register-panel.is-loading'));
  assert.match(await page.locator('.register-placeholder').textContent(), /darba lapu nav/);
  await page.locator('.register-view[data-view="all"]').click();
  await page.waitForFunction((n) => document.querySelectorAll('.register-row').length === n, Math.min(200, inMarch.length));

  // A bad date: the message, and no rows of the previous filter under it.
  await page.locator('.register-to').fill('31.02.2025');
  await page.locator('.register-to').press('Enter');
  await page.locator('.register-to').blur();
  await page.locator('.register-message .office-notice-error').waitFor();
  assert.equal(await rowCount(page), 0);
  assert.equal(await page.locator('.register-total').textContent(), '');
  assert.deepEqual([...new Set(await page.locator('.register-view .count-badge').allTextContents())], ['–']);
  await app.screenshot(page, 'register-bad-date');

  console.log(`register times (ms): ${JSON.stringify(times)}`);
  assert.deepEqual(page.problems.filter((p) => !p.includes('HTTP 500')), []);
});
