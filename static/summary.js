// The summary area: the approved work of a date range — register counts, money totals, the workers' pay with
// each worker's works, individual and team work, objects and services, two bar charts, and the pay reports as
// PDF (one worker or all).

import { attachDatePicker } from '../shared/office-date-picker.js';
import { apiGet, withQuery } from './api.js';
import { button, downloadLink, element, table } from './dom.js';
import { formatDate, formatMoney, formatNumber, formatQuantity, todayIso } from '../shared/office-text.js';

const COUNTS = [
  ['incoming', 'Ienākošās'],
  ['review', 'Jāpārbauda'],
  ['reviewed', 'Pārskatītās'],
  ['approved', 'Apstiprinātās'],
  ['archive', 'Arhīvs'],
  ['all', 'Visas'],
];

const FINANCIALS = [
  ['service_base', 'Pakalpojumu bāze'],
  ['expense_total', 'Izdevumi'],
  ['mechanism_amount', 'Mehānisms'],
  ['work_coefficient_amount', 'Darba koeficients'],
  ['transport_amount', 'Transports'],
  ['subtotal', 'Summa bez PVN'],
  ['vat_amount', 'PVN'],
  ['total', 'Kopā ar PVN'],
];

// The range survives leaving the area and coming back.
const state = { from: '', to: '' };

function currentMonth() {
  const today = todayIso();
  const [year, month] = today.split('-').map(Number);
  const last = new Date(Date.UTC(year, month, 0)).getUTCDate();
  const mm = String(month).padStart(2, '0');
  return { from: `${year}-${mm}-01`, to: `${year}-${mm}-${String(last).padStart(2, '0')}` };
}

// The office's accounting period when the server offers it, else the current month.
async function defaultRange() {
  try {
    const period = await apiGet('/api/accounting-period-settings');
    if (period?.date_from && period?.date_to) return { from: period.date_from, to: period.date_to };
  } catch {
    // Older servers have no period setting; the month is the usual working period.
  }
  return currentMonth();
}

// A date field typed as DD.MM.GGGG or picked from the calendar; `value` reads the ISO date, or the text as typed
// when it is no date (the server then says what is wrong), and takes an ISO date.
function dateInput(className, value, label) {
  const node = element('input', `office-input ${className}`);
  node.setAttribute('aria-label', label);
  const holder = element('span', 'summary-date', null, node);
  const picker = attachDatePicker(node);
  picker.setValue(value);
  Object.defineProperty(holder, 'value', {
    get: () => picker.value ?? node.value.trim(),
    set: (iso) => picker.setValue(iso),
  });
  holder.field = node;
  return holder;
}

// A table of the summary, which says so when the period holds nothing for it.
function summaryTable(className, headings, rows, numeric = []) {
  if (!rows.length) {
    const empty = element('td', 'summary-empty', 'Izvēlētajā periodā nav datu.');
    empty.colSpan = headings.length;
    rows = [element('tr', '', null, empty)];
  }
  return table(headings, rows, { className: `summary-table ${className}`, numeric });
}

function section(title, className, ...children) {
  return element('section', `office-panel summary-section ${className}`, null, element('h2', 'summary-heading', title),
    ...children);
}

// Horizontal bars, one per entry, drawn as inline SVG so it needs nothing but the page.
const SVG = 'http://www.w3.org/2000/svg';
function svg(tag, attributes, text) {
  const node = document.createElementNS(SVG, tag);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
  if (text !== undefined) node.textContent = text;
  return node;
}

// A label in lines of at most `width` characters, broken between words (a word longer than that is its own line),
// so a long object name is shown whole instead of cut.
export function labelLines(text, width = 28) {
  const lines = [];
  let line = '';
  for (const word of String(text).split(/\s+/).filter(Boolean)) {
    if (line && line.length + 1 + word.length > width) {
      lines.push(line);
      line = word;
    } else {
      line = line ? `${line} ${word}` : word;
    }
  }
  if (line || !lines.length) lines.push(line);
  return lines;
}

function barChart(className, title, entries) {
  const shown = entries.filter((entry) => entry.value > 0);
  const figure = element('figure', `summary-chart ${className}`);
  figure.append(element('figcaption', 'summary-chart-title', title));
  if (!shown.length) {
    figure.append(element('p', 'summary-empty', 'Nav ko attēlot.'));
    return figure;
  }
  const lineHeight = 14;
  const labelWidth = 190;
  const barSpace = 300;
  const valueWidth = 110;
  const width = labelWidth + barSpace + valueWidth;
  const rows = shown.map((entry) => ({ entry, lines: labelLines(entry.label) }));
  const rowHeights = rows.map(({ lines }) => Math.max(24, lines.length * lineHeight + 10));
  const height = rowHeights.reduce((sum, h) => sum + h, 0) + 8;
  const max = Math.max(...shown.map((entry) => entry.value));
  const chart = svg('svg', { viewBox: `0 0 ${width} ${height}`, width, height, role: 'img', 'aria-label': title });
  let top = 4;
  rows.forEach(({ entry, lines }, i) => {
    const rowHeight = rowHeights[i];
    const y = top + (rowHeight - 24) / 2;
    top += rowHeight;
    const length = Math.max(2, (entry.value / max) * barSpace);
    const label = svg('text', { x: labelWidth - 8, y: y + 15 - ((lines.length - 1) * lineHeight) / 2, 'text-anchor': 'end',
      class: 'summary-bar-label' });
    lines.forEach((text, k) => label.append(svg('tspan', { x: labelWidth - 8, dy: k === 0 ? 0 : lineHeight }, text)));
    chart.append(label);
    const bar = svg('rect', { x: labelWidth, y: y + 3, width: length.toFixed(1), height: 16, rx: 3,
      class: 'summary-bar' });
    bar.append(svg('title', {}, `${entry.label}: ${formatMoney(entry.value)}`));
    chart.append(bar);
    chart.append(svg('text', { x: labelWidth + length + 6, y: y + 15, class: 'summary-bar-value' },
      formatMoney(entry.value)));
  });
  figure.append(chart);
  return figure;
}

function pdfUrl(range, worker) {
  return withQuery('/api/workers/accounting-pdf', { from: range.from, to: range.to, worker });
}

function openPdf(range, worker) {
  window.open(pdfUrl(range, worker), '_blank', 'noopener');
}

function worksTable(person) {
  return summaryTable('summary-worker-works', ['Darba numurs', 'Datums', 'Adrese', 'Sadales bāze', 'Dalībnieki', 'Bruto daļa'],
    person.works.map((work) => [work.document_id || '—', formatDate(work.date) || '—', work.address || '—',
      formatMoney(work.base), String(work.participants ?? 0), formatMoney(work.gross)]), [3, 4, 5]);
}

function payrollSection(summary, range) {
  const rows = [];
  for (const person of summary.payroll_workers) {
    const tr = element('tr', 'summary-payroll-row');
    tr.dataset.worker = person.name;
    const details = element('tr', 'summary-payroll-details');
    details.hidden = true;
    const cell = element('td', '');
    cell.colSpan = 4;
    details.append(cell);
    const toggle = button('Darbi', () => {
      details.hidden = !details.hidden;
      if (!details.hidden && !cell.firstChild) cell.append(worksTable(person));
      toggle.textContent = details.hidden ? 'Darbi' : 'Paslēpt';
      toggle.setAttribute('aria-expanded', String(!details.hidden));
    }, 'pf-button summary-works-toggle');
    toggle.setAttribute('aria-expanded', 'false');
    toggle.disabled = !person.works.length;
    const pdf = button('PDF', () => openPdf(range, person.name), 'pf-button summary-worker-pdf');
    pdf.title = `Darba samaksas atskaite: ${person.name}`;
    tr.append(element('td', '', person.name), element('td', 'num', String(person.work_count)),
      element('td', 'num', formatMoney(person.gross)), element('td', 'summary-actions', null, toggle, pdf));
    rows.push(tr, details);
  }
  const children = [table(['Darbinieks', 'Darbi', 'Bruto daļa', ''], rows,
    { className: 'summary-table summary-payroll', numeric: [1, 2] })];
  if (summary.payroll_unallocated) {
    children.push(element('p', 'office-notice summary-unallocated',
      `Nesadalīts darbinieku fonds: ${formatMoney(summary.payroll_unallocated)}`));
  }
  children.push(barChart('summary-chart-pay', 'Bruto daļa pa darbiniekiem',
    summary.payroll_workers.map((person) => ({ label: person.name, value: person.gross }))));
  const all = button('PDF visiem darbiniekiem', () => openPdf(range), 'pf-button pf-button-primary summary-all-pdf');
  return section('Darbinieku samaksa', 'summary-pay', element('div', 'summary-section-actions', null, all), ...children);
}

function draw(container, summary, range) {
  const counts = element('dl', 'summary-counts');
  for (const [key, label] of COUNTS) {
    counts.append(element('div', `summary-count summary-count-${key}`, null, element('dt', '', label),
      element('dd', '', formatNumber(summary.control[key], 0))));
  }
  const money = element('dl', 'summary-financials');
  money.append(element('div', 'summary-figure summary-figure-works', null, element('dt', '', 'Apstiprinātie darbi'),
    element('dd', '', formatNumber(summary.approved_work_count, 0))));
  for (const [key, label] of FINANCIALS) {
    money.append(element('div', `summary-figure summary-figure-${key}`, null, element('dt', '', label),
      element('dd', '', formatMoney(summary.financials[key]))));
  }
  money.append(element('div', 'summary-figure summary-figure-expenses', null, element('dt', '', 'Izdevumu rindas'),
    element('dd', '', formatNumber(summary.expense_count, 0))));

  container.replaceChildren(
    section('Reģistrs periodā', 'summary-control', counts),
    section('Finanšu kopsummas', 'summary-money', money, element('p', 'summary-vat-rule', summary.vat_rule)),
    payrollSection(summary, range),
    section('Darbinieki', 'summary-workers', summaryTable('summary-workers-table',
      ['Darbinieks', 'Individuāli', 'Individuāli, summa', 'Komandā', 'Darbi kopā'],
      summary.workers.map((w) => [w.name, String(w.individual_count), formatMoney(w.individual_total),
        String(w.team_count), String(w.work_count)]), [1, 2, 3, 4])),
    section('Komandas', 'summary-teams', summaryTable('summary-teams-table', ['Komanda', 'Darbi', 'Summa'],
      summary.teams.map((t) => [t.name, String(t.work_count), formatMoney(t.total)]), [1, 2])),
    section('Objekti', 'summary-objects',
      summaryTable('summary-objects-table', ['Kods', 'Objekts', 'Darbi', 'Summa'],
        summary.objects.map((o) => [o.object_code ?? '—', o.name, String(o.work_count), formatMoney(o.total)]), [2, 3]),
      barChart('summary-chart-objects', 'Summa pa objektiem',
        summary.objects.map((o) => ({ label: o.object_code ? `${o.object_code} · ${o.name}` : o.name, value: o.total })))),
    section('Pakalpojumi', 'summary-services', summaryTable('summary-services-table',
      ['Kods', 'Nosaukums', 'Rindas', 'Daudzums', 'Summa'],
      summary.services.map((s) => [s.code, s.name, String(s.line_count), formatQuantity(s.quantity, 2),
        formatMoney(s.amount)]), [2, 3, 4])),
  );
}

export function renderSummary(area, isCurrent) {
  const panel = element('section', 'office-panel summary-panel');
  panel.append(element('p', 'area-intro', area.intro));
  const from = dateInput('summary-from', state.from, 'No datuma');
  const to = dateInput('summary-to', state.to, 'Līdz datumam');
  const message = element('div', 'summary-message');
  message.setAttribute('role', 'status');
  const results = element('div', 'summary-results');

  async function load() {
    state.from = from.value;
    state.to = to.value;
    const range = { from: from.value, to: to.value };
    message.replaceChildren(element('p', 'office-notice', 'Ielādē…'));
    try {
      const summary = await apiGet(withQuery('/api/summary', range));
      if (!isCurrent()) return;
      message.replaceChildren();
      draw(results, summary, range);
    } catch (error) {
      if (!isCurrent()) return;
      message.replaceChildren(element('p', 'office-notice office-notice-error summary-error', error.message));
      results.replaceChildren();
    }
  }

  const show = button('Rādīt', load, 'pf-button pf-button-primary summary-show');
  const month = button('Šis mēnesis', () => {
    const range = currentMonth();
    from.value = range.from;
    to.value = range.to;
    return load();
  }, 'pf-button summary-this-month');
  from.field.addEventListener('keydown', (event) => { if (event.key === 'Enter') load(); });
  to.field.addEventListener('keydown', (event) => { if (event.key === 'Enter') load(); });
  panel.append(element('div', 'summary-filters', null, element('label', 'office-label', 'No ', from),
    element('label', 'office-label', 'līdz ', to), show, month,
    downloadLink('Lejupielādēt Excel', () => withQuery('/api/export/summary.xlsx', { from: from.value, to: to.value }),
      'pf-button summary-excel')), message);

  (async () => {
    if (!state.from && !state.to) {
      const range = await defaultRange();
      if (!isCurrent()) return;
      state.from = range.from;
      state.to = range.to;
      from.value = range.from;
      to.value = range.to;
    }
    await load();
  })();
  return [panel, results];
}
