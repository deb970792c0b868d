// Browser walk through objects and billing: create a piecework and a periodic object, assign worksheets with each
// billing type from the worksheet detail, prepare the periodic object's period, see a worksheet of the closed
// period refuse a change, reopen the period, and ask to delete an object. Approval belongs to the office review, so
// the walk marks two worksheets approved straight in the database (as an approval would leave them).

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startApp, worksheetCode } from './harness.mjs';

let app;
before(async () => { app = await startApp(); });
after(async () => { await app?.close(); });

const sql = (statement) => app.sql(statement);

function approve(dbid) {
  sql(`UPDATE documents SET lifecycle_state = 'APPROVED', status = 'Apstiprināts' WHERE id = ${dbid};
       INSERT INTO approved_works (canonical_document_id, object_id, billing_type, billing_recipient, data_json, total,
         approved_at) SELECT document_id, object_id, billing_type, billing_recipient, '{}', 25, '2025-05-31T10:00:00'
         FROM object_documents WHERE document_id = ${dbid};`);
}

async function createObject(page, { name, address, type }) {
  await page.goto(`${app.baseUrl}/#/objects`);
  const form = page.locator('.object-create');
  await form.locator('input[name="name"]').fill(name);
  await form.locator('input[name="address"]').fill(address);
  await form.locator('select[name="object_type"]').selectOption(type);
  await form.locator('.object-create-button').click();
  await page.locator('.object-page .object-head').waitFor();
  return Number(await page.locator('.object-page').getAttribute('data-object-id'));
}

async function assign(page, dbid, { search, type, recipient = '' }) {
  await page.goto(`${app.baseUrl}/#/document/${dbid}`);
  const section = page.locator('.detail-assignment');
  await section.waitFor();
  await section.locator('.assignment-object option').nth(1).waitFor({ state: 'attached' });
  await section.locator('.assignment-search').fill(search);
  await section.locator('select[name="billing_type"]').selectOption(type);
  await section.locator('input[name="billing_recipient"]').fill(recipient);
  await section.locator('.assignment-save').click();
}

test('objects, assignment, billing period with its guard, reopening', { timeout: 120000 }, async () => {
  sql("UPDATE accounting_period_settings SET date_from = '2025-05-01', date_to = '2025-05-31' WHERE id = 1;");
  const ids = [];
  for (const [id, date, address] of [['TN-O1-2025-1', '2025-05-06', 'Liepu iela 3, Rīga'],
    ['TN-O1-2025-2', '2025-05-07', 'Ozolu iela 8-5, Rīga'], ['TN-O1-2025-3', '2025-05-20', 'Ozolu iela 8, Rīga']]) {
    const reply = await app.api('POST', '/api/import', { payload: worksheetCode({ id, date, address }) });
    assert.equal(reply.status, 201, JSON.stringify(reply.body));
    ids.push(reply.body.document.id);
  }
  const [piecework, flat, stairs] = ids;

  const page = await app.newPage({ allowStatus: [400, 409] });
  const house = await createObject(page, { name: 'Liepu nams', address: 'Liepu iela 3', type: 'Gabaldarbs' });
  const block = await createObject(page, { name: 'Ozolu daudzdzīvokļu māja', address: 'Ozolu iela 8', type: 'Periodisks' });

  // A refused creation shows the system's message.
  await page.goto(`${app.baseUrl}/#/objects`);
  await page.locator('.object-create-button').click();
  assert.equal(await page.locator('.object-create .object-message').textContent(), 'Objektam vajadzīgs nosaukums.');
  await page.locator('.object-table .object-row').nth(1).waitFor();
  const rows = await page.locator('.object-table .object-row').allInnerTexts();
  assert.match(rows[0], /Ozolu daudzdzīvokļu māja.*Periodisks.*Aktīvs.*Krājam darbus/s);
  assert.match(rows[1], /Liepu nams.*Gabaldarbs.*Aktīvs.*Nav gatavs/s);

  // Each billing type; an individual invoice needs its recipient.
  await assign(page, piecework, { search: 'Liepu', type: 'HOUSE' });
  await page.locator('.assignment-current', { hasText: 'Liepu nams (mājas rēķins)' }).waitFor();
  await assign(page, flat, { search: 'ozolu', type: 'INDIVIDUAL' });
  assert.equal(await page.locator('.assignment-message').textContent(),
    'Individuālam rēķinam norādiet saņēmēju / vietu objektā.');
  await assign(page, flat, { search: 'ozolu', type: 'INDIVIDUAL', recipient: 'Dzīvoklis 5' });
  await page.locator('.assignment-current', { hasText: 'individuāls: Dzīvoklis 5' }).waitFor();
  await app.screenshot(page, 'objects-assignment');
  await assign(page, stairs, { search: 'OBJ', type: 'HOUSE' });
  await page.locator('.assignment-current', { hasText: 'Ozolu daudzdzīvokļu māja' }).waitFor();

  await page.goto(`${app.baseUrl}/#/objects`);
  await page.locator('.object-table .object-row').nth(1).waitFor();
  assert.match((await page.locator('.object-table .object-row').allInnerTexts())[0], /2 \(0 apst\.\)/);
  await app.screenshot(page, 'objects-list');

  // Preparing needs every worksheet of the period approved.
  await page.goto(`${app.baseUrl}/#/object/${block}`);
  await page.locator('.period-prepare').click();
  assert.equal(await page.locator('.object-head .object-message').textContent(),
    'Norēķinam vajadzīgas apstiprinātas darba lapas; vispirms apstipriniet visus perioda darbus.');
  approve(flat);
  approve(stairs);
  await page.reload();
  await page.locator('.object-unbilled .object-document').nth(1).waitFor();
  await page.locator('.period-prepare').click();
  await page.locator('.object-page[data-period-state="READY"]').waitFor();
  const facts = await page.locator('.object-period-facts').innerText();
  assert.match(facts, /Sagatavots/);
  assert.match(facts, /Rēķini sagatavoti/);
  assert.equal(await page.locator('.object-period-documents .object-document').count(), 2);
  assert.match(await page.locator('.object-period-documents').innerText(), /Dzīvoklis 5/);
  assert.match(await page.locator('.object-period-documents').innerText(), /Mājas rēķins/);
  await page.locator('.period-submit').click();
  assert.equal(await page.locator('.object-head .object-message').textContent(), 'Vispirms sagatavojiet norēķinu un tā PDF.');
  await app.screenshot(page, 'objects-period-ready');

  // A worksheet of the closed period cannot leave its object, so leaving is not offered, and the page says why
  // in its own date form.
  await page.goto(`${app.baseUrl}/#/document/${stairs}`);
  await page.locator('.assignment-lock').waitFor();
  assert.equal(await page.locator('.assignment-detach').isDisabled(), true);
  assert.equal(await page.locator('.assignment-lock').textContent(),
    'Piesaisti mainīt nevar: Darbs iekļauts noslēgtā norēķinā (01.05.2025–31.05.2025). Vispirms atveriet norēķinu labošanai objekta vēsturē.');
  await app.screenshot(page, 'objects-guard');

  // Reopened, the period lists again by date and its worksheets may change.
  await page.goto(`${app.baseUrl}/#/object/${block}`);
  await page.locator('.period-reopen').click();
  await page.locator('.object-page[data-period-state="OPEN"]').waitFor();
  assert.match(await page.locator('.object-head .object-message').textContent(), /atvērts labošanai/);
  assert.equal(await page.locator('.object-period-choices .period-choice').count(), 2);
  await page.locator('.object-invoice input[name="date_from"]').fill('01.05.2025');
  await page.locator('.object-invoice input[name="date_to"]').fill('10.05.2025');
  await app.screenshot(page, 'objects-period-reopened');
  await page.goto(`${app.baseUrl}/#/document/${stairs}`);
  await page.locator('.assignment-detach').click();
  await page.locator('.assignment-current', { hasText: 'nav piesaistīta' }).waitFor();

  // An invoice batch for chosen dates takes the approved worksheet of that range.
  await page.goto(`${app.baseUrl}/#/object/${block}`);
  await page.locator('.object-invoice input[name="date_from"]').fill('01.05.2025');
  await page.locator('.object-invoice input[name="date_to"]').fill('10.05.2025');
  await page.locator('.invoice-prepare').click();
  await page.locator('.object-page[data-period-state="READY"]').waitFor();
  assert.match(await page.locator('.object-period-facts').innerText(), /01\.05\.2025 – 10\.05\.2025/);
  assert.equal(await page.locator('.object-period-choices .period-choice').count(), 3);
  await page.locator('.object-period-choices .period-choice').first().click();
  await page.locator('.object-page[data-period-state="OPEN"]').waitFor();

  // Fields change through the edit form; the type stays selectable.
  await page.goto(`${app.baseUrl}/#/object/${house}`);
  await page.locator('.object-edit-toggle').click();
  await page.locator('.object-edit input[name="name"]').fill('Liepu   nams 2');
  await page.locator('.object-save').click();
  await page.locator('.object-head .detail-title', { hasText: 'Liepu nams 2' }).waitFor();

  // Deleting asks first and says how many worksheets it detaches.
  await page.locator('.object-delete').click();
  const dialog = page.locator('dialog[open]');
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /atsaistītas 1 darba lapas/);
  await app.screenshot(page, 'objects-delete-confirm');
  await dialog.locator('button', { hasText: 'Atcelt' }).click();
  await page.locator('.object-finish').click();
  await page.locator('.object-head .object-message').waitFor();
  assert.equal(await page.locator('.object-head .object-message').textContent(),
    'Objektu nevar pabeigt: 1 darba lapas vēl nav apstiprinātas.');

  await page.waitForLoadState('networkidle');
  assert.deepEqual(page.problems, []);
  await page.close();
});
