// Browser walk of the summary: approved work of two workers written into the app copy's database (one alone on
// an object, one together without an object), the month's summary with its counts, totals, pay and the works of
// a worker, the tables and the two charts, a refused range, and a worker's pay report opened as a PDF.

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

const sql = (text) => `'${String(text).replaceAll("'", "''")}'`;

// One approved work as the approval stores it: worksheet, employees, office copy, approved work with its
// payroll snapshot and CANONICAL source. Money in cents; the split at 45 % with remainder cents to the first name.
function approvedWork({ id, date, workers, baseCents, objectId = null }) {
  const vatCents = Math.round(baseCents * 0.21);
  const totalCents = baseCents + vatCents;
  const euro = (cents) => cents / 100;
  const officeCents = Math.floor((baseCents * 45 + 50) / 100);
  const fund = baseCents - officeCents;
  const names = [...workers].sort((a, b) => (a.toLowerCase() < b.toLowerCase() ? -1 : 1));
  const each = Math.floor(fund / names.length);
  const shares = names.map((name, i) => ({ name, gross_cents: each + (i < fund - each * names.length ? 1 : 0) }));
  const data = {
    work_date: date, address: `Brīvības iela ${id.slice(-1)}, Rīga`, workers,
    items: [{ position: 1, code: 'SK-1', quantity: 1, unit_price: euro(baseCents), mechanism: false, line_total: euro(baseCents),
      service_code: 'SK-1', catalog_name: null, catalog_unit: null, catalog_price: null, catalog_active: false }],
    expenses: [], work_coefficient: 1, transport_coefficient: 1, transport_price: 0, mechanism_rate: 0, vat_rate: 21,
    calculations: { service_base: euro(baseCents), expense_total: 0, mechanism_amount: 0, work_coefficient_amount: 0,
      transport_amount: 0, subtotal: euro(baseCents), vat_amount: euro(vatCents), total: euro(totalCents) },
    payroll: { version: 1, office_percent: 45, base: euro(baseCents), office_amount: euro(officeCents), fund_cents: fund,
      shares, unallocated_cents: 0 },
  };
  const json = JSON.stringify(data);
  const total = euro(totalCents);
  const statements = [
    'INSERT INTO documents (document_id, revision, work_date, address, work_coefficient, transport_coefficient, ' +
    'transport_price, mechanism_rate, vat_rate, service_base, expense_total, mechanism_amount, work_coefficient_amount, ' +
    'transport_amount, subtotal, vat_amount, total, received_at, source_payload, status, lifecycle_state) VALUES ' +
    `(${sql(id)}, 1, ${sql(date)}, ${sql(data.address)}, 1, 1, 0, 0, 21, ${euro(baseCents)}, 0, 0, 0, 0, ${euro(baseCents)}, ` +
    `${euro(vatCents)}, ${total}, '2025-05-06T10:00:00', 'TN1:x', 'Apstiprināts', 'APPROVED');`,
    `CREATE TEMP TABLE IF NOT EXISTS last(id INTEGER); DELETE FROM last; INSERT INTO last SELECT last_insert_rowid();`,
  ];
  for (const name of workers) {
    statements.push(`INSERT OR IGNORE INTO employees (full_name, normalized_name) VALUES (${sql(name)}, ${sql(name.toLowerCase())});`);
    statements.push(`INSERT INTO document_employees (document_id, employee_id) SELECT (SELECT id FROM last), id FROM employees WHERE full_name = ${sql(name)};`);
  }
  if (objectId) statements.push(`INSERT INTO object_documents (object_id, document_id) SELECT ${objectId}, id FROM last;`);
  statements.push(
    'INSERT INTO document_office_state (document_id, state, data_json, work_date, address, total, updated_at, approved_at) ' +
    `SELECT id, 'Apstiprināts', ${sql(json)}, ${sql(date)}, ${sql(data.address)}, ${total}, '2025-05-07T10:00:00', '2025-05-07T10:00:00' FROM last;`,
    'INSERT INTO approved_works (canonical_document_id, object_id, version, data_json, total, status, approved_at) ' +
    `SELECT id, ${objectId ?? 'NULL'}, 1, ${sql(json)}, ${total}, 'ACTIVE', '2025-05-07T10:00:00' FROM last;`,
    "INSERT INTO approved_work_sources (approved_work_id, document_id, relation) SELECT last_insert_rowid(), id, 'CANONICAL' FROM last;",
  );
  return statements.join('\n');
}

test('summary of the month: figures, worker works, charts and the pay report PDF', async () => {
  const now = new Date();
  const month = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}`;
  app.sql([
    "INSERT INTO objects (object_code, name, address, created_at) VALUES ('OBJ-1', 'Ozolu nams', 'Rīga', 't');",
    approvedWork({ id: 'TN-A-2025-0001', date: `${month}-01`, workers: ['Rizi Kalns'], baseCents: 10000, objectId: 1 }),
    approvedWork({ id: 'TN-A-2025-0002', date: `${month}-02`, workers: ['Rizi Kalns', 'Jānis Bērziņš'], baseCents: 8001 }),
  ].join('\n'));

  // The period settings route may not be there; the area then takes the current month.
  const page = await app.newPage({ allowStatus: [404, 500] });
  await page.goto(`${app.baseUrl}/#/summary`);
  await page.locator('.summary-payroll-row').first().waitFor();
  assert.equal(await page.locator('#pf-title').textContent(), 'Kopsavilkums');

  // Counts and money: 100.00 + 21.00 and 80.01 + 16.80.
  assert.equal(await page.locator('.summary-count-approved dd').textContent(), '2');
  assert.equal(await page.locator('.summary-figure-works dd').textContent(), '2');
  assert.equal(await page.locator('.summary-figure-total dd').textContent(), '217,81\u00a0€');
  assert.equal(await page.locator('.summary-figure-vat_amount dd').textContent(), '37,80\u00a0€');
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
