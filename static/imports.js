// The import area: worksheet codes come in through one field (typed, pasted or sent by a hand scanner as the code
// and Enter), from the camera, from picture files chosen, dropped or pasted, or as several lines at once. One code
// is previewed in the field (nothing is stored) and imported with a second Enter or the button; several codes go
// into an intake list where each row is previewed and can be imported on its own or all at once.
//
// Nothing typed is ever lost or joined: each Enter takes the field's text as it is at that moment into a queue that
// is worked off in order, and the text is selected at once, so the scanner's next code replaces it.

import { apiPost } from './api.js';
import { button, element, facts } from './dom.js';
import { formatDate, formatMoney } from '../shared/office-text.js';
import { calculationFacts, expensesTable, itemsTable, statusBadge } from './worksheet-detail.js';

const CODE_PREFIX = 'TN1:';
// A few frames a second: enough to catch a code held up to the camera, and each frame waits for the last reply.
const FRAME_INTERVAL_MS = 300;

export const SCAN_TEXTS = {
  cameraUnavailable: 'Šajā pārlūkā vai datorā kamera nav pieejama. Kodu var nolasīt no attēla vai ielīmēt.',
  cameraRefused: 'Piekļuve kamerai ir liegta. Atļaujiet kameru pārlūka vai programmas iestatījumos vai nolasiet kodu no attēla.',
  cameraMissing: 'Kamera nav atrasta. Pievienojiet kameru vai nolasiet kodu no attēla.',
  cameraBusy: 'Kameru neizdevās atvērt: to, iespējams, izmanto cita programma.',
  cameraLooking: 'Turiet darba lapas QR kodu kameras priekšā…',
  cameraOtherCode: 'Kamera redz kodu, bet tas nav darba lapas kods. Turiet priekšā darba lapas QR kodu…',
  nothingFound: 'Attēlā nav atrasts neviens kods.',
  onlyOtherCodes: 'Attēlā ir kodi, bet neviens nav darba lapas kods (TN1:…).',
  notPicture: 'Nolasīt var tikai PNG vai JPEG attēlus.',
  reading: 'Nolasa attēlu…',
  checking: 'Pārbauda kodu…',
  importing: 'Importē…',
};

// The non-empty lines of a text that are worksheet codes, each once, in order.
function codeLines(text) {
  const seen = new Set();
  return text.split(/\r?\n/).map((line) => line.trim()).filter((line) => {
    if (!line.startsWith(CODE_PREFIX) || seen.has(line)) return false;
    seen.add(line);
    return true;
  });
}

function readAsDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

const isPicture = (file) => file.type === 'image/png' || file.type === 'image/jpeg';

function notice(className, text, ...children) {
  return element('p', `office-notice ${className}`, text, ...children);
}

function documentLink(doc, text = `${doc.document_id} · Rev. ${doc.revision}`) {
  const link = element('a', '', text);
  link.href = `#/document/${doc.id}`;
  return link;
}

function analysisPanel(analysis) {
  const panel = element('section', 'office-panel import-analysis');
  panel.append(element('h3', '', 'Salīdzinājums ar reģistru'));
  if (analysis.exact_duplicate) {
    const d = analysis.exact_duplicate;
    panel.append(notice('office-notice-error analysis-exact', 'Šī darba lapa ar šo revīziju jau ir importēta. ',
      documentLink(d, `Atvērt ${d.document_id} · Rev. ${d.revision}`)));
  }
  if (analysis.revision) {
    const r = analysis.revision;
    const text = r.is_newer
      ? `Jaunāka revīzija: reģistrā ir Rev. ${r.latest_revision}, importējot tā kļūs par iepriekšējo revīziju.`
      : r.is_older
        ? `Vecāka revīzija: reģistrā jau ir Rev. ${r.latest_revision}; šī tiks saglabāta kā iepriekšējā revīzija.`
        : `Reģistrā ir Rev. ${r.latest_revision}.`;
    panel.append(notice('analysis-revision', text));
  }
  if (analysis.matches.length) {
    panel.append(notice('analysis-matches',
      `Iespējamie dublikāti: ${analysis.matches.length}. Pēc importa tie būs jāizvērtē sadaļā “Dublikāti”.`));
    const list = element('ul', 'match-list');
    for (const m of analysis.matches) {
      const d = m.document;
      list.append(element('li', 'analysis-match', null, documentLink(d),
        element('span', '', ` — ${formatDate(d.work_date)}, ${d.address}, ${d.workers.join(', ')} `),
        element('strong', 'match-score', `${m.score} punkti`), element('span', 'office-muted', ` (${m.reasons.join(', ')})`)));
    }
    panel.append(list);
  }
  if (!analysis.exact_duplicate && !analysis.revision && !analysis.matches.length) {
    panel.append(element('p', 'office-muted analysis-new', 'Jauna darba lapa: reģistrā nekā līdzīga nav.'));
  }
  return panel;
}

function previewPanel(doc) {
  const panel = element('section', 'office-panel import-preview');
  panel.append(element('h3', '', `${doc.document_id} · Rev. ${doc.revision}`));
  panel.append(facts([['Darba datums', formatDate(doc.work_date)], ['Adrese', doc.address],
    ['Darbinieki', doc.workers.join(', ')], ['Kopā', formatMoney(doc.calculations.total)]]), element('h4', '', 'Darbi'), itemsTable(doc.items), element('h4', '', 'Citi izdevumi'),
    expensesTable(doc.expenses), element('h4', '', 'Aprēķins'), calculationFacts(doc));
  return panel;
}

// What the preview says about a code in one line of the intake list, and whether importing it makes sense.
function previewSummary(reply) {
  const { analysis } = reply;
  if (analysis.exact_duplicate) return { text: 'Jau importēta', importable: false, kind: 'exact' };
  const parts = [];
  if (analysis.revision) {
    const r = analysis.revision;
    parts.push(r.is_newer ? `Jaunāka revīzija (reģistrā Rev. ${r.latest_revision})`
      : r.is_older ? `Vecāka revīzija (reģistrā Rev. ${r.latest_revision})` : `Reģistrā ir Rev. ${r.latest_revision}`);
  }
  if (analysis.matches.length) parts.push(`Iespējamie dublikāti: ${analysis.matches.length}`);
  return { text: parts.length ? parts.join('; ') : 'Jauna', importable: true, kind: parts.length ? 'note' : 'new' };
}

// The intake list: several codes at once, each previewed, each importable, and all importable in one go.
function intakeList() {
  const section = element('section', 'office-panel intake-list');
  section.hidden = true;
  const heading = element('h3', '', 'Kodi importam');
  const table = element('table', 'office-table intake-table');
  const head = element('thead', '', null, element('tr', '', null, element('th', '', 'Darba lapa'),
    element('th', '', 'Pārbaude'), element('th', '', 'Rezultāts'), element('th', '', '')));
  const body = element('tbody');
  table.append(head, body);
  const rows = [];
  let busy = Promise.resolve();

  const importAll = button('Importēt visus', async () => {
    for (const row of rows) {
      if (row.importable && !row.imported) await row.import();
    }
  }, 'pf-button pf-button-primary intake-import-all');
  const clear = button('Notīrīt sarakstu', () => {
    rows.length = 0;
    body.replaceChildren();
    section.hidden = true;
  }, 'pf-button intake-clear');
  const actions = element('div', 'import-actions', null, importAll, clear);
  section.append(heading, actions, element('div', 'intake-scroll', null, table));

  function refreshHeading() {
    heading.textContent = `Kodi importam (${rows.length})`;
  }

  function addRow(code) {
    const name = element('td', 'intake-name', `${code.slice(0, 24)}…`);
    const check = element('td', 'intake-check', SCAN_TEXTS.checking);
    const outcome = element('td', 'intake-outcome');
    const tr = element('tr', 'intake-row is-checking', null, name, check, outcome);
    tr.setAttribute('aria-busy', 'true');
    const importButton = button('Importēt', () => row.import(), 'pf-button intake-import');
    importButton.hidden = true;
    tr.append(element('td', 'intake-actions', null, importButton));
    const row = {
      code,
      importable: false,
      imported: false,
      async import() {
        if (!row.importable || row.imported) return;
        importButton.disabled = true;
        outcome.textContent = SCAN_TEXTS.importing;
        try {
          const { document: doc } = await apiPost('/api/import', { payload: code });
          row.imported = true;
          importButton.hidden = true;
          tr.classList.add('is-imported');
          outcome.replaceChildren(element('span', 'intake-done', 'Importēts — '), statusBadge(doc), element('span', '', ' '),
            documentLink(doc, 'Atvērt'));
        } catch (error) {
          tr.classList.add('is-refused');
          outcome.replaceChildren(element('span', 'intake-error', error.message));
        } finally {
          importButton.disabled = false;
        }
      },
    };
    rows.push(row);
    body.append(tr);
    refreshHeading();
    // Previews run one after another, so twenty codes do not arrive at the server at once.
    busy = busy.then(async () => {
      try {
        const reply = await apiPost('/api/parse', { payload: code });
        const summary = previewSummary(reply);
        name.textContent = `${reply.document.document_id} · Rev. ${reply.document.revision}`;
        check.textContent = summary.text;
        tr.classList.add(`is-${summary.kind}`);
        row.importable = summary.importable;
        importButton.hidden = !summary.importable;
      } catch (error) {
        check.textContent = error.message;
        tr.classList.add('is-refused');
      } finally {
        tr.classList.remove('is-checking');
        tr.removeAttribute('aria-busy');
      }
    });
  }

  return {
    section,
    add(codes) {
      for (const code of codes) {
        if (!rows.some((row) => row.code === code)) addRow(code);
      }
      section.hidden = rows.length === 0;
    },
  };
}

export function renderImports() {
  const panel = element('section', 'office-panel import-panel');
  const label = element('label', 'office-label', 'Darba lapas kods (TN1:…)');
  const field = element('textarea', 'office-input import-code');
  field.rows = 3;
  field.placeholder = 'Skenējiet vai ielīmējiet kodu un nospiediet Enter; var arī ievilkt vai ielīmēt attēlu ar QR kodu';
  field.id = 'import-code';
  label.htmlFor = field.id;
  const message = element('div', 'import-message');
  message.setAttribute('role', 'status');
  // The comparison with the register, then the intake list, then the previewed worksheet's details: what decides
  // an import stays at the top of the page.
  const result = element('div', 'import-result');
  const details = element('div', 'import-details');
  const intake = intakeList();
  let previewed = null;
  // The last code previewed as importable and not imported yet: when another code is previewed over it, it moves
  // to the intake list rather than disappearing with its preview.
  let unimported = null;

  const showMessage = (className, text, ...children) => message.replaceChildren(notice(className, text, ...children));
  const showError = (text) => showMessage('office-notice-error import-error', text);
  const showBusy = (text) => showMessage('import-loading', text);
  // The field's text is selected once a code is done with, unless something new has been typed meanwhile.
  const selectIf = (text) => {
    if (field.value.trim() === text && panel.isConnected) {
      field.focus();
      field.select();
    }
  };

  async function importCode(code) {
    showBusy(SCAN_TEXTS.importing);
    result.setAttribute('aria-busy', 'true');
    try {
      const { document: doc } = await apiPost('/api/import', { payload: code });
      showMessage('import-done', `Importēts: ${doc.document_id} · Rev. ${doc.revision} — `, statusBadge(doc),
        element('span', '', ' '), documentLink(doc, 'Atvērt darba lapu'));
      result.replaceChildren();
      details.replaceChildren();
      previewed = null;
      if (unimported === code) unimported = null;
      importButton.hidden = true;
    } catch (error) {
      showError(error.message);
    } finally {
      result.removeAttribute('aria-busy');
    }
    selectIf(code);
  }

  async function previewCode(code) {
    previewed = null;
    importButton.hidden = true;
    showBusy(SCAN_TEXTS.checking);
    result.setAttribute('aria-busy', 'true');
    result.classList.add('is-loading');
    try {
      const reply = await apiPost('/api/parse', { payload: code });
      message.replaceChildren();
      result.replaceChildren(analysisPanel(reply.analysis));
      details.replaceChildren(previewPanel(reply.document));
      previewed = code;
      importButton.hidden = field.value.trim() !== code;
      if (unimported && unimported !== code) intake.add([unimported]);
      unimported = reply.analysis.exact_duplicate ? null : code;
    } catch (error) {
      result.replaceChildren();
      details.replaceChildren();
      showError(error.message);
    } finally {
      result.removeAttribute('aria-busy');
      result.classList.remove('is-loading');
    }
    selectIf(code);
  }

  // Each Enter's text, worked off in order: the previewed code again imports it, anything else is previewed.
  const queue = [];
  let working = false;
  async function work() {
    if (working) return;
    working = true;
    while (queue.length) {
      const code = queue.shift();
      if (code === previewed) await importCode(code);
      else await previewCode(code);
    }
    working = false;
  }
  function submit(text = field.value) {
    const codes = codeLines(text);
    if (codes.length > 1) {
      intake.add(codes);
      field.value = '';
      return;
    }
    const code = text.trim();
    if (!code) return;
    field.select();
    queue.push(code);
    work();
  }

  // Codes found in pictures: one goes into the field and is previewed, several go into the intake list.
  function takeFound(codes) {
    if (codes.length === 1) {
      field.value = codes[0];
      submit(codes[0]);
    } else if (codes.length > 1) {
      intake.add(codes);
    }
  }

  async function readPictures(files) {
    const pictures = [...files].filter(isPicture);
    if (!pictures.length) {
      if (files.length) showError(SCAN_TEXTS.notPicture);
      return;
    }
    showBusy(SCAN_TEXTS.reading);
    const codes = [];
    const refusals = [];
    let other = 0;
    for (const file of pictures) {
      try {
        const reply = await apiPost('/api/scan', { image: await readAsDataUrl(file) });
        for (const code of reply.codes) if (!codes.includes(code)) codes.push(code);
        other += reply.other;
      } catch (error) {
        refusals.push(pictures.length > 1 && file.name ? `${file.name}: ${error.message}` : error.message);
      }
    }
    if (refusals.length) showError(refusals.join(' '));
    else if (!codes.length) showError(other ? SCAN_TEXTS.onlyOtherCodes : SCAN_TEXTS.nothingFound);
    else message.replaceChildren();
    takeFound(codes);
  }

  const importButton = button('Importēt', async () => {
    const code = field.value.trim();
    if (previewed && code === previewed) {
      queue.push(code);
      await work();
    }
  }, 'pf-button pf-button-primary import-button');
  importButton.hidden = true;

  // The camera: frames go to the reader a few times a second until a worksheet code is found.
  const video = element('video', 'import-video');
  video.muted = true;
  video.playsInline = true;
  video.setAttribute('aria-label', 'Kameras attēls');
  const cameraBox = element('div', 'import-camera', null, video);
  cameraBox.hidden = true;
  let stream = null;
  let timer = null;

  function stopCamera() {
    if (timer) clearTimeout(timer);
    timer = null;
    for (const track of stream?.getTracks() ?? []) track.stop();
    stream = null;
    video.srcObject = null;
    cameraBox.hidden = true;
    stopButton.hidden = true;
    cameraButton.hidden = false;
  }

  async function grabFrame() {
    timer = null;
    if (!stream) return;
    if (!panel.isConnected) {
      stopCamera();
      return;
    }
    if (video.videoWidth > 0) {
      const canvas = document.createElement('canvas');
      canvas.width = video.videoWidth;
      canvas.height = video.videoHeight;
      canvas.getContext('2d').drawImage(video, 0, 0);
      try {
        const reply = await apiPost('/api/scan', { image: canvas.toDataURL('image/jpeg', 0.85) });
        if (!stream) return;
        if (reply.codes.length) {
          stopCamera();
          message.replaceChildren();
          takeFound(reply.codes);
          return;
        }
        showBusy(reply.other ? SCAN_TEXTS.cameraOtherCode : SCAN_TEXTS.cameraLooking);
      } catch (error) {
        if (!stream) return;
        showError(error.message);
      }
    }
    if (stream) timer = setTimeout(grabFrame, FRAME_INTERVAL_MS);
  }

  async function startCamera() {
    if (!navigator.mediaDevices?.getUserMedia) {
      showError(SCAN_TEXTS.cameraUnavailable);
      return;
    }
    try {
      // The rear camera where there is one (a phone or tablet); any camera otherwise.
      stream = await navigator.mediaDevices.getUserMedia({
        audio: false,
        video: { facingMode: { ideal: 'environment' }, width: { ideal: 1280 }, height: { ideal: 720 } },
      });
    } catch (error) {
      stream = null;
      const name = error?.name;
      showError(name === 'NotAllowedError' || name === 'SecurityError' ? SCAN_TEXTS.cameraRefused
        : name === 'NotFoundError' || name === 'OverconstrainedError' ? SCAN_TEXTS.cameraMissing
          : name === 'NotReadableError' ? SCAN_TEXTS.cameraBusy : SCAN_TEXTS.cameraUnavailable);
      return;
    }
    if (!panel.isConnected) {
      stopCamera();
      return;
    }
    video.srcObject = stream;
    cameraBox.hidden = false;
    cameraButton.hidden = true;
    stopButton.hidden = false;
    showBusy(SCAN_TEXTS.cameraLooking);
    try {
      await video.play();
    } catch {
      // Autoplay of a muted stream is allowed; a refusal only delays the first frame.
    }
    timer = setTimeout(grabFrame, FRAME_INTERVAL_MS);
  }

  const cameraButton = button('Skenēt ar kameru', startCamera, 'pf-button import-camera-start');
  const stopButton = button('Apturēt', () => {
    stopCamera();
    message.replaceChildren();
    field.focus();
  }, 'pf-button import-camera-stop');
  stopButton.hidden = true;
  window.addEventListener('hashchange', stopCamera, { once: true });

  // Pictures from files: the browser's file chooser, which the desktop window answers with its own open dialog.
  const fileInput = element('input', 'import-file');
  fileInput.type = 'file';
  fileInput.accept = 'image/png,image/jpeg';
  fileInput.multiple = true;
  fileInput.hidden = true;
  fileInput.addEventListener('change', async () => {
    const files = [...fileInput.files];
    fileInput.value = '';
    await readPictures(files);
  });
  const pictureButton = button('Nolasīt no attēla', () => fileInput.click(), 'pf-button import-picture');

  // Only the code that was previewed can be imported: editing the field takes the import away until it is
  // previewed again.
  field.addEventListener('input', () => {
    if (previewed !== null && field.value.trim() !== previewed) {
      previewed = null;
      importButton.hidden = true;
    }
  });
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      submit();
    }
  });

  // Pasting: a picture is read; several code lines go into the intake list; one line is pasted as text.
  const onPaste = (event) => {
    if (!panel.isConnected) {
      document.removeEventListener('paste', onPaste);
      return;
    }
    const data = event.clipboardData;
    const files = [...(data?.files ?? [])].filter(isPicture);
    if (files.length) {
      event.preventDefault();
      readPictures(files);
      return;
    }
    const codes = codeLines(data?.getData('text/plain') ?? '');
    if (codes.length > 1) {
      event.preventDefault();
      intake.add(codes);
    }
  };
  document.addEventListener('paste', onPaste);

  // Picture files dropped anywhere on the page while the import area is shown.
  const onDragOver = (event) => {
    if (!panel.isConnected) {
      document.removeEventListener('dragover', onDragOver);
      return;
    }
    if ([...(event.dataTransfer?.types ?? [])].includes('Files')) {
      event.preventDefault();
      panel.classList.add('is-drop-target');
    }
  };
  const onDrop = (event) => {
    if (!panel.isConnected) {
      document.removeEventListener('drop', onDrop);
      return;
    }
    panel.classList.remove('is-drop-target');
    const files = [...(event.dataTransfer?.files ?? [])];
    if (!files.length) return;
    event.preventDefault();
    readPictures(files);
  };
  document.addEventListener('dragover', onDragOver);
  document.addEventListener('drop', onDrop);
  panel.addEventListener('dragleave', (event) => {
    if (!panel.contains(event.relatedTarget)) panel.classList.remove('is-drop-target');
  });

  const actions = element('div', 'import-actions', null, button('Pārbaudīt', () => submit()), importButton,
    cameraButton, stopButton, pictureButton, fileInput);
  panel.append(label, field, actions, cameraBox, message);
  setTimeout(() => field.focus(), 0);
  return [panel, result, intake.section, details];
}
