// The objects area: the list of objects with their state and sums and the form for a new one (#/objects), and
// one object's page (#/object/<id>) with its worksheets, the field and status changes, deletion and, for a
// periodic object, its billing periods: the shown period, the history to switch between periods, the unbilled
// worksheets, prepare / hand over / reopen and the invoice batch for freely chosen dates. The accounting set of
// PDFs has its own module (accounting.js), and so do the work-details reports (work-details.js).

import { accountingPanel } from './accounting.js';
import { apiDelete, apiGet, apiPost, withQuery } from './api.js';
import { button, downloadLink, element, facts, table } from './dom.js';
import { setRegisterObjectSource } from './register.js';
import { workDetailsPanel } from './work-details.js';
import { formatDate, formatMoney, parseDate } from '../shared/office-text.js';
import { attachDatePicker } from '../shared/office-date-picker.js';
import { createField, readFields } from '../shared/office-fields.js';
import { confirmDialog } from '../shared/office-dialog.js';

export const OBJECT_TYPES = [
  { value: 'Gabaldarbs', label: 'Gabaldarbs' },
  { value: 'Periodisks', label: 'Periodisks' },
];

const PERIOD_STATES = { OPEN: 'Atvērts', READY: 'Sagatavots', SUBMITTED: 'Nodots grāmatvedībai' };
const BILLING_TYPES = { HOUSE: 'Mājas rēķins', INDIVIDUAL: 'Individuāls' };

// Every object, for the choices of other areas (register filter, worksheet assignment): the short list of codes,
// names and statuses, not the objects list with every worksheet of every object.
export async function objectChoices() {
  const { objects } = await apiGet('/api/objects/choices');
  return objects.map((o) => ({ id: o.id, label: `${o.object_code} · ${o.name}`, object: o }));
}
setRegisterObjectSource(objectChoices);

function notice(text, kind = 'error') {
  const node = element('p', `office-notice ${kind === 'error' ? 'office-notice-error' : ''} object-message`, text);
  node.setAttribute('role', kind === 'error' ? 'alert' : 'status');
  return node;
}

// A place for the outcome of an action: the server's refusal is shown as it comes.
function messageSlot() {
  const slot = element('div', 'object-message-slot');
  slot.show = (text, kind) => slot.replaceChildren(notice(text, kind));
  slot.clear = () => slot.replaceChildren();
  return slot;
}

function cell(text, className = '') {
  return element('td', className, text ?? '');
}

function periodText(from, to) {
  return from && to ? `${formatDate(from)} – ${formatDate(to)}` : '—';
}

function objectForm(values = {}, { withLocation = true } = {}) {
  const form = element('div', 'object-form');
  form.append(
    createField({ label: 'Nosaukums', name: 'name', value: values.name ?? '', required: true }),
    createField({ label: 'Adrese', name: 'address', value: values.address ?? '', required: true }),
  );
  if (withLocation) form.append(createField({ label: 'Vieta objektā', name: 'location', value: values.location ?? '' }));
  form.append(createField({ label: 'Tips', name: 'object_type', type: 'select', options: OBJECT_TYPES,
    value: values.object_type ?? 'Gabaldarbs' }));
  return form;
}

// ---- The list ----

function listRow(o) {
  const tr = element('tr', 'object-row');
  tr.dataset.id = String(o.id);
  const code = element('a', 'object-link', o.object_code);
  code.href = `#/object/${o.id}`;
  tr.append(
    element('td', '', null, code),
    cell(o.name, 'object-name'),
    cell(o.address),
    cell(o.object_type),
    cell(o.status, 'object-status'),
    cell(o.accounting_status, 'object-accounting'),
    cell(`${o.document_count} (${o.approved_count} apst.)`, 'num'),
    cell(formatMoney(o.total_sum), 'num'),
  );
  tr.addEventListener('dblclick', () => { window.location.hash = `#/object/${o.id}`; });
  return tr;
}

export function renderObjects(area, isCurrent) {
  const header = element('section', 'office-panel area-panel');
  header.append(element('p', 'area-intro', area.intro));

  const create = element('section', 'office-panel object-create');
  create.append(element('h3', '', 'Jauns objekts'));
  const form = objectForm();
  const slot = messageSlot();
  create.append(form, element('div', 'object-actions', null, button('Izveidot objektu', async () => {
    slot.clear();
    try {
      const { object } = await apiPost('/api/objects', readFields(form));
      window.location.hash = `#/object/${object.id}`;
    } catch (error) {
      slot.show(error.message);
    }
  }, 'pf-button pf-button-primary object-create-button')), slot);

  const listPanel = element('section', 'office-panel object-list');
  listPanel.append(element('h3', '', 'Objekti'));
  const body = element('div', 'object-list-body office-muted', 'Ielādē objektus…');
  listPanel.append(body);
  apiGet('/api/objects').then(({ objects }) => {
    if (!isCurrent()) return;
    if (!objects.length) {
      body.replaceChildren(element('p', 'office-muted', 'Vēl nav neviena objekta.'));
      return;
    }
    body.className = 'object-list-body';
    body.replaceChildren(table(['Kods', 'Nosaukums', 'Adrese', 'Tips', 'Statuss', 'Grāmatvedība', 'Darba lapas', 'Summa'],
      objects.map(listRow), { className: 'object-table' }));
  }).catch((error) => {
    if (isCurrent()) body.replaceChildren(notice(error.message));
  });
  return [header, create, listPanel];
}

// ---- One object ----

function documentRows(documents, { periodic }) {
  return documents.map((d) => {
    const tr = element('tr', 'object-document');
    tr.dataset.id = String(d.id);
    const link = element('a', '', d.document_id);
    link.href = `#/document/${d.id}`;
    tr.append(
      cell(formatDate(d.work_date)),
      element('td', '', null, link),
      cell(d.address),
      cell(formatMoney(d.total), 'num'),
      cell(d.status, 'object-document-status'),
      cell(BILLING_TYPES[d.billing_type] ?? d.billing_type),
      cell(d.billing_recipient),
    );
    if (periodic) tr.append(cell(d.billing_state === 'UNBILLED' ? 'Nav norēķinā' : PERIOD_STATES[d.billing_state]));
    return tr;
  });
}

function documentsTable(documents, periodic, className) {
  if (!documents.length) return element('p', 'office-muted', 'Nav darba lapu.');
  const headers = ['Datums', 'ID', 'Adrese', 'Summa', 'Stāvoklis', 'Norēķina veids', 'Saņēmējs'];
  if (periodic) headers.push('Norēķins');
  return table(headers, documentRows(documents, { periodic }), { className: `object-documents ${className}` });
}

function statusActions(o, slot, reload) {
  const bar = element('div', 'object-actions object-status-actions');
  const move = (label, status, className = 'pf-button') => button(label, async () => {
    slot.clear();
    try {
      await apiPost(`/api/objects/${o.id}/status`, { status });
      await reload(`Statuss: ${status === 'Pabeigts' && o.object_type === 'Periodisks' ? 'periods sagatavots' : status}.`);
    } catch (error) {
      slot.show(error.message);
    }
  }, className);
  if (o.status === 'Aktīvs') {
    if (o.object_type === 'Gabaldarbs') bar.append(move('Pabeigt objektu', 'Pabeigts', 'pf-button object-finish'));
    bar.append(move('Arhivēt', 'Arhīvs', 'pf-button object-archive'));
  } else {
    bar.append(move('Atjaunot kā aktīvu', 'Aktīvs', 'pf-button object-activate'));
    if (o.status === 'Pabeigts') bar.append(move('Arhivēt', 'Arhīvs', 'pf-button object-archive'));
  }
  const detachable = o.object_type === 'Periodisks' ? o.unbilled_documents.length : o.document_count;
  bar.append(button('Dzēst objektu', async () => {
    slot.clear();
    const ok = await confirmDialog(
      `Dzēst objektu ${o.object_code}? No tā tiks atsaistītas ${detachable} darba lapas; tās paliek reģistrā.`,
      { title: 'Objekta dzēšana', confirmLabel: 'Dzēst', danger: true });
    if (!ok) return;
    try {
      const result = await apiDelete(`/api/objects/${o.id}`);
      window.location.hash = '#/objects';
      return result;
    } catch (error) {
      slot.show(error.message);
    }
  }, 'pf-button pf-button-danger object-delete'));
  return bar;
}

function editPanel(o, reload) {
  const panel = element('section', 'office-panel object-edit');
  panel.hidden = true;
  panel.append(element('h3', '', 'Labot objektu'));
  const form = objectForm(o, { withLocation: false });
  const slot = messageSlot();
  panel.append(form, element('div', 'object-actions', null,
    button('Saglabāt', async () => {
      slot.clear();
      try {
        await apiPost(`/api/objects/${o.id}/edit`, readFields(form));
        await reload('Objekts saglabāts.');
      } catch (error) {
        slot.show(error.message);
      }
    }, 'pf-button pf-button-primary object-save'),
    button('Atcelt', () => { panel.hidden = true; })), slot);
  return panel;
}

function periodPanel(o, state, slot, reload) {
  const panel = element('section', 'office-panel object-period');
  panel.append(element('h3', '', 'Norēķinu periods'));
  panel.append(facts([
    ['Periods', periodText(o.period_start, o.period_end)],
    ['Stāvoklis', `${PERIOD_STATES[o.period_state]}${o.period_id ? '' : ' (vēl nav izveidots)'}`],
    ['Grāmatvedība', o.accounting_status],
    ['PDF', o.accounting_pdfs.length ? `${o.accounting_pdfs.length} faili${o.accounting_pdf_ready ? '' : ' (trūkst uz diska)'}` : 'Nav ģenerēti'],
  ], 'object-period-facts'));

  const act = (label, action, className) => button(label, async () => {
    slot.clear();
    try {
      const body = { action };
      if (o.period_id) body.period_id = o.period_id;
      const { object } = await apiPost(`/api/objects/${o.id}/period-action`, body);
      state.periodId = object.period_id;
      await reload({ prepare: 'Norēķins sagatavots.', submit: 'Nodots grāmatvedībai.', reopen: 'Norēķins atvērts labošanai.' }[action]);
    } catch (error) {
      slot.show(error.message);
    }
  }, className);
  const bar = element('div', 'object-actions object-period-actions');
  if (o.period_state === 'OPEN') bar.append(act('Sagatavot norēķinu', 'prepare', 'pf-button pf-button-primary period-prepare'));
  if (o.period_state === 'READY') bar.append(act('Nodot grāmatvedībai', 'submit', 'pf-button pf-button-primary period-submit'));
  if (o.period_state !== 'OPEN') bar.append(act('Atvērt labošanai', 'reopen', 'pf-button period-reopen'));
  panel.append(bar);

  const history = element('div', 'object-period-history');
  history.append(element('h4', '', 'Periodu vēsture'));
  const choices = element('div', 'object-period-choices');
  const choose = (label, periodId, active) => {
    const b = button(label, () => { state.periodId = periodId; return reload(); },
      `pf-button period-choice${active ? ' is-active' : ''}`);
    b.dataset.periodId = periodId ?? '';
    if (active) b.setAttribute('aria-pressed', 'true');
    return b;
  };
  choices.append(choose('Pašreizējais periods', null, !o.invoice_selected));
  for (const p of o.period_history) {
    choices.append(choose(`${periodText(p.date_from, p.date_to)} · ${PERIOD_STATES[p.state]}`, p.id,
      o.invoice_selected && p.id === o.period_id));
  }
  history.append(choices);
  panel.append(history);
  return panel;
}

function invoicePanel(o, state, reload) {
  const panel = element('section', 'office-panel object-invoice');
  panel.append(element('h3', '', 'Rēķins par izvēlētiem datumiem'));
  panel.append(element('p', 'office-muted',
    'Apvieno apstiprinātās, vēl nenodotās darba lapas izvēlētajā datumu intervālā vienā rēķinā.'));
  // Text fields in the page's own DD.MM.GGGG with its date picker: a browser's date input shows the date in the
  // browser's locale (12/01/2026), not the office's.
  const form = element('div', 'object-form object-invoice-form');
  const fromField = createField({ label: 'No', name: 'date_from', value: formatDate(o.period_start ?? ''), hint: 'DD.MM.GGGG' });
  const toField = createField({ label: 'Līdz', name: 'date_to', value: formatDate(o.period_end ?? ''), hint: 'DD.MM.GGGG' });
  form.append(fromField, toField);
  const fromInput = fromField.querySelector('input');
  const toInput = toField.querySelector('input');
  attachDatePicker(fromInput);
  attachDatePicker(toInput);
  const slot = messageSlot();
  panel.append(form, element('div', 'object-actions', null, button('Sagatavot rēķinu', async () => {
    slot.clear();
    const dates = {};
    for (const [key, input, label] of [['date_from', fromInput, 'No'], ['date_to', toInput, 'Līdz']]) {
      dates[key] = parseDate(input.value);
      if (!dates[key]) {
        slot.show(`${label}: ievadiet datumu formā DD.MM.GGGG.`);
        input.focus();
        return;
      }
    }
    try {
      const { object } = await apiPost(`/api/objects/${o.id}/prepare-invoice`, dates);
      state.periodId = object.period_id;
      await reload('Rēķins sagatavots.');
    } catch (error) {
      slot.show(error.message);
    }
  }, 'pf-button invoice-prepare')), slot);
  return panel;
}

async function drawObject(container, id, state, isCurrent, message) {
  const reload = (text) => drawObject(container, id, state, isCurrent, text);
  let o;
  try {
    ({ object: o } = await apiGet(`/api/objects/${id}`, { period_id: state.periodId ?? '' }));
  } catch (error) {
    if (isCurrent()) container.replaceChildren(backLink(), notice(error.message));
    return;
  }
  if (!isCurrent()) return;
  const periodic = o.object_type === 'Periodisks';
  const slot = messageSlot();
  if (message) slot.show(message, 'ok');

  const head = element('section', 'office-panel object-head');
  head.append(element('h2', 'detail-title', `${o.object_code} · ${o.name}`));
  head.append(facts([
    ['Adrese', o.address],
    ['Vieta objektā', o.location || '—'],
    ['Tips', o.object_type],
    ['Statuss', o.status],
    ['Grāmatvedība', o.accounting_status],
    ['Darba lapas', `${o.document_count}: ${o.approved_count} apstiprinātas, ${o.pending_count} neapstiprinātas`],
    ['Summa', formatMoney(o.total_sum)],
    ['Faktiskie darbi', periodText(o.actual_work_start, o.actual_work_end)],
  ], 'object-facts'));
  const edit = editPanel(o, reload);
  const bar = statusActions(o, slot, reload);
  bar.prepend(button('Labot', () => { edit.hidden = !edit.hidden; }, 'pf-button object-edit-toggle'));
  head.append(bar, slot);

  const parts = [backLink(), head, edit];
  if (periodic) {
    parts.push(periodPanel(o, state, slot, reload), accountingPanel(o, reload), workDetailsPanel(o),
      invoicePanel(o, state, reload));
  } else {
    parts.push(accountingPanel(o, reload), workDetailsPanel(o));
  }

  const docs = element('section', 'office-panel object-worksheets');
  docs.append(element('h3', '', periodic ? `Perioda darba lapas (${periodText(o.period_start, o.period_end)})` : 'Darba lapas'),
    downloadLink('Lejupielādēt Excel', () => withQuery(`/api/export/objects/${o.id}.xlsx`, { period_id: state.periodId }),
      'pf-button object-excel'));
  docs.append(documentsTable(o.documents, periodic, 'object-period-documents'));
  parts.push(docs);
  if (periodic) {
    const unbilled = element('section', 'office-panel object-unbilled');
    unbilled.append(element('h3', '', `Nenorēķinātās darba lapas (${o.unbilled_documents.length}, apstiprinātas ${o.unbilled_approved_count})`));
    unbilled.append(documentsTable(o.unbilled_documents, true, 'object-unbilled-documents'));
    parts.push(unbilled);
  }
  container.replaceChildren(...parts);
  container.dataset.objectId = String(o.id);
  container.dataset.periodState = o.period_state ?? '';
}

function backLink() {
  const back = element('a', 'detail-back', '← Uz objektiem');
  back.href = '#/objects';
  return back;
}

// The area renderer of #/object/<id>.
export function renderObjectArea(area, isCurrent, rest) {
  const container = element('div', 'object-page');
  const id = Number.parseInt(rest, 10);
  if (!Number.isInteger(id)) {
    container.append(backLink(), notice('Objekts nav atrasts.'));
  } else {
    drawObject(container, id, { periodId: null }, isCurrent);
  }
  return [container];
}
