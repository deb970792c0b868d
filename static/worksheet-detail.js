// The worksheet detail view (#/document/<id>): the imported data, the calculation, the workers, what blocks
// approval and the review action. Other areas add their own parts (office copy, object assignment) with
// addDetailSection; each section is drawn from the same detail record and may reload the view.

import { apiGet, apiPost } from './api.js';
import { button, element, facts, table } from './dom.js';
import { formatDate, formatDateTime, formatMoney, formatNumber, formatQuantity, formatPercent, localDates } from '../shared/office-text.js';
import { errorDialog } from '../shared/office-dialog.js';

// Extra sections: { key, order, render(doc, { reload, approval }) → Node | Node[] | null }, where `approval` is the
// worksheet's approval status (versions, blockers, reopenable, period_lock). Built-in sections use orders
// 10 (header), 20 (imported data), 30 (lines), 40 (calculation), 50 (state and actions).
const extraSections = [];

export function addDetailSection(section) {
  extraSections.push(section);
  extraSections.sort((a, b) => a.order - b.order);
}

export function statusBadge(doc) {
  const badge = element('span', `status-badge state-${(doc.lifecycle_state || '').toLowerCase()}`, doc.status);
  return badge;
}

function section(key, title, ...children) {
  const node = element('section', `office-panel detail-section detail-${key}`);
  node.dataset.section = key;
  if (title) node.append(element('h3', '', title));
  node.append(...children);
  return node;
}

export function itemsTable(items) {
  return table(['#', 'Kods', 'Nosaukums', 'Mērv.', 'Daudzums', 'Cena', 'Meh.', 'Summa'],
    items.map((it) => [String(it.position), it.service_code ?? it.code, it.catalog_name ?? '—', it.catalog_unit ?? '',
      formatQuantity(it.quantity), formatMoney(it.unit_price), it.mechanism ? 'jā' : '', formatMoney(it.line_total)]),
    { className: 'detail-items' });
}

export function expensesTable(expenses) {
  if (!expenses.length) return element('p', 'office-muted', 'Citu izdevumu nav.');
  return table(['#', 'Apraksts', 'Summa'], expenses.map((e) => [String(e.position), e.description, formatMoney(e.amount)]));
}

// The calculation of a stored worksheet (its own columns) or of a decoded one (its `calculations`).
export function calculationFacts(doc) {
  const c = doc.calculations ?? doc;
  return facts([
    ['Pakalpojumi', formatMoney(c.service_base)],
    ['Citi izdevumi', formatMoney(c.expense_total)],
    [`Mehānisms (${formatPercent(doc.mechanism_rate)})`, formatMoney(c.mechanism_amount)],
    [`Darba koeficients (${formatNumber(doc.work_coefficient)})`, formatMoney(c.work_coefficient_amount)],
    [`Transports (${formatNumber(doc.transport_coefficient)} × ${formatMoney(doc.transport_price)})`, formatMoney(c.transport_amount)],
    ['Starpsumma', formatMoney(c.subtotal)],
    [`PVN (${formatPercent(doc.vat_rate)})`, formatMoney(c.vat_amount)],
    ['Kopā', formatMoney(c.total)],
  ]);
}

function builtInSections(doc, reload) {
  const header = section('header', null,
    element('h2', 'detail-title', `${doc.document_id} · Rev. ${doc.revision}`), statusBadge(doc),
    element('p', 'office-muted', `Saņemts ${formatDateTime(doc.received_at)}`));
  const imported = section('imported', 'Importētie dati', facts([
    ['Darba datums', formatDate(doc.work_date)],
    ['Adrese', doc.address],
    ['Darbinieki', doc.workers.join(', ')],
    ['Objekts', doc.object ? `${doc.object.object_code} · ${doc.object.name}` : 'Nav piesaistīts'],
  ]));
  const lines = section('lines', 'Darbi', itemsTable(doc.items), element('h4', '', 'Citi izdevumi'),
    expensesTable(doc.expenses));
  const calc = section('calculation', 'Aprēķins', calculationFacts(doc));
  const state = section('state', 'Stāvoklis');
  if (doc.approval_blockers.length) {
    const list = element('ul', 'detail-blockers');
    for (const text of doc.approval_blockers) list.append(element('li', 'office-notice office-notice-error', text));
    state.append(list);
  } else {
    state.append(element('p', 'office-muted', 'Atklātu dublikātu jautājumu nav.'));
  }
  if (doc.can_approve && doc.lifecycle_state !== 'READY_FOR_APPROVAL' && doc.lifecycle_state !== 'APPROVED') {
    state.append(button('Atzīmēt kā pārskatītu', async () => {
      try {
        await apiPost(`/api/documents/${doc.id}/review`);
        await reload();
      } catch (error) {
        await errorDialog(error);
      }
    }, 'pf-button pf-button-primary detail-review'));
  }
  return [[10, header], [20, imported], [30, lines], [40, calc], [50, state]];
}

// Draws the detail of worksheet `id` into `container`, with every registered section in order.
export async function renderWorksheetDetail(container, id, isCurrent = () => true) {
  const reload = () => renderWorksheetDetail(container, id, isCurrent);
  let doc;
  let approval;
  try {
    // What the state allows (approval blockers, a closed billing period) decides which actions each section offers.
    [doc, approval] = await Promise.all([
      apiGet(`/api/documents/${id}`).then((reply) => reply.document),
      apiGet(`/api/documents/${id}/approval`),
    ]);
  } catch (error) {
    if (isCurrent()) container.replaceChildren(element('p', 'office-notice office-notice-error', error.message));
    return;
  }
  if (!isCurrent()) return;
  // The server's messages carry ISO dates; the page shows its own form.
  doc.approval_blockers = doc.approval_blockers.map(localDates);
  approval.blockers = approval.blockers.map(localDates);
  if (approval.period_lock) approval.period_lock = localDates(approval.period_lock);
  const parts = builtInSections(doc, reload);
  for (const extra of extraSections) {
    const node = extra.render(doc, { reload, approval });
    if (node) parts.push([extra.order, node]);
  }
  parts.sort((a, b) => a[0] - b[0]);
  const back = element('a', 'detail-back', '← Uz reģistru');
  back.href = '#/register';
  container.replaceChildren(back, ...parts.flatMap(([, node]) => (Array.isArray(node) ? node : [node])));
  container.dataset.documentId = String(doc.id);
}

// The area renderer of #/document/<id>.
export function renderDocumentArea(area, isCurrent, rest) {
  const container = element('div', 'worksheet-detail');
  const id = Number.parseInt(rest, 10);
  if (!Number.isInteger(id)) {
    container.append(element('p', 'office-notice office-notice-error', 'Dokuments nav atrasts.'));
  } else {
    renderWorksheetDetail(container, id, isCurrent);
  }
  return [container];
}
