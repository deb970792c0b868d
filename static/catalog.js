// The service catalog: groups with their code prefixes, and the services (catalog items) filed in them. Items
// are searched as the user types; paused ones can be shown or hidden. Codes are numbered by the server when the
// code field is left empty. Refusals (a group that still holds items, an item used in stored work) are shown
// with the server's own message.

import { apiDelete, apiGet, apiPost } from './api.js';
import { button, element } from './dom.js';
import { formatMoney, formatNumber, parseNumber } from '../shared/office-text.js';
import { createField } from '../shared/office-fields.js';
import { confirmDialog, errorDialog } from '../shared/office-dialog.js';

const SEARCH_DELAY_MS = 200;

export function renderCatalog(area, isCurrent) {
  const state = { groups: [], items: [], query: '', showPaused: true, editingGroup: null, editingItem: null };

  const header = element('section', 'office-panel area-panel');
  header.setAttribute('aria-labelledby', 'pf-title');
  header.append(element('p', 'area-intro', area.intro));

  // --- Groups -------------------------------------------------------------------------------------------
  const groupsPanel = element('section', 'office-panel catalog-panel catalog-groups');
  groupsPanel.append(element('h3', '', 'Grupas'));
  const groupsBody = element('div', 'catalog-table-wrap');
  const groupForm = element('form', 'catalog-form catalog-group-form');
  groupForm.noValidate = true;
  const groupFormTitle = element('h4', 'catalog-form-title', 'Jauna grupa');
  const groupName = createField({ label: 'Nosaukums', name: 'name', required: true });
  const groupPrefix = createField({ label: 'Prefikss', name: 'prefix', required: true,
    hint: 'Piem., MN4. Grupas pakalpojumi saņems kodus MN4.1, MN4.2, …' });
  const groupError = formError();
  const groupSubmit = element('button', 'pf-button pf-button-primary', 'Izveidot grupu');
  groupSubmit.type = 'submit';
  const groupCancel = button('Atcelt', () => editGroup(null));
  groupCancel.hidden = true;
  groupForm.append(groupFormTitle, element('div', 'catalog-form-fields', undefined, groupName, groupPrefix), groupError,
    element('div', 'catalog-form-actions', undefined, groupSubmit, groupCancel));
  groupsPanel.append(groupsBody, groupForm);

  // --- Items --------------------------------------------------------------------------------------------
  const itemsPanel = element('section', 'office-panel catalog-panel catalog-items');
  itemsPanel.append(element('h3', '', 'Pakalpojumi'));
  const toolbar = element('div', 'catalog-toolbar');
  const search = element('input', 'office-input catalog-search');
  search.type = 'search';
  search.placeholder = 'Meklēt pēc koda, nosaukuma, mērvienības vai grupas';
  search.setAttribute('aria-label', 'Meklēt pakalpojumus');
  const pausedToggle = element('input');
  pausedToggle.type = 'checkbox';
  pausedToggle.checked = true;
  const pausedLabel = element('label', 'catalog-toggle', undefined, pausedToggle, document.createTextNode(' Rādīt pauzētos'));
  toolbar.append(search, pausedLabel);
  const itemsBody = element('div', 'catalog-table-wrap');

  const itemForm = element('form', 'catalog-form catalog-item-form');
  itemForm.noValidate = true;
  const itemFormTitle = element('h4', 'catalog-form-title', 'Jauns pakalpojums');
  const itemGroup = createField({ label: 'Grupa', name: 'group_id', type: 'select', required: true });
  const itemCode = createField({ label: 'Kods', name: 'code',
    hint: 'Atstājiet tukšu, lai kodu piešķirtu automātiski (nākamais grupas numurs).' });
  const itemName = createField({ label: 'Nosaukums', name: 'name', required: true });
  const itemUnit = createField({ label: 'Mērvienība', name: 'unit', required: true, hint: 'Piem., h, m², gab.' });
  const itemPrice = createField({ label: 'Cena, €', name: 'price', type: 'number', value: '',
    hint: 'Ar komatu vai punktu, piem., 12,50.' });
  // A price far beyond any service is usually a typing slip: said beside the field, but not refused.
  const priceWarning = element('small', 'office-notice office-notice-warning catalog-price-warning');
  priceWarning.hidden = true;
  itemPrice.append(priceWarning);
  const priceInput = itemPrice.querySelector('input');
  priceInput.addEventListener('input', () => {
    const price = parseNumber(priceInput.value);
    priceWarning.hidden = !(price !== null && price >= 1000000);
    priceWarning.textContent = priceWarning.hidden ? ''
      : `Cena ${formatMoney(price)} ir neparasti liela — pārbaudiet, vai tā ievadīta pareizi.`;
  });
  const itemError = formError();
  const itemSubmit = element('button', 'pf-button pf-button-primary', 'Pievienot pakalpojumu');
  itemSubmit.type = 'submit';
  const itemCancel = button('Atcelt', () => editItem(null));
  itemCancel.hidden = true;
  itemForm.append(itemFormTitle,
    element('div', 'catalog-form-fields', undefined, itemGroup, itemCode, itemName, itemUnit, itemPrice), itemError,
    element('div', 'catalog-form-actions', undefined, itemSubmit, itemCancel));
  itemsPanel.append(toolbar, itemsBody, itemForm);

  const control = (field) => field.querySelector('input, select');

  // --- Loading ------------------------------------------------------------------------------------------
  let itemsToken = 0;
  async function loadGroups() {
    try {
      const reply = await apiGet('/api/catalog_groups');
      if (!isCurrent()) return;
      state.groups = reply.groups;
      drawGroups();
      fillGroupSelect();
    } catch (error) {
      if (isCurrent()) groupsBody.replaceChildren(element('p', 'office-notice office-notice-error', error.message));
    }
  }

  async function loadItems() {
    const token = ++itemsToken;
    try {
      const reply = await apiGet('/api/catalog', { q: state.query, include_inactive: state.showPaused ? '1' : '0' });
      if (!isCurrent() || token !== itemsToken) return;
      state.items = reply.catalog;
      drawItems();
    } catch (error) {
      if (isCurrent() && token === itemsToken) {
        itemsBody.replaceChildren(element('p', 'office-notice office-notice-error', error.message));
      }
    }
  }

  function reloadAll() {
    return Promise.all([loadGroups(), loadItems()]);
  }

  // --- Groups: table and form ---------------------------------------------------------------------------
  function drawGroups() {
    if (!state.groups.length) {
      groupsBody.replaceChildren(element('p', 'office-muted catalog-empty', 'Vēl nav nevienas grupas. Izveidojiet pirmo zemāk.'));
      return;
    }
    const table = element('table', 'office-table catalog-group-table');
    const head = element('tr');
    for (const label of ['Nosaukums', 'Prefikss', 'Ieraksti', '']) head.append(element('th', '', label));
    head.lastChild.className = 'catalog-actions-head';
    head.children[2].className = 'office-number';
    const body = element('tbody');
    for (const group of state.groups) {
      const row = element('tr');
      row.dataset.groupId = String(group.id);
      row.append(element('td', 'catalog-group-name', group.name), element('td', 'catalog-code', group.prefix),
        element('td', 'office-number', String(group.item_count)));
      const actions = element('td', 'catalog-actions');
      actions.append(button('Labot', () => editGroup(group)),
        button('Dzēst', () => removeGroup(group), 'pf-button pf-button-danger'));
      row.append(actions);
      body.append(row);
    }
    table.append(element('thead', '', undefined, head), body);
    groupsBody.replaceChildren(table);
  }

  function editGroup(group) {
    state.editingGroup = group;
    groupError.hidden = true;
    control(groupName).value = group ? group.name : '';
    control(groupPrefix).value = group ? group.prefix : '';
    groupFormTitle.textContent = group ? `Labot grupu „${group.name}”` : 'Jauna grupa';
    groupSubmit.textContent = group ? 'Saglabāt grupu' : 'Izveidot grupu';
    groupCancel.hidden = !group;
    if (group) control(groupName).focus();
  }

  groupForm.addEventListener('submit', async (event) => {
    event.preventDefault();
    groupError.hidden = true;
    const body = { name: control(groupName).value, prefix: control(groupPrefix).value };
    groupSubmit.disabled = true;
    try {
      if (state.editingGroup) await apiPost(`/api/catalog_groups/${state.editingGroup.id}`, body);
      else await apiPost('/api/catalog_groups', body);
      editGroup(null);
      await reloadAll();
    } catch (error) {
      showFormError(groupError, error);
    } finally {
      groupSubmit.disabled = false;
    }
  });

  async function removeGroup(group) {
    if (!await confirmDialog(`Dzēst grupu „${group.name}” (${group.prefix})?`, { confirmLabel: 'Dzēst', danger: true })) return;
    try {
      await apiDelete(`/api/catalog_groups/${group.id}`);
      if (state.editingGroup?.id === group.id) editGroup(null);
      await reloadAll();
    } catch (error) {
      await errorDialog(error, { title: 'Grupu nevar dzēst' });
    }
  }

  // --- Items: table and form ----------------------------------------------------------------------------
  function fillGroupSelect() {
    const select = control(itemGroup);
    const chosen = select.value;
    select.replaceChildren(new Option('— izvēlieties grupu —', ''));
    for (const group of state.groups) select.append(new Option(`${group.name} (${group.prefix})`, String(group.id)));
    if (chosen && [...select.options].some((option) => option.value === chosen)) select.value = chosen;
    else if (state.groups.length === 1) select.value = String(state.groups[0].id);
  }

  function drawItems() {
    if (!state.items.length) {
      const text = state.query ? 'Meklētajam nekas neatbilst.' : 'Katalogā vēl nav pakalpojumu.';
      itemsBody.replaceChildren(element('p', 'office-muted catalog-empty', text));
      return;
    }
    const table = element('table', 'office-table catalog-item-table');
    const head = element('tr');
    for (const label of ['Kods', 'Nosaukums', 'Mērvienība', 'Cena', 'Grupa', 'Stāvoklis', '']) head.append(element('th', '', label));
    head.children[3].className = 'office-number';
    const body = element('tbody');
    for (const item of state.items) {
      const row = element('tr', item.active ? '' : 'is-paused');
      row.dataset.itemId = String(item.id);
      row.dataset.code = item.code;
      const status = element('span', `catalog-status ${item.active ? 'is-active' : 'is-paused'}`, item.active ? 'Aktīvs' : 'Pauzēts');
      row.append(element('td', 'catalog-code', item.code), element('td', '', item.name), element('td', '', item.unit),
        element('td', 'office-number', formatMoney(item.price)), element('td', '', item.group_name ?? '—'),
        element('td', '', undefined, status));
      const actions = element('td', 'catalog-actions');
      actions.append(button('Labot', () => editItem(item)),
        button(item.active ? 'Pauzēt' : 'Aktivizēt', () => setActive(item, !item.active)),
        button('Dzēst', () => removeItem(item), 'pf-button pf-button-danger'));
      row.append(actions);
      body.append(row);
    }
    table.append(element('thead', '', undefined, head), body);
    itemsBody.replaceChildren(table);
  }

  function editItem(item) {
    state.editingItem = item;
    itemError.hidden = true;
    control(itemGroup).value = item?.group_id ? String(item.group_id) : (state.groups.length === 1 ? String(state.groups[0].id) : '');
    control(itemCode).value = item ? item.code : '';
    control(itemName).value = item ? item.name : '';
    control(itemUnit).value = item ? item.unit : '';
    control(itemPrice).value = item ? formatNumber(item.price, 2) : '';
    itemFormTitle.textContent = item ? `Labot pakalpojumu ${item.code}` : 'Jauns pakalpojums';
    itemSubmit.textContent = item ? 'Saglabāt pakalpojumu' : 'Pievienot pakalpojumu';
    itemCancel.hidden = !item;
    if (item) {
      control(itemName).focus();
      itemForm.scrollIntoView({ block: 'nearest' });
    }
  }

  itemForm.addEventListener('submit', async (event) => {
    event.preventDefault();
    itemError.hidden = true;
    const priceText = control(itemPrice).value.trim();
    const parsed = parseNumber(priceText);
    const body = {
      group_id: control(itemGroup).value,
      code: control(itemCode).value,
      name: control(itemName).value,
      unit: control(itemUnit).value,
      // An empty price is 0; text that is no number goes as typed, so the server names the fault.
      price: priceText === '' ? 0 : (parsed ?? priceText),
      active: state.editingItem ? state.editingItem.active : true,
    };
    itemSubmit.disabled = true;
    try {
      if (state.editingItem) await apiPost(`/api/catalog/${state.editingItem.id}`, body);
      else await apiPost('/api/catalog', body);
      editItem(null);
      await reloadAll();
    } catch (error) {
      showFormError(itemError, error);
    } finally {
      itemSubmit.disabled = false;
    }
  });

  async function setActive(item, active) {
    try {
      await apiPost(`/api/catalog/${item.id}/active`, { active });
      await loadItems();
    } catch (error) {
      await errorDialog(error);
    }
  }

  async function removeItem(item) {
    if (!await confirmDialog(`Dzēst pakalpojumu ${item.code} „${item.name}”?`, { confirmLabel: 'Dzēst', danger: true })) return;
    try {
      await apiDelete(`/api/catalog/${item.id}`);
      if (state.editingItem?.id === item.id) editItem(null);
      await reloadAll();
    } catch (error) {
      await errorDialog(error, { title: 'Pakalpojumu nevar dzēst' });
    }
  }

  let searchTimer = 0;
  search.addEventListener('input', () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      state.query = search.value;
      loadItems();
    }, SEARCH_DELAY_MS);
  });
  pausedToggle.addEventListener('change', () => {
    state.showPaused = pausedToggle.checked;
    loadItems();
  });

  groupsBody.append(element('p', 'office-muted', 'Ielādē grupas…'));
  itemsBody.append(element('p', 'office-muted', 'Ielādē pakalpojumus…'));
  reloadAll();
  return [header, groupsPanel, itemsPanel];
}

function formError() {
  const node = element('p', 'office-notice office-notice-error catalog-form-error');
  node.setAttribute('role', 'alert');
  node.hidden = true;
  return node;
}

function showFormError(node, error) {
  node.textContent = error?.message || String(error);
  node.hidden = false;
}
