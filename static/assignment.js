// The object assignment section of the worksheet detail: the object (a searchable choice among active objects),
// the billing type and recipient, saving the assignment and detaching the worksheet from its object. Refusals
// (approved worksheet, closed billing period, object not active) are shown as the server gives them.

import { apiPost } from './api.js';
import { button, element } from './dom.js';
import { addDetailSection } from './worksheet-detail.js';
import { objectChoices } from './objects.js';
import { createField, readFields } from '../shared/office-fields.js';

const BILLING_OPTIONS = [
  { value: 'HOUSE', label: 'Mājas kopējais rēķins' },
  { value: 'INDIVIDUAL', label: 'Individuāls rēķins' },
];

function message(slot, text, ok = false) {
  const node = element('p', `office-notice ${ok ? '' : 'office-notice-error'} assignment-message`, text);
  node.setAttribute('role', ok ? 'status' : 'alert');
  slot.replaceChildren(node);
}

function renderAssignment(doc, { reload, approval }) {
  const section = element('section', 'office-panel detail-section detail-assignment');
  section.dataset.section = 'assignment';
  section.append(element('h3', '', 'Objekts un norēķins'));
  const current = doc.object;
  section.append(element('p', 'assignment-current', current
    ? `Piesaistīts: ${current.object_code} · ${current.name} (${current.billing_type === 'INDIVIDUAL'
      ? `individuāls: ${current.billing_recipient}` : 'mājas rēķins'})`
    : 'Darba lapa nav piesaistīta objektam.'));

  const search = element('input', 'office-input assignment-search');
  search.type = 'search';
  search.placeholder = 'Meklēt objektu pēc koda, nosaukuma vai adreses';
  search.setAttribute('aria-label', 'Meklēt objektu');
  const choice = element('select', 'office-input assignment-object');
  choice.setAttribute('aria-label', 'Objekts');
  choice.append(new Option('— bez objekta —', '0'));

  const form = element('div', 'object-form assignment-form');
  form.append(
    createField({ label: 'Norēķina veids', name: 'billing_type', type: 'select', options: BILLING_OPTIONS,
      value: current?.billing_type ?? 'HOUSE' }),
    createField({ label: 'Saņēmējs / vieta objektā', name: 'billing_recipient', value: current?.billing_recipient ?? '',
      hint: 'Vajadzīgs individuālam rēķinam.' }),
  );
  const slot = element('div', 'assignment-slot');

  let all = [];
  const fill = () => {
    const needle = search.value.trim().toLowerCase();
    const selected = choice.value;
    choice.replaceChildren(new Option('— bez objekta —', '0'));
    for (const o of all) {
      const text = `${o.label} · ${o.object.address}`;
      if (needle && !text.toLowerCase().includes(needle)) continue;
      choice.append(new Option(text, String(o.id)));
    }
    // A search picks its first match unless the chosen object is still among the matches.
    const kept = [...choice.options].some((opt) => opt.value === selected && selected !== '0');
    if (kept) choice.value = selected;
    else choice.value = needle && choice.options.length > 1 ? choice.options[1].value : '0';
  };
  search.addEventListener('input', fill);
  objectChoices().then((choices) => {
    all = choices.filter((o) => o.object.status === 'Aktīvs' || o.id === current?.id);
    choice.value = '0';
    fill();
    if (current) choice.value = String(current.id);
  }).catch((error) => message(slot, error.message));

  const actions = element('div', 'object-actions');
  actions.append(button('Saglabāt piesaisti', async () => {
    try {
      await apiPost(`/api/documents/${doc.id}/object`, { object_id: choice.value, ...readFields(form) });
      await reload();
    } catch (error) {
      message(slot, error.message);
    }
  }, 'pf-button pf-button-primary assignment-save'));
  if (current) {
    actions.append(button('Noņemt no objekta', async () => {
      try {
        await apiPost(`/api/objects/${current.id}/documents/${doc.id}/detach`);
        await reload();
      } catch (error) {
        message(slot, error.message);
      }
    }, 'pf-button assignment-detach'));
    const link = element('a', 'assignment-object-link', 'Atvērt objektu');
    link.href = `#/object/${current.id}`;
    actions.append(link);
  }
  // A closed billing period refuses every change of the link, so none is offered.
  if (approval?.period_lock) {
    for (const control of actions.querySelectorAll('button')) {
      control.disabled = true;
      control.title = approval.period_lock;
    }
    for (const control of [search, choice, ...form.querySelectorAll('input, select')]) control.disabled = true;
    actions.append(element('p', 'office-notice office-notice-warning assignment-lock', `Piesaisti mainīt nevar: ${approval.period_lock}`));
  }
  section.append(element('div', 'assignment-choice', null, search, choice), form, actions, slot);
  return section;
}

addDetailSection({ key: 'assignment', order: 45, render: renderAssignment });
