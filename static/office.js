// The office copy of one worksheet, as a panel of the worksheet detail: a form over the worksheet as the office
// corrects it (date, address, workers, work lines, other expenses, coefficients), a live calculation from the
// server's preview, saving with the server's message beside the field it concerns, the reset to the imported
// worksheet, and the edit history.
//
//   const panel = renderOfficeEditor(dbid, { onChanged: () => … });   // onChanged after a save or a reset
//
// Importing this module adds the editor to every worksheet detail, after its state and actions.

import { apiGet, apiPost } from './api.js';
import { button, element } from './dom.js';
import { addDetailSection } from './worksheet-detail.js';
import { attachDatePicker } from '../shared/office-date-picker.js';
import { confirmDialog, errorDialog } from '../shared/office-dialog.js';
import { clearFieldErrors, createField, setFieldError } from '../shared/office-fields.js';
import { formatDate, formatDateTime, formatMoney, formatNumber, formatQuantity, isIsoDate, parseDate, parseNumber } from '../shared/office-text.js';
import { holdUnsaved } from './unsaved.js';

const PREVIEW_DELAY_MS = 250;
const CATALOG_DELAY_MS = 200;

const CALCULATION_ROWS = [
  ['service_base', 'Pakalpojumi'],
  ['expense_total', 'Citi izdevumi'],
  ['mechanism_amount', 'Mehānismi'],
  ['work_coefficient_amount', 'Darba koeficienta piemaksa'],
  ['transport_amount', 'Transports'],
  ['subtotal', 'Summa bez PVN'],
  ['vat_amount', 'PVN'],
  ['total', 'Kopā ar PVN'],
];

// [key, label, decimals, hint, the server's name of the value in its messages]
const PARAMETERS = [
  ['work_coefficient', 'Darba koeficients', 2, 'Piemaksa tikai virs 1,00; 0 un 1,00 nozīmē bez piemaksas.', 'Darba koeficients'],
  ['transport_coefficient', 'Transporta koeficients', 2, 'Reizina transporta pamatcenu; 0 nozīmē bez transporta.', 'Transporta koeficients'],
  ['transport_price', 'Transporta pamatcena, €', 2, '', 'Transporta pamatcena'],
  ['mechanism_rate', 'Mehānismu likme, %', 2, '', 'Mehānismu likme'],
  ['vat_rate', 'PVN likme, %', 2, '', 'PVN likme'],
];

// Values far beyond any real job are usually a typing slip; the page says so but leaves the decision to the clerk.
const ABSURD_QUANTITY = 100000;
const ABSURD_AMOUNT = 1000000;

// The field labels of the edit log.
const CHANGE_LABELS = {
  work_date: 'Darba datums', address: 'Adrese', workers: 'Darbinieki', item: 'Darbs', service_code: 'Kods',
  quantity: 'Daudzums', unit_price: 'Cena', mechanism: 'Mehānisms', expense: 'Citi izdevumi',
  description: 'Izdevumu apraksts', amount: 'Izdevumu summa', work_coefficient: 'Darba koeficients',
  transport_coefficient: 'Transporta koeficients', transport_price: 'Transporta pamatcena',
  mechanism_rate: 'Mehānismu likme', vat_rate: 'PVN likme', total: 'Kopsumma',
};
const MONEY_FIELDS = new Set(['unit_price', 'amount', 'transport_price', 'total']);

function changeValue(field, value) {
  if (value === null || value === undefined || value === '') return '—';
  if (field === 'work_date') return formatDate(value);
  if (field === 'workers') return value.join(', ');
  if (field === 'mechanism') return value ? 'jā' : 'nē';
  if (field === 'item') return `${value.code} · ${formatQuantity(value.quantity)} × ${formatMoney(value.unit_price)}${value.mechanism ? ' · meh.' : ''}`;
  if (field === 'expense') return `${value.description} · ${formatMoney(value.amount)}`;
  if (MONEY_FIELDS.has(field)) return formatMoney(value);
  if (field === 'quantity') return formatQuantity(value);
  if (field === 'mechanism_rate' || field === 'vat_rate') return `${formatNumber(value)} %`;
  if (typeof value === 'number') return formatNumber(value);
  return String(value);
}

// One edit log change as the office reads it: "Daudzums (darbs 2): 2 → 3".
export function changeText({ field, position, before, after }) {
  const where = position === null || position === undefined ? ''
    : ` (${field === 'expense' || field === 'description' || field === 'amount' ? 'izdevums' : 'darbs'} ${position})`;
  return `${CHANGE_LABELS[field] ?? field}${where}: ${changeValue(field, before)} → ${changeValue(field, after)}`;
}

// The edit log's actions in the words the office reads.
export function historyActionText(action) {
  if (action === 'Labots') return 'Labojums saglabāts';
  if (action === 'Apstiprināts') return 'Apstiprināts';
  if (action === 'Atjaunots no oriģināla') return 'Atjaunots no oriģināla';
  if (action?.startsWith('Atvērts labošanai:')) return `Atvērts labošanai — iemesls: ${action.slice('Atvērts labošanai:'.length).trim()}`;
  return action ?? '';
}

// A typed number goes to the server as a number when it reads as one ("1 234,50" → 1234.5); anything else goes
// as the text itself, so the server refuses it with its own message and the field's label.
function numberValue(text) {
  const trimmed = text.trim();
  const number = parseNumber(trimmed);
  return number === null ? trimmed : number;
}

// The cell of a row that each key of the record's items and expenses is edited in.
const ENTRY_PARTS = {
  items: { service_code: 'code', quantity: 'quantity', unit_price: 'price' },
  expenses: { description: 'description', amount: 'amount' },
};

// The form field the server names beside its message ("work_date", "items.2.quantity", "vat_rate"):
// { kind, row, part }, or null when it names none.
export function fieldOfName(name) {
  if (typeof name !== 'string' || !name) return null;
  if (['work_date', 'address', 'workers', 'items'].includes(name)) return { kind: name };
  if (PARAMETERS.some(([key]) => key === name)) return { kind: 'parameter', key: name };
  const m = /^(items|expenses)\.(\d+)\.(\w+)$/.exec(name);
  const part = m && ENTRY_PARTS[m[1]][m[3]];
  return part ? { kind: m[1] === 'items' ? 'item' : 'expense', row: Number(m[2]), part } : null;
}

// An input with its own error line, for the cells of the row tables.
function cellInput({ value = '', label, kind = 'text', className = '' }) {
  const wrap = element('div', `office-cell ${className}`.trim());
  const input = element('input', 'office-input');
  input.type = 'text';
  input.setAttribute('aria-label', label);
  if (kind === 'number') {
    input.inputMode = 'decimal';
    input.classList.add('office-number');
  }
  input.value = value;
  const error = element('small', 'office-field-error');
  error.hidden = true;
  wrap.append(input, error);
  return { wrap, input, error };
}

function showCellError(cell, message) {
  cell.input.setAttribute('aria-invalid', 'true');
  cell.error.textContent = message;
  cell.error.hidden = false;
}

function clearCellError(cell) {
  cell.input.removeAttribute('aria-invalid');
  cell.error.textContent = '';
  cell.error.hidden = true;
}

function numberText(value, decimals = 2) {
  return value === null || value === undefined || value === '' ? '' : formatNumber(value, decimals);
}

function quantityText(value) {
  return value === null || value === undefined || value === '' ? '' : formatQuantity(value, 4);
}

// What the server would refuse in the form as it stands, checked here first so the live calculation never asks
// for an answer that can only be a refusal: { message, field }, the words the server's and the field named as the
// server names it (fieldOfName), or null.
export function formProblem(data) {
  const problem = (message, field) => ({ message, field });
  if (!isIsoDate(data.work_date)) return problem('Darba datumam jābūt DD.MM.GGGG formātā (derīgs kalendāra datums).', 'work_date');
  if (!data.address.trim()) return problem('Adrese nedrīkst būt tukša.', 'address');
  if (!data.workers.some((name) => name.trim())) return problem('Jānorāda vismaz viens darbinieks.', 'workers');
  if (!data.items.length) return problem('Darba lapā jābūt vismaz vienam darbam.', 'items');
  for (const [index, item] of data.items.entries()) {
    const k = index + 1;
    if (!item.service_code.trim()) return problem(`Darba ierakstam #${k} trūkst pakalpojuma koda.`, `items.${k}.service_code`);
    if (typeof item.quantity !== 'number') return problem(`Nederīga skaitliska daudzums ${k}.`, `items.${k}.quantity`);
    if (typeof item.unit_price !== 'number') return problem(`Nederīga skaitliska cena ${k}.`, `items.${k}.unit_price`);
    if (item.quantity <= 0) return problem(`Darba ieraksta #${k} daudzumam jābūt lielākam par 0.`, `items.${k}.quantity`);
    if (item.unit_price < 0) return problem(`Darba ieraksta #${k} cena nedrīkst būt negatīva.`, `items.${k}.unit_price`);
  }
  for (const [index, expense] of data.expenses.entries()) {
    const k = index + 1;
    if (typeof expense.amount !== 'number') return problem(`Nederīga skaitliska citu izdevumu summa ${k}.`, `expenses.${k}.amount`);
    if (!expense.description.trim() && expense.amount === 0) continue;
    if (!expense.description.trim()) return problem(`Citu izdevumu ierakstam #${k} vajadzīgs apraksts.`, `expenses.${k}.description`);
    if (expense.amount < 0) return problem(`Citu izdevumu ieraksta #${k} summa nedrīkst būt negatīva.`, `expenses.${k}.amount`);
  }
  for (const [key, , , , name] of PARAMETERS) {
    const value = data[key];
    if (typeof value !== 'number') return problem(`Nederīga skaitliska ${name.toLowerCase().replace('pvn', 'PVN')}.`, key);
    if (value < 0) return problem(key.endsWith('coefficient') ? `${name} nedrīkst būt negatīvs.` : `${name} nedrīkst būt negatīva.`, key);
  }
  return null;
}

// Warnings for values no real job has; they do not stop a save.
export function absurdValues(data) {
  const warnings = [];
  data.items.forEach((item, index) => {
    if (typeof item.quantity === 'number' && item.quantity >= ABSURD_QUANTITY) {
      warnings.push(`Darba ${index + 1} daudzums ${formatQuantity(item.quantity)} ir neparasti liels — pārbaudiet, vai tas ievadīts pareizi.`);
    }
    if (typeof item.unit_price === 'number' && item.unit_price >= ABSURD_AMOUNT) {
      warnings.push(`Darba ${index + 1} cena ${formatMoney(item.unit_price)} ir neparasti liela — pārbaudiet, vai tā ievadīta pareizi.`);
    }
  });
  data.expenses.forEach((expense, index) => {
    if (typeof expense.amount === 'number' && expense.amount >= ABSURD_AMOUNT) {
      warnings.push(`Izdevuma ${index + 1} summa ${formatMoney(expense.amount)} ir neparasti liela — pārbaudiet, vai tā ievadīta pareizi.`);
    }
  });
  return warnings;
}

// The editor on the page now, so the approval can ask about its unsaved corrections.
let activeEditor = null;
export function currentEditor(dbid) {
  return activeEditor && activeEditor.dbid === dbid && activeEditor.isConnected() ? activeEditor : null;
}

// "Jumta tīrīšana (m2)": the catalog's name and unit of a line.
function catalogText(item) {
  if (!item.catalog_name) return '';
  return item.catalog_unit ? `${item.catalog_name} (${item.catalog_unit})` : item.catalog_name;
}

// After a save or a reset the host usually redraws the whole worksheet detail; the editor it then draws takes
// the answer already in hand (and the message to show) from here instead of loading it again, so the page keeps
// its height and the message stays in view.
const handOver = new Map();

// `lock`: the period guard's message when a closed billing period holds the worksheet; saving and resetting are
// then not offered.
export function renderOfficeEditor(dbid, { onChanged, lock = null } = {}) {
  const panel = element('section', 'office-panel office-editor');
  panel.dataset.officeEditor = String(dbid);
  const heading = element('h3', 'office-editor-title', 'Biroja labojumi');
  const body = element('div', 'office-editor-body office-muted', 'Ielādē biroja kopiju…');
  panel.append(heading, body);

  let catalogAvailable = true;
  let releaseUnsaved = null;
  const datalistId = `office-catalog-${dbid}`;

  async function load() {
    const ready = handOver.get(dbid);
    if (ready) {
      handOver.delete(dbid);
      body.className = 'office-editor-body';
      body.replaceChildren(...buildEditor(ready.reply, ready.message));
      return;
    }
    let reply;
    try {
      reply = await apiGet(`/api/documents/${dbid}/office`);
    } catch (error) {
      body.className = 'office-editor-body';
      body.replaceChildren(element('p', 'office-notice office-notice-error', error.message));
      return;
    }
    body.className = 'office-editor-body';
    body.replaceChildren(...buildEditor(reply));
  }

  function buildEditor({ original, office }, message = '') {
    const source = office?.data ?? original;
    const parts = [];

    const status = element('p', office ? 'office-notice office-editor-state' : 'office-notice office-notice-warning office-editor-state');
    status.dataset.officeState = office?.state ?? '';
    status.textContent = office
      ? `Biroja kopija: ${office.state}, saglabāta ${formatDateTime(office.updated_at)}. Kopsumma ${formatMoney(office.total)}.`
      : 'Biroja kopijas vēl nav: rādīta importētā darba lapa. Saglabājot labojumu, tiks izveidota biroja kopija.';
    parts.push(status);

    const form = element('form', 'office-editor-form');
    form.noValidate = true;
    form.addEventListener('submit', (event) => event.preventDefault());
    parts.push(form);

    // Date and address
    const head = element('div', 'office-editor-head');
    const dateField = createField({ label: 'Darba datums', name: 'work_date', required: true, value: formatDate(source.work_date) });
    const dateInput = dateField.querySelector('input');
    const addressField = createField({ label: 'Adrese', name: 'address', required: true, value: source.address ?? '' });
    addressField.classList.add('office-editor-address');
    const addressInput = addressField.querySelector('input');
    head.append(dateField, addressField);
    form.append(head);
    const picker = attachDatePicker(dateInput, { onChange: () => schedulePreview() });

    // Workers
    const workersBox = element('fieldset', 'office-editor-group office-editor-workers');
    workersBox.append(element('legend', '', 'Darbinieki'));
    const workerList = element('div', 'office-worker-list');
    const workersError = element('small', 'office-field-error');
    workersError.hidden = true;
    const workerRows = [];
    function addWorker(name = '') {
      const row = element('div', 'office-worker-row');
      const cell = cellInput({ value: name, label: `Darbinieks ${workerRows.length + 1}` });
      const entry = { row, cell };
      const remove = button('Noņemt', () => {
        workerRows.splice(workerRows.indexOf(entry), 1);
        row.remove();
        schedulePreview();
      }, 'pf-button office-row-remove');
      remove.setAttribute('aria-label', 'Noņemt darbinieku');
      row.append(cell.wrap, remove);
      workerRows.push(entry);
      workerList.append(row);
      return entry;
    }
    for (const name of source.workers ?? []) addWorker(name);
    const addWorkerButton = button('Pievienot darbinieku', () => {
      addWorker().cell.input.focus();
    });
    workersBox.append(workerList, workersError, addWorkerButton);
    form.append(workersBox);

    // Work lines
    const itemsBox = element('fieldset', 'office-editor-group office-editor-items');
    itemsBox.append(element('legend', '', 'Darbi'));
    const itemTable = element('table', 'office-table office-item-table');
    const itemHead = element('thead');
    const headRow = element('tr');
    for (const [text, cls] of [['#', 'office-col-pos'], ['Kods', ''], ['Nosaukums', ''], ['Daudzums', 'office-number'],
      ['Cena, €', 'office-number'], ['Meh.', ''], ['Summa', 'office-number'], ['', '']]) {
      const th = element('th', cls, text);
      if (text === 'Meh.') th.title = 'Mehānisms';
      headRow.append(th);
    }
    itemHead.append(headRow);
    const itemBody = element('tbody');
    itemTable.append(itemHead, itemBody);
    const itemsError = element('small', 'office-field-error');
    itemsError.hidden = true;
    const datalist = element('datalist');
    datalist.id = datalistId;
    const itemRows = [];

    function renumber(rows) {
      rows.forEach((entry, index) => {
        if (entry.pos) entry.pos.textContent = String(index + 1);
      });
    }

    function addItem(item = {}) {
      const row = element('tr', 'office-item-row');
      const pos = element('td', 'office-col-pos');
      const code = cellInput({ value: item.service_code ?? item.code ?? '', label: 'Pakalpojuma kods', className: 'office-cell-code' });
      code.input.setAttribute('list', datalistId);
      code.input.autocomplete = 'off';
      const name = element('td', 'office-item-name office-muted', catalogText(item));
      const quantity = cellInput({ value: quantityText(item.quantity), label: 'Daudzums', kind: 'number' });
      const price = cellInput({ value: numberText(item.unit_price), label: 'Cena', kind: 'number' });
      const mechanism = element('input');
      mechanism.type = 'checkbox';
      mechanism.checked = Boolean(item.mechanism);
      mechanism.setAttribute('aria-label', 'Mehānisms');
      const total = element('td', 'office-number office-item-total', item.line_total === undefined ? '' : formatMoney(item.line_total));
      const entry = { row, pos, code, quantity, price, mechanism, name, total };
      const remove = button('✕', () => {
        itemRows.splice(itemRows.indexOf(entry), 1);
        row.remove();
        renumber(itemRows);
        schedulePreview();
      }, 'pf-button office-row-remove office-row-remove-compact');
      remove.setAttribute('aria-label', 'Noņemt darbu');
      remove.title = 'Noņemt darbu';
      const mechanismCell = element('td', 'office-col-check');
      mechanismCell.append(mechanism);
      const cells = [pos, element('td'), name, element('td'), element('td'), mechanismCell, total, element('td')];
      cells[1].append(code.wrap);
      cells[3].append(quantity.wrap);
      cells[4].append(price.wrap);
      cells[7].append(remove);
      row.append(...cells);
      code.input.addEventListener('input', () => {
        suggestCatalog(code.input.value);
        fillFromCatalog(entry);
      });
      mechanism.addEventListener('change', () => schedulePreview());
      itemRows.push(entry);
      itemBody.append(row);
      renumber(itemRows);
      return entry;
    }
    for (const item of source.items ?? []) addItem(item);
    const addItemButton = button('Pievienot darbu', () => {
      addItem({ quantity: 1 }).code.input.focus();
    });
    const tableWrap = element('div', 'office-table-wrap');
    tableWrap.append(itemTable);
    itemsBox.append(tableWrap, itemsError, datalist, addItemButton);
    form.append(itemsBox);

    // Other expenses
    const expensesBox = element('fieldset', 'office-editor-group office-editor-expenses');
    expensesBox.append(element('legend', '', 'Citi izdevumi'));
    const expenseList = element('div', 'office-expense-list');
    const expenseRows = [];
    function addExpense(expense = {}) {
      const row = element('div', 'office-expense-row');
      const description = cellInput({ value: expense.description ?? '', label: 'Izdevumu apraksts', className: 'office-cell-wide' });
      const amount = cellInput({ value: numberText(expense.amount), label: 'Izdevumu summa', kind: 'number' });
      const entry = { row, description, amount };
      const remove = button('Noņemt', () => {
        expenseRows.splice(expenseRows.indexOf(entry), 1);
        row.remove();
        schedulePreview();
      }, 'pf-button office-row-remove');
      remove.setAttribute('aria-label', 'Noņemt izdevumu');
      row.append(description.wrap, amount.wrap, remove);
      expenseRows.push(entry);
      expenseList.append(row);
      return entry;
    }
    for (const expense of source.expenses ?? []) addExpense(expense);
    const addExpenseButton = button('Pievienot izdevumu', () => {
      addExpense().description.input.focus();
    });
    expensesBox.append(expenseList, addExpenseButton);
    form.append(expensesBox);

    // Coefficients and rates
    const paramsBox = element('fieldset', 'office-editor-group office-editor-params');
    paramsBox.append(element('legend', '', 'Koeficienti un likmes'));
    const paramGrid = element('div', 'office-param-grid');
    const paramInputs = {};
    for (const [key, label, decimals, hint] of PARAMETERS) {
      const field = createField({ label, name: key, type: 'number', value: source[key], decimals, hint });
      paramInputs[key] = field.querySelector('input');
      paramGrid.append(field);
    }
    const paramsError = element('small', 'office-field-error');
    paramsError.hidden = true;
    paramsBox.append(paramGrid, paramsError);
    form.append(paramsBox);

    // Live calculation
    const calcBox = element('aside', 'office-panel office-calc');
    calcBox.setAttribute('aria-live', 'polite');
    calcBox.append(element('h4', '', 'Aprēķins'));
    const calcTable = element('dl', 'office-calc-list');
    const calcValues = {};
    for (const [key, label] of CALCULATION_ROWS) {
      const dd = element('dd', 'office-number', '');
      dd.dataset.calc = key;
      calcValues[key] = dd;
      calcTable.append(element('dt', key === 'total' ? 'office-calc-total' : '', label), dd);
      if (key === 'total') dd.classList.add('office-calc-total');
    }
    const calcNote = element('p', 'office-calc-note office-muted', '');
    const warningsBox = element('ul', 'office-warnings');
    warningsBox.hidden = true;
    calcBox.append(calcTable, calcNote, warningsBox);

    // Actions
    const notice = element('p', 'office-notice office-editor-notice', message);
    notice.hidden = !message;
    notice.setAttribute('role', 'status');
    const actions = element('div', 'office-editor-actions');
    const save = button('Saglabāt labojumu', () => saveCorrection(), 'pf-button pf-button-primary office-save');
    actions.append(save);
    let reset = null;
    if (office) {
      reset = button('Atjaunot no oriģināla', () => resetCorrection(), 'pf-button pf-button-danger office-reset');
      actions.append(reset);
    }
    if (lock) {
      // A closed billing period refuses both; the reason stands where the buttons are.
      for (const control of [save, reset]) {
        if (!control) continue;
        control.disabled = true;
        control.title = lock;
      }
      actions.append(element('p', 'office-notice office-notice-warning office-lock', `Labot nevar: ${lock}`));
    }

    const layout = element('div', 'office-editor-layout');
    const side = element('div', 'office-editor-side');
    side.append(calcBox, notice, actions);
    layout.append(form, side);
    parts.splice(1, 1, layout);

    // History
    const historyBox = element('section', 'office-history');
    historyBox.append(element('h4', '', 'Labojumu vēsture'));
    const history = office?.history ?? [];
    if (!history.length) {
      historyBox.append(element('p', 'office-muted', 'Labojumu vēl nav.'));
    } else {
      const table = element('table', 'office-table office-history-table');
      const thead = element('thead');
      const tr = element('tr');
      tr.append(element('th', '', 'Laiks'), element('th', '', 'Darbība'), element('th', '', 'Izmaiņas'));
      thead.append(tr);
      const tbody = element('tbody');
      for (const entry of history) {
        const row = element('tr');
        const changesCell = element('td', 'office-history-changes');
        const changes = entry.changes ?? [];
        if (changes.length) {
          const list = element('ul', 'office-change-list');
          for (const change of changes) list.append(element('li', '', changeText(change)));
          changesCell.append(list);
        } else {
          changesCell.append(element('span', 'office-muted', 'Datu izmaiņu nav.'));
        }
        row.append(element('td', 'office-history-time', formatDateTime(entry.created_at)), element('td', '', historyActionText(entry.action)), changesCell);
        tbody.append(row);
      }
      table.append(thead, tbody);
      historyBox.append(table);
    }
    parts.push(historyBox);

    // What the form holds, in the editable form's shape.
    function collect() {
      const iso = picker.value;
      const dateText = dateInput.value.trim();
      const data = {
        work_date: iso ?? parseDate(dateText) ?? dateText,
        address: addressInput.value,
        workers: workerRows.map((entry) => entry.cell.input.value),
        items: itemRows.map((entry) => ({
          service_code: entry.code.input.value,
          quantity: numberValue(entry.quantity.input.value),
          unit_price: numberValue(entry.price.input.value),
          mechanism: entry.mechanism.checked,
        })),
        expenses: expenseRows.map((entry) => ({
          description: entry.description.input.value,
          amount: numberValue(entry.amount.input.value),
        })),
      };
      for (const [key] of PARAMETERS) data[key] = numberValue(paramInputs[key].value);
      return data;
    }

    function clearErrors() {
      clearFieldErrors(form);
      for (const entry of workerRows) clearCellError(entry.cell);
      for (const entry of itemRows) [entry.code, entry.quantity, entry.price].forEach(clearCellError);
      for (const entry of expenseRows) [entry.description, entry.amount].forEach(clearCellError);
      for (const line of [workersError, itemsError, paramsError]) {
        line.hidden = true;
        line.textContent = '';
      }
    }

    function showLineError(line, message) {
      line.textContent = message;
      line.hidden = false;
    }

    // Puts the message beside the field the server (or the form's own check) named; returns the control to focus,
    // or null when the message is general.
    function showFieldError(message, field = null) {
      const target = fieldOfName(field);
      if (!target) return null;
      if (target.kind === 'work_date') { setFieldError(dateInput, message); return dateInput; }
      if (target.kind === 'address') { setFieldError(addressInput, message); return addressInput; }
      if (target.kind === 'workers') { showLineError(workersError, message); return workerRows[0]?.cell.input ?? addWorkerButton; }
      if (target.kind === 'items') { showLineError(itemsError, message); return addItemButton; }
      if (target.kind === 'parameters') { showLineError(paramsError, message); return paramInputs.work_coefficient; }
      if (target.kind === 'parameter') { setFieldError(paramInputs[target.key], message); return paramInputs[target.key]; }
      const rows = target.kind === 'item' ? itemRows : expenseRows;
      const entry = rows[target.row - 1];
      if (!entry) return null;
      const cell = entry[target.part] ?? (target.kind === 'item' ? entry.code : entry.description);
      showCellError(cell, message);
      return cell.input;
    }

    function showNotice(message, kind = '') {
      notice.className = `office-notice office-editor-notice ${kind}`.trim();
      notice.textContent = message;
      notice.hidden = !message;
    }

    // Live preview: each change asks the server for the calculation after a short pause; only the newest
    // answer is shown.
    let previewTimer = 0;
    let previewSeq = 0;
    function schedulePreview() {
      clearTimeout(previewTimer);
      previewTimer = setTimeout(runPreview, PREVIEW_DELAY_MS);
    }
    async function runPreview() {
      const seq = ++previewSeq;
      const current = collect();
      showWarnings(absurdValues(current));
      const problem = formProblem(current);
      if (problem) {
        clearErrors();
        showFieldError(problem.message, problem.field);
        calcNote.textContent = problem.message;
        calcNote.classList.add('office-field-error');
        calcBox.classList.add('is-stale');
        calcBox.classList.remove('is-pending');
        return;
      }
      clearErrors();
      calcBox.classList.add('is-pending');
      try {
        const { data } = await apiPost(`/api/documents/${dbid}/office-preview`, { data: current });
        if (seq !== previewSeq) return;
        showCalculation(data);
        calcNote.textContent = '';
        calcNote.classList.remove('office-field-error');
      } catch (error) {
        if (seq !== previewSeq) return;
        calcNote.textContent = error.message;
        calcNote.classList.add('office-field-error');
        calcBox.classList.add('is-stale');
      } finally {
        if (seq === previewSeq) calcBox.classList.remove('is-pending');
      }
    }
    function showCalculation(data) {
      calcBox.classList.remove('is-stale');
      for (const [key] of CALCULATION_ROWS) calcValues[key].textContent = formatMoney(data.calculations[key]);
      data.items.forEach((item, index) => {
        const entry = itemRows[index];
        if (!entry) return;
        entry.total.textContent = formatMoney(item.line_total);
        entry.name.textContent = item.catalog_name === null ? 'Nav katalogā' : catalogText(item);
        entry.name.classList.toggle('office-item-unknown', item.catalog_name === null);
      });
    }
    form.addEventListener('input', (event) => {
      if (event.target.closest('.office-cell, .office-field')) schedulePreview();
    });
    form.addEventListener('change', () => schedulePreview());

    // Catalog suggestions for the code being typed; quietly off when the catalog cannot be asked.
    let catalogTimer = 0;
    let catalogSeq = 0;
    const catalogItems = new Map();
    // Choosing a catalog item fills the line's name, unit and price once; the price stays the clerk's to change.
    function fillFromCatalog(entry) {
      const code = entry.code.input.value.trim().toUpperCase();
      const item = catalogItems.get(code);
      if (!item || entry.filledFor === code) return;
      entry.filledFor = code;
      entry.name.textContent = catalogText({ catalog_name: item.name, catalog_unit: item.unit });
      entry.name.classList.remove('office-item-unknown');
      entry.price.input.value = formatNumber(item.price, 2);
      clearCellError(entry.price);
      schedulePreview();
    }
    function suggestCatalog(text) {
      clearTimeout(catalogTimer);
      if (!catalogAvailable || text.trim() === '') return;
      catalogTimer = setTimeout(async () => {
        const seq = ++catalogSeq;
        try {
          const reply = await apiGet('/api/catalog', { q: text.trim(), include_inactive: '0' });
          if (seq !== catalogSeq) return;
          const found = (reply.catalog ?? []).slice(0, 30);
          for (const item of found) catalogItems.set(item.code.toUpperCase(), item);
          for (const entry of itemRows) fillFromCatalog(entry);
          datalist.replaceChildren(...found.map((item) => {
            const option = element('option');
            option.value = item.code;
            option.label = `${item.name}${item.unit ? ` (${item.unit})` : ''} · ${formatMoney(item.price)}`;
            return option;
          }));
        } catch (error) {
          if (error?.status === 404 || error?.status === 405) catalogAvailable = false;
        }
      }, CATALOG_DELAY_MS);
    }

    async function saveCorrection() {
      clearErrors();
      showNotice('');
      const problem = formProblem(collect());
      if (problem) {
        const control = showFieldError(problem.message, problem.field);
        showNotice(problem.message, 'office-notice-error');
        control?.focus();
        return false;
      }
      try {
        const reply = await apiPost(`/api/documents/${dbid}/office`, { data: collect() });
        const next = { reply: { original, office: reply.office }, message: `Labojums saglabāts. Kopsumma ${formatMoney(reply.office.total)}.` };
        if (onChanged) {
          handOver.set(dbid, next);
          await onChanged();
        } else {
          body.replaceChildren(...buildEditor(next.reply, next.message));
        }
        return true;
      } catch (error) {
        const control = showFieldError(error.message, error.field);
        showNotice(error.message, 'office-notice-error');
        control?.focus();
        return false;
      }
    }

    function showWarnings(warnings) {
      warningsBox.replaceChildren(...warnings.map((text) => element('li', 'office-notice office-notice-warning', text)));
      warningsBox.hidden = !warnings.length;
    }

    // Unsaved corrections: the form differs from what it was drawn with.
    const drawn = JSON.stringify(collect());
    const isDirty = () => panel.isConnected && JSON.stringify(collect()) !== drawn;
    releaseUnsaved?.();
    releaseUnsaved = holdUnsaved(isDirty);
    activeEditor = {
      dbid,
      isConnected: () => panel.isConnected,
      isDirty,
      collect,
      problem: () => formProblem(collect()),
      showProblem: (message, field = null) => {
        const control = showFieldError(message, field);
        showNotice(message, 'office-notice-error');
        control?.focus();
      },
      forget: () => releaseUnsaved?.(),
    };

    async function resetCorrection() {
      const sure = await confirmDialog('Dzēst biroja labojumus un atjaunot darba lapu no importētā oriģināla? Labojumu vēsture paliks.', {
        title: 'Atjaunot no oriģināla',
        confirmLabel: 'Atjaunot',
        danger: true,
      });
      if (!sure) return;
      try {
        await apiPost(`/api/documents/${dbid}/office-reset`, {});
        const next = { reply: { original, office: null }, message: 'Biroja labojumi dzēsti; darba lapa atjaunota no oriģināla.' };
        if (onChanged) {
          handOver.set(dbid, next);
          await onChanged();
        } else {
          body.replaceChildren(...buildEditor(next.reply, next.message));
        }
      } catch (error) {
        showNotice(error.message, 'office-notice-error');
        errorDialog(error);
      }
    }

    runPreview();
    return parts;
  }

  load();
  return panel;
}

// The detail redraws itself after a save or a reset, so its header, state and blockers follow the office copy.
addDetailSection({
  key: 'office',
  order: 60,
  render: (doc, { reload, approval }) => renderOfficeEditor(doc.id, { onChanged: reload, lock: approval?.period_lock ?? null }),
});
