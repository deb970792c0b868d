// Approval in the worksheet detail: what stands in the way, the approve action, the approved versions, reopening
// for correction with a reason, and the deletion of the worksheet with the question its policy asks.
//
// Importing this module adds both parts to every worksheet detail: approval after the state section, deletion
// at the end.

import { apiDelete, apiGet, apiPost } from './api.js';
import { button, element } from './dom.js';
import { addDetailSection } from './worksheet-detail.js';
import { alertDialog, choiceDialog, confirmDialog, errorDialog, promptDialog } from '../shared/office-dialog.js';
import { currentEditor } from './office.js';
import { formatDateTime, formatMoney } from '../shared/office-text.js';

const VERSION_STATUS = { ACTIVE: 'Spēkā', SUPERSEDED: 'Aizstāta' };

// The record approval stores: the office copy when there is one, else the imported worksheet as the office edits it.
async function finalRecord(dbid) {
  const { original, office } = await apiGet(`/api/documents/${dbid}/office`);
  return office?.data ?? original;
}

function versionsTable(versions) {
  const table = element('table', 'office-table approval-versions');
  const head = element('tr');
  for (const h of ['Versija', 'Statuss', 'Summa', 'Apstiprināts', 'Aizstāts', 'Labošanas iemesls']) head.append(element('th', '', h));
  const body = element('tbody');
  for (const v of versions) {
    const tr = element('tr', v.status === 'ACTIVE' ? 'approval-version-active' : 'approval-version-old');
    tr.dataset.version = String(v.version);
    tr.append(element('td', '', `v${v.version}`), element('td', '', VERSION_STATUS[v.status] ?? v.status),
      element('td', 'office-number', formatMoney(v.total)), element('td', '', formatDateTime(v.approved_at)),
      element('td', '', v.superseded_at ? formatDateTime(v.superseded_at) : '—'), element('td', '', v.correction_reason ?? '—'));
    body.append(tr);
  }
  table.append(element('thead', '', null, head), body);
  return table;
}

// With unsaved corrections in the editor the clerk decides what is approved: the form as it stands (saved by the
// approval itself), the stored record, or nothing yet. Resolves with the record to approve, or null.
async function recordToApprove(dbid) {
  const editor = currentEditor(dbid);
  if (!editor?.isDirty()) return finalRecord(dbid);
  const answer = await choiceDialog('Biroja labojumos ir nesaglabātas izmaiņas. Ko apstiprināt?', {
    title: 'Nesaglabāti labojumi',
    choices: [
      { value: 'cancel', label: 'Atcelt' },
      { value: 'discard', label: 'Atmest izmaiņas un apstiprināt' },
      { value: 'save', label: 'Saglabāt un apstiprināt', primary: true },
    ],
  });
  if (answer === 'save') {
    const problem = editor.problem();
    if (problem) {
      editor.showProblem(problem.message, problem.field);
      return null;
    }
    const record = editor.collect();
    editor.forget();
    return record;
  }
  if (answer === 'discard') {
    editor.forget();
    return finalRecord(dbid);
  }
  return null;
}

function renderApproval(doc, { reload, approval }) {
  const panel = element('section', 'office-panel detail-section detail-approval');
  panel.dataset.section = 'approval';
  panel.append(element('h3', '', 'Apstiprināšana'));
  const body = element('div', 'approval-body', 'Ielādē…');
  panel.append(body);

  async function approve() {
    try {
      const record = await recordToApprove(doc.id);
      if (!record) return null;
      const reply = await apiPost(`/api/documents/${doc.id}/approve`, { data: record });
      await reload();
      return reply;
    } catch (error) {
      await errorDialog(error, { title: 'Nevar apstiprināt' });
      return null;
    }
  }

  async function reopen() {
    const reason = await promptDialog('Apstiprinātais darbs paliks spēkā līdz nākamajai apstiprināšanai, kas izveidos jaunu versiju.', {
      title: 'Atvērt labošanai',
      label: 'Labošanas iemesls',
      confirmLabel: 'Atvērt labošanai',
      accept: (text) => text.trim().length >= 3,
    });
    if (reason === null) return;
    try {
      await apiPost(`/api/documents/${doc.id}/reopen`, { reason });
      await reload();
    } catch (error) {
      await errorDialog(error);
    }
  }

  (async () => {
    let status = approval;
    try {
      status ??= await apiGet(`/api/documents/${doc.id}/approval`);
    } catch (error) {
      body.replaceChildren(element('p', 'office-notice office-notice-error', error.message));
      return;
    }
    const parts = [];
    const active = status.versions.find((v) => v.status === 'ACTIVE');
    if (active) {
      parts.push(element('p', 'approval-active', `Spēkā esošā versija: v${active.version} · ${formatMoney(active.total)} · apstiprināta ${formatDateTime(active.approved_at)}`));
    }
    if (status.blockers.length) {
      const list = element('ul', 'detail-blockers approval-blockers');
      for (const text of status.blockers) list.append(element('li', 'office-notice office-notice-error', text));
      parts.push(element('p', 'office-muted', 'Apstiprināt nevar:'), list);
    }
    const actions = element('div', 'approval-actions');
    if (status.reopenable) {
      const reopenButton = button('Atvērt labošanai', reopen, 'pf-button approval-reopen');
      if (status.period_lock) {
        reopenButton.disabled = true;
        reopenButton.title = status.period_lock;
        actions.append(reopenButton, element('span', 'office-muted approval-hint', status.period_lock));
      } else {
        actions.append(reopenButton);
      }
    } else {
      const approveButton = button(active ? `Apstiprināt (v${active.version + 1})` : 'Apstiprināt', approve,
        'pf-button pf-button-primary approval-approve');
      if (status.blockers.length) {
        approveButton.disabled = true;
        approveButton.title = status.blockers.join(' ');
      }
      actions.append(approveButton);
      if (!status.blockers.length) {
        actions.append(element('span', 'office-muted approval-hint', 'Apstiprina biroja labojumus (ja tādi ir), citādi importētos datus.'));
      }
    }
    parts.push(actions);
    if (status.versions.length) {
      parts.push(element('h4', '', 'Apstiprinātās versijas'), versionsTable(status.versions));
    }
    body.replaceChildren(...parts);
  })();
  return panel;
}

// The deletion policy decides the question: a plain one, one that wants the worksheet ID typed, or a refusal.
export async function deleteWorksheet(doc, { onDeleted }) {
  let policy;
  try {
    ({ policy } = await apiGet(`/api/documents/${doc.id}/delete-policy`));
  } catch (error) {
    await errorDialog(error);
    return;
  }
  if (policy.mode === 'BLOCKED') {
    await alertDialog(policy.message, { title: 'Dzēst nevar' });
    return;
  }
  let sure;
  if (policy.mode === 'CRITICAL') {
    const typed = await promptDialog(`${policy.message} Lai apstiprinātu, ierakstiet darba lapas ID ${doc.document_id}.`, {
      title: 'Dzēst apstiprinātu darba lapu',
      label: 'Darba lapas ID',
      confirmLabel: 'Dzēst neatgriezeniski',
      danger: true,
      accept: (text) => text.trim() === doc.document_id,
    });
    sure = typed !== null;
  } else {
    sure = await confirmDialog(policy.message, { title: 'Dzēst darba lapu', confirmLabel: 'Dzēst', danger: true });
  }
  if (!sure) return;
  try {
    await apiDelete(`/api/documents/${doc.id}`);
  } catch (error) {
    await errorDialog(error, { title: 'Dzēst nevar' });
    return;
  }
  await onDeleted();
}

function renderDeletion(doc, { approval }) {
  const panel = element('section', 'office-panel detail-section detail-delete');
  panel.dataset.section = 'delete';
  const remove = button('Dzēst darba lapu', () => deleteWorksheet(doc, {
    onDeleted: async () => {
      window.location.hash = '#/register';
    },
  }), 'pf-button pf-button-danger detail-delete-button');
  panel.append(element('h3', '', 'Dzēšana'),
    element('p', 'office-muted', 'Darba lapu var dzēst pavisam, ja tā vēl nav nonākusi noslēgtā objektā vai grāmatvedībā.'), remove);
  // A closed billing period refuses the deletion whatever the policy says, so it is not offered.
  if (approval?.period_lock) {
    remove.disabled = true;
    remove.title = approval.period_lock;
    panel.append(element('p', 'office-notice office-notice-warning detail-delete-lock', `Dzēst nevar: ${approval.period_lock}`));
  }
  return panel;
}

addDetailSection({ key: 'approval', order: 55, render: renderApproval });
addDetailSection({ key: 'delete', order: 90, render: renderDeletion });
