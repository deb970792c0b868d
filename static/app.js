// Start of the browser UI: a hash router over the application's areas (#/register, #/import, …). The side
// bar, top bar and footer arrive already assembled in the page; this module marks the active row, sets the
// title and draws the area into <main id="app-view">.

import { apiGet } from './api.js';
import { renderBackups } from './backups.js';
import { element } from './dom.js';
import { renderSettings } from './settings.js';

const APP_NAME = 'OSKE TROMBEL';
const DEFAULT_AREA = 'register';
const NOT_AVAILABLE = 'Šī sadaļa vēl nav pieejama šajā versijā.';

// Titles match the navigation rows of shared/products.json; the intro says what the area is for.
const AREAS = {
  register: { title: 'Darba lapu reģistrs', intro: 'Visas importētās darba lapas ar to stāvokli, summām un objektiem.', render: renderRegister },
  import: { title: 'Imports', intro: 'Darba lapu kodu (TN1:…) skenēšana vai ielīmēšana, pārbaude un saglabāšana reģistrā.' },
  duplicates: { title: 'Dublikāti', intro: 'Iespējamie dublikāti, par kuriem jāizlemj: cits darbs vai tā pati darba lapa.' },
  objects: { title: 'Objekti', intro: 'Mājas un objekti, to norēķinu periodi un nodošana grāmatvedībai.' },
  catalog: { title: 'Katalogs', intro: 'Pakalpojumu kodi ar nosaukumiem, mērvienībām un cenām, sakārtoti grupās.' },
  summary: { title: 'Kopsavilkums', intro: 'Apstiprināto darbu kopsavilkums par periodu un darbinieku atskaites.' },
  backups: { title: 'Rezerves kopijas', intro: 'Datu rezerves kopiju izveide, lejupielāde un atjaunošana.', render: renderBackups },
  settings: { title: 'Iestatījumi', intro: 'Darbinieku algas daļa un grāmatvedības periods.', render: renderSettings },
};

const view = document.getElementById('app-view');
let renderCount = 0;

function areaFromHash() {
  const match = /^#\/([a-z-]+)\/?$/.exec(window.location.hash);
  return match ? match[1] : '';
}

function markActive(key) {
  for (const row of document.querySelectorAll('.pf-nav-row[data-area]')) {
    const active = row.dataset.area === key;
    row.classList.toggle('is-active', active);
    if (active) row.setAttribute('aria-current', 'page');
    else row.removeAttribute('aria-current');
  }
}

// The top bar already carries the area's title, so the panel starts with what the area is for.
function areaHeader(area) {
  const panel = element('section', 'office-panel area-panel');
  panel.setAttribute('aria-labelledby', 'pf-title');
  panel.append(element('p', 'area-intro', area.intro));
  return panel;
}

function unavailableNotice() {
  const notice = element('p', 'office-notice area-unavailable', NOT_AVAILABLE);
  notice.setAttribute('role', 'status');
  return notice;
}

function renderPlaceholder(area) {
  const panel = areaHeader(area);
  panel.append(unavailableNotice());
  return [panel];
}

// The register is not built yet; until it is, its page shows what the server reports about itself.
function renderRegister(area, isCurrent) {
  const header = areaHeader(area);
  header.append(unavailableNotice());

  const state = element('section', 'office-panel server-panel');
  state.append(element('h3', '', 'Servera stāvoklis'));
  const body = element('div', 'server-panel-body office-muted', 'Pārbauda savienojumu ar serveri…');
  state.append(body);

  checkHealth().then((health) => {
    if (!isCurrent()) return;
    if (!health.ok) {
      body.replaceChildren(element('p', 'office-notice office-notice-error', health.message));
      return;
    }
    const list = element('dl', 'server-facts');
    for (const [label, value] of [['Lietotne', health.app], ['Versija', health.version], ['Stāvoklis', 'Darbojas']]) {
      list.append(element('dt', '', label), element('dd', '', value));
    }
    body.className = 'server-panel-body';
    body.replaceChildren(list);
  });
  return [header, state];
}

function render() {
  const key = areaFromHash();
  if (!Object.hasOwn(AREAS, key)) {
    window.location.replace(`#/${DEFAULT_AREA}`);
    return;
  }
  const area = AREAS[key];
  const token = ++renderCount;
  markActive(key);
  const title = document.getElementById('pf-title');
  if (title) title.textContent = area.title;
  document.title = `${area.title} — ${APP_NAME}`;
  const parts = (area.render ?? renderPlaceholder)(area, () => token === renderCount);
  view.replaceChildren(...parts);
  view.dataset.area = key;
}

// Asks the server how it is and shows the answer in the top bar; resolves to what it learned.
async function checkHealth() {
  const badge = document.querySelector('[data-server-state]');
  try {
    const health = await apiGet('/api/health');
    if (badge) {
      badge.dataset.serverState = 'ok';
      badge.textContent = `Serveris darbojas · ${health.version}`;
    }
    return { ok: true, app: health.app, version: health.version };
  } catch (error) {
    if (badge) {
      badge.dataset.serverState = 'error';
      badge.textContent = 'Nav savienojuma ar serveri';
    }
    return { ok: false, message: error.message };
  }
}

window.addEventListener('hashchange', () => {
  render();
  view.focus({ preventScroll: true });
});
render();
if (areaFromHash() !== DEFAULT_AREA) checkHealth();
