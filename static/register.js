// The register area: the six views with their counts, search, date range and object filter, and one row per
// worksheet that opens its detail (#/document/<id>).

import { attachDatePicker } from '../shared/office-date-picker.js';
import { apiGet, withQuery } from './api.js';
import { downloadLink, element } from './dom.js';
import { formatDate, formatMoney } from '../shared/office-text.js';
import { statusBadge } from './worksheet-detail.js';

const VIEWS = [
  ['incoming', 'Ienākošās'],
  ['review', 'Jāpārbauda'],
  ['reviewed', 'Pārskatītās'],
  ['approved', 'Apstiprinātās'],
  ['archive', 'Arhīvs'],
  ['all', 'Visas'],
];

// Where the object filter's choices come from: the objects area sets a function that resolves to
// [{ id, label }]; until then the filter offers "all" and "without an object".
let objectSource = null;
export function setRegisterObjectSource(source) {
  objectSource = source;
}

// The filters survive a visit to a worksheet's detail and back.
const state = { view: 'all', q: '', from: '', to: '', object_id: '' };

function input(type, className, value, placeholder, label) {
  const node = element('input', `office-input ${className}`);
  node.type = type;
  node.value = value;
  if (placeholder) node.placeholder = placeholder;
  node.setAttribute('aria-label', label);
  return node;
}

function row(doc) {
  const tr = element('tr', 'register-row');
  tr.dataset.id = String(doc.id);
  tr.tabIndex = 0;
  const open = () => { window.location.hash = `#/document/${doc.id}`; };
  tr.addEventListener('click', open);
  tr.addEventListener('keydown', (event) => { if (event.key === 'Enter') open(); });
  const question = doc.pending_match
    ? element('span', 'pending-question', `Iespējams dublikāts: ${doc.pending_match.other_document_id} (${doc.pending_match.score})`)
    : '';
  const cells = [
    formatDate(doc.effective_work_date),
    element('span', 'register-id', `${doc.document_id} · Rev. ${doc.revision}`),
    doc.effective_address,
    doc.workers.split(',').join(', '),
    formatMoney(doc.effective_total),
    element('span', '', null, statusBadge(doc), question ? element('br') : '', question),
    doc.object_code ? `${doc.object_code} · ${doc.object_name}` : '—',
  ];
  for (const c of cells) tr.append(c instanceof Node ? element('td', '', null, c) : element('td', '', c));
  tr.children[4].classList.add('num');
  return tr;
}

export function renderRegister(area, isCurrent) {
  const panel = element('section', 'office-panel register-panel');
  const tabs = element('div', 'register-views');
  tabs.setAttribute('role', 'tablist');
  const search = input('search', 'register-search', state.q, 'Meklēt: ID, adrese, darbinieks, kods, objekts', 'Meklēt');
  const from = element('span', 'register-date', null, input('text', 'register-from', '', 'DD.MM.GGGG', 'No datuma'));
  const to = element('span', 'register-date', null, input('text', 'register-to', '', 'DD.MM.GGGG', 'Līdz datumam'));
  const object = element('select', 'office-input register-object');
  object.setAttribute('aria-label', 'Objekts');
  for (const [value, label] of [['', 'Visi objekti'], ['none', 'Bez objekta']]) {
    const option = element('option', '', label);
    option.value = value;
    object.append(option);
  }
  object.value = state.object_id;
  const excel = downloadLink('Lejupielādēt Excel', () => withQuery('/api/export/register.xlsx', { view: state.view,
    q: state.q, from: state.from, to: state.to, object_id: state.object_id }), 'pf-button register-excel');
  const filters = element('div', 'register-filters', null, search,
    element('label', 'office-label', 'No ', from), element('label', 'office-label', 'līdz ', to), object, excel);
  const message = element('div', 'register-message');
  const table = element('table', 'office-table register-table');
  const head = element('tr');
  for (const h of ['Datums', 'ID un revīzija', 'Adrese', 'Darbinieki', 'Summa', 'Statuss', 'Objekts']) head.append(element('th', '', h));
  const body = element('tbody');
  table.append(element('thead', '', null, head), body);
  panel.append(tabs, filters, message, table);

  let token = 0;
  async function load() {
    const mine = ++token;
    try {
      const reply = await apiGet('/api/documents', { view: state.view, q: state.q, from: state.from, to: state.to,
        object_id: state.object_id });
      if (!isCurrent() || mine !== token) return;
      message.replaceChildren();
      tabs.replaceChildren(...VIEWS.map(([key, label]) => {
        const tab = element('button', `register-view${key === state.view ? ' is-active' : ''}`, label,
          element('span', 'count-badge', String(reply.counts[key])));
        tab.type = 'button';
        tab.dataset.view = key;
        tab.setAttribute('role', 'tab');
        tab.setAttribute('aria-selected', String(key === state.view));
        tab.addEventListener('click', () => { state.view = key; load(); });
        return tab;
      }));
      body.replaceChildren(...reply.documents.map(row));
      if (!reply.documents.length) {
        const empty = element('tr');
        const cell = element('td', 'office-muted', 'Šajā skatā darba lapu nav.');
        cell.colSpan = 7;
        empty.append(cell);
        body.append(empty);
      }
    } catch (error) {
      if (isCurrent() && mine === token) message.replaceChildren(element('p', 'office-notice office-notice-error', error.message));
    }
  }
  let timer = null;
  search.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(() => { state.q = search.value; load(); }, 200);
  });
  // The date bounds are typed as DD.MM.GGGG or picked; a text that is no date goes to the server as typed, so its
  // own message says what is wrong.
  for (const [holder, key] of [[from, 'from'], [to, 'to']]) {
    const node = holder.firstChild;
    const picker = attachDatePicker(node, {
      onChange: () => { state[key] = picker.value ?? node.value.trim(); load(); },
    });
    picker.setValue(state[key]);
    node.addEventListener('change', () => { state[key] = picker.value ?? node.value.trim(); load(); });
  }
  object.addEventListener('change', () => { state.object_id = object.value; load(); });
  if (objectSource) {
    objectSource().then((objects) => {
      for (const o of objects) {
        const option = element('option', '', o.label);
        option.value = String(o.id);
        object.append(option);
      }
      object.value = state.object_id;
    }).catch(() => {});
  }
  load();
  return [panel];
}
