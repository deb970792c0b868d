// Browser walk of the three spreadsheet buttons: the register's with the search and dates on screen, the
// summary's for the range shown, and an object page's; each press downloads an XLSX workbook under its name.

import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { startApp, worksheetCode } from './harness.mjs';

let app;
let objectId;

before(async () => {
  app = await startApp();
  const made = await app.api('POST', '/api/objects', { name: 'Skolas nams Ķekavā', address: 'Ķēniņu iela 12, Rīga' });
  objectId = made.body.object.id;
  for (const [id, address] of [['TN-XL-2025-1', 'Brīvības iela 1'], ['TN-XL-2025-2', 'Ūdeļu iela 2']]) {
    const imported = await app.api('POST', '/api/import', { payload: worksheetCode({ id, address, date: '2025-05-06' }) });
    assert.equal(imported.status, 201, JSON.stringify(imported.body));
    if (id.endsWith('1')) {
      await app.api('POST', `/api/documents/${imported.body.document.id}/object`, { object_id: objectId });
    }
  }
});

after(async () => {
  await app?.close();
});

// Presses the button and waits for its download: the file's name, the URL asked for and the workbook's first
// bytes (an XLSX file is a ZIP archive).
async function download(page, selector) {
  const [file] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
  const bytes = await readFile(await file.path());
  return { name: file.suggestedFilename(), url: new URL(file.url()), bytes };
}

test('each area downloads its workbook', async () => {
  const page = await app.newPage();

  await page.goto(`${app.baseUrl}/#/register`);
  await page.fill('.register-search', 'Ūdeļu');
  await page.waitForSelector('.register-table tbody tr:only-child');
  await app.screenshot(page, 'export-register');
  const register = await download(page, '.register-excel');
  assert.match(register.name, /^darba-lapas-\d{4}-\d{2}-\d{2}\.xlsx$/);
  assert.equal(register.url.pathname, '/api/export/register.xlsx');
  assert.equal(register.url.searchParams.get('q'), 'Ūdeļu');
  assert.equal(register.url.searchParams.get('view'), 'all');
  assert.equal(register.bytes.subarray(0, 2).toString(), 'PK');

  await page.goto(`${app.baseUrl}/#/summary`);
  await page.fill('input.summary-from', '01.05.2025');
  await page.fill('input.summary-to', '31.05.2025');
  await page.click('.summary-show');
  await page.waitForSelector('.summary-results section');
  await app.screenshot(page, 'export-summary');
  const summary = await download(page, '.summary-excel');
  assert.equal(summary.name, 'kopsavilkums-2025-05-01-2025-05-31.xlsx');
  assert.equal(summary.bytes.subarray(0, 2).toString(), 'PK');

  await page.goto(`${app.baseUrl}/#/object/${objectId}`);
  await page.waitForSelector('.object-excel');
  await app.screenshot(page, 'export-object');
  const object = await download(page, '.object-excel');
  // The full name with its Latvian letters, from the reply's UTF-8 file name.
  assert.match(object.name, /^OBJ-\d{4}-\d{4} Skolas nams Ķekavā\.xlsx$/);
  assert.equal(object.url.pathname, `/api/export/objects/${objectId}.xlsx`);
  assert.equal(object.bytes.subarray(0, 2).toString(), 'PK');

  assert.deepEqual(page.problems, []);
});
