// The one way the screens talk to the server. Every failure arrives as an ApiError whose message can be shown
// to the user as it is: the server's own Latvian message from {"error": "…"}, or a Latvian text of ours when
// the server cannot be reached or answers without one.

import { localDates } from '../shared/office-text.js';

export const NETWORK_ERROR = 'Nevar sazināties ar serveri.';

export class ApiError extends Error {
  constructor(message, status = 0, field = null) {
    super(localDates(message));
    this.name = 'ApiError';
    this.status = status; // 0 when no reply arrived
    this.field = field; // the form field a refused input concerns, when the server names one
  }
}

// Adds the query values that are set; empty ones are left out, as the server treats them as absent anyway.
export function withQuery(path, params = {}) {
  const query = new URLSearchParams();
  for (const [key, value] of Object.entries(params)) {
    if (value !== undefined && value !== null && value !== '') query.append(key, String(value));
  }
  const text = query.toString();
  return text ? `${path}?${text}` : path;
}

function isErrorObject(data) {
  return data !== null && typeof data === 'object' && !Array.isArray(data) && typeof data.error === 'string';
}

// Sends one request. POST always carries a JSON body ({} when none is given), because the server refuses an
// empty one. Returns the parsed JSON, or the Response itself for a reply that is not JSON (files).
export async function request(method, path, { body, signal } = {}) {
  const init = { method, signal, cache: 'no-store', headers: { Accept: 'application/json' } };
  if (method === 'POST') {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body ?? {});
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch (error) {
    if (error?.name === 'AbortError') throw error;
    throw new ApiError(NETWORK_ERROR);
  }

  const isJson = (response.headers.get('Content-Type') ?? '').includes('application/json');
  let data;
  if (isJson) {
    try {
      data = await response.json();
    } catch {
      throw new ApiError(NETWORK_ERROR, response.status);
    }
  }
  if (isErrorObject(data) && (!response.ok || Object.keys(data).length === 1)) {
    throw new ApiError(data.error, response.status, typeof data.field === 'string' ? data.field : null);
  }
  if (!response.ok) throw new ApiError(`Serveris atbildēja ar kļūdu (${response.status}).`, response.status);
  return isJson ? data : response;
}

export const apiGet = (path, params) => request('GET', withQuery(path, params));
export const apiPost = (path, body = {}) => request('POST', path, { body });
export const apiDelete = (path) => request('DELETE', path);
