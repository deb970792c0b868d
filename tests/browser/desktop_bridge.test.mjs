// The backups area inside the desktop window, where the page has window.DesktopAPI instead of downloads and file
// inputs. The window's bridge is stood in for by the test (the real one is tested with the desktop executable):
// its export writes the server's real export into a file, its choice hands the page a file's text.

import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startApp } from './harness.mjs';

let app;

before(async () => {
  app = await startApp();
});

after(async () => {
  await app?.close();
});

async function answer(page, label, { expect } = {}) {
  const dialog = page.locator('dialog.office-dialog[open]');
  await dialog.waitFor();
  const text = await dialog.locator('.office-dialog-message').textContent();
  if (expect) assert.match(text, expect);
  await dialog.getByRole('button', { name: label, exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  return text;
}

// After a click that calls the bridge: until the call has come in and the page has handled its answer.
async function settled(page, calls, count) {
  while (calls.length < count) await new Promise((resolve) => setTimeout(resolve, 20));
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
}

const officePercent = async () => (await app.api('GET', '/api/payroll-settings')).body.office_percent;

test('the desktop window saves all data to a file and restores from a chosen one', { timeout: 120000 }, async () => {
  const page = await app.newPage({ allowStatus: [400] });
  // What the next bridge call answers: queued by the walk below, one entry per call.
  const answers = [];
  const calls = [];
  await page.exposeFunction('desktopBridgeStandIn', async (operation) => {
    calls.push(operation);
    const next = answers.shift();
    if (!next) throw new Error(`unexpected ${operation}`);
    return next();
  });
  await page.addInitScript(() => {
    const call = (operation) => window.desktopBridgeStandIn(operation);
    window.DesktopAPI = Object.freeze({
      export_data: () => call('export_data'),
      choose_backup: () => call('choose_backup'),
    });
  });

  await page.goto(`${app.baseUrl}/#/backups`);
  await page.locator('.backups-table, .backups-empty').first().waitFor();
  assert.equal(await page.getByRole('link', { name: 'Lejupielādēt visus datus' }).count(), 0);
  const save = page.getByRole('button', { name: 'Saglabāt visus datus…' });
  const notice = page.locator('.backups-notice');

  // A cancelled save dialog says nothing.
  answers.push(() => ({ cancelled: true }));
  await save.click();
  await settled(page, calls, 1);
  assert.equal(await notice.isHidden(), true);

  // A saved export names its file.
  const exportFile = path.join(app.workDir, 'Dati decembrī.otbackup');
  answers.push(async () => {
    const response = await fetch(`${app.baseUrl}/api/export`);
    await writeFile(exportFile, Buffer.from(await response.arrayBuffer()));
    return { ok: true, name: path.basename(exportFile) };
  });
  await save.click();
  await page.locator('.backups-notice', { hasText: 'Visi dati saglabāti failā Dati decembrī.otbackup.' }).waitFor();
  await app.screenshot(page, 'desktop-export-saved');

  // The data change, then come back from the chosen file after the usual confirmation.
  const exportedPercent = await officePercent();
  await app.api('POST', '/api/payroll-settings', { office_percent: 12.5 });
  assert.equal(await officePercent(), 12.5);
  answers.push(async () => ({ name: path.basename(exportFile), content: await readFile(exportFile, 'utf8') }));
  await page.getByRole('button', { name: 'Atjaunot no faila…' }).click();
  await answer(page, 'Atjaunot', { expect: /^Fails Dati decembrī\.otbackup \(izveidota .*\) ir pārbaudīts: .* Visi pašreizējie dati/ });
  await page.locator('.backups-notice', { hasText: 'Dati atjaunoti no faila Dati decembrī.otbackup.' }).waitFor();
  assert.equal(await officePercent(), exportedPercent);
  await app.screenshot(page, 'desktop-restored');

  // A refused choice shows the window's message; a cancelled one changes nothing; text that is no JSON is
  // refused before any question.
  answers.push(() => {
    throw new Error('Jāizvēlas OSKE TROMBEL .otbackup fails.');
  });
  await page.getByRole('button', { name: 'Atjaunot no faila…' }).click();
  await page.locator('.backups-notice.office-notice-error', { hasText: 'Jāizvēlas OSKE TROMBEL .otbackup fails.' })
    .waitFor();
  await app.screenshot(page, 'desktop-refused-choice');

  answers.push(() => ({ cancelled: true }));
  await page.getByRole('button', { name: 'Atjaunot no faila…' }).click();
  await settled(page, calls, 5);
  assert.equal(await notice.textContent(), 'Jāizvēlas OSKE TROMBEL .otbackup fails.');
  assert.equal(await page.locator('dialog.office-dialog[open]').count(), 0);

  answers.push(() => ({ name: 'bojāts.otbackup', content: '{"format": ' }));
  await page.getByRole('button', { name: 'Atjaunot no faila…' }).click();
  await page.locator('.backups-notice.office-notice-error', { hasText: 'Failu bojāts.otbackup nevar atjaunot: Fails nav OSKE TROMBEL rezerves kopija.' }).waitFor();
  assert.equal(await page.locator('dialog.office-dialog[open]').count(), 0);

  assert.deepEqual(calls, ['export_data', 'export_data', 'choose_backup', 'choose_backup', 'choose_backup',
    'choose_backup']);
  assert.deepEqual(page.problems, []);
  await page.close();
});
