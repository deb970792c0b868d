// The duplicates area: every open duplicate question with its two worksheets side by side (what differs is
// marked), the score and reasons, the different-work answer, and the same-work answer with the worksheet to keep
// chosen under its own column.

import { apiGet, apiPost } from './api.js';
import { button, element } from './dom.js';
import { formatDate, formatDateTime, formatMoney, formatQuantity } from '../shared/office-text.js';
import { confirmDialog, errorDialog } from '../shared/office-dialog.js';
import { statusBadge } from './worksheet-detail.js';

const itemsText = (doc) => doc.items.map((i) => `${i.service_code} × ${formatQuantity(i.quantity)} à ${formatMoney(i.unit_price)}`).join('; ');

const FIELDS = [
  ['Darba datums', (d) => formatDate(d.work_date)],
  ['Adrese', (d) => d.address],
  ['Darbinieki', (d) => d.workers.join(', ')],
  ['Darbi', itemsText],
  ['Kopā', (d) => formatMoney(d.total)],
  ['Saņemts', (d) => formatDateTime(d.received_at)],
];

// `keepButtons(doc)`, when given, adds a last row with a node under each worksheet's column.
export function comparisonTable(a, b, keepButtons = null) {
  const table = element('table', 'office-table match-compare');
  const head = element('tr', '', null, element('th', ''));
  for (const d of [a, b]) {
    const link = element('a', '', `${d.document_id} · Rev. ${d.revision}`);
    link.href = `#/document/${d.id}`;
    head.append(element('th', '', null, link, element('br'), statusBadge(d)));
  }
  const body = element('tbody');
  for (const [label, value] of FIELDS) {
    const left = value(a);
    const right = value(b);
    const differs = left !== right;
    const tr = element('tr', differs ? 'differs' : 'same');
    tr.append(element('th', '', label), element('td', '', left), element('td', '', right));
    body.append(tr);
  }
  table.append(element('thead', '', null, head), body);
  if (keepButtons) {
    const row = element('tr', 'match-keep-row', null, element('th', '', 'Tā pati darba lapa'));
    for (const d of [a, b]) row.append(element('td', '', null, keepButtons(d)));
    table.append(element('tfoot', '', null, row));
  }
  return table;
}

// The same-work answer: `keep` stays the worksheet of the job, the other becomes its duplicate.
async function resolveSame(match, keep, reload) {
  const other = keep.id === match.a.id ? match.b : match.a;
  const sure = await confirmDialog(`Paturēt ${keep.document_id} (Rev. ${keep.revision}) kā īsto darba lapu? ${other.document_id} (Rev. ${other.revision}) tiks atzīmēta kā dublikāts un paliks tikai kā avots.`, {
    title: 'Tā pati darba lapa',
    confirmLabel: 'Paturēt šo',
  });
  if (!sure) return;
  try {
    await apiPost(`/api/matches/${match.id}/resolve-same`, { keep_document_id: keep.id });
    await reload();
  } catch (error) {
    await errorDialog(error);
  }
}

function card(match, reload) {
  const panel = element('section', 'office-panel match-card');
  panel.dataset.matchId = String(match.id);
  panel.append(element('h3', '', null, element('span', 'match-score', `${match.score} punkti`),
    element('span', 'office-muted', ` · ${match.reasons.join(', ')}`)));
  panel.append(comparisonTable(match.a, match.b, (doc) => {
    const keep = button(`Paturēt ${doc.document_id}`, () => resolveSame(match, doc, reload), 'pf-button match-keep');
    keep.dataset.keep = String(doc.id);
    return keep;
  }));
  panel.append(element('div', 'match-actions', null, button('Atšķirīgi darbi', async () => {
    try {
      await apiPost(`/api/matches/${match.id}/decision`, { decision: 'different_work' });
      await reload();
    } catch (error) {
      await errorDialog(error);
    }
  }, 'pf-button match-different')));
  return panel;
}

export function renderDuplicates(area, isCurrent) {
  const container = element('div', 'duplicates');
  async function reload() {
    try {
      const { matches } = await apiGet('/api/matches');
      if (!isCurrent()) return;
      if (!matches.length) {
        container.replaceChildren(element('p', 'office-panel office-muted duplicates-empty', 'Atklātu dublikātu jautājumu nav.'));
        return;
      }
      container.replaceChildren(...matches.map((m) => card(m, reload)));
    } catch (error) {
      if (isCurrent()) container.replaceChildren(element('p', 'office-notice office-notice-error', error.message));
    }
  }
  reload();
  return [container];
}
