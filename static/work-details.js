// The work-details reports on an object's page: one PDF per billing group (the house invoice's appendix and one
// per individual recipient), made for the object's current period and opened in a new tab. The server records
// nothing about them, so the list shows the reports made while this page has been open.

import { canGenerate } from './accounting.js';
import { apiPost } from './api.js';
import { button, element, table } from './dom.js';
import { formatMoney } from '../shared/office-text.js';

// The last reports made per object id, so that a redraw of the page (after another action) keeps them listed.
const madeReports = new Map();

function reportTable(pdfs) {
  const rows = pdfs.map((pdf) => {
    const open = element('a', 'work-details-open', 'Atvērt');
    open.href = pdf.url;
    open.target = '_blank';
    open.rel = 'noopener';
    return element('tr', 'work-details-report', null,
      element('td', 'work-details-label', pdf.detail_label),
      element('td', 'num work-details-total', formatMoney(pdf.total)),
      element('td', 'work-details-file', pdf.filename),
      element('td', '', null, open));
  });
  return table(['Detalizācija', 'Kopsumma', 'Fails', ''], rows, { className: 'work-details-table' });
}

// The section of the object's page.
export function workDetailsPanel(o) {
  const periodic = o.object_type === 'Periodisks';
  const panel = element('section', 'office-panel object-work-details');
  panel.append(element('h3', '', 'Darbu detalizācija'));
  panel.append(element('p', 'office-muted work-details-intro', periodic
    ? 'Pielikums katram rēķinam ar visām darba lapām, darbiem un aprēķiniem; tiek sagatavots pašreizējam norēķinu periodam.'
    : 'Pielikums katram rēķinam ar visām darba lapām, darbiem un aprēķiniem.'));
  const slot = element('div', 'object-message-slot work-details-message-slot');
  const list = element('div', 'work-details-list');
  const show = (text, kind) => {
    const note = element('p', `office-notice ${kind === 'error' ? 'office-notice-error' : ''} work-details-message`, text);
    note.setAttribute('role', kind === 'error' ? 'alert' : 'status');
    slot.replaceChildren(note);
  };
  const drawList = () => {
    const pdfs = madeReports.get(o.id);
    if (pdfs?.length) list.replaceChildren(reportTable(pdfs));
    else if (canGenerate(o)) list.replaceChildren(element('p', 'office-muted work-details-empty', 'Šajā skatā detalizācija vēl nav ģenerēta.'));
    else list.replaceChildren();
  };

  if (canGenerate(o)) {
    const bar = element('div', 'object-actions work-details-actions');
    bar.append(button('Ģenerēt darbu detalizāciju', async () => {
      slot.replaceChildren();
      try {
        const reply = await apiPost(`/api/objects/${o.id}/work-details-pdf`, {});
        madeReports.set(o.id, reply.pdfs);
        drawList();
        const n = reply.pdfs.length;
        show(`Darbu detalizācija ģenerēta: ${n} ${n === 1 ? 'fails' : 'faili'}.`, 'ok');
      } catch (error) {
        show(error.message, 'error');
      }
    }, 'pf-button pf-button-primary work-details-generate', { busy: 'Gatavo PDF…' }));
    panel.append(bar);
  } else {
    panel.append(element('p', 'office-muted work-details-waiting', periodic
      ? 'Darbu detalizāciju var ģenerēt, kad norēķinu periods ir sagatavots.'
      : 'Darbu detalizāciju var ģenerēt, kad objekts ir pabeigts un visas darba lapas apstiprinātas.'));
  }
  panel.append(slot, list);
  drawList();
  return panel;
}
