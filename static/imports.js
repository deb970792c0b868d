// The import area: one field for a pasted or scanned worksheet code. Enter previews it (nothing is stored), the
// preview shows the decoded worksheet and what the register already holds like it, and one button imports it.
// After each preview or import the field keeps the focus, so the next scan can follow at once.

import { apiPost } from './api.js';
import { button, element } from './dom.js';
import { formatDate, formatMoney } from '../shared/office-text.js';
import { calculationFacts, expensesTable, itemsTable, statusBadge } from './worksheet-detail.js';

function analysisPanel(analysis) {
  const panel = element('section', 'office-panel import-analysis');
  panel.append(element('h3', '', 'Salīdzinājums ar reģistru'));
  if (analysis.exact_duplicate) {
    const d = analysis.exact_duplicate;
    const link = element('a', '', `Atvērt ${d.document_id} · Rev. ${d.revision}`);
    link.href = `#/document/${d.id}`;
    panel.append(element('p', 'office-notice office-notice-error analysis-exact',
      'Šī darba lapa ar šo revīziju jau ir importēta. ', link));
  }
  if (analysis.revision) {
    const r = analysis.revision;
    const text = r.is_newer
      ? `Jaunāka revīzija: reģistrā ir Rev. ${r.latest_revision}, importējot tā kļūs par iepriekšējo revīziju.`
      : r.is_older
        ? `Vecāka revīzija: reģistrā jau ir Rev. ${r.latest_revision}; šī tiks saglabāta kā iepriekšējā revīzija.`
        : `Reģistrā ir Rev. ${r.latest_revision}.`;
    panel.append(element('p', 'office-notice analysis-revision', text));
  }
  if (analysis.matches.length) {
    panel.append(element('p', 'office-notice analysis-matches',
      `Iespējamie dublikāti: ${analysis.matches.length}. Pēc importa tie būs jāizvērtē sadaļā “Dublikāti”.`));
    const list = element('ul', 'match-list');
    for (const m of analysis.matches) {
      const d = m.document;
      const link = element('a', '', `${d.document_id} · Rev. ${d.revision}`);
      link.href = `#/document/${d.id}`;
      list.append(element('li', 'analysis-match', null, link,
        element('span', '', ` — ${formatDate(d.work_date)}, ${d.address}, ${d.workers.join(', ')} `),
        element('strong', 'match-score', `${m.score} punkti`), element('span', 'office-muted', ` (${m.reasons.join(', ')})`)));
    }
    panel.append(list);
  }
  if (!analysis.exact_duplicate && !analysis.revision && !analysis.matches.length) {
    panel.append(element('p', 'office-muted analysis-new', 'Jauna darba lapa: reģistrā nekā līdzīga nav.'));
  }
  return panel;
}

function previewPanel(doc) {
  const panel = element('section', 'office-panel import-preview');
  panel.append(element('h3', '', `${doc.document_id} · Rev. ${doc.revision}`));
  const list = element('dl', 'detail-facts');
  for (const [label, value] of [['Darba datums', formatDate(doc.work_date)], ['Adrese', doc.address],
    ['Darbinieki', doc.workers.join(', ')], ['Kopā', formatMoney(doc.calculations.total)]]) {
    list.append(element('dt', '', label), element('dd', '', value));
  }
  panel.append(list, element('h4', '', 'Darbi'), itemsTable(doc.items), element('h4', '', 'Citi izdevumi'),
    expensesTable(doc.expenses), element('h4', '', 'Aprēķins'), calculationFacts(doc));
  return panel;
}

export function renderImports() {
  const panel = element('section', 'office-panel import-panel');
  const label = element('label', 'office-label', 'Darba lapas kods (TN1:…)');
  const field = element('textarea', 'office-input import-code');
  field.rows = 3;
  field.placeholder = 'Skenējiet vai ielīmējiet kodu un nospiediet Enter';
  field.id = 'import-code';
  label.htmlFor = field.id;
  const message = element('div', 'import-message');
  message.setAttribute('role', 'status');
  const result = element('div', 'import-result');
  let previewed = null;

  const importButton = button('Importēt', async () => {
    if (!previewed) return;
    try {
      const { document: doc } = await apiPost('/api/import', { payload: previewed });
      const link = element('a', '', 'Atvērt darba lapu');
      link.href = `#/document/${doc.id}`;
      message.replaceChildren(element('p', 'office-notice import-done', `Importēts: ${doc.document_id} · Rev. ${doc.revision} — `,
        statusBadge(doc), element('span', '', ' '), link));
      result.replaceChildren();
      previewed = null;
      importButton.hidden = true;
      field.value = '';
    } catch (error) {
      message.replaceChildren(element('p', 'office-notice office-notice-error import-error', error.message));
    }
    field.focus();
  }, 'pf-button pf-button-primary import-button');
  importButton.hidden = true;

  async function preview() {
    const payload = field.value.trim();
    previewed = null;
    importButton.hidden = true;
    result.replaceChildren();
    if (!payload) return;
    try {
      const reply = await apiPost('/api/parse', { payload });
      message.replaceChildren();
      result.replaceChildren(previewPanel(reply.document), analysisPanel(reply.analysis));
      previewed = payload;
      importButton.hidden = false;
    } catch (error) {
      message.replaceChildren(element('p', 'office-notice office-notice-error import-error', error.message));
    }
    field.focus();
  }

  // Only the code that was previewed can be imported: editing the field takes the import button away again.
  field.addEventListener('input', () => {
    if (previewed !== null && field.value.trim() !== previewed) {
      previewed = null;
      importButton.hidden = true;
    }
  });
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      preview();
    }
  });
  const actions = element('div', 'import-actions', null, button('Pārbaudīt', preview), importButton);
  panel.append(label, field, actions, message);
  setTimeout(() => field.focus(), 0);
  return [panel, result];
}
