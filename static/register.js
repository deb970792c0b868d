// The register area: the six views with their counts, search, date range and object filter, and one row per
// worksheet that opens its detail (#/document/<id>). Rows come a page at a time as the clerk scrolls, so a
// register of any size shows its first rows at once and never builds more rows than were looked at.

import {attachDatePicker} from '../shared/office-date-picker.js';
import {formatDate, formatMoney, formatNumber} from '../shared/office-text.js';

import {request, withQuery} from './api.js';
import {downloadLink, element} from './dom.js';
import {statusBadge} from './worksheet-detail.js';

const VIEWS = [
  ['incoming', 'Ienākošās'],
  ['review', 'Jāpārbauda'],
  ['reviewed', 'Pārskatītās'],
  ['approved', 'Apstiprinātās'],
  ['archive', 'Arhīvs'],
  ['all', 'Visas'],
];

// A page: enough rows to fill a tall screen several times over, few enough to build in a frame or two.
const PAGE = 200;
// Coming back from a worksheet reloads at most this many rows at once to find the place again.
const MAX_RESTORED = 2000;
// Typing pauses this long before the search is sent: short enough that the rows follow the last key at once, long
// enough that a word typed quickly is one search (an older search still on its way is aborted anyway).
const SEARCH_DELAY = 90;

// Where the object filter's choices come from: the objects area sets a function that resolves to
// [{ id, label }]; until then the filter offers "all" and "without an object".
let objectSource = null;
export function setRegisterObjectSource(source) {
  objectSource = source;
}

// The filters, and how far the clerk had scrolled, survive a visit to a worksheet's detail and back.
const state = {
  view: 'all',
  q: '',
  from: '',
  to: '',
  object_id: '',
  loaded: 0,
  scrollY: 0
};

function input(type, className, value, placeholder, label) {
  const node = element('input', `office-input ${className}`);
  node.type = type;
  node.value = value;
  if (placeholder) node.placeholder = placeholder;
  node.setAttribute('aria-label', label);
  return node;
}

// A row opens its worksheet through the table's one listener (see renderRegister): a page of rows then costs no
// listeners of its own to build.
function row(doc) {
  const tr = element('tr', 'register-row');
  tr.dataset.id = String(doc.id);
  tr.tabIndex = 0;
  const question = doc.pending_match
    ? element('span', 'pending-question', `Iespējams dublikāts: ${doc.pending_match.other_document_id} (${doc.pending_match.score})`)
    : '';
  const cells = [
    formatDate(doc.effective_work_date),
    element('span', 'register-id', `${doc.document_id} · Rev. ${doc.revision}`),
    doc.effective_address,
    doc.workers.split(',').join(', '),
    formatMoney(doc.effective_total),
    element('span', '', null, statusBadge(doc), question ? element('br') : '', question),
    doc.object_code ? `${doc.object_code} · ${doc.object_name}` : '—',
  ];
  for (const c of cells) tr.append(c instanceof Node ? element('td', '', null, c) : element('td', '', c));
  tr.children[4].classList.add('num');
  return tr;
}

function messageRow(className, text) {
  const tr = element('tr', 'register-placeholder');
  const cell = element('td', className, text);
  cell.colSpan = 7;
  tr.append(cell);
  return tr;
}

export function renderRegister(area, isCurrent) {
  const panel = element('section', 'office-panel register-panel');
  const tabs = element('div', 'register-views');
  tabs.setAttribute('role', 'tablist');
  tabs.setAttribute('aria-label', 'Darba lapu skati');
  const search = input('search', 'register-search', state.q, 'Meklēt: ID, adrese, darbinieks, kods, objekts', 'Meklēt');
  const from = element('span', 'register-date', null, input('text', 'register-from', '', 'DD.MM.GGGG', 'No datuma'));
  const to = element('span', 'register-date', null, input('text', 'register-to', '', 'DD.MM.GGGG', 'Līdz datumam'));
  const object = element('select', 'office-input register-object');
  object.setAttribute('aria-label', 'Objekts');
  for (const [value, label] of [['', 'Visi objekti'], ['none', 'Bez objekta']]) {
    const option = element('option', '', label);
    option.value = value;
    object.append(option);
  }
  object.value = state.object_id;
  const excel = downloadLink('Lejupielādēt Excel', () => withQuery('/api/export/register.xlsx', { view: state.view,
    q: state.q, from: state.from, to: state.to, object_id: state.object_id }), 'pf-button register-excel');
  const filters = element('div', 'register-filters', null, search,
    element('label', 'office-label', 'No ', from), element('label', 'office-label', 'līdz ', to), object, excel);
  const message = element('div', 'register-message');
  const summary = element('p', 'register-total office-muted');
  summary.setAttribute('aria-live', 'polite');
  const loading = element('p', 'register-loading', 'Ielādē darba lapas…');
  loading.setAttribute('role', 'status');
  loading.hidden = true;
  const table = element('table', 'office-table register-table');
  const head = element('tr');
  for (const h of ['Datums', 'ID un revīzija', 'Adrese', 'Darbinieki', 'Summa', 'Statuss', 'Objekts']) head.append(element('th', '', h));
  const body = element('tbody');
  table.append(element('thead', '', null, head), body);
  const openRow = (event) => {
    const tr = event.target.closest('.register-row');
    if (!tr || !body.contains(tr)) return;
    rememberPlace();
    window.location.hash = `#/document/${tr.dataset.id}`;
  };
  body.addEventListener('click', openRow);
  body.addEventListener('keydown', (event) => { if (event.key === 'Enter') openRow(event); });
  // Reaching this line below the last row asks for the next page.
  const sentinel = element('div', 'register-more');
  sentinel.setAttribute('aria-hidden', 'true');
  panel.append(tabs, filters, message, summary, table, loading, sentinel);

  let token = 0;
  let controller = null;
  let shown = 0;
  let total = 0;
  let busy = false;

  const rememberPlace = () => {
    state.loaded = shown;
    state.scrollY = window.scrollY;
  };

  // The view tabs are made once; every reply only sets their counts and which one is active.
  const badges = {};
  tabs.replaceChildren(...VIEWS.map(([key, label]) => {
    badges[key] = element('span', 'count-badge', '–');
    const tab = element('button', `register-view${key === state.view ? ' is-active' : ''}`, label, badges[key]);
    tab.type = 'button';
    tab.dataset.view = key;
    tab.setAttribute('role', 'tab');
    tab.setAttribute('aria-selected', String(key === state.view));
    tab.addEventListener('click', () => {
      if (state.view === key) return;
      state.view = key;
      reload({toTop: true});
    });
    return tab;
  }));

  function showTabs(counts) {
    for (const tab of tabs.children) {
      const key = tab.dataset.view;
      tab.classList.toggle('is-active', key === state.view);
      tab.setAttribute('aria-selected', String(key === state.view));
      badges[key].textContent = String(counts[key]);
    }
  }

  function setBusy(on) {
    busy = on;
    loading.hidden = !on;
    table.setAttribute('aria-busy', String(on));
    panel.classList.toggle('is-loading', on);
  }

  function showSummary() {
    summary.textContent =
        total === 0 ? '' : `Parādītas darba lapas: ${formatNumber(shown, 0)} no ${formatNumber(total, 0)}`;
  }

  // Fetches rows from `offset` on; `first` replaces what is shown (a new view, filter or search). A newer
  // request makes an older one's reply count for nothing, and aborts it so that the server stops on it too.
  async function fetchRows({first, limit, restoreY}) {
    const mine = ++token;
    if (controller) controller.abort();
    controller = new AbortController();
    setBusy(true);
    const params = {
      view: state.view,
      q: state.q,
      from: state.from,
      to: state.to,
      object_id: state.object_id,
      limit,
      offset: first ? 0 : shown
    };
    try {
      const reply = await request('GET', withQuery('/api/documents', params), {signal: controller.signal});
      if (!isCurrent() || mine !== token) return;
      message.replaceChildren();
      showTabs(reply.counts);
      total = reply.total;
      const rows = reply.documents.map((doc) => row(doc));
      if (first) {
        body.replaceChildren(...rows);
        shown = rows.length;
        if (!rows.length) body.append(messageRow('office-muted', 'Šajā skatā darba lapu nav.'));
      } else {
        body.append(...rows);
        shown += rows.length;
      }
      showSummary();
      setBusy(false);
      if (restoreY !== undefined) window.scrollTo(0, restoreY);
      // A short page on a tall screen leaves the sentinel in sight without a scroll to report it.
      requestAnimationFrame(() => {
        if (isCurrent() && mine === token) maybeMore();
      });
    } catch (error) {
      if (error?.name === 'AbortError' || !isCurrent() || mine !== token) return;
      setBusy(false);
      // Rows of the previous filters under the message would look like its result: none are shown.
      body.replaceChildren();
      shown = 0;
      total = 0;
      summary.textContent = '';
      // Nor counts of the previous filters beside the views.
      for (const badge of tabs.querySelectorAll('.count-badge')) badge.textContent = '–';
      message.replaceChildren(element('p', 'office-notice office-notice-error', error.message));
    }
  }

  function reload({toTop} = {}) {
    state.loaded = 0;
    if (toTop && window.scrollY > panel.offsetTop) window.scrollTo(0, panel.offsetTop);
    fetchRows({first: true, limit: PAGE});
  }

  function maybeMore() {
    if (busy || shown >= total) return;
    const rect = sentinel.getBoundingClientRect();
    if (rect.top <= window.innerHeight + 600) fetchRows({first: false, limit: PAGE});
  }

  const observer = new IntersectionObserver((entries) => {
    if (!isCurrent()) {
      observer.disconnect();
      return;
    }
    if (entries.some((entry) => entry.isIntersecting)) maybeMore();
  }, {rootMargin: '0px 0px 600px 0px'});
  observer.observe(sentinel);

  let timer = null;
  search.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      if (state.q === search.value) return;
      state.q = search.value;
      reload({toTop: true});
    }, SEARCH_DELAY);
  });
  // The date bounds are typed as DD.MM.GGGG or picked; a text that is no date goes to the server as typed, so its
  // own message says what is wrong.
  for (const [holder, key] of [[from, 'from'], [to, 'to']]) {
    const node = holder.firstChild;
    const apply = () => {
      const value = picker.value ?? node.value.trim();
      if (value === state[key]) return;
      state[key] = value;
      reload({toTop: true});
    };
    const picker = attachDatePicker(node, {onChange: apply});
    picker.setValue(state[key]);
    node.addEventListener('change', apply);
  }
  object.addEventListener('change', () => {
    state.object_id = object.value;
    reload({toTop: true});
  });
  if (objectSource) {
    objectSource().then((objects) => {
      for (const o of objects) {
        const option = element('option', '', o.label);
        option.value = String(o.id);
        object.append(option);
      }
      object.value = state.object_id;
    }).catch(() => {});
  }
  // Back from a worksheet: as many rows as were shown then, and the same place on the page.
  if (state.loaded > 0) {
    const limit = Math.min(MAX_RESTORED, Math.max(PAGE, state.loaded));
    const restoreY = state.scrollY;
    state.loaded = 0;
    fetchRows({first: true, limit, restoreY});
  } else {
    fetchRows({first: true, limit: PAGE});
  }
  return [panel];
}
