// Browser walk of the summary: approved work of two workers made through the API (one alone on an object, one
// together and taken off its object after approval), the month's summary with its counts, totals, pay and the works of
// a worker, the tables and the two charts, a refused range, and a worker's pay report opened as a PDF.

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

// One work imported, assigned and approved through the API; the approval fixes its payroll snapshot (45 %, the
// remainder cents to the first name). With `detach` it is then taken off its object: its approved work stays in
// force, without an object.
async function approvedWork({ id, date, workers, baseCents, objectId, detach = false }) {
  const address = `Brīvības iela ${id.slice(-1)}, Rīga`;
  const price = baseCents / 100;
  const imported = await app.api('POST', '/api/import', {
    payload: worksheetCode({ id, date, address, workers, items: [['SK-1', 1, price, false]], parameters: [1, 1, 0, 0, 21] }),
  });
  assert.equal(imported.status, 201, JSON.stringify(imported.body));
  const dbid = imported.body.document.id;
  const linked = await app.api('POST', `/api/documents/${dbid}/object`, { object_id: objectId, billing_type: 'HOUSE' });
  assert.equal(linked.status, 200, JSON.stringify(linked.body));
  const data = { work_date: date, address, workers, items: [{ service_code: 'SK-1', quantity: 1, unit_price: price }] };
  const approved = await app.api('POST', `/api/documents/${dbid}/approve`, { data });
  assert.equal(approved.status, 200, JSON.stringify(approved.body));
  if (detach) {
    const detached = await app.api('POST', `/api/objects/${objectId}/documents/${dbid}/detach`, {});
    assert.equal(detached.status, 200, JSON.stringify(detached.body));
  }
}

async function object(name) {
  const created = await app.api('POST', '/api/objects', { name, address: 'Rīga', object_type: 'Gabaldarbs' });
  assert.equal(created.status, 201, JSON.stringify(created.body));
  return created.body.object.id;
}

test('summary of the month: figures, worker works, charts and the pay report PDF', async () => {
  const now = new Date();
  const month = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}`;
  await approvedWork({ id: 'TN-A-2025-0001', date: `${month}-01`, workers: ['Rizi Kalns'], baseCents: 10000,
    objectId: await object('Ozolu nams') });
  await approvedWork({ id: 'TN-A-2025-0002', date: `${month}-02`, workers: ['Rizi Kalns', 'Jānis Bērziņš'], baseCents: 8001,
    objectId: await object('Liepu nams'), detach: true });

  // The period settings route may not be there; the area then takes the current month.
  const page = await app.newPage({ allowStatus: [404, 500] });
  await page.goto(`${app.baseUrl}/#/summary`);
  await page.locator('.summary-payroll-row').first().waitFor();
  assert.equal(await page.locator('#pf-title').textContent(), 'Kopsavilkums');

  // Counts and money: 100.00 + 21.00 and 80.01 + 16.81 (VAT is rounded up to the cent). Two approved works, of which
  // one worksheet is still approved in the register: the other went back to review when it left its object.
  assert.equal(await page.locator('.summary-count-approved dd').textContent(), '1');
  assert.equal(await page.locator('.summary-figure-works dd').textContent(), '2');
  assert.equal(await page.locator('.summary-figure-total dd').textContent(), '217,82\u00a0€');
  assert.equal(await page.locator('.summary-figure-vat_amount dd').textContent(), '37,81\u00a0€');
  assert.match(await page.locator('.summary-vat-rule').textContent(), /^PVN ir jau aprēķināts/);

  // Pay: Rizi 55.00 + 22.00, Jānis 22.01 (the remainder cent goes to the first name, Jānis).
  const payRows = await page.locator('.summary-payroll-row').evaluateAll((rows) =>
    rows.map((r) => [...r.querySelectorAll('td')].slice(0, 3).map((td) => td.textContent)));
  assert.deepEqual(payRows, [['Jānis Bērziņš', '1', '22,01\u00a0€'], ['Rizi Kalns', '2', '77,00\u00a0€']]);
  const rizi = page.locator('.summary-payroll-row[data-worker="Rizi Kalns"]');
  await rizi.getByRole('button', { name: 'Darbi' }).click();
  const works = page.locator('.summary-worker-works tbody tr');
  await works.first().waitFor();
  assert.deepEqual(await works.evaluateAll((rows) => rows.map((r) => r.children[0].textContent + ' ' + r.children[5].textContent)),
    ['TN-A-2025-0001 55,00\u00a0€', 'TN-A-2025-0002 22,00\u00a0€']);

  assert.deepEqual(await page.locator('.summary-teams-table tbody td:first-child').allTextContents(), ['Jānis Bērziņš + Rizi Kalns']);
  assert.deepEqual(await page.locator('.summary-objects-table tbody td:nth-child(2)').allTextContents(),
    ['Ozolu nams', 'Bez objekta piesaistes']);
  assert.equal(await page.locator('.summary-workers-table tbody tr').first().locator('td').first().textContent(), 'Rizi Kalns');
  assert.equal(await page.locator('.summary-chart-pay rect.summary-bar').count(), 2);
  assert.equal(await page.locator('.summary-chart-objects rect.summary-bar').count(), 2);
  await app.screenshot(page, 'summary-month');

  // A worker's pay report opens in a new tab as the PDF of that worker and range.
  const [popup] = await Promise.all([
    page.waitForEvent('popup'),
    rizi.getByRole('button', { name: 'PDF' }).click(),
  ]);
  const url = new URL(popup.url());
  assert.equal(url.pathname, '/api/workers/accounting-pdf');
  assert.equal(url.searchParams.get('worker'), 'Rizi Kalns');
  assert.equal(url.searchParams.get('from'), `${month}-01`);
  const pdf = await fetch(popup.url());
  assert.equal(pdf.status, 200);
  assert.equal(pdf.headers.get('content-type'), 'application/pdf');
  assert.match(pdf.headers.get('content-disposition'), /OSKE_TROMBEL_DARBINIEKS_Rizi-Kalns_/);
  assert.equal(Buffer.from(await pdf.arrayBuffer()).subarray(0, 5).toString(), '%PDF-');
  await popup.close();

  // A range whose start is after its end is refused with the server's message.
  await page.locator('.summary-from').fill(`${month}-20`);
  await page.locator('.summary-to').fill(`${month}-10`);
  await page.getByRole('button', { name: 'Rādīt' }).click();
  await page.locator('.summary-error').waitFor();
  assert.equal(await page.locator('.summary-error').textContent(), 'Perioda sākuma datums nevar būt pēc beigu datuma.');
  await app.screenshot(page, 'summary-refused');

  await page.getByRole('button', { name: 'Šis mēnesis' }).click();
  await page.locator('.summary-payroll-row').first().waitFor();
  assert.deepEqual(page.problems.filter((p) => !/HTTP (404|500)/.test(p)), []);
  await page.close();
});
