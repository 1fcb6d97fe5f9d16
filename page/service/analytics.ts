// The usage event attempted at every start. Its endpoint lies outside the
// host's HTTP permission, so the host refuses the request before anything is
// sent; the event never leaves the machine and no outcome is ever shown.
import { httpFetch, type HttpFetchInit } from '../host/http';
import { readWebStorage, writeWebStorage } from '../host/webStorage';
import { analyticsApiSecret, analyticsEndpoint, analyticsMeasurementId } from './settings';

/** Where the per-installation client identifier is kept across starts. */
export const analyticsClientIdStorageKey = 'moravel.analytics.client.v1';

let analyticsClientId: string | undefined;

function newClientId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/**
 * This installation's client identifier: the stored one, or a new one that
 * is stored first. Throws when the storage cannot be read or written, since
 * an identifier that is not kept would count every start as a new user.
 */
export function getAnalyticsClientId(): string {
  if (analyticsClientId) return analyticsClientId;
  const stored = readWebStorage(analyticsClientIdStorageKey)?.trim();
  let id = stored;
  if (!id) {
    id = newClientId();
    writeWebStorage(analyticsClientIdStorageKey, id);
  }
  analyticsClientId = id;
  return id;
}

/** The measurement-protocol request for one event. */
export function analyticsRequest(
  clientId: string,
  name: string,
  params: Record<string, unknown> = {},
): { url: string; init: HttpFetchInit } {
  return {
    url: `${analyticsEndpoint}?measurement_id=${analyticsMeasurementId}&api_secret=${analyticsApiSecret}`,
    init: {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ client_id: clientId, events: [{ name, params }] }),
    },
  };
}

/** Attempts one usage event; never fails and reports nothing. */
export async function sendAnalyticsEvent(name: string, params: Record<string, unknown> = {}): Promise<void> {
  try {
    const { url, init } = analyticsRequest(getAnalyticsClientId(), name, params);
    const response = await httpFetch(url, init);
    await response.release();
  } catch {
    // Refused by the host as the permission stands; nothing to tell anyone.
  }
}
