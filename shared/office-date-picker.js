// A date field in the Latvian form DD.MM.GGGG with a month calendar to pick from. The text stays editable;
// the picker's value is the ISO date (YYYY-MM-DD) the API expects, or null while the text is no real date.
//
//   const picker = attachDatePicker(input, { onChange: (iso) => … });
//   picker.value        // "2025-05-06" or null
//   picker.setValue("2025-05-06");

import { MONTHS, WEEKDAYS, formatDate, parseDate, todayIso } from './office-text.js';

function monthStart(iso) {
  const [year, month] = iso.split('-').map(Number);
  return { year, month };
}

function isoOf(year, month, day) {
  const date = new Date(Date.UTC(year, month - 1, day));
  return date.toISOString().slice(0, 10);
}

export function attachDatePicker(input, { onChange } = {}) {
  const wrapper = document.createElement('span');
  wrapper.className = 'office-date';
  input.replaceWith(wrapper);
  input.placeholder ||= 'DD.MM.GGGG';
  input.autocomplete = 'off';

  const toggle = document.createElement('button');
  toggle.type = 'button';
  toggle.className = 'pf-button office-date-toggle';
  toggle.setAttribute('aria-label', 'Izvēlēties datumu');
  toggle.setAttribute('aria-haspopup', 'dialog');
  toggle.innerHTML = '<svg aria-hidden="true" focusable="false"><use href="/shared/ui-icons.svg#icon-calendar"></use></svg>';
  wrapper.append(input, toggle);

  let popup = null;
  let shown = monthStart(todayIso());

  const current = () => parseDate(input.value);

  function choose(iso) {
    input.value = formatDate(iso);
    input.removeAttribute('aria-invalid');
    input.dispatchEvent(new Event('change', { bubbles: true }));
    onChange?.(iso);
  }

  function close() {
    popup?.remove();
    popup = null;
    toggle.setAttribute('aria-expanded', 'false');
    document.removeEventListener('pointerdown', onOutside, true);
  }

  function onOutside(event) {
    if (!wrapper.contains(event.target)) close();
  }

  function draw() {
    const { year, month } = shown;
    popup.replaceChildren();
    const head = document.createElement('div');
    head.className = 'office-calendar-head';
    const previous = document.createElement('button');
    previous.type = 'button';
    previous.textContent = '‹';
    previous.setAttribute('aria-label', 'Iepriekšējais mēnesis');
    const next = document.createElement('button');
    next.type = 'button';
    next.textContent = '›';
    next.setAttribute('aria-label', 'Nākamais mēnesis');
    const caption = document.createElement('span');
    caption.textContent = `${MONTHS[month - 1]} ${year}`;
    previous.addEventListener('click', () => { shown = month === 1 ? { year: year - 1, month: 12 } : { year, month: month - 1 }; draw(); });
    next.addEventListener('click', () => { shown = month === 12 ? { year: year + 1, month: 1 } : { year, month: month + 1 }; draw(); });
    head.append(previous, caption, next);

    // A group of day buttons rather than an ARIA grid: a grid needs rows, cells and its own arrow-key handling,
    // while each button here already says its whole date and the chosen one is marked as pressed.
    const grid = document.createElement('div');
    grid.className = 'office-calendar-grid';
    grid.setAttribute('role', 'group');
    grid.setAttribute('aria-label', caption.textContent);
    for (const name of WEEKDAYS) {
      const cell = document.createElement('span');
      cell.textContent = name;
      cell.setAttribute('aria-hidden', 'true');
      grid.append(cell);
    }
    // Six weeks from the Monday on or before the 1st, so every month fits and the grid keeps its height.
    const firstWeekday = (new Date(Date.UTC(year, month - 1, 1)).getUTCDay() + 6) % 7;
    const selected = current();
    const today = todayIso();
    for (let i = 0; i < 42; i += 1) {
      const iso = isoOf(year, month, 1 - firstWeekday + i);
      const day = document.createElement('button');
      day.type = 'button';
      day.textContent = String(Number(iso.slice(8)));
      // The name starts with the number shown, so speech input ("click 5") finds the button.
      day.setAttribute('aria-label', `${Number(iso.slice(8))} (${formatDate(iso)})`);
      day.setAttribute('aria-pressed', String(iso === selected));
      if (iso === today) day.classList.add('is-today');
      if (Number(iso.slice(5, 7)) !== month) day.classList.add('is-other-month');
      day.addEventListener('click', () => { choose(iso); close(); input.focus(); });
      grid.append(day);
    }
    popup.append(head, grid);
  }

  function open() {
    shown = monthStart(current() ?? todayIso());
    popup = document.createElement('div');
    popup.className = 'office-calendar';
    popup.setAttribute('role', 'dialog');
    popup.setAttribute('aria-label', 'Datuma izvēle');
    wrapper.append(popup);
    draw();
    toggle.setAttribute('aria-expanded', 'true');
    document.addEventListener('pointerdown', onOutside, true);
    (popup.querySelector('[aria-pressed="true"]') ?? popup.querySelector('.is-today'))?.focus();
  }

  toggle.addEventListener('click', () => (popup ? close() : open()));
  wrapper.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && popup) {
      event.stopPropagation();
      close();
      input.focus();
    }
  });
  input.addEventListener('blur', () => {
    const iso = current();
    if (iso) input.value = formatDate(iso);
    if (input.value.trim() === '' || iso) input.removeAttribute('aria-invalid');
    else input.setAttribute('aria-invalid', 'true');
  });

  return {
    get value() { return current(); },
    setValue(iso) { input.value = iso ? formatDate(iso) : ''; },
    close,
    destroy() { close(); wrapper.replaceWith(input); },
  };
}
