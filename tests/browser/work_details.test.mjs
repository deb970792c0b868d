// Browser walk through the work-details reports: on an active object the panel says when they can be made; once
// the object is finished the reports are generated from the object page, listed per billing group with their
// totals, and one opens in a new tab as a PDF. A refusal (the object reopened) shows the server's message.

import assert from 'node:assert/strict';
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

let sequence = 0;
// A worksheet imported, assigned and approved through the API.
async function approvedWork(objectId, date, billing_type = 'HOUSE', billing_recipient = '') {
  const imported = await app.api('POST', '/api/import', { payload: code({ id: `TN-WD-2025-${++sequence}`, date }) });
  assert.equal(imported.status, 201, JSON.stringify(imported.body));
  const dbid = imported.body.document.id;
  const linked = await app.api('POST', `/api/documents/${dbid}/object`, { object_id: objectId, billing_type, billing_recipient });
  assert.equal(linked.status, 200, JSON.stringify(linked.body));
  const data = { work_date: date, address: 'Ķēniņu iela 12, Rīga', workers: ['Jānis Bērziņš', 'Ilze Kalniņa'],
    items: [{ service_code: 'MN4.1', quantity: 2, unit_price: 12.5 }],
    expenses: [{ description: 'Materiāli', amount: 3.5 }] };
  const approved = await app.api('POST', `/api/documents/${dbid}/approve`, { data });
  assert.equal(approved.status, 200, JSON.stringify(approved.body));
  return dbid;
}

test('work details: generate the reports from the object page and open one', { timeout: 180000 }, async () => {
  const created = await app.api('POST', '/api/objects', { name: 'Ozolu nams', address: 'Ķēniņu iela 12, Rīga', object_type: 'Gabaldarbs' });
  assert.equal(created.status, 201, JSON.stringify(created.body));
  const id = created.body.object.id;
  await approvedWork(id, '2025-05-06');
  await approvedWork(id, '2025-05-07');
  await approvedWork(id, '2025-05-08', 'INDIVIDUAL', 'Dz. 5');

  const page = await app.newPage({ allowStatus: [400] });
  await page.goto(`${app.baseUrl}/#/object/${id}`);
  const panel = page.locator('.object-work-details');
  await panel.waitFor();
  assert.equal(await panel.locator('h3').textContent(), 'Darbu detalizācija');
  assert.equal(await panel.locator('.work-details-generate').count(), 0);
  assert.match(await panel.locator('.work-details-waiting').textContent(), /kad objekts ir pabeigts/);
  await app.screenshot(page, 'work-details-active');

  await page.locator('.object-finish').click();
  await panel.locator('.work-details-generate').waitFor();
  assert.match(await panel.locator('.work-details-empty').textContent(), /vēl nav ģenerēta/);
  await panel.locator('.work-details-generate').click();
  await panel.locator('.work-details-report').nth(1).waitFor();
  assert.deepEqual(await panel.locator('.work-details-label').allTextContents(),
    ['Mājas rēķina darbu detalizācija', 'Darbu detalizācija — Dz. 5']);
  // 2 × 12.50 + 3.50 with 21 % VAT per worksheet: 34.49 each.
  assert.deepEqual(await panel.locator('.work-details-total').allTextContents(), ['68,98\u00a0€', '34,49\u00a0€']);
  assert.equal(await panel.locator('.work-details-message').textContent(), 'Darbu detalizācija ģenerēta: 2 faili.');
  await app.screenshot(page, 'work-details-generated');

  // A report opens in a new tab and arrives as a PDF under its own name.
  const link = panel.locator('.work-details-report').nth(1).locator('.work-details-open');
  assert.equal(await link.getAttribute('target'), '_blank');
  const fileName = await panel.locator('.work-details-file').nth(1).textContent();
  assert.match(fileName, /^OBJ-\d{4}-\d{4}_DARBU-DETALIZACIJA-INDIVIDUALS-Dz-5_2025-05_\d{20}_02\.pdf$/);
  const pdfReply = page.context().waitForEvent('response', (r) => r.url().includes('/work-details-pdfs/'));
  const [popup] = await Promise.all([page.waitForEvent('popup'), link.click()]);
  const reply = await pdfReply;
  assert.equal(reply.status(), 200);
  assert.equal(reply.headers()['content-type'], 'application/pdf');
  assert.equal(reply.headers()['content-disposition'], `inline; filename="${fileName}"`);
  await popup.close();

  // Reopened, the object refuses new reports; the page then only says when they can be made.
  const reopened = await app.api('POST', `/api/objects/${id}/status`, { status: 'Aktīvs' });
  assert.equal(reopened.status, 200, JSON.stringify(reopened.body));
  const again = await page.evaluate(async (objectId) => {
    const r = await fetch(`/api/objects/${objectId}/work-details-pdf`, { method: 'POST', body: '{}', headers: { 'Content-Type': 'application/json' } });
    return [r.status, await r.json()];
  }, id);
  assert.deepEqual(again, [400, { error: 'Darbu detalizāciju var ģenerēt tikai pabeigtam objektam.' }]);
  await page.reload();
  await panel.locator('.work-details-waiting').waitFor();
  await app.screenshot(page, 'work-details-reopened');

  assert.deepEqual(page.problems, []);
});
