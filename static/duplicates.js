// The duplicates area: every open duplicate question with its two worksheets side by side (what differs is
// marked), the score and reasons, and the different-work answer. The same-work answer joins later.

import { apiGet, apiPost } from './api.js';
import { button, element } from './dom.js';
import { formatDate, formatMoney, formatQuantity } from '../shared/office-text.js';
import { errorDialog } from '../shared/office-dialog.js';
import { statusBadge } from './worksheet-detail.js';

const itemsText = (doc) => doc.items.map((i) => `${i.service_code} × ${formatQuantity(i.quantity)} à ${formatMoney(i.unit_price)}`).join('; ');

const FIELDS = [
  ['Darba datums', (d) => formatDate(d.work_date)],
  ['Adrese', (d) => d.address],
  ['Darbinieki', (d) => d.workers.join(', ')],
  ['Darbi', itemsText],
  ['Kopā', (d) => formatMoney(d.total)],
];

// Exported so the same-work answer can reuse the comparison.
export function comparisonTable(a, b) {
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
  return table;
}

function card(match, reload) {
  const panel = element('section', 'office-panel match-card');
  panel.dataset.matchId = String(match.id);
  panel.append(element('h3', '', null, element('span', 'match-score', `${match.score} punkti`),
    element('span', 'office-muted', ` · ${match.reasons.join(', ')}`)));
  panel.append(comparisonTable(match.a, match.b));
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
