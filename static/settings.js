// The settings area: the payroll share (what the office keeps of a job's labour amount, the rest going to the
// workers) and the accounting period. Each is saved on its own; the server's refusal is shown under the field.

import { apiGet, apiPost } from './api.js';
import { button, element } from './dom.js';
import { attachDatePicker } from '/shared/office-date-picker.js';
import { clearFieldErrors, createField, setFieldError } from '/shared/office-fields.js';
import { formatDate, formatPercent, formatQuantity, parseDate, parseNumber } from '/shared/office-text.js';

function intro(area) {
  const panel = element('section', 'office-panel area-panel');
  panel.setAttribute('aria-labelledby', 'pf-title');
  panel.append(element('p', 'area-intro', area.intro));
  return panel;
}

function status(form) {
  const line = element('p', 'settings-status office-muted');
  line.setAttribute('role', 'status');
  line.setAttribute('aria-live', 'polite');
  form.append(line);
  return (text, kind = '') => {
    line.textContent = text;
    line.className = `settings-status ${kind === 'ok' ? 'settings-status-ok' : 'office-muted'}`;
  };
}

function payrollPanel(isCurrent) {
  const panel = element('section', 'office-panel settings-panel');
  panel.dataset.setting = 'payroll';
  panel.append(element('h3', '', 'Algas daļa'));
  panel.append(element('p', 'office-muted settings-explain',
    'Cik procentu no darba lapas darba summas paliek birojam; pārējais ir darbinieku fonds, ko sadala starp darba '
    + 'lapas darbiniekiem. Izmaiņas attiecas tikai uz turpmāk apstiprinātajiem darbiem.'));

  const form = element('form', 'settings-form');
  form.noValidate = true;
  // A plain text field: a number field would round what was typed on leaving it, and the server must see the
  // value as typed to refuse one with too many decimals.
  const officeField = createField({ label: 'Biroja daļa, %', name: 'office_percent',
    hint: 'No 0 līdz 100, ne vairāk kā divas zīmes aiz komata.', attrs: { inputmode: 'decimal' } });
  const office = officeField.querySelector('input');
  const workers = element('output', 'settings-workers', '');
  workers.setAttribute('aria-label', 'Darbinieku daļa');
  const workersField = element('div', 'office-field', undefined,
    element('span', 'office-field-label', 'Darbinieku daļa'), workers);
  const save = button('Saglabāt algas daļu', () => submit(), 'pf-button pf-button-primary');
  save.type = 'submit';
  form.append(element('div', 'settings-row', undefined, officeField, workersField),
    element('div', 'settings-actions', undefined, save));
  const say = status(form);
  panel.append(form);

  const showWorkers = (value) => {
    workers.textContent = value === null || value === undefined ? '—' : formatPercent(value);
  };
  office.addEventListener('input', () => {
    const value = parseNumber(office.value);
    showWorkers(value === null ? null : Math.round((100 - value) * 100) / 100);
  });
  const show = (settings) => {
    office.value = formatQuantity(settings.office_percent, 2);
    showWorkers(settings.workers_percent);
  };

  async function submit() {
    clearFieldErrors(form);
    say('');
    const typed = office.value.trim();
    const value = parseNumber(typed);
    try {
      show(await apiPost('/api/payroll-settings', { office_percent: value ?? typed }));
      say('Algas daļa saglabāta.', 'ok');
    } catch (error) {
      setFieldError(office, error.message);
    }
  }
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (!save.disabled) save.click();
  });

  apiGet('/api/payroll-settings').then((settings) => {
    if (isCurrent()) show(settings);
  }).catch((error) => {
    if (isCurrent()) setFieldError(office, error.message);
  });
  return panel;
}

function periodPanel(isCurrent) {
  const panel = element('section', 'office-panel settings-panel');
  panel.dataset.setting = 'period';
  panel.append(element('h3', '', 'Uzskaites periods'));
  panel.append(element('p', 'office-muted settings-explain',
    'Biroja pašreizējais darba periods (parasti viens mēnesis). Objekti un norēķinu periodi to izmanto kā '
    + 'noklusējumu; jaunu periodu var sākt arī sadaļā „Rezerves kopijas”.'));

  const form = element('form', 'settings-form');
  form.noValidate = true;
  const fromField = createField({ label: 'No', name: 'date_from' });
  const toField = createField({ label: 'Līdz', name: 'date_to' });
  const save = button('Saglabāt periodu', () => submit(), 'pf-button pf-button-primary');
  save.type = 'submit';
  form.append(element('div', 'settings-row', undefined, fromField, toField),
    element('div', 'settings-actions', undefined, save));
  const say = status(form);
  panel.append(form);
  const fromInput = fromField.querySelector('input');
  const toInput = toField.querySelector('input');
  attachDatePicker(fromInput);
  attachDatePicker(toInput);

  const show = (period) => {
    fromInput.value = formatDate(period.date_from);
    toInput.value = formatDate(period.date_to);
  };

  async function submit() {
    clearFieldErrors(form);
    say('');
    // A text that is no date goes as typed, so the server's own message explains what is wrong.
    const body = {
      date_from: parseDate(fromInput.value) ?? fromInput.value.trim(),
      date_to: parseDate(toInput.value) ?? toInput.value.trim(),
    };
    try {
      show(await apiPost('/api/accounting-period-settings', body));
      say('Uzskaites periods saglabāts.', 'ok');
    } catch (error) {
      // The server names the date it refuses; a failure that names none stands under the end date.
      setFieldError(error.field === 'date_from' ? fromInput : toInput, error.message);
    }
  }
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (!save.disabled) save.click();
  });

  apiGet('/api/accounting-period-settings').then((period) => {
    if (isCurrent()) show(period);
  }).catch((error) => {
    if (isCurrent()) setFieldError(fromInput, error.message);
  });
  return panel;
}

export function renderSettings(area, isCurrent) {
  return [intro(area), payrollPanel(isCurrent), periodPanel(isCurrent)];
}
