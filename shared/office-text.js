// Latvian number, money and date texts for the office screens. Pure functions, no DOM.
//
// Numbers are rounded half away from zero on their shortest decimal text (0.125 → "0,13", 1.005 → "1,01"),
// which is how the server reads doubles too, so a shown amount equals the server's rounded amount. Digit
// groups and the space before "€" are no-break spaces (U+00A0), so an amount never wraps across lines.

export const NBSP = '\u00a0';

export const MONTHS = [
  'janvāris', 'februāris', 'marts', 'aprīlis', 'maijs', 'jūnijs',
  'jūlijs', 'augusts', 'septembris', 'oktobris', 'novembris', 'decembris',
];

// Short weekday names, Monday first, as a Latvian calendar shows them.
export const WEEKDAYS = ['P', 'O', 'T', 'C', 'Pk', 'S', 'Sv'];

function toNumber(value) {
  if (value === null || value === undefined || value === '') return NaN;
  return typeof value === 'number' ? value : Number(value);
}

// The value times 10^decimals, rounded half away from zero, as a digit string (no sign).
function scaledDigits(magnitude, decimals) {
  const match = /^(\d+)(?:\.(\d+))?(?:e([+-]\d+))?$/.exec(String(magnitude));
  const fraction = match[2] || '';
  const digits = (match[1] + fraction).replace(/^0+(?=\d)/, '');
  const shift = Number(match[3] || 0) - fraction.length + decimals;
  if (shift >= 0) return digits + '0'.repeat(shift);
  const padded = digits.padStart(-shift + 1, '0');
  const kept = BigInt(padded.slice(0, padded.length + shift));
  const roundUp = padded[padded.length + shift] >= '5';
  return String(roundUp ? kept + 1n : kept);
}

function groupThousands(integerDigits) {
  return integerDigits.replace(/\B(?=(\d{3})+(?!\d))/g, NBSP);
}

// 1234.5 → "1 234,50"; null, undefined, '' and non-numbers → "".
export function formatNumber(value, decimals = 2) {
  const number = toNumber(value);
  if (!Number.isFinite(number)) return '';
  const scaled = scaledDigits(Math.abs(number), decimals).padStart(decimals + 1, '0');
  const whole = groupThousands(scaled.slice(0, scaled.length - decimals));
  const text = decimals > 0 ? `${whole},${scaled.slice(scaled.length - decimals)}` : whole;
  return number < 0 && /[1-9]/.test(scaled) ? `-${text}` : text;
}

// 1234.5 → "1 234,50 €".
export function formatMoney(value) {
  const text = formatNumber(value, 2);
  return text === '' ? '' : `${text}${NBSP}€`;
}

// Quantities show only the decimals they need: 2 → "2", 1.5 → "1,5", 0.3333 → "0,333".
export function formatQuantity(value, maxDecimals = 3) {
  const text = formatNumber(value, maxDecimals);
  return text.includes(',') ? text.replace(/,?0+$/, '') : text;
}

// 21 → "21 %".
export function formatPercent(value, maxDecimals = 2) {
  const text = formatQuantity(value, maxDecimals);
  return text === '' ? '' : `${text}${NBSP}%`;
}

// Reads a number the way people type it: "1 234,50", "1234.5", "12,5 €", "-3". Returns null when it is not one.
export function parseNumber(text) {
  if (typeof text === 'number') return Number.isFinite(text) ? text : null;
  if (typeof text !== 'string') return null;
  const cleaned = text.replace(/[\s\u00a0\u202f]/g, '').replace(/€$/, '').replace(',', '.');
  if (!/^-?(\d+(\.\d*)?|\.\d+)$/.test(cleaned)) return null;
  return Number(cleaned);
}

function pad2(n) {
  return String(n).padStart(2, '0');
}

// True for a real calendar date written as YYYY-MM-DD.
export function isIsoDate(text) {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text ?? '');
  if (!match) return false;
  const [year, month, day] = match.slice(1).map(Number);
  const date = new Date(Date.UTC(year, month - 1, day));
  return date.getUTCFullYear() === year && date.getUTCMonth() === month - 1 && date.getUTCDate() === day;
}

// "2025-05-06" or "2025-05-06T09:10:11" → "06.05.2025"; other text is returned as it is.
export function formatDate(iso) {
  if (!iso) return '';
  const match = /^(\d{4})-(\d{2})-(\d{2})(?:T|$)/.exec(iso);
  return match ? `${match[3]}.${match[2]}.${match[1]}` : String(iso);
}

// A server message as the page shows it: its dates in the page's DD.MM.GGGG form, and the form it asks for named
// the way the page asks for dates ("Izmantojiet YYYY-MM-DD." → "Izmantojiet DD.MM.GGGG.").
export function localDates(text) {
  return String(text ?? '')
    .replace(/\b(\d{4})-(\d{2})-(\d{2})\b/g, '$3.$2.$1')
    .replace(/YYYY-MM-DD/g, 'DD.MM.GGGG');
}

// "2025-05-06T09:10:11" → "06.05.2025 09:10".
export function formatDateTime(iso) {
  if (!iso) return '';
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(iso);
  return match ? `${match[3]}.${match[2]}.${match[1]} ${match[4]}:${match[5]}` : formatDate(iso);
}

// "6.5.2025", "06.05.2025" or "2025-05-06" → "2025-05-06"; null when it is no real date.
export function parseDate(text) {
  const value = (text ?? '').trim();
  let iso = null;
  const local = /^(\d{1,2})\.(\d{1,2})\.(\d{4})\.?$/.exec(value);
  if (local) iso = `${local[3]}-${pad2(local[2])}-${pad2(local[1])}`;
  else if (/^\d{4}-\d{2}-\d{2}$/.test(value)) iso = value;
  return iso && isIsoDate(iso) ? iso : null;
}

// Today (or the given moment) as a local YYYY-MM-DD date.
export function todayIso(now = new Date()) {
  return `${now.getFullYear()}-${pad2(now.getMonth() + 1)}-${pad2(now.getDate())}`;
}

// "2025-05" → "2025. gada maijs".
export function formatPeriod(period) {
  const match = /^(\d{4})-(\d{2})$/.exec(period ?? '');
  const month = match ? Number(match[2]) : 0;
  return month >= 1 && month <= 12 ? `${match[1]}. gada ${MONTHS[month - 1]}` : String(period ?? '');
}

// Latvian agrees the noun with the last digit: 1, 21, 101 take the singular, 11 and everything else the plural.
// countLabel(21, 'darba lapa', 'darba lapas') → "21 darba lapa".
export function countLabel(count, singular, plural) {
  const singularForm = count % 10 === 1 && count % 100 !== 11;
  return `${formatNumber(count, 0)} ${singularForm ? singular : plural}`;
}

// For the few places that build markup from text; prefer textContent wherever possible.
export function escapeHtml(text) {
  return String(text ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}
