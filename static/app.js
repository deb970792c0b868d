// Start of the browser UI: a hash router over the application's areas (#/register, #/import, …). The side
// bar, top bar and footer arrive already assembled in the page; this module marks the active row, sets the
// title and draws the area into <main id="app-view">.

import { apiGet } from './api.js';
import './approval.js';
import { renderBackups } from './backups.js';
import { element } from './dom.js';
import { renderCatalog } from './catalog.js';
import { renderDuplicates } from './duplicates.js';
import { renderImports } from './imports.js';
import './office.js';
import { renderRegister } from './register.js';
import { renderSummary } from './summary.js';
import { renderDocumentArea } from './worksheet-detail.js';
import { renderSettings } from './settings.js';
import { renderObjectArea, renderObjects } from './objects.js';
import './assignment.js';
import { confirmLeave, hasUnsaved } from './unsaved.js';

const APP_NAME = 'OSKE TROMBEL';
const DEFAULT_AREA = 'register';
const NOT_AVAILABLE = 'Šī sadaļa vēl nav pieejama šajā versijā.';

// Titles match the navigation rows of shared/products.json; the intro says what the area is for.
const AREAS = {
  register: { title: 'Darba lapu reģistrs', intro: 'Visas importētās darba lapas ar to stāvokli, summām un objektiem.', render: renderRegister },
  import: { title: 'Imports', intro: 'Darba lapu kodu (TN1:…) skenēšana vai ielīmēšana, pārbaude un saglabāšana reģistrā.', render: renderImports },
  duplicates: { title: 'Dublikāti', intro: 'Iespējamie dublikāti, par kuriem jāizlemj: cits darbs vai tā pati darba lapa.', render: renderDuplicates },
  // A worksheet's detail (#/document/<id>); it has no row of its own in the side bar.
  document: { title: 'Darba lapa', intro: '', render: renderDocumentArea, nav: 'register' },
  objects: { title: 'Objekti', intro: 'Mājas un objekti, to norēķinu periodi un nodošana grāmatvedībai.', render: renderObjects },
  // One object's page (#/object/<id>); it has no row of its own in the side bar.
  object: { title: 'Objekts', intro: '', render: renderObjectArea, nav: 'objects' },
  catalog: { title: 'Katalogs', intro: 'Pakalpojumu kodi ar nosaukumiem, mērvienībām un cenām, sakārtoti grupās.', render: renderCatalog },
  summary: { title: 'Kopsavilkums', intro: 'Apstiprināto darbu kopsavilkums par periodu un darbinieku atskaites.', render: renderSummary },
  backups: { title: 'Rezerves kopijas', intro: 'Datu rezerves kopiju izveide, lejupielāde un atjaunošana.', render: renderBackups },
  settings: { title: 'Iestatījumi', intro: 'Darbinieku algas daļa un grāmatvedības periods.', render: renderSettings },
};

const view = document.getElementById('app-view');
let renderCount = 0;

// "#/register" → ['register', '']; "#/document/12" → ['document', '12'].
function routeFromHash() {
  const match = /^#\/([a-z-]+)(?:\/([^/]*))?\/?$/.exec(window.location.hash);
  return match ? [match[1], match[2] ?? ''] : ['', ''];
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

function render() {
  const [key, rest] = routeFromHash();
  if (!Object.hasOwn(AREAS, key)) {
    window.location.replace(`#/${DEFAULT_AREA}`);
    return;
  }
  const area = AREAS[key];
  const token = ++renderCount;
  markActive(area.nav ?? key);
  const title = document.getElementById('pf-title');
  if (title) title.textContent = area.title;
  document.title = `${area.title} — ${APP_NAME}`;
  const parts = (area.render ?? renderPlaceholder)(area, () => token === renderCount, rest);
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
      // The product's one version label is the footer's; the server's build tag stays out of the page.
      badge.textContent = 'Serveris darbojas';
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

// Leaving a worksheet with unsaved corrections asks first; staying puts the address back without drawing again.
let shownHash = window.location.hash;
let restoringHash = false;
window.addEventListener('hashchange', async () => {
  if (restoringHash) {
    restoringHash = false;
    return;
  }
  if (hasUnsaved()) {
    const target = window.location.hash;
    restoringHash = true;
    window.location.hash = shownHash;
    if (!await confirmLeave()) return;
    shownHash = target;
    window.location.hash = target;
    return;
  }
  shownHash = window.location.hash;
  render();
  view.focus({ preventScroll: true });
});
render();
checkHealth();
