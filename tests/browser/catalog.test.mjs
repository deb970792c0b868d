// Browser walk of the service catalog: create a group and two items with automatic codes, search, pause one
// and hide paused ones, edit an item, refused deletions of a group with items and of an item used in stored
// work (an approved work row written straight into the app copy's database), and a successful deletion.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startApp } from './harness.mjs';

let app;

before(async () => {
  app = await startApp();
});

after(async () => {
  await app?.close();
});

const codesShown = (page) => page.locator('.catalog-item-table tbody tr').evaluateAll((rows) => rows.map((r) => r.dataset.code));

async function waitForCodes(page, expected) {
  await page.waitForFunction((codes) => {
    const shown = [...document.querySelectorAll('.catalog-item-table tbody tr')].map((r) => r.dataset.code);
    return JSON.stringify(shown) === JSON.stringify(codes);
  }, expected, { timeout: 10000 }).catch(async (error) => {
    await app.screenshot(page, 'catalog-failure');
    throw new Error(`${error.message}; shown: ${JSON.stringify(await codesShown(page))}`);
  });
}

async function addItem(page, { name, unit, price, code = '' }) {
  const form = page.locator('.catalog-item-form');
  await form.getByLabel('Grupa *').selectOption({ label: 'Jumta darbi (MN4)' });
  await form.getByLabel('Kods').fill(code);
  await form.getByLabel('Nosaukums *').fill(name);
  await form.getByLabel('Mērvienība *').fill(unit);
  await form.getByLabel('Cena, €').fill(price);
  await form.getByRole('button', { name: 'Pievienot pakalpojumu' }).click();
}

test('the office keeps groups and services in the catalog', { timeout: 120000 }, async () => {
  const page = await app.newPage({ allowStatus: [400, 409] });
  await page.goto(`${app.baseUrl}/#/catalog`, { waitUntil: 'networkidle' });
  assert.equal(await page.locator('#pf-title').textContent(), 'Katalogs');
  await page.locator('.catalog-groups .catalog-empty').waitFor();
  await app.screenshot(page, 'catalog-empty');

  // A group; a bad prefix first shows the server's message.
  const groupForm = page.locator('.catalog-group-form');
  await groupForm.getByLabel('Nosaukums *').fill('Jumta  darbi');
  await groupForm.getByLabel('Prefikss *').fill('mn4.7.2');
  await groupForm.getByRole('button', { name: 'Izveidot grupu' }).click();
  await assert.doesNotReject(groupForm.locator('.catalog-form-error', { hasText: 'Grupas prefiksam jābūt, piem., MN4.' }).waitFor());
  await groupForm.getByLabel('Prefikss *').fill(' mn4.7 ');
  await groupForm.getByRole('button', { name: 'Izveidot grupu' }).click();
  const groupRow = page.locator('.catalog-group-table tbody tr');
  await groupRow.first().waitFor();
  assert.deepEqual(await groupRow.first().locator('td').allTextContents().then((t) => t.slice(0, 3)), ['Jumta darbi', 'MN4', '0']);

  // Two services with automatic codes; prices typed with a comma and a point.
  await addItem(page, { name: 'Jumta tīrīšana', unit: 'm²', price: '2,5' });
  await waitForCodes(page, ['MN4.1']);
  await addItem(page, { name: 'Sniega novākšana', unit: 'h', price: '18.456' });
  await waitForCodes(page, ['MN4.1', 'MN4.2']);
  const prices = await page.locator('.catalog-item-table tbody tr td:nth-child(4)').allTextContents();
  assert.deepEqual(prices, ['2,50\u00a0€', '18,46\u00a0€']);
  await page.locator('.catalog-group-table tbody tr td:nth-child(3)', { hasText: '2' }).waitFor();

  // A typed code outside the group's prefix is refused with the server's message.
  await addItem(page, { name: 'Cits', unit: 'h', price: '1', code: 'XX.1' });
  await page.locator('.catalog-item-form .catalog-form-error', { hasText: 'Kataloga kodam jābūt izvēlētās grupas prefiksā MN4.' }).waitFor();
  await app.screenshot(page, 'catalog-refused-code');
  await page.locator('.catalog-item-form').getByLabel('Kods').fill('');
  await page.locator('.catalog-item-form').getByLabel('Nosaukums *').fill('');

  // Search as you type.
  await page.locator('.catalog-search').fill('sniega');
  await waitForCodes(page, ['MN4.2']);
  await page.locator('.catalog-search').fill('');
  await waitForCodes(page, ['MN4.1', 'MN4.2']);

  // Pause MN4.1: it goes last; hidden when paused ones are not shown.
  await page.locator('tr[data-code="MN4.1"]').getByRole('button', { name: 'Pauzēt' }).click();
  await waitForCodes(page, ['MN4.2', 'MN4.1']);
  assert.equal(await page.locator('tr[data-code="MN4.1"] .catalog-status').textContent(), 'Pauzēts');
  await app.screenshot(page, 'catalog-paused');
  await page.getByLabel('Rādīt pauzētos').uncheck();
  await waitForCodes(page, ['MN4.2']);
  await page.getByLabel('Rādīt pauzētos').check();
  await waitForCodes(page, ['MN4.2', 'MN4.1']);

  // Edit MN4.2's price and name.
  await page.locator('tr[data-code="MN4.2"]').getByRole('button', { name: 'Labot' }).click();
  const itemForm = page.locator('.catalog-item-form');
  assert.equal(await itemForm.getByLabel('Cena, €').inputValue(), '18,46');
  await itemForm.getByLabel('Nosaukums *').fill('Sniega tīrīšana');
  await itemForm.getByLabel('Cena, €').fill('20');
  await app.screenshot(page, 'catalog-edit');
  await itemForm.getByRole('button', { name: 'Saglabāt pakalpojumu' }).click();
  await page.locator('tr[data-code="MN4.2"] td:nth-child(2)', { hasText: 'Sniega tīrīšana' }).waitFor();
  assert.equal(await page.locator('tr[data-code="MN4.2"] td:nth-child(4)').textContent(), '20,00\u00a0€');

  // The group holds items: its deletion is refused.
  await page.locator('.catalog-group-table tbody tr').first().getByRole('button', { name: 'Dzēst' }).click();
  await page.locator('dialog.office-dialog').getByRole('button', { name: 'Dzēst' }).click();
  const refusal = page.locator('dialog.office-dialog .office-dialog-message');
  await refusal.waitFor();
  assert.match(await refusal.textContent(), /^Grupu nevar dzēst, jo tajā ir kataloga ieraksti\./);
  await page.locator('dialog.office-dialog').getByRole('button', { name: 'Labi' }).click();

  // Renaming keeps the prefix; another prefix is refused while the group holds items.
  await page.locator('.catalog-group-table tbody tr').first().getByRole('button', { name: 'Labot' }).click();
  await groupForm.getByLabel('Nosaukums *').fill('Jumti');
  await groupForm.getByLabel('Prefikss *').fill('MN5');
  await groupForm.getByRole('button', { name: 'Saglabāt grupu' }).click();
  await groupForm.locator('.catalog-form-error', { hasText: 'Grupas prefiksu nevar mainīt, kamēr grupā ir kataloga ieraksti.' }).waitFor();
  await app.screenshot(page, 'catalog-group-refused');
  await groupForm.getByLabel('Prefikss *').fill('mn4');
  await groupForm.getByRole('button', { name: 'Saglabāt grupu' }).click();
  await page.locator('.catalog-group-table td.catalog-group-name', { hasText: 'Jumti' }).waitFor();
  await page.locator('tr[data-code="MN4.2"] td:nth-child(5)', { hasText: 'Jumti' }).waitFor();

  // MN4.1 is used by an approved work: its deletion is refused and it stays.
  app.sql(
    "INSERT INTO documents (document_id, revision, work_date, address, work_coefficient, transport_coefficient, " +
    'transport_price, mechanism_rate, vat_rate, service_base, expense_total, mechanism_amount, ' +
    'work_coefficient_amount, transport_amount, subtotal, vat_amount, total, received_at, source_payload) ' +
    "VALUES ('TN-B-2025-1', 1, '2025-05-06', 'Rīga', 1, 1, 0, 0, 21, 0, 0, 0, 0, 0, 0, 0, 0, '2025-05-06T10:00:00', 'TN1:x');" +
    "INSERT INTO approved_works (canonical_document_id, version, data_json, total, status, approved_at) " +
    "VALUES (last_insert_rowid(), 1, '{\"items\":[{\"code\":\"mn4.1\"}]}', 0, 'ACTIVE', '2025-05-07T10:00:00');");
  await page.locator('tr[data-code="MN4.1"]').getByRole('button', { name: 'Dzēst' }).click();
  await page.locator('dialog.office-dialog').getByRole('button', { name: 'Dzēst' }).click();
  await refusal.waitFor();
  assert.equal(await refusal.textContent(), 'Izmantotu kataloga ierakstu nevar dzēst. To var tikai pauzēt.');
  await app.screenshot(page, 'catalog-refused-delete');
  await page.locator('dialog.office-dialog').getByRole('button', { name: 'Labi' }).click();
  assert.deepEqual(await codesShown(page), ['MN4.2', 'MN4.1']);

  // MN4.2 is used nowhere: it goes.
  await page.locator('tr[data-code="MN4.2"]').getByRole('button', { name: 'Dzēst' }).click();
  await page.locator('dialog.office-dialog').getByRole('button', { name: 'Dzēst' }).click();
  await waitForCodes(page, ['MN4.1']);
  await app.screenshot(page, 'catalog-final');

  assert.deepEqual(page.problems, []);
});
