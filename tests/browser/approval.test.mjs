// Browser walk through approval, duplicate resolution and deletion: approve a worksheet, reopen it with a reason
// and approve version 2; see what blocks a worksheet without an object; answer a duplicate pair as the same work
// keeping the newer worksheet; delete a plain worksheet, an approved one by typing its ID, and see a worksheet of a
// finished object refused.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { deflateSync } from 'node:zlib';
import { after, before, test } from 'node:test';
import { startApp } from './harness.mjs';

function code({ id, date, address = 'Liepu iela 3, Rīga', workers = ['Jānis Bērziņš'] }) {
  const body = JSON.stringify([id, 1, date, address, workers, [['MN4.1', 2, 12.5, false]], [], [1, 1, 0, 0, 21]]);
  return `TN1:${deflateSync(Buffer.from(body), { level: 9 }).toString('base64url')}`;
}

let app;
before(async () => { app = await startApp(); });
after(async () => { await app?.close(); });

function sql(statement) {
  return execFileSync('sqlite3', [path.join(app.appDir, 'data', 'oske-trombel.db'), statement], { encoding: 'utf8' });
}

async function importWorksheet(fields) {
  const reply = await app.api('POST', '/api/import', { payload: code(fields) });
  assert.equal(reply.status, 201, JSON.stringify(reply.body));
  return reply.body.document.id;
}

async function createObject(name) {
  const reply = await app.api('POST', '/api/objects', { name, address: `${name} iela 1`, object_type: 'Gabaldarbs' });
  assert.equal(reply.status, 201, JSON.stringify(reply.body));
  return reply.body.object.id;
}

async function assign(dbid, objectId) {
  const reply = await app.api('POST', `/api/documents/${dbid}/object`, { object_id: objectId, billing_type: 'HOUSE' });
  assert.equal(reply.status, 200, JSON.stringify(reply.body));
}

async function openDetail(page, dbid) {
  await page.goto(`${app.baseUrl}/#/document/${dbid}`);
  const section = page.locator('.detail-approval');
  await section.locator('.approval-actions').waitFor();
  return section;
}

test('approve, reopen with a reason, approve version 2, resolve a pair, delete by policy', { timeout: 180000 }, async () => {
  const house = await createObject('Liepu nams');
  const worksheet = await importWorksheet({ id: 'TN-W1-2025-1', date: '2025-05-06' });
  const unassigned = await importWorksheet({ id: 'TN-W1-2025-2', date: '2025-05-12', address: 'Ozolu iela 8, Rīga' });
  await assign(worksheet, house);

  const page = await app.newPage({ allowStatus: [400, 409] });

  // What blocks a worksheet without an object is listed, and the button cannot be pressed.
  let section = await openDetail(page, unassigned);
  assert.deepEqual(await section.locator('.approval-blockers li').allTextContents(),
    ['Lai apstiprinātu darba lapu uzskaitei, vispirms piesaisti to objektam.']);
  assert.equal(await section.locator('.approval-approve').isDisabled(), true);
  await app.screenshot(page, 'approval-blocked');

  // First approval.
  section = await openDetail(page, worksheet);
  assert.equal(await section.locator('.approval-blockers').count(), 0);
  await app.screenshot(page, 'approval-ready');
  await section.locator('.approval-approve').click();
  await page.locator('.detail-approval .approval-versions tr[data-version="1"]').waitFor();
  section = page.locator('.detail-approval');
  assert.match(await section.locator('.approval-active').textContent(), /v1/);
  assert.match(await page.locator('.detail-header .status-badge').textContent(), /Apstiprināts/);

  // Reopening wants a reason of at least three characters.
  await section.locator('.approval-reopen').click();
  const dialog = page.locator('dialog.office-dialog');
  await dialog.locator('input').fill('ok');
  assert.equal(await dialog.locator('button[value="confirm"]').isDisabled(), true);
  await dialog.locator('input').fill('Nepareizs daudzums');
  await app.screenshot(page, 'approval-reopen-dialog');
  await dialog.locator('button[value="confirm"]').click();
  await page.locator('.detail-approval .approval-approve').waitFor();
  section = page.locator('.detail-approval');
  assert.equal(await section.locator('.approval-approve').textContent(), 'Apstiprināt (v2)');
  assert.match(await page.locator('.detail-header .status-badge').textContent(), /Pārskatīts/);

  await section.locator('.approval-approve').click();
  await page.locator('.detail-approval .approval-versions tr[data-version="2"]').waitFor();
  const versions = await page.locator('.detail-approval .approval-versions tbody tr').allInnerTexts();
  assert.match(versions[0], /v2\s+Spēkā.*Nepareizs daudzums/s);
  assert.match(versions[1], /v1\s+Aizstāta/);
  await app.screenshot(page, 'approval-version-2');

  // A duplicate pair: keep the newer import.
  const older = await importWorksheet({ id: 'TN-W2-2025-7', date: '2025-05-20', address: 'Bērzu iela 2, Rīga' });
  const newer = await importWorksheet({ id: 'TN-W3-2025-7', date: '2025-05-20', address: 'Bērzu iela 2, Rīga' });
  await page.goto(`${app.baseUrl}/#/duplicates`);
  const card = page.locator('.match-card');
  await card.locator(`.match-keep[data-keep="${newer}"]`).waitFor();
  await app.screenshot(page, 'approval-duplicates');
  await card.locator(`.match-keep[data-keep="${newer}"]`).click();
  await page.locator('dialog.office-dialog button[value="confirm"]').click();
  await page.locator('.duplicates-empty').waitFor();
  const kept = (await app.api('GET', `/api/documents/${newer}`)).body.document;
  const rejected = (await app.api('GET', `/api/documents/${older}`)).body.document;
  assert.equal(kept.lifecycle_state, 'READY_FOR_APPROVAL');
  assert.equal(rejected.lifecycle_state, 'REJECTED_DUPLICATE');
  assert.equal(rejected.duplicate_of_document_id, newer);

  // NORMAL: one question, then the register.
  await openDetail(page, unassigned);
  await page.locator('.detail-delete-button').click();
  assert.equal(await page.locator('dialog.office-dialog .office-dialog-message').textContent(), 'Dzēst šo importēto darba lapu?');
  await page.locator('dialog.office-dialog button[value="confirm"]').click();
  await page.waitForURL(/#\/register$/);
  assert.equal((await app.api('GET', `/api/documents/${unassigned}`)).status, 404);

  // BLOCKED: the approved worksheet of a finished object is refused with the policy's text.
  sql(`UPDATE objects SET status = 'Pabeigts' WHERE id = ${house};`);
  await openDetail(page, worksheet);
  await page.locator('.detail-delete-button').click();
  const refusal = page.locator('dialog.office-dialog');
  assert.match(await refusal.locator('.office-dialog-message').textContent(), /^Darba lapu nevar dzēst, jo tā jau ir iekļauta noslēgtā objektā/);
  assert.equal(await refusal.locator('button').count(), 1);
  await app.screenshot(page, 'approval-delete-blocked');
  await refusal.locator('button').click();
  assert.equal((await app.api('GET', `/api/documents/${worksheet}`)).status, 200);

  // CRITICAL: an approved worksheet of an active object goes only after its ID is typed.
  sql(`UPDATE objects SET status = 'Aktīvs' WHERE id = ${house};`);
  await openDetail(page, worksheet);
  await page.locator('.detail-delete-button').click();
  const strong = page.locator('dialog.office-dialog');
  assert.match(await strong.locator('.office-dialog-message').textContent(), /Šī darba lapa ir apstiprināta.*TN-W1-2025-1/s);
  assert.equal(await strong.locator('button[value="confirm"]').isDisabled(), true);
  await strong.locator('input').fill('TN-W1-2025-1');
  await app.screenshot(page, 'approval-delete-critical');
  await strong.locator('button[value="confirm"]').click();
  await page.waitForURL(/#\/register$/);
  assert.equal((await app.api('GET', `/api/documents/${worksheet}`)).status, 404);
  assert.equal(sql('SELECT COUNT(*) FROM approved_works;').trim(), '0');

  // The register follows: the kept and the rejected worksheet are left, the counts say so.
  await page.locator('.register-table, table').first().waitFor();
  const { counts } = (await app.api('GET', '/api/documents')).body;
  assert.equal(counts.all, 2);
  assert.equal(counts.archive, 1);
  await app.screenshot(page, 'approval-register-after');
  assert.deepEqual(page.problems, []);
});
