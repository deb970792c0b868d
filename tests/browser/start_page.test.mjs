// Browser test of the start page: the real server, started from a copy of the built app folder, and Debian's
// Chromium driven by Playwright. Checks the assembled side bar, top bar and footer, that a navigation row
// switches the area, and that loading the page causes no console error and no failed request.
//
//   node --test start_page.test.mjs              (app folder from $OSKE_APP_DIR, else build/app of this checkout)
//
// The screenshot stays in the temporary folder; its path is printed. The server is stopped by its PID on
// every path, the copied app folder (with its database) is removed.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startApp } from './harness.mjs';

const NAVIGATION = ['Darba lapu reģistrs', 'Imports', 'Dublikāti', 'Objekti', 'Katalogs', 'Kopsavilkums',
  'Rezerves kopijas', 'Iestatījumi'];
const IDENTITY = 'OSKE TROMBEL · v0.25';
const NOT_AVAILABLE = 'Šī sadaļa vēl nav pieejama šajā versijā.';

let app;
let baseUrl;

before(async () => {
  app = await startApp();
  baseUrl = app.baseUrl;
});

after(async () => {
  await app?.close();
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
  const page = await app.newPage();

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

  // The bare address opens the register; the top bar's badge says how the server is.
  await page.locator('#app-view[data-area="register"]').waitFor();
  assert.equal(new URL(page.url()).hash, '#/register');
  assert.equal(await page.locator('.pf-nav-row[aria-current="page"]').getAttribute('data-area'), 'register');
  assert.equal(await page.locator('#pf-title').textContent(), 'Darba lapu reģistrs');
  await page.locator('[data-server-state="ok"]').waitFor();
  assert.match(await page.locator('[data-server-state]').innerText(), /^Serveris darbojas$/);
  await page.locator('.register-views .register-view').first().waitFor();

  await app.screenshot(page, 'start-page');

  await page.locator('.pf-nav-row[data-area="objects"]').click();
  await page.locator('#app-view[data-area="objects"]').waitFor();
  assert.equal(new URL(page.url()).hash, '#/objects');
  assert.equal(await page.locator('#pf-title').textContent(), 'Objekti');
  assert.deepEqual(await page.locator('.pf-nav-row[aria-current="page"]').evaluateAll((rows) => rows.map((r) => r.dataset.area)),
    ['objects']);
  await page.locator('#app-view .object-list-body .office-muted').waitFor();  // the objects area is built

  await page.locator('.pf-nav-row[data-area="settings"]').click();
  await page.locator('#app-view[data-area="settings"]').waitFor();
  assert.equal(new URL(page.url()).hash, '#/settings');
  assert.equal(await page.locator('#pf-title').textContent(), 'Iestatījumi');

  await page.waitForLoadState('networkidle');
  assert.deepEqual(page.problems, []);
  await page.close();
});
