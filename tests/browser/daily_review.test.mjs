// A clerk's day in the worksheet detail, where the traps were: approving or leaving with unsaved corrections asks
// first, a catalog choice fills its line, the edit log says what changed, a worksheet whose imported data the
// office would refuse says so at once without a failing request, and a handed-over period offers no action that
// can only fail.
//
//   node --test daily_review.test.mjs        (app folder from $OSKE_APP_DIR, else build/app of this checkout)

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startApp, worksheetCode } from './harness.mjs';

let app;
let sequence = 0;

before(async () => {
  app = await startApp();
});

after(async () => {
  await app?.close();
});

// An imported worksheet (2 × MN4.1 at 12.50 unless told), linked to a fresh piecework object.
async function assignedWorksheet(fields = {}) {
  sequence += 1;
  const imported = await app.api('POST', '/api/import', {
    payload: worksheetCode({ id: `TN-DR-2025-${sequence}`, date: `2025-06-${String(sequence).padStart(2, '0')}`, ...fields }),
  });
  assert.equal(imported.status, 201, JSON.stringify(imported.body));
  const dbid = imported.body.document.id;
  const object = await app.api('POST', '/api/objects', { name: `Nams ${sequence}`, address: 'Rīga', object_type: 'Gabaldarbs' });
  const link = await app.api('POST', `/api/documents/${dbid}/object`, { object_id: object.body.object.id, billing_type: 'HOUSE' });
  assert.equal(link.status, 200, JSON.stringify(link.body));
  return { dbid, objectId: object.body.object.id };
}

// The worksheet's detail with its editor drawn (and, unless the form is refused, its live total shown).
async function openEditor(page, dbid, { calculated = true } = {}) {
  await page.goto(`${app.baseUrl}/#/document/${dbid}`);
  const detail = page.locator(`.worksheet-detail[data-document-id="${dbid}"]`);
  const editor = detail.locator(`[data-office-editor="${dbid}"]`);
  await editor.locator('.office-item-row').first().waitFor();
  if (calculated) await editor.locator('dd[data-calc="total"]').filter({ hasText: '€' }).waitFor();
  return { detail, editor };
}

async function dialogAnswer(page, label) {
  const dialog = page.locator('dialog.office-dialog[open]');
  await dialog.waitFor();
  const buttons = await dialog.locator('button').allTextContents();
  await dialog.getByRole('button', { name: label, exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  return buttons;
}

async function approvedTotal(dbid) {
  const { body } = await app.api('GET', `/api/documents/${dbid}/approval`);
  return body.versions.find((v) => v.status === 'ACTIVE')?.total ?? null;
}

test('approving with unsaved corrections asks: cancel, save and approve, discard and approve', { timeout: 120000 }, async () => {
  const page = await app.newPage();
  const kept = await assignedWorksheet();
  let { detail, editor } = await openEditor(page, kept.dbid);
  await editor.locator('.office-item-row').first().getByLabel('Daudzums').fill('3');
  await detail.locator('.approval-approve').click();
  assert.deepEqual(await dialogAnswer(page, 'Atcelt'),
    ['Atcelt', 'Atmest izmaiņas un apstiprināt', 'Saglabāt un apstiprināt']);
  assert.equal(await approvedTotal(kept.dbid), null);
  await app.screenshot(page, 'daily-approve-unsaved');

  // Saved and approved in one step: the correction (3 × 12.50 = 37.50, VAT 21 %) is what is approved.
  await detail.locator('.approval-approve').click();
  await dialogAnswer(page, 'Saglabāt un apstiprināt');
  await detail.locator('.approval-active').waitFor();
  assert.equal(await approvedTotal(kept.dbid), 45.38);

  // Discarded: the imported 2 × 12.50 is approved, the typed change is gone.
  const dropped = await assignedWorksheet();
  ({ detail, editor } = await openEditor(page, dropped.dbid));
  await editor.locator('.office-item-row').first().getByLabel('Daudzums').fill('5');
  await detail.locator('.approval-approve').click();
  await dialogAnswer(page, 'Atmest izmaiņas un apstiprināt');
  await page.locator(`.worksheet-detail[data-document-id="${dropped.dbid}"] .approval-active`).waitFor();
  assert.equal(await approvedTotal(dropped.dbid), 30.25);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('leaving a worksheet with unsaved corrections asks first', { timeout: 120000 }, async () => {
  const page = await app.newPage();
  const { dbid } = await assignedWorksheet();
  const { editor } = await openEditor(page, dbid);
  await editor.getByLabel('Adrese').fill('Brīvības iela 99, Rīga');

  await page.locator('.pf-nav-row[data-area="objects"]').click();
  await dialogAnswer(page, 'Palikt lapā');
  assert.equal(new URL(page.url()).hash, `#/document/${dbid}`);
  assert.equal(await editor.getByLabel('Adrese').inputValue(), 'Brīvības iela 99, Rīga');

  await page.locator('.pf-nav-row[data-area="objects"]').click();
  await dialogAnswer(page, 'Aiziet bez saglabāšanas');
  await page.waitForFunction(() => window.location.hash === '#/objects');
  await page.locator('[data-area="objects"]#app-view, #app-view[data-area="objects"]').waitFor();

  // Closing the page asks through the browser's own question, which the page requests by cancelling the event
  // (headless Chromium shows it only after a real user gesture, so the request itself is what is checked).
  const closing = () => page.evaluate(() => {
    const event = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(event);
    return event.defaultPrevented;
  });
  const { editor: again } = await openEditor(page, dbid);
  assert.equal(await closing(), false);
  await again.getByLabel('Adrese').fill('Brīvības iela 98, Rīga');
  assert.equal(await closing(), true);
  await page.close();
});

test('a catalog choice fills name, unit and price; the edit log shows each change in page formats', { timeout: 120000 }, async () => {
  const group = await app.api('POST', '/api/catalog_groups', { name: 'Jumta darbi', prefix: 'JD7' });
  assert.equal(group.status, 201, JSON.stringify(group.body));
  const item = await app.api('POST', '/api/catalog', { group_id: group.body.group.id, name: 'Sniega tīrīšana', unit: 'm2', price: '4,25' });
  assert.equal(item.status, 201, JSON.stringify(item.body));
  const code = item.body.item.code;

  const page = await app.newPage();
  const { dbid } = await assignedWorksheet();
  const day = String(sequence).padStart(2, '0');
  const { editor } = await openEditor(page, dbid);
  await editor.getByRole('button', { name: 'Pievienot darbu' }).click();
  const line = editor.locator('.office-item-row').last();
  await line.getByLabel('Pakalpojuma kods').fill(code);
  await line.locator('.office-item-name', { hasText: 'Sniega tīrīšana (m2)' }).waitFor();
  assert.equal(await line.getByLabel('Cena').inputValue(), '4,25');
  await line.getByLabel('Daudzums').fill('2');
  await line.locator('.office-item-total', { hasText: '8,50' }).waitFor();
  // The price stays the clerk's to change.
  await line.getByLabel('Cena').fill('5');
  await line.locator('.office-item-total', { hasText: '10,00' }).waitFor();
  await app.screenshot(page, 'daily-catalog-fill');

  await editor.getByLabel('Darba datums').fill('07.06.2025');
  await editor.getByRole('button', { name: 'Saglabāt labojumu' }).click();
  const changes = page.locator(`[data-office-editor="${dbid}"] .office-history-changes`).first();
  await changes.locator('li').first().waitFor();
  const shown = await changes.locator('li').allTextContents();
  assert.ok(shown.includes(`Darba datums: ${day}.06.2025 → 07.06.2025`), shown.join(' | '));
  assert.ok(shown.includes(`Darbs (darbs 2): — → ${code} · 2 × 5,00\u00a0€`), shown.join(' | '));
  assert.ok(shown.some((t) => /^Kopsumma: 30,25\u00a0€ → 42,35\u00a0€$/.test(t)), shown.join(' | '));
  await app.screenshot(page, 'daily-edit-log');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('imported data the office would refuse block approval at once, and the preview sends nothing that must fail', { timeout: 120000 }, async () => {
  const page = await app.newPage();
  const { dbid } = await assignedWorksheet({ items: [['MN4.1', -2, 12.5, false]] });
  const { detail, editor } = await openEditor(page, dbid, { calculated: false });
  const message = 'Darba ieraksta #1 daudzumam jābūt lielākam par 0.';
  await detail.locator('.approval-blockers li', { hasText: `Darba lapas dati jālabo: ${message}` }).waitFor();
  assert.equal(await detail.locator('.approval-approve').isDisabled(), true);
  await editor.locator('.office-item-row .office-field-error', { hasText: message }).waitFor();
  await app.screenshot(page, 'daily-import-blocker');

  // Corrected in the form, the preview runs again; a silly but possible value is only warned about.
  await editor.locator('.office-item-row').first().getByLabel('Daudzums').fill('1000000000');
  await editor.locator('.office-warnings li', { hasText: 'neparasti liels' }).waitFor();
  await editor.locator('dd[data-calc="total"]').filter({ hasText: '€' }).waitFor();
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a worksheet of a handed-over period offers no action that would be refused', { timeout: 120000 }, async () => {
  const { dbid, objectId } = await assignedWorksheet();
  await app.api('POST', `/api/documents/${dbid}/office`, {
    data: (await app.api('GET', `/api/documents/${dbid}/office`)).body.original,
  });
  app.sql(`INSERT INTO object_periods (object_id, date_from, date_to, state, invoice_batch) VALUES (${objectId}, '2025-06-01', '2025-06-30', 'SUBMITTED', 1)`);
  app.sql(`INSERT INTO object_period_documents (period_id, document_id) SELECT max(id), ${dbid} FROM object_periods`);

  const page = await app.newPage();
  await page.goto(`${app.baseUrl}/#/document/${dbid}`);
  const detail = page.locator(`.worksheet-detail[data-document-id="${dbid}"]`);
  await detail.locator('.office-lock').waitFor();
  const reason = 'Darbs iekļauts noslēgtā norēķinā (01.06.2025–30.06.2025). Vispirms atveriet norēķinu labošanai objekta vēsturē.';
  for (const selector of ['.office-save', '.office-reset', '.assignment-save', '.assignment-detach', '.detail-delete-button', '.approval-approve']) {
    assert.equal(await detail.locator(selector).isDisabled(), true, selector);
  }
  assert.equal(await detail.locator('.office-lock').textContent(), `Labot nevar: ${reason}`);
  assert.equal(await detail.locator('.assignment-lock').textContent(), `Piesaisti mainīt nevar: ${reason}`);
  assert.equal(await detail.locator('.detail-delete-lock').textContent(), `Dzēst nevar: ${reason}`);
  assert.ok((await detail.locator('.approval-blockers').textContent()).includes(reason));
  await app.screenshot(page, 'daily-handed-over');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('an absurd catalog price is warned about beside its field, not refused', { timeout: 60000 }, async () => {
  const page = await app.newPage();
  await page.goto(`${app.baseUrl}/#/catalog`);
  const price = page.getByLabel('Cena, €');
  await price.fill('99999999999');
  await page.locator('.catalog-price-warning', { hasText: 'neparasti liela' }).waitFor();
  await price.fill('12,50');
  await page.locator('.catalog-price-warning').waitFor({ state: 'hidden' });
  assert.deepEqual(page.problems, []);
  await page.close();
});
