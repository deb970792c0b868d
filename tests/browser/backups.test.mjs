// Browser walks of the backups and settings areas against the real server: take a backup, change the data,
// restore the backup (the change is gone, the safety backup is listed first), restore the safety backup (the
// change is back); download, delete, restore from a chosen file, start a new accounting period; and the settings
// page saving both settings, with refused values showing the server's message beside the field.

import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startApp, worksheetCode } from './harness.mjs';

let app;

before(async () => {
  app = await startApp();
});

after(async () => {
  await app?.close();
});

const NAME = /^OSKE-TROMBEL-BACKUP-\d{8}-\d{6}(-\d+)?\.otbackup$/;

async function officePercent() {
  return (await app.api('GET', '/api/payroll-settings')).body.office_percent;
}

async function worksheetIds() {
  return (await app.api('GET', '/api/documents?view=all')).body.documents.map((d) => d.document_id);
}

// Imports a worksheet the way the office does: pasted into the import page, previewed with Enter, imported.
async function importThroughPage(page, id) {
  await page.goto(`${app.baseUrl}/#/import`);
  await page.locator('.import-code').fill(worksheetCode({ id }));
  await page.locator('.import-code').press('Enter');
  await page.locator('.import-preview').waitFor();
  await page.locator('.import-button').click();
  await page.locator('.import-done').waitFor();
}

async function listedNames(page) {
  await page.locator('.backups-table, .backups-empty').first().waitFor();
  return page.locator('.backups-table tbody tr .backups-name').allTextContents();
}

async function answer(page, label, { expect } = {}) {
  const dialog = page.locator('dialog.office-dialog[open]');
  await dialog.waitFor();
  const text = await dialog.locator('.office-dialog-message').textContent();
  if (expect) assert.match(text, expect);
  await dialog.getByRole('button', { name: label, exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  return text;
}

async function setOfficePercent(page, value) {
  await page.goto(`${app.baseUrl}/#/settings`);
  const input = page.locator('[data-setting="payroll"] input[name="office_percent"]');
  await page.waitForFunction(() => document.querySelector('input[name="office_percent"]')?.value !== '');
  await input.fill(value);
  await page.getByRole('button', { name: 'Saglabāt algas daļu' }).click();
}

test('backup, change, restore, restore the safety backup', { timeout: 120000 }, async () => {
  const page = await app.newPage();
  await page.goto(`${app.baseUrl}/#/backups`);
  await page.locator('#app-view[data-area="backups"]').waitFor();
  assert.deepEqual(await listedNames(page), []);
  await app.screenshot(page, 'backups-empty');

  await page.getByRole('button', { name: 'Izveidot rezerves kopiju' }).click();
  await page.locator('.backups-table tbody tr').first().waitFor();
  const [taken] = await listedNames(page);
  assert.match(taken, NAME);
  assert.match(await page.locator('.backups-notice').textContent(), /Rezerves kopija izveidota/);
  await app.screenshot(page, 'backups-taken');

  // Change the data: a worksheet imported, and the payroll share changed on the settings page.
  await importThroughPage(page, 'TN-R1-2025-7');
  assert.deepEqual(await worksheetIds(), ['TN-R1-2025-7']);
  await setOfficePercent(page, '30');
  await page.locator('.settings-status-ok').first().waitFor();
  assert.equal(await officePercent(), 30);

  // Restore the backup: the confirmation names the safety backup, the result names the one made.
  await page.goto(`${app.baseUrl}/#/backups`);
  await page.locator(`tr[data-name="${taken}"] .backups-restore`).click();
  await app.screenshot(page, 'backups-restore-confirm');
  // The question comes after the file's checks and names no safety backup it cannot know; the result names it.
  await answer(page, 'Atjaunot', { expect: /^Fails OSKE-TROMBEL-BACKUP-\S+ \(izveidota \d{2}\.\d{2}\.\d{4} \d{2}:\d{2}\) ir pārbaudīts: .*kuras nosaukumu parādīsim pēc atjaunošanas\.$/ });
  await page.locator('.backups-notice', { hasText: 'Dati atjaunoti' }).waitFor();
  const notice = await page.locator('.backups-notice').textContent();
  const safety = /drošības rezerves kopijā (\S+\.otbackup)/.exec(notice)?.[1];
  assert.match(safety, NAME);
  await page.waitForFunction((name) => document.querySelector('.backups-table tbody tr')?.dataset.name === name, safety);
  assert.deepEqual(await listedNames(page), [safety, taken]);
  assert.equal(await officePercent(), 45, 'the change is gone');
  assert.deepEqual(await worksheetIds(), [], 'the imported worksheet is gone');
  await app.screenshot(page, 'backups-restored');

  // Restoring the safety backup brings the change back.
  await page.locator(`tr[data-name="${safety}"] .backups-restore`).click();
  await answer(page, 'Atjaunot');
  await page.locator('.backups-notice', { hasText: `Dati atjaunoti no ${safety}` }).waitFor();
  assert.equal(await officePercent(), 30, 'the change is back');
  assert.deepEqual(await worksheetIds(), ['TN-R1-2025-7'], 'the worksheet is back');
  assert.equal((await listedNames(page)).length, 3);

  // Download one file; delete one after confirming.
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.locator(`tr[data-name="${taken}"] .backups-download`).click(),
  ]);
  assert.equal(download.suggestedFilename(), taken);
  await page.locator(`tr[data-name="${taken}"] .backups-delete`).click();
  await answer(page, 'Dzēst', { expect: new RegExp(`Dzēst rezerves kopiju ${taken.replace(/\./g, '\\.')}`) });
  await page.locator(`tr[data-name="${taken}"]`).waitFor({ state: 'detached' });
  assert.equal((await listedNames(page)).length, 2);

  // Download all data, then restore it from the chosen file.
  const [exported] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('link', { name: 'Lejupielādēt visus datus' }).click(),
  ]);
  assert.match(exported.suggestedFilename(), /^OSKE-TROMBEL-DATA-\d{8}-\d{6}\.otbackup$/);
  const exportFile = path.join(app.workDir, exported.suggestedFilename());
  await exported.saveAs(exportFile);
  await setOfficePercent(page, '12,5');
  await page.locator('.settings-status-ok').first().waitFor();
  assert.equal(await officePercent(), 12.5);
  await page.goto(`${app.baseUrl}/#/backups`);
  await page.locator('.backups-table').waitFor();
  await page.locator('.backups-file-input').setInputFiles(exportFile);
  await answer(page, 'Atjaunot', { expect: /^Fails OSKE-TROMBEL-DATA-\S+ \(izveidota / });
  await page.locator('.backups-notice', { hasText: 'Dati atjaunoti no faila' }).waitFor();
  assert.equal(await officePercent(), 30);

  // Files that fail a check are refused with the server's words before anything is asked.
  const good = JSON.parse(await readFile(exportFile, 'utf8'));
  for (const [content, message] of [
    ['{"format": "CITS"}', 'Fails nav OSKE TROMBEL rezerves kopija.'],
    ['nav JSON', 'Fails nav OSKE TROMBEL rezerves kopija.'],
    [JSON.stringify({ ...good, version: 2 }), 'Neatbalstīta rezerves kopijas versija.'],
    [JSON.stringify({ ...good, database_b64: `${good.database_b64.slice(0, 8)}\n${good.database_b64.slice(8)}` }), 'Rezerves kopijas dati ir bojāti.'],
    [JSON.stringify({ ...good, sha256: good.sha256.toUpperCase() }), 'Rezerves kopijas kontrolsumma nesakrīt.'],
  ]) {
    const bogus = path.join(app.workDir, 'cits.otbackup');
    await writeFile(bogus, content);
    await page.locator('.backups-file-input').setInputFiles(bogus);
    // The previous file's refusal stays on the page until this one's arrives: wait for this file's words.
    await page.locator('.backups-notice.office-notice-error', { hasText: message }).waitFor();
    assert.equal(await page.locator('.backups-notice').textContent(), `Failu cits.otbackup nevar atjaunot: ${message}`);
    assert.equal(await page.locator('dialog.office-dialog[open]').count(), 0);
  }
  await app.screenshot(page, 'backups-refused-file');

  // A new accounting period: the question shows the old and the new dates.
  await app.api('POST', '/api/accounting-period-settings', { date_from: '2025-01-15', date_to: '2025-02-14' });
  await page.getByRole('button', { name: 'Sākt jaunu uzskaites periodu' }).click();
  await app.screenshot(page, 'backups-new-period-confirm');
  await answer(page, 'Sākt jaunu periodu',
    { expect: /Pašreizējais uzskaites periods: 15\.01\.2025–14\.02\.2025\. Jaunais periods būs 15\.02\.2025–28\.02\.2025\./ });
  await page.locator('.backups-notice', { hasText: 'Jauns uzskaites periods: 15.02.2025–28.02.2025' }).waitFor();
  assert.deepEqual((await app.api('GET', '/api/accounting-period-settings')).body,
    { date_from: '2025-02-15', date_to: '2025-02-28' });
  await page.waitForFunction(() => document.querySelectorAll('.backups-table tbody tr').length === 4);
  await app.screenshot(page, 'backups-final');

  assert.deepEqual(page.problems.filter((p) => !/HTTP 400: .*\/api\/restore$/.test(p)), []);
  await page.close();
});

test('settings save both values and show refusals beside the field', { timeout: 60000 }, async () => {
  const page = await app.newPage({ allowStatus: [400] });
  await page.goto(`${app.baseUrl}/#/settings`);
  await page.locator('#app-view[data-area="settings"]').waitFor();
  const percent = page.locator('input[name="office_percent"]');
  await page.waitForFunction(() => document.querySelector('input[name="office_percent"]')?.value !== '');
  await app.screenshot(page, 'settings');

  await percent.fill('45,555');
  await page.getByRole('button', { name: 'Saglabāt algas daļu' }).click();
  const percentError = page.locator('[data-setting="payroll"] .office-field-error:not([hidden])');
  await percentError.waitFor();
  assert.equal(await percentError.textContent(),
    'Procentam jābūt no 0 līdz 100 ar ne vairāk kā divām zīmēm aiz komata.');
  assert.equal(await percent.getAttribute('aria-invalid'), 'true');
  await app.screenshot(page, 'settings-refused-percent');

  await percent.fill('33,33');
  await page.getByRole('button', { name: 'Saglabāt algas daļu' }).click();
  await page.locator('[data-setting="payroll"] .settings-status-ok').waitFor();
  assert.equal(await page.locator('.settings-workers').textContent(), '66,67\u00a0%');
  assert.equal(await percentError.count(), 0);
  assert.deepEqual((await app.api('GET', '/api/payroll-settings')).body, { office_percent: 33.33, workers_percent: 66.67 });

  const from = page.locator('input[name="date_from"]');
  const to = page.locator('input[name="date_to"]');
  await from.fill('01.02.2025');
  await to.fill('30.02.2025');
  await page.getByRole('button', { name: 'Saglabāt periodu' }).click();
  const periodError = page.locator('[data-setting="period"] .office-field-error:not([hidden])');
  await periodError.first().waitFor();
  assert.deepEqual(await periodError.allTextContents(), ['Uzskaites perioda datumi nav derīgi.']);
  // The server names the date it refuses, and the page marks that one.
  assert.equal(await to.getAttribute('aria-invalid'), 'true');
  assert.equal(await from.getAttribute('aria-invalid'), null);
  await app.screenshot(page, 'settings-refused-period');

  await to.fill('01.01.2025');
  await page.getByRole('button', { name: 'Saglabāt periodu' }).click();
  await page.locator('[data-setting="period"] .office-field-error:not([hidden])',
    { hasText: 'Uzskaites perioda sākums nevar būt pēc beigu datuma.' }).waitFor();

  // The end date picked from the calendar: it opens on January 2025, one month on is February.
  await page.locator('[data-setting="period"] .office-date-toggle').nth(1).click();
  await page.locator('.office-calendar').waitFor();
  await page.getByRole('button', { name: 'Nākamais mēnesis' }).click();
  await page.locator('.office-calendar-head', { hasText: 'februāris 2025' }).waitFor();
  await app.screenshot(page, 'settings-date-picker');
  await page.getByRole('button', { name: '28 (28.02.2025)', exact: true }).click();
  assert.equal(await to.inputValue(), '28.02.2025');
  await page.getByRole('button', { name: 'Saglabāt periodu' }).click();
  await page.locator('[data-setting="period"] .settings-status-ok').waitFor();
  assert.equal(await periodError.count(), 0);
  assert.deepEqual((await app.api('GET', '/api/accounting-period-settings')).body,
    { date_from: '2025-02-01', date_to: '2025-02-28' });
  await app.screenshot(page, 'settings-saved');

  assert.deepEqual(page.problems, []);
  await page.close();
});
