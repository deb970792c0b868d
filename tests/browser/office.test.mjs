// Browser walk of the office copy: a worksheet imported through the API is opened from the register, corrected
// in the office editor (a line changed, a worker and an expense added, a refused number shown beside its cell),
// saved, seen with its new total in the register, and reset to the imported worksheet after confirmation.
//
//   node --test office.test.mjs        (app folder from $OSKE_APP_DIR, else build/app of this checkout)

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startApp, worksheetCode } from './harness.mjs';

let app;

before(async () => {
  app = await startApp();
});

after(async () => {
  await app?.close();
});

// The register's cell of the worksheet's total, as text ("30,25 €").
async function registerTotal(page, documentId) {
  const row = page.locator('tr', { hasText: documentId });
  await row.first().waitFor();
  return (await row.first().locator('td.num').textContent()).trim();
}

test('the office corrects a worksheet, sees the new total in the register and resets it', { timeout: 120000 }, async () => {
  const code = worksheetCode({
    id: 'TN-B7-2025-41',
    date: '2025-05-06',
    address: 'Brīvības iela 12, Rīga',
    workers: ['Jānis Bērziņš'],
    items: [['MN4.1', 2, 12.5, false], ['JT2', 1.5, 30, true]],
    expenses: [['Degviela', 4.2]],
  });
  const imported = await app.api('POST', '/api/import', { payload: code });
  assert.equal(imported.status, 201, JSON.stringify(imported.body));
  const dbid = imported.body.document.id;

  // The catalog route may be missing in a build without the catalog; suggestions then stay quiet.
  const page = await app.newPage({ allowStatus: [400, 404] });
  await page.goto(`${app.baseUrl}/#/register`, { waitUntil: 'networkidle' });
  assert.equal(await registerTotal(page, 'TN-B7-2025-41'), '89,79\u00a0€');

  // Open the worksheet; its detail carries the office editor.
  await page.locator('tr', { hasText: 'TN-B7-2025-41' }).first().click();
  const editor = page.locator(`[data-office-editor="${dbid}"]`);
  await editor.waitFor();
  const total = editor.locator('dd[data-calc="total"]');
  await assert.doesNotReject(total.filter({ hasText: '89,79' }).waitFor());
  await app.screenshot(page, 'office-1-original');

  // Correct it: three units of the first line (typed with a decimal comma), another worker, a parking fee.
  const firstLine = editor.locator('.office-item-row').first();
  await firstLine.getByLabel('Daudzums').fill('3,0');
  await editor.getByRole('button', { name: 'Pievienot darbinieku' }).click();
  await editor.getByLabel('Darbinieks 2').fill('Anna  Liepa');
  await editor.getByRole('button', { name: 'Pievienot izdevumu' }).click();
  await editor.getByLabel('Izdevumu apraksts').last().fill('Stāvvieta');
  await editor.getByLabel('Izdevumu summa').last().fill('2,50');
  // A new line's code field asks the catalog for suggestions; without a catalog route it stays quiet.
  await editor.getByRole('button', { name: 'Pievienot darbu' }).click();
  const newLine = editor.locator('.office-item-row').last();
  await newLine.getByLabel('Pakalpojuma kods').fill('MN');
  await page.waitForTimeout(400);
  await newLine.getByRole('button', { name: 'Noņemt darbu' }).click();
  assert.equal(await editor.locator('.office-item-row').count(), 2);

  // The preview follows the typing: (37,50 + 45 + 4,20 + 2,50) + 0 % mechanism → 89,20 + 21 % VAT.
  await total.filter({ hasText: '107,94' }).waitFor();

  // A price with two decimal separators is refused by the server, beside its cell, and nothing is stored.
  await firstLine.getByLabel('Cena').fill('12,5,0');
  await editor.getByRole('button', { name: 'Saglabāt labojumu' }).click();
  const cellError = firstLine.locator('.office-field-error', { hasText: 'Nederīga skaitliska cena 1.' });
  await cellError.waitFor();
  assert.equal(await firstLine.getByLabel('Cena').getAttribute('aria-invalid'), 'true');
  await app.screenshot(page, 'office-2-refused');
  const unchanged = await app.api('GET', `/api/documents/${dbid}/office`);
  assert.equal(unchanged.body.office, null);

  // A refusal marks the field the server names beside its message, whatever the words say.
  await firstLine.getByLabel('Cena').fill('12,50');
  const named = { error: 'Pārbaudiet šo vērtību.', field: 'items.1.quantity' };
  await page.route(`**/api/documents/${dbid}/office`, (route) => (route.request().method() === 'POST'
    ? route.fulfill({ status: 400, contentType: 'application/json; charset=utf-8', body: JSON.stringify(named) })
    : route.fallback()), { times: 1 });
  await editor.getByRole('button', { name: 'Saglabāt labojumu' }).click();
  await firstLine.locator('.office-field-error', { hasText: named.error }).waitFor();
  assert.equal(await firstLine.getByLabel('Daudzums').getAttribute('aria-invalid'), 'true');

  await firstLine.getByLabel('Cena').fill('12,50');
  await editor.getByRole('button', { name: 'Saglabāt labojumu' }).click();
  await editor.locator('.office-editor-state[data-office-state="Labots"]').waitFor();
  assert.match(await editor.locator('.office-editor-notice').textContent(), /Labojums saglabāts\. Kopsumma 107,94/);
  const history = editor.locator('.office-history-table tbody tr');
  assert.equal(await history.count(), 1);
  assert.match(await history.first().textContent(), /Labojums saglabāts/);
  await app.screenshot(page, 'office-3-saved');

  // The register shows the office's total and workers.
  await page.goto(`${app.baseUrl}/#/register`, { waitUntil: 'networkidle' });
  await page.reload({ waitUntil: 'networkidle' });
  assert.equal(await registerTotal(page, 'TN-B7-2025-41'), '107,94\u00a0€');
  await app.screenshot(page, 'office-4-register');

  // Reset asks first; cancelling keeps the copy, confirming removes it and logs the reset.
  await page.locator('tr', { hasText: 'TN-B7-2025-41' }).first().click();
  await editor.waitFor();
  await editor.getByRole('button', { name: 'Atjaunot no oriģināla' }).click();
  const dialog = page.locator('dialog.office-dialog');
  await dialog.waitFor();
  await app.screenshot(page, 'office-5-confirm');
  await dialog.getByRole('button', { name: 'Atcelt' }).click();
  assert.notEqual((await app.api('GET', `/api/documents/${dbid}/office`)).body.office, null);
  await editor.getByRole('button', { name: 'Atjaunot no oriģināla' }).click();
  await dialog.getByRole('button', { name: 'Atjaunot' }).click();
  await editor.locator('.office-editor-state[data-office-state=""]').waitFor();
  await total.filter({ hasText: '89,79' }).waitFor();
  const afterReset = await app.api('GET', `/api/documents/${dbid}/office`);
  assert.equal(afterReset.body.office, null);
  await app.screenshot(page, 'office-6-reset');

  const problems = page.problems.filter((line) => !/\/api\/catalog\b/.test(line) && !/HTTP 400: .*\/office$/.test(line));
  assert.deepEqual(problems, []);
});

test('a service code field suggests catalog items by code and name', { timeout: 60000 }, async () => {
  const imported = await app.api('POST', '/api/import', {
    payload: worksheetCode({
      id: 'TN-B7-2025-42',
      date: '2024-11-02',
      address: 'Kalnciema iela 40, Rīga',
      workers: ['Ilze Kalniņa'],
      items: [['JT2', 1, 30, false]],
    }),
  });
  assert.equal(imported.status, 201, JSON.stringify(imported.body));
  const page = await app.newPage();
  // The catalog's answer, whichever build serves it: two items whose code or name holds the typed text.
  const asked = [];
  await page.route('**/api/catalog?*', (route) => {
    asked.push(new URL(route.request().url()).searchParams.get('q'));
    route.fulfill({
      status: 200,
      contentType: 'application/json; charset=utf-8',
      body: JSON.stringify({
        catalog: [
          { id: 1, code: 'JT2', group_id: null, name: 'Jumta tīrīšana', unit: 'm2', price: 30, active: true },
          { id: 2, code: 'JT3', group_id: null, name: 'Jumta tekņu tīrīšana', unit: 'm', price: 4.5, active: true },
        ],
      }),
    });
  });
  await page.goto(`${app.baseUrl}/#/document/${imported.body.document.id}`, { waitUntil: 'networkidle' });
  const editor = page.locator(`[data-office-editor="${imported.body.document.id}"]`);
  const code = editor.locator('.office-item-row').first().getByLabel('Pakalpojuma kods');
  await code.fill('jumta');
  const options = editor.locator('datalist option');
  await options.nth(1).waitFor({ state: 'attached' });
  assert.deepEqual(asked.at(-1), 'jumta');
  assert.deepEqual(await options.evaluateAll((list) => list.map((o) => [o.value, o.label])),
    [['JT2', 'Jumta tīrīšana (m2) · 30,00\u00a0€'], ['JT3', 'Jumta tekņu tīrīšana (m) · 4,50\u00a0€']]);
  assert.equal(await code.getAttribute('list'), await editor.locator('datalist').getAttribute('id'));
  await app.screenshot(page, 'office-7-suggestions');
  assert.deepEqual(page.problems, []);
});
