// Every area at the two window sizes the office works with: nothing scrolls sideways, no control lies outside the
// window's width, the side bar's background reaches the page's end, and axe-core finds nothing critical or
// serious. Screenshots of each area at each size are kept (their paths are printed).
//
//   node --test layout.test.mjs        (app folder from $OSKE_APP_DIR, else build/app of this checkout)

import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { after, before, test } from 'node:test';
import { inflateSync } from 'node:zlib';
import { startApp, worksheetCode } from './harness.mjs';

const require = createRequire(import.meta.url);
const AXE = require.resolve('axe-core/axe.min.js');

let app;
let documentId;
let objectId;

before(async () => {
  app = await startApp();
  const imported = await app.api('POST', '/api/import', {
    payload: worksheetCode({
      id: 'TN-L1-2025-1',
      address: 'Krišjāņa Valdemāra iela 118 k-2, Rīga, LV-1013 (pagalma māja)',
      workers: ['Jānis Bērziņš', 'Anna Liepa'],
      items: [['MN4.1', 2, 12.5, false], ['JT2-GARŠ-KODS', 1.5, 1234.56, true]],
      expenses: [['Degviela un stāvvieta pie objekta', 4.2]],
    }),
  });
  assert.equal(imported.status, 201, JSON.stringify(imported.body));
  documentId = imported.body.document.id;
  const object = await app.api('POST', '/api/objects', {
    name: 'Dzīvokļu īpašnieku biedrība "Ķēniņu nams" ar ļoti garu nosaukumu',
    address: 'Ķēniņu iela 12, Rīga',
    object_type: 'Periodisks',
  });
  assert.equal(object.status, 201, JSON.stringify(object.body));
  objectId = object.body.object.id;
  await app.api('POST', `/api/documents/${documentId}/object`, { object_id: objectId, billing_type: 'HOUSE' });

  // An approved work of this month, so the summary draws its charts with the long object name.
  const today = new Date();
  const date = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`;
  const approved = await app.api('POST', '/api/import', { payload: worksheetCode({ id: 'TN-L1-2025-2', date, workers: ['Anna Liepa'] }) });
  assert.equal(approved.status, 201, JSON.stringify(approved.body));
  const approvedId = approved.body.document.id;
  await app.api('POST', `/api/documents/${approvedId}/object`, { object_id: objectId, billing_type: 'HOUSE' });
  const form = (await app.api('GET', `/api/documents/${approvedId}/office`)).body.original;
  const reply = await app.api('POST', `/api/documents/${approvedId}/approve`, { data: form });
  assert.equal(reply.status, 200, JSON.stringify(reply.body));
});

after(async () => {
  await app?.close();
});

const AREAS = () => [
  ['register', '#/register', '.register-table, .register-empty, table'],
  ['import', '#/import', '.import-code'],
  ['duplicates', '#/duplicates', '#app-view > *'],
  ['document', `#/document/${documentId}`, `[data-office-editor="${documentId}"] .office-item-row`],
  ['objects', '#/objects', '#app-view > *'],
  ['object', `#/object/${objectId}`, '.object-page'],
  ['catalog', '#/catalog', '#app-view > *'],
  ['summary', '#/summary', '.summary-chart-objects svg'],
  ['backups', '#/backups', '.backups-list-body:not(.office-muted)'],
  ['settings', '#/settings', '#app-view > *'],
];

// What sticks out of the window sideways: the page's own overflow and every visible control whose box ends
// beyond the viewport's width (a table that scrolls inside its wrapper hides its controls just the same).
function sidewaysProblems() {
  const width = document.documentElement.clientWidth;
  const problems = [];
  if (document.scrollingElement.scrollWidth > width) {
    problems.push(`page is ${document.scrollingElement.scrollWidth}px wide in a ${width}px window`);
  }
  for (const control of document.querySelectorAll('button, input, select, textarea, a.pf-button, td, th')) {
    const box = control.getBoundingClientRect();
    if (box.width === 0 || control.closest('[hidden], dialog:not([open])')) continue;
    let clipped = false;
    for (let parent = control.parentElement; parent; parent = parent.parentElement) {
      const style = getComputedStyle(parent);
      if (/(auto|scroll|hidden)/.test(style.overflowX)) {
        const outer = parent.getBoundingClientRect();
        if (box.right > outer.right + 1 || box.left < outer.left - 1) clipped = true;
      }
    }
    if (box.right > width + 1 || clipped) {
      problems.push(`${control.tagName.toLowerCase()}.${control.className} "${(control.textContent || control.getAttribute('aria-label') || '').trim().slice(0, 30)}" ends at ${Math.round(box.right)}px`);
    }
  }
  return problems;
}

// The colour of one pixel of the full page's picture, as "r,g,b" (a 1×1 PNG: one filter byte, then the pixel).
async function pixelAt(page, x, y) {
  const png = await page.screenshot({ fullPage: true, clip: { x, y, width: 1, height: 1 } });
  const chunks = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') chunks.push(png.subarray(at + 8, at + 8 + length));
    at += length + 12;
  }
  const row = inflateSync(Buffer.concat(chunks));
  return `${row[1]},${row[2]},${row[3]}`;
}

// The side bar's colour at its top and at the very end of a long page must be the same.
async function sidebarProblem(page) {
  const height = await page.evaluate(() => document.scrollingElement.scrollHeight);
  const top = await pixelAt(page, 4, 4);
  const bottom = await pixelAt(page, 4, height - 4);
  return top === bottom ? null : `side bar colour ${top} at the top, ${bottom} at the end of a ${height}px page`;
}

for (const [width, height] of [[1280, 720], [1440, 920]]) {
  test(`every area at ${width}×${height}: no sideways scrolling, no hidden controls, no serious axe finding`,
    { timeout: 180000 }, async () => {
      const page = await app.newPage({ width, height });
      for (const [name, hash, ready] of AREAS()) {
        await page.goto(`${app.baseUrl}/${hash}`);
        await page.locator(ready).first().waitFor();
        await page.waitForLoadState('networkidle');
        await app.screenshot(page, `layout-${name}-${width}x${height}`);
        assert.deepEqual(await page.evaluate(sidewaysProblems), [], `${name} at ${width}×${height}`);
        assert.equal(await sidebarProblem(page), null, `${name} at ${width}×${height}`);

        await page.addScriptTag({ path: AXE });
        const findings = await page.evaluate(async () => {
          const result = await window.axe.run(document, { resultTypes: ['violations'] });
          return result.violations.filter((v) => v.impact === 'critical' || v.impact === 'serious')
            .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', ')}`);
        });
        assert.deepEqual(findings, [], `axe on ${name} at ${width}×${height}`);
      }
      assert.deepEqual(page.problems, []);
      await page.close();
    });
}

test('the date picker passes axe while open', { timeout: 60000 }, async () => {
  const page = await app.newPage();
  await page.goto(`${app.baseUrl}/#/document/${documentId}`);
  const editor = page.locator(`[data-office-editor="${documentId}"]`);
  await editor.locator('.office-item-row').first().waitFor();
  await editor.locator('.office-date-toggle').first().click();
  await page.locator('.office-calendar .office-calendar-grid').first().waitFor();
  await app.screenshot(page, 'layout-date-picker');
  await page.addScriptTag({ path: AXE });
  const findings = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.filter((v) => v.impact === 'critical' || v.impact === 'serious')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', ')}`);
  });
  assert.deepEqual(findings, []);
  await page.close();
});
