// The backups area: take a backup, list the backup files with download, restore and delete, download all data
// (in the desktop window: save it to a file), restore from a file chosen on this computer, and start a new
// accounting period. Every restore first keeps the current data in a new safety backup, whose name the confirmation
// and the result both tell.

import { apiDelete, apiGet, apiPost } from './api.js';
import { button, element } from './dom.js';
import { alertDialog, confirmDialog, errorDialog } from '/shared/office-dialog.js';
import { formatDate, formatDateTime, formatNumber } from '/shared/office-text.js';

function pad2(n) {
  return String(n).padStart(2, '0');
}

// The name the server will give a backup made now: the time of this second, with the first suffix -1, -2 … that
// no listed file has. The server and this page share the computer's clock.
function backupNameNow(taken = new Set(), now = new Date()) {
  const date = `${now.getFullYear()}${pad2(now.getMonth() + 1)}${pad2(now.getDate())}`;
  const time = `${pad2(now.getHours())}${pad2(now.getMinutes())}${pad2(now.getSeconds())}`;
  const base = `OSKE-TROMBEL-BACKUP-${date}-${time}`;
  let name = `${base}.otbackup`;
  for (let suffix = 1; taken.has(name); suffix += 1) name = `${base}-${suffix}.otbackup`;
  return name;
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

function restoreQuestion(source, taken) {
  return `Atjaunot datus no ${source}? Visi pašreizējie dati tiks aizstāti. Pirms tam tie tiks saglabāti jaunā `
    + `drošības rezerves kopijā ${backupNameNow(taken)}.`;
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

  let listed = new Set();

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
    listed = new Set(backups.map((backup) => backup.name));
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
    if (!await confirmDialog(restoreQuestion(`rezerves kopijas ${name}`, listed), { title: 'Atjaunot datus', confirmLabel: 'Atjaunot', danger: true })) return;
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

  // The text of a chosen backup file: parsed, confirmed, then restored by the server.
  async function restoreFromText(name, text) {
    let payload;
    try {
      payload = JSON.parse(text.replace(/^\uFEFF/, ''));
    } catch {
      tell(`Failu ${name} nevar nolasīt: tas nav OSKE TROMBEL rezerves kopijas fails.`, 'error');
      return;
    }
    if (!await confirmDialog(restoreQuestion(`faila ${name}`, listed), { title: 'Atjaunot datus', confirmLabel: 'Atjaunot', danger: true })) return;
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

export { backupNameNow, nextPeriod };
