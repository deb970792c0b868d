// Form fields for the office screens: a labelled control with a hint and an error line, reading and writing a
// form's values by field name, and number fields that take Latvian input ("1 234,50").
//
// Markup of one field:
//   <div class="office-field"><label for=ID class="office-field-label">…</label><CONTROL id=ID name=…>
//   <small class="office-field-hint">…</small><small class="office-field-error" hidden></small></div>

import { formatNumber, parseNumber } from './office-text.js';

let nextId = 0;

// Builds one field. `type` is an input type, or "textarea", "select" (with `options`: [{value, label}]) or
// "number" (a text input read with parseNumber, so decimal commas work in every locale).
export function createField({ label, name, type = 'text', value = '', required = false, hint = '', options = [],
  decimals = 2, attrs = {} }) {
  const field = document.createElement('div');
  field.className = 'office-field';
  const id = `office-field-${++nextId}`;

  const caption = document.createElement('label');
  caption.className = 'office-field-label';
  caption.htmlFor = id;
  caption.textContent = required ? `${label} *` : label;

  let control;
  if (type === 'textarea' || type === 'select') {
    control = document.createElement(type);
    for (const option of options) control.append(new Option(option.label, option.value));
  } else {
    control = document.createElement('input');
    control.type = type === 'number' ? 'text' : type;
    if (type === 'number') {
      control.inputMode = 'decimal';
      control.dataset.kind = 'number';
      bindNumberField(control, { decimals });
    }
  }
  control.id = id;
  control.name = name;
  control.required = required;
  for (const [key, attrValue] of Object.entries(attrs)) control.setAttribute(key, attrValue);
  field.append(caption, control);

  if (hint) {
    const hintLine = document.createElement('small');
    hintLine.className = 'office-field-hint';
    hintLine.id = `${id}-hint`;
    hintLine.textContent = hint;
    control.setAttribute('aria-describedby', hintLine.id);
    field.append(hintLine);
  }
  const error = document.createElement('small');
  error.className = 'office-field-error';
  error.id = `${id}-error`;
  error.hidden = true;
  field.append(error);

  writeValue(control, value);
  return field;
}

function controls(container) {
  return [...container.querySelectorAll('input[name], select[name], textarea[name]')];
}

function writeValue(control, value) {
  if (control.type === 'checkbox') control.checked = Boolean(value);
  else if (control.tagName === 'SELECT' && (value === null || value === undefined || value === '')) return; // keeps the first option
  else if (control.dataset.kind === 'number') {
    control.value = value === null || value === undefined || value === '' ? '' : formatNumber(value, Number(control.dataset.decimals ?? 2));
  }
  else control.value = value ?? '';
}

// The values of all named controls: checkboxes as booleans, number fields as numbers (null when empty or
// not a number), everything else as trimmed text.
export function readFields(container) {
  const values = {};
  for (const control of controls(container)) {
    if (control.type === 'checkbox') values[control.name] = control.checked;
    else if (control.dataset.kind === 'number') values[control.name] = parseNumber(control.value);
    else values[control.name] = control.value.trim();
  }
  return values;
}

export function writeFields(container, values) {
  for (const control of controls(container)) {
    if (Object.hasOwn(values, control.name)) writeValue(control, values[control.name]);
  }
}

// Shows `message` under the control and marks it invalid; the control's field must come from createField.
export function setFieldError(control, message) {
  const error = control.closest('.office-field')?.querySelector('.office-field-error');
  control.setAttribute('aria-invalid', 'true');
  if (!error) return;
  error.textContent = message;
  error.hidden = false;
  const described = (control.getAttribute('aria-describedby') ?? '').split(' ').filter(Boolean);
  if (!described.includes(error.id)) control.setAttribute('aria-describedby', [...described, error.id].join(' '));
}

export function clearFieldErrors(container) {
  for (const control of controls(container)) control.removeAttribute('aria-invalid');
  for (const error of container.querySelectorAll('.office-field-error')) {
    error.textContent = '';
    error.hidden = true;
  }
}

// Rewrites a number field in the office's format when the user leaves it, and flags text that is no number.
export function bindNumberField(input, { decimals = 2 } = {}) {
  input.dataset.decimals = String(decimals);
  input.addEventListener('blur', () => {
    if (input.value.trim() === '') return;
    const number = parseNumber(input.value);
    if (number === null) {
      setFieldError(input, 'Ievadiet skaitli, piemēram, 12,50.');
      return;
    }
    input.value = formatNumber(number, decimals);
    input.removeAttribute('aria-invalid');
    const error = input.closest('.office-field')?.querySelector('.office-field-error');
    if (error) error.hidden = true;
  });
}
