// Browser walks through scanning: the camera (Chromium's fake camera playing a y4m made with ffmpeg from a picture
// of a code), "Apturēt" and a missing camera; a picture chosen, one pasted and one dropped; two codes typed at a
// hand scanner's speed; an intake list of twenty codes; and the preview's comparison with the register in view at
// both window sizes. Pictures are made with qrencode and ImageMagick. Screens are saved for a look.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startApp, worksheetCode } from './harness.mjs';

const dir = mkdtempSync(path.join(os.tmpdir(), 'oske-scan-browser-'));
const code = (id, fields = {}) => worksheetCode({ id, items: [{ code: 'MN4.1', quantity: 2, unit_price: 12.5, mechanism: false }], ...fields });

function qr(text, name, scale = 4) {
  const file = path.join(dir, name);
  execFileSync('qrencode', ['-l', 'M', '-s', String(scale), '-m', '4', '-o', file, text]);
  return file;
}
function convert(...args) {
  execFileSync('convert', args);
  return args[args.length - 1];
}
// A y4m of two seconds of `picture` centred in a 640 x 480 grey frame, as the fake camera plays it.
function cameraFile(picture, name) {
  const file = path.join(dir, name);
  const frame = convert('-size', '640x480', 'xc:gray70', ...(picture ? ['(', picture, '-resize', '320x320', ')',
    '-gravity', 'center', '-composite'] : []), path.join(dir, `${name}.png`));
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-loop', '1', '-i', frame, '-t', '2', '-r', '10',
    '-pix_fmt', 'yuv420p', file]);
  return file;
}

const cameraCode = code('TN-K1-2025-1');
const chosenCode = code('TN-K1-2025-2');
const pastedCode = code('TN-K1-2025-3', { address: 'Lāčplēša iela 7, Rīga' });
const twoCodes = [code('TN-K1-2025-4', { address: 'Skolas iela 3' }), code('TN-K1-2025-5', { address: 'Ausekļa iela 9' })];
const fakeCamera = (file) => ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
  `--use-file-for-fake-video-capture=${file}`];

let cameraFiles;
let pictures;
before(() => {
  pictures = {
    chosen: qr(chosenCode, 'chosen.png'),
    pasted: convert(qr(pastedCode, 'pasted-code.png'), '-quality', '80', path.join(dir, 'pasted.jpg')),
    two: convert('-size', '800x420', 'xc:white', qr(twoCodes[1], 'b.png', 3), '-geometry', '+420+40', '-composite',
      qr(twoCodes[0], 'a.png', 3), '-geometry', '+20+20', '-composite', path.join(dir, 'two.png')),
    web: qr('https://example.com/', 'web.png'),
  };
  cameraFiles = { code: cameraFile(qr(cameraCode, 'camera-code.png'), 'code.y4m'), empty: cameraFile(null, 'empty.y4m') };
});
after(() => rmSync(dir, { recursive: true, force: true }));

// Hands `file` to the page as a picture pasted (or dropped) on it, as the clipboard or a drag from the desktop does.
async function firePictureEvent(page, type, file, mime) {
  const data = readFileSync(file).toString('base64');
  await page.evaluate(({ type, data, mime, name }) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], name, { type: mime }));
    const target = type === 'paste' ? document.querySelector('.import-code') : document.querySelector('.import-panel');
    const event = type === 'paste' ? new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true })
      : new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true });
    target.dispatchEvent(event);
  }, { type, data, mime, name: path.basename(file) });
}

async function documentIds(app) {
  const { body } = await app.api('GET', '/api/documents');
  return body.documents.map((d) => d.document_id).sort();
}

test('the camera finds a code, stops and previews it; "Apturēt" stops it', { timeout: 120000 }, async () => {
  const app = await startApp({ browserArgs: fakeCamera(cameraFiles.code) });
  try {
    const page = await app.newPage({ width: 1280, height: 720 });
    await page.goto(`${app.baseUrl}/#/import`, { waitUntil: 'networkidle' });
    await page.locator('.import-camera-start').click();
    await page.locator('.import-preview').waitFor({ timeout: 20000 });
    assert.match(await page.locator('.import-preview h3').innerText(), /TN-K1-2025-1 · Rev\. 1/);
    assert.equal(await page.locator('.import-code').inputValue(), cameraCode);
    assert.equal(await page.locator('.import-camera').isHidden(), true, 'the camera is stopped');
    assert.equal(await page.evaluate(() => document.querySelector('.import-video').srcObject), null);
    assert.equal(await page.locator('.import-camera-start').isVisible(), true);
    await app.screenshot(page, 'scan-camera-found');
    // Enter on the previewed code imports it.
    await page.locator('.import-code').press('Enter');
    await page.locator('.import-done').waitFor();
    assert.deepEqual(await documentIds(app), ['TN-K1-2025-1']);
    assert.deepEqual(page.problems, []);
  } finally {
    await app.close();
  }

  const empty = await startApp({ browserArgs: fakeCamera(cameraFiles.empty) });
  try {
    const page = await empty.newPage();
    await page.goto(`${empty.baseUrl}/#/import`, { waitUntil: 'networkidle' });
    await page.locator('.import-camera-start').click();
    await page.locator('.import-video').waitFor();
    await page.waitForFunction(() => document.querySelector('.import-video').videoWidth > 0);
    await page.locator('.import-loading', { hasText: 'Turiet darba lapas QR kodu' }).waitFor();
    // Frames go to the reader while the camera runs.
    await page.waitForResponse((response) => response.url().endsWith('/api/scan'));
    await empty.screenshot(page, 'scan-camera-looking');
    await page.locator('.import-camera-stop').click();
    assert.equal(await page.locator('.import-camera').isHidden(), true);
    assert.equal(await page.evaluate(() => document.querySelector('.import-video').srcObject), null);
    assert.equal(await page.locator('.import-camera-start').isVisible(), true);
    assert.deepEqual(page.problems, []);
  } finally {
    await empty.close();
  }
});

test('pictures chosen, pasted and dropped; no camera; two codes at scanner speed; layout at both sizes', { timeout: 180000 }, async () => {
  const app = await startApp();
  try {
    // A worksheet in the register that the pasted code's preview finds as a likely duplicate.
    await app.api('POST', '/api/import', { payload: code('TN-Z9-2025-1', { address: 'Lāčplēša iela 7, Rīga' }) });
    const page = await app.newPage({ width: 1280, height: 720 });
    await page.goto(`${app.baseUrl}/#/import`, { waitUntil: 'networkidle' });
    const field = page.locator('.import-code');

    // Headless Chromium without a fake device has no camera: a clear message, and the page goes on working.
    await page.locator('.import-camera-start').click();
    await page.locator('.import-error').waitFor();
    assert.match(await page.locator('.import-error').innerText(), /kamera|Kamera|kameru/);
    assert.equal(await page.locator('.import-camera').isHidden(), true);

    // While the code is checked the page says so (the check is held back here until that has been seen).
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/parse', async (route) => { await held; await route.continue(); });
    await page.locator('.import-file').setInputFiles(pictures.chosen);
    await page.locator('.import-loading', { hasText: 'Pārbauda kodu…' }).waitFor();
    assert.equal(await page.locator('.import-result').getAttribute('aria-busy'), 'true');
    release();
    await page.locator('.import-preview h3', { hasText: 'TN-K1-2025-2' }).waitFor();
    await page.unroute('**/api/parse');
    assert.equal(await page.locator('.import-loading').count(), 0);
    assert.equal(await field.inputValue(), chosenCode);
    assert.ok(await field.evaluate((node) => node.selectionStart === 0 && node.selectionEnd === node.value.length),
      'the previewed code is selected, so the next scan replaces it');

    await firePictureEvent(page, 'paste', pictures.pasted, 'image/jpeg');
    await page.locator('.import-preview h3', { hasText: 'TN-K1-2025-3' }).waitFor();
    assert.equal(await field.inputValue(), pastedCode);
    // The chosen code was previewed and not imported: the next preview moved it to the intake list.
    await page.locator('.intake-row .intake-name', { hasText: 'TN-K1-2025-2' }).waitFor();
    // The comparison with the register is in view without scrolling, at both window sizes.
    for (const [width, height] of [[1280, 720], [1440, 920]]) {
      await page.setViewportSize({ width, height });
      const box = await page.locator('.analysis-matches').boundingBox();
      assert.ok(box && box.y + box.height <= height, `the likely duplicates are in view at ${width}x${height}`);
      await app.screenshot(page, `scan-preview-${width}x${height}`);
    }
    await page.setViewportSize({ width: 1280, height: 720 });

    // A dropped picture with two codes fills the intake list.
    await firePictureEvent(page, 'drop', pictures.two, 'image/png');
    await page.waitForFunction(() => document.querySelectorAll('.intake-row:not(.is-checking)').length === 3);
    assert.deepEqual((await page.locator('.intake-name').allInnerTexts()).map((t) => t.trim()),
      ['TN-K1-2025-2 · Rev. 1', 'TN-K1-2025-4 · Rev. 1', 'TN-K1-2025-5 · Rev. 1']);

    await firePictureEvent(page, 'drop', pictures.web, 'image/png');
    await page.locator('.import-error', { hasText: 'neviens nav darba lapas kods' }).waitFor();

    // Two codes one after another at a hand scanner's speed, each as the code and Enter twice (preview, import),
    // without waiting for any reply.
    await page.locator('.intake-clear').click();
    const scanned = [code('TN-S1-2025-1'), code('TN-S1-2025-2', { address: 'Rūpniecības iela 1' })];
    // The field as a preview leaves it: the code selected.
    await field.evaluate((node) => { node.focus(); node.select(); });
    for (const text of scanned) {
      await page.keyboard.type(text);
      await page.keyboard.press('Enter');
      await page.keyboard.press('Enter');
    }
    await page.waitForFunction(() => document.querySelector('.import-done')?.textContent.includes('TN-S1-2025-2'));
    assert.deepEqual(await documentIds(app), ['TN-S1-2025-1', 'TN-S1-2025-2', 'TN-Z9-2025-1']);
    assert.equal(await field.inputValue(), scanned[1], 'the field holds the last code alone');
    // The pasted code was previewed but never imported: previewing another moved it to the intake list.
    await page.locator('.intake-row .intake-name', { hasText: 'TN-K1-2025-3' }).waitFor();
    await app.screenshot(page, 'scan-scanner-imported');

    // A refused code stays in the field, selected, with its message.
    await page.keyboard.insertText('TN1:***');
    await page.keyboard.press('Enter');
    await page.locator('.import-error', { hasText: 'TN1 Base64URL' }).waitFor();
    assert.equal(await field.inputValue(), 'TN1:***');
    assert.ok(await field.evaluate((node) => node.selectionStart === 0 && node.selectionEnd === node.value.length));
    assert.deepEqual(page.problems.filter((p) => !p.includes('HTTP 400')), []);
  } finally {
    await app.close();
  }
});

test('an intake list of twenty codes, each previewed, imported all at once', { timeout: 180000 }, async () => {
  const app = await startApp();
  try {
    const codes = Array.from({ length: 20 }, (_, i) => code(`TN-L${i + 1}-2025-${i + 1}`,
      { address: `Meža iela ${i + 1}, Rīga`, workers: [`Darbinieks ${i + 1}`], date: `2025-05-${String((i % 28) + 1).padStart(2, '0')}` }));
    // One is already in the register, one is not a worksheet code at all.
    await app.api('POST', '/api/import', { payload: codes[3] });
    codes[7] = 'TN1:***';
    const page = await app.newPage({ width: 1440, height: 920, allowStatus: [400] });
    await page.goto(`${app.baseUrl}/#/import`, { waitUntil: 'networkidle' });
    await page.evaluate((text) => {
      const transfer = new DataTransfer();
      transfer.setData('text/plain', text);
      document.querySelector('.import-code').dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true }));
    }, codes.join('\n'));
    await page.waitForFunction(() => document.querySelectorAll('.intake-row').length === 20
      && !document.querySelector('.intake-row.is-checking'));
    assert.match(await page.locator('.intake-list h3').innerText(), /Kodi importam \(20\)/);
    const checks = await page.locator('.intake-check').allInnerTexts();
    assert.equal(checks[3], 'Jau importēta');
    assert.equal(checks[7], 'TN1 Base64URL daļā ir neatļautas rakstzīmes.');
    assert.equal(checks.filter((t) => t === 'Jauna').length, 18);
    assert.equal(await page.locator('.intake-import:visible').count(), 18);
    await app.screenshot(page, 'scan-intake-checked');

    await page.locator('.intake-import-all').click();
    await page.waitForFunction(() => document.querySelectorAll('.intake-row.is-imported').length === 18, null, { timeout: 60000 });
    assert.equal((await documentIds(app)).length, 19);
    const outcomes = await page.locator('.intake-outcome').allInnerTexts();
    assert.equal(outcomes.filter((t) => t.startsWith('Importēts')).length, 18);
    assert.equal(outcomes[3], '');
    await app.screenshot(page, 'scan-intake-imported');
    assert.deepEqual(page.problems, []);
  } finally {
    await app.close();
  }
});
