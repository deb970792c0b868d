// The Latvian number and date texts of shared/office-text.js, which every office screen shows amounts with.
// Runs in node alone: the module is pure.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  countLabel, formatDate, formatDateTime, formatMoney, formatNumber, formatPeriod, formatQuantity, parseDate,
  parseNumber,
} from '../../shared/office-text.js';

const S = '\u00a0'; // digit groups and units are joined by no-break spaces

test('numbers round half away from zero on their shortest decimal text', () => {
  const cases = [
    [1234.5, 2, `1${S}234,50`],
    [0.125, 2, '0,13'],
    [1.005, 2, '1,01'], // 1.005 is stored just below 1.005; its shortest text is what counts
    [2.675, 2, '2,68'],
    [-2.675, 2, '-2,68'],
    [0.995, 2, '1,00'],
    [999.995, 2, `1${S}000,00`],
    [-0.004, 2, '0,00'], // no "-0,00"
    [-1234567.891, 2, `-1${S}234${S}567,89`],
    [1e-7, 2, '0,00'],
    [1e21, 0, `1${S}000${S}000${S}000${S}000${S}000${S}000${S}000`],
    [0.5, 0, '1'],
    [100, 2, '100,00'],
    ['12.345', 2, '12,35'],
  ];
  for (const [value, decimals, text] of cases) assert.equal(formatNumber(value, decimals), text, `${value}`);
  for (const empty of [null, undefined, '', NaN, Infinity, 'abc']) assert.equal(formatNumber(empty), '');
});

test('money, quantities and counts', () => {
  assert.equal(formatMoney(1234.5), `1${S}234,50${S}€`);
  assert.equal(formatMoney(null), '');
  assert.deepEqual([2, 10, 1.5, 0.3333, 1.2005].map((q) => formatQuantity(q)), ['2', '10', '1,5', '0,333', '1,201']);
  assert.deepEqual([1, 11, 21, 111, 2, 0].map((n) => countLabel(n, 'darba lapa', 'darba lapas')),
    ['1 darba lapa', '11 darba lapas', '21 darba lapa', '111 darba lapas', '2 darba lapas', '0 darba lapas']);
});

test('typed numbers are read in the office format', () => {
  const cases = [['1 234,50', 1234.5], [`1${S}234,5`, 1234.5], ['12,5 €', 12.5], ['1234.5', 1234.5], ['-3', -3],
    [',5', 0.5], ['abc', null], ['1,2,3', null], ['', null], ['1e3', null], [7, 7]];
  for (const [text, number] of cases) assert.equal(parseNumber(text), number, JSON.stringify(text));
});

test('dates are shown as DD.MM.YYYY and read back as real calendar dates', () => {
  assert.equal(formatDate('2025-05-06'), '06.05.2025');
  assert.equal(formatDate('2025-05-06T09:10:11'), '06.05.2025');
  assert.equal(formatDateTime('2025-05-06T09:10:11'), '06.05.2025 09:10');
  assert.equal(formatDate('nav datums'), 'nav datums');
  const cases = [['6.5.2025', '2025-05-06'], ['06.05.2025.', '2025-05-06'], ['2024-02-29', '2024-02-29'],
    ['29.02.2025', null], ['31.04.2025', null], ['2025-13-01', null], ['', null]];
  for (const [text, iso] of cases) assert.equal(parseDate(text), iso, text);
  assert.equal(formatPeriod('2025-05'), '2025. gada maijs');
  assert.equal(formatPeriod('2025-13'), '2025-13');
});
