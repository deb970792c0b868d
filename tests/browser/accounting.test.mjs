// Browser walk through the accounting set: a piecework object with house and individual work is finished, its
// hand-over is refused before the PDFs exist, the set is generated and listed, an invoice opens in a new tab as a
// PDF, a file removed from disk is marked, and the object is handed over. Then a periodic period generated twice
// lists its earlier set under the history.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rm } from 'node:fs/promises';
import path from 'node:path';
import { deflateSync } from 'node:zlib';
import { after, before, test } from 'node:test';
import { startApp } from './harness.mjs';

function code({ id, date }) {
  const body = JSON.stringify([id, 1, date, 'Ķēniņu iela 12, Rīga', ['Jānis Bērziņš'], [['MN4.1', 2, 12.5, false]], [],
    [1, 1, 0, 0, 21]]);
  return `TN1:${deflateSync(Buffer.from(body), { level: 9 }).toString('base64url')}`;
}

let app;
before(async () => { app = await startApp(); });
after(async () => { await app?.close(); });

function sql(statement) {
  return execFileSync('sqlite3', [path.join(app.appDir, 'data', 'oske-trombel.db'), statement], { encoding: 'utf8' });
}

let sequence = 0;
// A worksheet imported, assigned and approved through the API.
async function approvedWork(objectId, date, billing_type = 'HOUSE', billing_recipient = '') {
  const imported = await app.api('POST', '/api/import', { payload: code({ id: `TN-B1-2025-${++sequence}`, date }) });
  assert.equal(imported.status, 201, JSON.stringify(imported.body));
  const dbid = imported.body.document.id;
  const linked = await app.api('POST', `/api/documents/${dbid}/object`, { object_id: objectId, billing_type, billing_recipient });
  assert.equal(linked.status, 200, JSON.stringify(linked.body));
  const data = { work_date: date, address: 'Ķēniņu iela 12, Rīga', workers: ['Jānis Bērziņš'],
    items: [{ service_code: 'MN4.1', quantity: 2, unit_price: 12.5 }] };
  const approved = await app.api('POST', `/api/documents/${dbid}/approve`, { data });
  assert.equal(approved.status, 200, JSON.stringify(approved.body));
  return dbid;
}

async function createObject(name, object_type) {
  const reply = await app.api('POST', '/api/objects', { name, address: 'Ķēniņu iela 12, Rīga', object_type });
  assert.equal(reply.status, 201, JSON.stringify(reply.body));
  return reply.body.object.id;
}

test('accounting set: finish, generate, open an invoice, hand over; earlier sets of a period', { timeout: 180000 }, async () => {
  const house = await createObject('Ozolu nams', 'Gabaldarbs');
  await approvedWork(house, '2025-05-06');
  await approvedWork(house, '2025-05-08', 'INDIVIDUAL', 'Bērziņš');
  await approvedWork(house, '2025-05-09', 'INDIVIDUAL', 'aboliņa');

  const page = await app.newPage({ allowStatus: [400] });
  await page.goto(`${app.baseUrl}/#/object/${house}`);
  const set = page.locator('.object-accounting-set');
  await set.waitFor();
  // Active: nothing to generate yet, the panel says when it can be.
  assert.equal(await set.locator('.accounting-generate').count(), 0);
  assert.match(await set.locator('.accounting-waiting').textContent(), /kad objekts ir pabeigts/);
  await app.screenshot(page, 'accounting-active');

  await page.locator('.object-finish').click();
  await set.locator('.accounting-generate').waitFor();
  await set.locator('.accounting-submit').click();
  assert.equal(await set.locator('.accounting-message').textContent(),
    'Vispirms jāģenerē rēķinu PDF komplekts grāmatvedībai.');
  await app.screenshot(page, 'accounting-finished-refused');

  await set.locator('.accounting-generate').click();
  await page.locator('.object-accounting-set .accounting-pdf').nth(2).waitFor();
  assert.deepEqual(await page.locator('.object-accounting-set .accounting-pdf-label').allTextContents(),
    ['Mājas rēķins', 'Individuālais rēķins — aboliņa', 'Individuālais rēķins — Bērziņš']);
  assert.match(await page.locator('.object-head .object-message').textContent(), /3 rēķini/);
  assert.match(await page.locator('.object-accounting-set .accounting-facts').innerText(), /Gatavs rēķinam/);
  await app.screenshot(page, 'accounting-generated');

  // An invoice opens in a new tab and arrives as a PDF.
  const link = page.locator('.object-accounting-set .accounting-pdf').nth(1).locator('.accounting-pdf-open');
  assert.equal(await link.getAttribute('target'), '_blank');
  const pdfReply = page.context().waitForEvent('response', (r) => r.url().includes('/accounting-pdfs/1'));
  const [popup] = await Promise.all([page.waitForEvent('popup'), link.click()]);
  const reply = await pdfReply;
  assert.equal(reply.status(), 200);
  assert.equal(reply.headers()['content-type'], 'application/pdf');
  assert.match(reply.headers()['content-disposition'], /inline; filename="OSKE_TROMBEL_OBJ-\d{4}-\d{4}_Ozolu_nams_Keninu_iela_12_abolina_2025-05\.pdf"/);
  await popup.close();

  // A file gone from disk is marked, and the set can be generated again.
  const { body } = await app.api('GET', `/api/objects/${house}`);
  await rm(path.join(app.appDir, body.object.accounting_pdfs[2].path));
  await page.reload();
  await page.locator('.object-accounting-set .accounting-pdf.is-missing').waitFor();
  assert.equal(await page.locator('.object-accounting-set .accounting-pdf-missing').textContent(), 'Fails nav atrasts uz diska');
  assert.match(await page.locator('.object-accounting-set .accounting-message').textContent(), /1 no komplekta failiem/);
  await app.screenshot(page, 'accounting-missing-file');

  await page.locator('.object-accounting-set .accounting-submit').click();
  await page.locator('.object-accounting-set .accounting-submit').waitFor({ state: 'detached' });
  assert.match(await page.locator('.object-head .object-message').textContent(), /nodots grāmatvedībai/);
  assert.match(await page.locator('.object-head .object-facts').innerText(), /Nodots grāmatvedībai/);
  await app.screenshot(page, 'accounting-handed-over');

  // A periodic object's prepared period: a second generation moves the first set under the history.
  sql("UPDATE accounting_period_settings SET date_from = '2025-05-01', date_to = '2025-05-31' WHERE id = 1;");
  const block = await createObject('Liepu daudzdzīvokļu māja', 'Periodisks');
  await approvedWork(block, '2025-05-12');
  await approvedWork(block, '2025-05-13', 'INDIVIDUAL', 'Dz. 5');
  await page.goto(`${app.baseUrl}/#/object/${block}`);
  const periodSet = page.locator('.object-accounting-set');
  await periodSet.locator('.accounting-waiting').waitFor();
  await page.locator('.period-prepare').click();
  await page.locator('.object-page[data-period-state="READY"]').waitFor();
  await periodSet.locator('.accounting-generate').click();
  await periodSet.locator('.accounting-pdf').nth(1).waitFor();
  await periodSet.locator('.accounting-generate').click();
  await periodSet.locator('.accounting-history-set').waitFor();
  assert.deepEqual(await periodSet.locator('.accounting-history-entries a').allTextContents(),
    ['Mājas rēķins', 'Individuālais rēķins — Dz. 5']);
  const earlier = await periodSet.locator('.accounting-history-entries a').first().getAttribute('href');
  const old = await fetch(`${app.baseUrl}${earlier}`);
  assert.equal(old.headers.get('content-type'), 'application/pdf');
  await page.locator('.period-submit').click();
  await page.locator('.object-page[data-period-state="SUBMITTED"]').waitFor();
  await app.screenshot(page, 'accounting-period-history');

  assert.deepEqual(page.problems, []);
});
