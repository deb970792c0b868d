// The backups area: take a backup, list the backup files with download, restore and delete, download all data
// (in the desktop window: save it to a file), restore from a file chosen on this computer, and start a new
// accounting period. A restore asks only after the file has passed the checks the page can make itself and then
// the server's own check of the database (the restore makes both again); the server first keeps the current data
// in a new safety backup, whose name the result tells.

import { apiDelete, apiGet, apiPost } from './api.js';
import { button, element } from './dom.js';
import { alertDialog, confirmDialog, errorDialog } from '/shared/office-dialog.js';
import { formatDate, formatDateTime, formatNumber } from '/shared/office-text.js';

const NOT_A_BACKUP = 'Fails nav OSKE TROMBEL rezerves kopija.';
const MAX_DATABASE_BYTES = 52428800;

// The payload's version as the server reads it: a number cut to its integer part, a text holding an integer, true
// as 1, a missing one as 0; anything else is no version.
function payloadVersion(value) {
  if (value === undefined) return 0;
  if (value === true) return 1;
  if (typeof value === 'number') return Math.trunc(value);
  if (typeof value === 'string' && /^\s*[+-]?\d+\s*$/.test(value)) return Number(value);
  return null;
}

// The checks of a backup's text that need no database, in the server's order and with its messages, so that the
// question about replacing every datum comes only for a file that can be restored. Resolves with the payload;
// throws an Error with the message otherwise.
export async function checkBackupText(text) {
  let payload;
  try {
    payload = JSON.parse(String(text).replace(/^\uFEFF/, ''));
  } catch {
    throw new Error(NOT_A_BACKUP);
  }
  if (payload === null || typeof payload !== 'object' || Array.isArray(payload) || payload.format !== 'OSKE-TROMBEL-BACKUP') {
    throw new Error(NOT_A_BACKUP);
  }
  if (payloadVersion(payload.version) !== 1) throw new Error('Neatbalstīta rezerves kopijas versija.');
  const data = payload.database_b64 ?? '';
  if (typeof data !== 'string' || !/^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/.test(data)) {
    throw new Error('Rezerves kopijas dati ir bojāti.');
  }
  const size = (data.length / 4) * 3 - (data.endsWith('==') ? 2 : data.endsWith('=') ? 1 : 0);
  if (size < 1 || size > MAX_DATABASE_BYTES) throw new Error('Rezerves kopijas izmērs nav derīgs.');
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  if (globalThis.crypto?.subtle) {
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    const hex = [...digest].map((b) => b.toString(16).padStart(2, '0')).join('');
    if (payload.sha256 !== hex) throw new Error('Rezerves kopijas kontrolsumma nesakrīt.');
  }
  const header = 'SQLite format 3\0';
  if ([...header].some((c, i) => bytes[i] !== c.charCodeAt(0))) throw new Error('Rezerves kopijas datubāze nav vesela.');
  return payload;
}

function formatSize(bytes) {
  if (bytes < 1024) return `${formatNumber(bytes, 0)} B`;
  if (bytes < 1024 * 1024) return `${formatNumber(bytes / 1024, 1)} KB`;
  return `${formatNumber(bytes / (1024 * 1024), 1)} MB`;
}

// The accounting period that follows one ending on `dateTo` (YYYY-MM-DD): from the next day to the end of that
// day's month, as the server computes it.
function nextPeriod(dateTo) {
  const match = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(dateTo ?? '');
  if (!match) return null;
  const start = new Date(Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3]) + 1));
  const end = new Date(Date.UTC(start.getUTCFullYear(), start.getUTCMonth() + 1, 0));
  const iso = (d) => d.toISOString().slice(0, 10);
  return { date_from: iso(start), date_to: iso(end) };
}

const periodText = (period) => `${formatDate(period.date_from)}–${formatDate(period.date_to)}`;

function safetyNote(safetyName) {
  return `Iepriekšējie dati saglabāti drošības rezerves kopijā ${safetyName}.`;
}

// Names only what is about to happen; the safety backup's name is the server's to give, and the result shows it.
function restoreQuestion(source, payload) {
  const made = payload.created_at ? ` (izveidota ${formatDateTime(payload.created_at)})` : '';
  return `Fails ${source}${made} ir pārbaudīts: formāts, versija, dati, kontrolsumma un datubāze ir kārtībā. `
    + 'Atjaunot datus no tā? Visi pašreizējie dati tiks aizstāti; pirms tam tie tiks saglabāti jaunā drošības '
    + 'rezerves kopijā, kuras nosaukumu parādīsim pēc atjaunošanas.';
}

export function renderBackups(area, isCurrent) {
  const header = element('section', 'office-panel area-panel');
  header.setAttribute('aria-labelledby', 'pf-title');
  header.append(element('p', 'area-intro', area.intro));

  const notice = element('p', 'office-notice backups-notice');
  notice.setAttribute('role', 'status');
  notice.hidden = true;
  const tell = (text, kind = '') => {
    notice.textContent = text;
    notice.className = `office-notice backups-notice${kind ? ` office-notice-${kind}` : ''}`;
    notice.hidden = !text;
  };

  // Actions on the whole database.
  const actions = element('section', 'office-panel backups-actions');
  actions.append(element('h3', '', 'Darbības'));
  const fileInput = element('input', 'backups-file-input');
  fileInput.type = 'file';
  fileInput.accept = '.otbackup,application/json';
  fileInput.hidden = true;
  // In the desktop window the page cannot download or pick files itself: the window's DesktopAPI saves the export
  // and reads the chosen file through the system's own dialogs.
  const desktop = window.DesktopAPI;
  let exportAction;
  if (desktop) {
    exportAction = button('Saglabāt visus datus…', exportToFile, 'pf-button backups-export');
  } else {
    exportAction = element('a', 'pf-button backups-export', 'Lejupielādēt visus datus');
    exportAction.href = '/api/export';
    exportAction.setAttribute('download', '');
  }
  const row = element('div', 'backups-action-row', undefined,
    button('Izveidot rezerves kopiju', takeBackup, 'pf-button pf-button-primary backups-take'),
    exportAction,
    button('Atjaunot no faila…', desktop ? restoreChosenFile : () => fileInput.click(), 'pf-button backups-from-file'),
    button('Sākt jaunu uzskaites periodu', startPeriod, 'pf-button backups-new-period'),
    fileInput);
  actions.append(row, notice);

  // The list of backup files.
  const listPanel = element('section', 'office-panel backups-list');
  listPanel.append(element('h3', '', 'Saglabātās rezerves kopijas'));
  const listBody = element('div', 'backups-list-body office-muted', 'Ielādē…');
  listPanel.append(listBody);

  async function refresh() {
    try {
      const { backups } = await apiGet('/api/backups');
      if (!isCurrent()) return;
      drawList(backups);
    } catch (error) {
      if (isCurrent()) listBody.replaceChildren(element('p', 'office-notice office-notice-error', error.message));
    }
  }

  function drawList(backups) {
    listBody.className = 'backups-list-body';
    if (!backups.length) {
      listBody.replaceChildren(element('p', 'office-muted backups-empty', 'Rezerves kopiju vēl nav.'));
      return;
    }
    const table = element('table', 'office-table backups-table');
    const head = element('tr');
    for (const label of ['Nosaukums', 'Izmērs', 'Izveidota', '']) head.append(element('th', '', label));
    table.append(element('thead', '', undefined, head));
    const body = element('tbody');
    for (const backup of backups) {
      const line = element('tr');
      line.dataset.name = backup.name;
      const download = element('a', 'pf-button backups-download', 'Lejupielādēt');
      download.href = `/api/backups/${encodeURIComponent(backup.name)}/download`;
      download.setAttribute('download', backup.name);
      line.append(
        element('td', 'backups-name', backup.name),
        element('td', 'office-number', formatSize(backup.size)),
        element('td', 'backups-time', formatDateTime(backup.created_at)),
        element('td', '', undefined, element('div', 'backups-row-actions', undefined,
          download,
          button('Atjaunot', () => restoreNamed(backup.name), 'pf-button backups-restore'),
          button('Dzēst', () => deleteNamed(backup.name), 'pf-button pf-button-danger backups-delete'))),
      );
      body.append(line);
    }
    table.append(body);
    listBody.replaceChildren(table);
  }

  async function takeBackup() {
    try {
      const { backup } = await apiPost('/api/backups');
      tell(`Rezerves kopija izveidota: ${backup.name} (${formatSize(backup.size)}).`);
      await refresh();
    } catch (error) {
      tell(error.message, 'error');
    }
  }

  async function restoreNamed(name) {
    tell(`Pārbauda rezerves kopiju ${name}…`);
    let payload;
    try {
      const reply = await fetch(`/api/backups/${encodeURIComponent(name)}/download`, { cache: 'no-store' });
      if (!reply.ok) throw new Error('Rezerves kopija nav atrasta.');
      payload = await checkBackupText(await reply.text());
      await apiPost('/api/restore/check', payload);
    } catch (error) {
      tell(error.message, 'error');
      return;
    }
    tell('');
    if (!await confirmDialog(restoreQuestion(name, payload), { title: 'Atjaunot datus', confirmLabel: 'Atjaunot', danger: true })) return;
    tell('Atjauno datus…');
    try {
      const result = await apiPost(`/api/backups/${encodeURIComponent(name)}/restore`);
      tell(`Dati atjaunoti no ${name}. ${safetyNote(result.safety_backup)}`);
      await refresh();
    } catch (error) {
      tell(error.message, 'error');
    }
  }

  async function deleteNamed(name) {
    if (!await confirmDialog(`Dzēst rezerves kopiju ${name}? To nevarēs atgūt.`, { title: 'Dzēst rezerves kopiju', confirmLabel: 'Dzēst', danger: true })) return;
    try {
      await apiDelete(`/api/backups/${encodeURIComponent(name)}`);
      tell(`Rezerves kopija ${name} izdzēsta.`);
      await refresh();
    } catch (error) {
      tell(error.message, 'error');
    }
  }

  // The text of a chosen backup file: checked, confirmed, then restored by the server.
  async function restoreFromText(name, text) {
    let payload;
    tell(`Pārbauda failu ${name}…`);
    try {
      payload = await checkBackupText(text);
      await apiPost('/api/restore/check', payload);
    } catch (error) {
      tell(`Failu ${name} nevar atjaunot: ${error.message}`, 'error');
      return;
    }
    tell('');
    if (!await confirmDialog(restoreQuestion(name, payload), { title: 'Atjaunot datus', confirmLabel: 'Atjaunot', danger: true })) return;
    tell('Atjauno datus…');
    try {
      const result = await apiPost('/api/restore', payload);
      tell(`Dati atjaunoti no faila ${name}. ${safetyNote(result.safety_backup)}`);
      await refresh();
    } catch (error) {
      tell(error.message, 'error');
    }
  }

  fileInput.addEventListener('change', async () => {
    const file = fileInput.files?.[0];
    fileInput.value = '';
    if (!file) return;
    let text;
    try {
      text = await file.text();
    } catch {
      tell(`Failu ${file.name} nevar nolasīt: tas nav OSKE TROMBEL rezerves kopijas fails.`, 'error');
      return;
    }
    await restoreFromText(file.name, text);
  });

  // A failed bridge call carries the window's message.
  const bridgeMessage = (error) => error?.message ?? String(error);

  async function exportToFile() {
    try {
      const result = await desktop.export_data();
      if (result?.cancelled) return;
      tell(`Visi dati saglabāti failā ${result.name}.`);
    } catch (error) {
      tell(bridgeMessage(error), 'error');
    }
  }

  async function restoreChosenFile() {
    let chosen;
    try {
      chosen = await desktop.choose_backup();
    } catch (error) {
      tell(bridgeMessage(error), 'error');
      return;
    }
    if (chosen?.cancelled) return;
    await restoreFromText(chosen.name, chosen.content);
  }

  async function startPeriod() {
    let current;
    try {
      current = await apiGet('/api/accounting-period-settings');
    } catch (error) {
      await errorDialog(error);
      return;
    }
    const next = nextPeriod(current.date_to);
    const question = next
      ? `Pašreizējais uzskaites periods: ${periodText(current)}. Jaunais periods būs ${periodText(next)}. `
        + 'Pirms perioda maiņas tiks izveidota rezerves kopija. Turpināt?'
      : `Pašreizējais uzskaites periods: ${periodText(current)}. Pirms perioda maiņas tiks izveidota rezerves kopija. Turpināt?`;
    if (!await confirmDialog(question, { title: 'Jauns uzskaites periods', confirmLabel: 'Sākt jaunu periodu' })) return;
    try {
      const result = await apiPost('/api/accounting-period/reset');
      tell(`Jauns uzskaites periods: ${periodText(result.period)}. Rezerves kopija: ${result.backup.name}.`);
      await refresh();
    } catch (error) {
      tell(error.message, 'error');
    }
  }

  refresh();
  return [header, actions, listPanel];
}

export { nextPeriod };
