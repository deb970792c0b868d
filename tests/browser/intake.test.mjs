// Browser walk through the intake: paste a code, preview it, import it, find it in its register view, open its
// detail, answer its duplicate question and mark a worksheet reviewed. Screens are saved for a look.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startApp, worksheetCode } from './harness.mjs';

const code = (fields) => worksheetCode({ items: [{ code: 'MN4.1', quantity: 2, unit_price: 12.5, mechanism: false }], ...fields });

let app;
before(async () => { app = await startApp(); });
after(async () => { await app?.close(); });

test('paste, preview, import, find, open, answer the duplicate question, mark reviewed', { timeout: 120000 }, async () => {
  const stored = await app.api('POST', '/api/import', { payload: code({ id: 'TN-A7-2025-1', workers: ['Jānis Bērziņš', 'Ilze Kalna'] }) });
  assert.equal(stored.status, 201);
  await app.api('POST', '/api/import', { payload: code({ id: 'TN-B2-2025-9', address: 'Skolas iela 3', date: '2025-05-02' }) });

  const page = await app.newPage({ allowStatus: [400] });
  await page.goto(`${app.baseUrl}/#/import`, { waitUntil: 'networkidle' });
  const field = page.locator('.import-code');
  await field.waitFor();
  assert.ok(await field.evaluate((node) => node === document.activeElement), 'the code field has the focus');

  // A refused code shows the system's own message.
  await field.fill('TN1:***');
  await field.press('Enter');
  await page.locator('.import-error').waitFor();
  assert.equal(await page.locator('.import-error').textContent(), 'TN1 Base64URL daļā ir neatļautas rakstzīmes.');

  const incoming = code({ id: 'TN-C3-2025-4', address: 'brīvības iela 12 rīga.', workers: ['JĀNIS BĒRZIŅŠ', 'Pēteris Liepa'],
    expenses: [{ description: 'Degviela', amount: 4.5 }] });
  await field.fill(incoming);
  await field.press('Enter');
  await page.locator('.import-preview').waitFor();
  const preview = await page.locator('.import-preview').innerText();
  for (const text of ['TN-C3-2025-4 · Rev. 1', 'brīvības iela 12 rīga.', 'Pēteris Liepa', 'MN4.1', 'Degviela', 'Kopā']) {
    assert.ok(preview.includes(text), `the preview shows ${text}`);
  }
  const analysis = await page.locator('.import-analysis').innerText();
  assert.match(analysis, /Iespējamie dublikāti: 1/);
  assert.match(analysis, /TN-A7-2025-1/);
  assert.match(analysis, /punkti/);
  assert.ok(await field.evaluate((node) => node === document.activeElement), 'the field keeps the focus after a preview');
  await app.screenshot(page, 'intake-preview');

  // Editing the code after the preview takes the import away until the new text is previewed.
  await field.press('End');
  await field.type('x');
  assert.equal(await page.locator('.import-button').isHidden(), true);
  await field.press('Backspace');
  await field.press('Enter');
  await page.locator('.import-button').waitFor();

  await page.locator('.import-button').click();
  await page.locator('.import-done').waitFor();
  assert.match(await page.locator('.import-done').innerText(), /Importēts: TN-C3-2025-4 · Rev\. 1/);
  assert.match(await page.locator('.import-done').innerText(), /Jāpārbauda/);
  await app.screenshot(page, 'intake-imported');

  // The same code again: the preview says so and the import is refused with the system's message.
  await field.fill(incoming);
  await field.press('Enter');
  await page.locator('.analysis-exact').waitFor();
  await page.locator('.import-button').click();
  await page.locator('.import-error').waitFor();
  assert.equal(await page.locator('.import-error').textContent(), 'TN-C3-2025-4 · Rev. 1 jau ir importēts.');

  // The register: the review view holds both worksheets of the open question.
  await page.locator('.pf-nav-row[data-area="register"]').click();
  await page.locator('.register-view[data-view="review"]').waitFor();
  assert.deepEqual(await page.locator('.register-view .count-badge').allTextContents(), ['1', '2', '0', '0', '0', '3']);
  await page.locator('.register-view[data-view="review"]').click();
  await page.locator('.register-view.is-active[data-view="review"]').waitFor();
  await page.waitForFunction(() => document.querySelectorAll('.register-row').length === 2);
  const rows = await page.locator('.register-row').allInnerTexts();
  assert.match(rows[0], /TN-C3-2025-4/);
  assert.match(rows[0], /Iespējams dublikāts: TN-A7-2025-1/);
  await page.locator('.register-search').fill('pēterisx');
  await page.waitForFunction(() => document.querySelectorAll('.register-row').length === 0);
  await page.locator('.register-search').fill('PĒTERIS');  // the case of Ē is ignored as that of A-Z
  await page.waitForFunction(() => document.querySelectorAll('.register-row').length === 1);
  await app.screenshot(page, 'intake-register');

  await page.locator('.register-row').first().click();
  await page.locator('.worksheet-detail[data-document-id]').waitFor();
  const detail = await page.locator('.worksheet-detail').innerText();
  for (const text of ['TN-C3-2025-4 · Rev. 1', 'Importētie dati', 'Aprēķins', 'Pēteris Liepa', 'Jāatrisina 1 iespējamā sakritība.']) {
    assert.ok(detail.includes(text), `the detail shows ${text}`);
  }
  assert.equal(await page.locator('.detail-review').count(), 0, 'a blocked worksheet cannot be marked reviewed');
  await app.screenshot(page, 'intake-detail-blocked');

  // The duplicate question: both worksheets side by side, the differing rows marked; answer "different work".
  await page.locator('.pf-nav-row[data-area="duplicates"]').click();
  await page.locator('.match-card').waitFor();
  assert.match(await page.locator('.match-card h3').innerText(), /punkti · vienāds datums, vienāda adrese/);
  assert.ok(await page.locator('.match-compare tr.differs').count() >= 2);
  await app.screenshot(page, 'intake-duplicates');
  await page.locator('.match-different').click();
  await page.locator('.duplicates-empty').waitFor();

  // Mark the untouched worksheet reviewed from its detail.
  await page.goto(`${app.baseUrl}/#/register`);
  await page.locator('.register-search').fill('');  // the filters were kept from the last visit
  await page.locator('.register-view[data-view="incoming"]').click();
  await page.waitForFunction(() => document.querySelectorAll('.register-row').length === 1);
  await page.locator('.register-row').first().click();
  await page.locator('.detail-review').click();
  await page.waitForFunction(() => document.querySelector('.detail-header .status-badge')?.textContent === 'Pārskatīts');
  assert.equal(await page.locator('.detail-review').count(), 0);
  await app.screenshot(page, 'intake-detail-reviewed');

  await page.waitForLoadState('networkidle');
  assert.deepEqual(page.problems.filter((p) => !p.startsWith('HTTP 400')), []);
  await page.close();
});
