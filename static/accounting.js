// The accounting set on an object's page: generating the invoices of a finished object (or of a prepared
// billing period), the list of the set's invoices opened in a new tab with missing files marked, the earlier sets
// of a period, and the hand-over of a finished piecework object to accounting. A periodic period is handed over
// from its period panel (objects.js), which runs the same submission.

import { apiPost } from './api.js';
import { button, element, facts } from './dom.js';
import { formatDateTime } from '../shared/office-text.js';

// Whether the object's documents for accounting (the invoices here, the work details beside them) can be made: a
// prepared period, or a finished or archived piecework object.
export function canGenerate(o) {
  if (o.object_type === 'Periodisks') return o.period_state === 'READY';
  return o.status === 'Pabeigts' || o.status === 'Arhīvs';
}

function waitingText(o) {
  if (o.object_type === 'Periodisks') {
    return o.period_state === 'SUBMITTED'
      ? 'Norēķins nodots grāmatvedībai. Jaunam PDF komplektam vispirms atveriet norēķinu labošanai.'
      : 'PDF komplektu var ģenerēt, kad norēķinu periods ir sagatavots.';
  }
  return 'PDF komplektu var ģenerēt, kad objekts ir pabeigts un visas darba lapas apstiprinātas.';
}

function pdfLink(url, text) {
  const a = element('a', 'accounting-pdf-open', text);
  a.href = url;
  a.target = '_blank';
  a.rel = 'noopener';
  return a;
}

function setTable(pdfs) {
  const t = element('table', 'office-table accounting-pdf-table');
  const head = element('tr');
  for (const h of ['Rēķins', 'Saņēmējs', 'Fails', '']) head.append(element('th', '', h));
  t.append(element('thead', '', null, head));
  const body = element('tbody');
  for (const pdf of pdfs) {
    const row = element('tr', `accounting-pdf${pdf.exists ? '' : ' is-missing'}`);
    row.append(
      element('td', 'accounting-pdf-label', pdf.label || pdf.filename || pdf.path),
      element('td', 'accounting-pdf-recipient', pdf.recipient || '—'),
      element('td', 'accounting-pdf-file', pdf.filename || pdf.path),
      element('td', '', null, pdf.exists
        ? pdfLink(pdf.url, 'Atvērt')
        : element('span', 'accounting-pdf-missing', 'Fails nav atrasts uz diska')),
    );
    body.append(row);
  }
  t.append(body);
  return t;
}

// The earlier sets of the shown period, newest first: the history arrives entry by entry, and the entries of one
// set share its history row in their URL (…/period-history/<row>/<position>).
function historyList(history) {
  const box = element('div', 'accounting-history');
  box.append(element('h4', '', 'Iepriekšējie PDF komplekti'));
  const sets = [];
  for (const h of history) {
    const last = sets[sets.length - 1];
    const key = h.url.split('/').slice(0, -1).join('/');
    if (last && last.key === key) last.entries.push(h);
    else sets.push({ key, generated: h.generated_at, submitted: h.submitted_at, entries: [h] });
  }
  const list = element('ul', 'accounting-history-sets');
  for (const set of sets) {
    const item = element('li', 'accounting-history-set');
    const when = set.generated ? `Ģenerēts ${formatDateTime(set.generated)}` : 'Ģenerēšanas laiks nav zināms';
    item.append(element('span', 'accounting-history-when',
      set.submitted ? `${when} · nodots ${formatDateTime(set.submitted)}` : when));
    const links = element('ul', 'accounting-history-entries');
    for (const h of set.entries) links.append(element('li', '', null, pdfLink(h.url, h.label)));
    item.append(links);
    list.append(item);
  }
  box.append(list);
  return box;
}

// The section of the object's page. `reload(message)` draws the page again with a confirmation.
export function accountingPanel(o, reload) {
  const periodic = o.object_type === 'Periodisks';
  const panel = element('section', 'office-panel object-accounting-set');
  panel.append(element('h3', '', 'Grāmatvedības PDF komplekts'));
  panel.append(facts([
    ['Grāmatvedība', o.accounting_status],
    ['Ģenerēts', o.accounting_generated_at ? formatDateTime(o.accounting_generated_at) : '—'],
    ['Nodots', o.accounting_submitted_at ? formatDateTime(o.accounting_submitted_at) : '—'],
  ], 'accounting-facts'));

  const slot = element('div', 'object-message-slot accounting-message-slot');
  const show = (text, kind = 'error') => {
    const note = element('p', `office-notice ${kind === 'error' ? 'office-notice-error' : ''} accounting-message`, text);
    note.setAttribute('role', kind === 'error' ? 'alert' : 'status');
    slot.replaceChildren(note);
  };
  const body = () => (o.period_id ? { period_id: o.period_id } : {});

  const bar = element('div', 'object-actions accounting-actions');
  if (canGenerate(o)) {
    bar.append(button(o.accounting_pdfs.length ? 'Ģenerēt PDF no jauna' : 'Ģenerēt PDF', async () => {
      slot.replaceChildren();
      try {
        const reply = await apiPost(`/api/objects/${o.id}/accounting-pdf`, body());
        await reload(`PDF komplekts ģenerēts: ${reply.pdfs.length} ${reply.pdfs.length === 1 ? 'rēķins' : 'rēķini'}.`);
      } catch (error) {
        show(error.message);
      }
    }, 'pf-button pf-button-primary accounting-generate', { busy: 'Gatavo PDF…' }));
  } else {
    panel.append(element('p', 'office-muted accounting-waiting', waitingText(o)));
  }
  if (!periodic && o.status === 'Pabeigts' && o.accounting_status !== 'Nodots grāmatvedībai') {
    bar.append(button('Nodot grāmatvedībai', async () => {
      slot.replaceChildren();
      try {
        await apiPost(`/api/objects/${o.id}/accounting-submit`, body());
        await reload('Objekts nodots grāmatvedībai.');
      } catch (error) {
        show(error.message);
      }
    }, 'pf-button accounting-submit'));
  }
  if (bar.childElementCount) panel.append(bar);
  panel.append(slot);

  if (o.accounting_pdfs.length) {
    const missing = o.accounting_pdfs.filter((pdf) => !pdf.exists).length;
    if (missing) {
      show(`${missing} no komplekta failiem nav atrasti uz diska; ģenerējiet komplektu no jauna.`);
    }
    panel.append(setTable(o.accounting_pdfs));
  } else {
    panel.append(element('p', 'office-muted accounting-empty', 'PDF komplekts vēl nav ģenerēts.'));
  }
  if (periodic && o.invoice_history?.length) panel.append(historyList(o.invoice_history));
  return panel;
}
