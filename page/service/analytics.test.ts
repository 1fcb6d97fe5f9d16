import fs from 'node:fs';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { HttpFetchInit, HttpResponse } from '../host/http';
import { MemoryStorage } from '../testing/memoryStorage';
import * as settings from './settings';

const host = vi.hoisted(() => ({ fetch: vi.fn<(url: string, init?: HttpFetchInit) => Promise<HttpResponse>>() }));
vi.mock('../host/http', () => ({ httpFetch: host.fetch }));

const refusal = (url: string) => new Error(`url not allowed on the configured scope: ${url}`);
let storage: MemoryStorage;
const consoleCalls: unknown[] = [];

/** The module as a new page start loads it. */
async function freshStart() {
  vi.resetModules();
  return import('./analytics');
}

beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal('localStorage', storage);
  host.fetch.mockReset().mockImplementation(async (url) => Promise.reject(refusal(url)));
  consoleCalls.length = 0;
  for (const level of ['log', 'info', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args) => void consoleCalls.push(args));
  }
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('sendAnalyticsEvent', () => {
  test('posts the measurement-protocol request, and the refusal ends it quietly', async () => {
    const { sendAnalyticsEvent, analyticsClientIdStorageKey } = await freshStart();
    await expect(sendAnalyticsEvent('app_launch')).resolves.toBeUndefined();
    const clientId = storage.getItem(analyticsClientIdStorageKey);
    expect(host.fetch.mock.calls).toEqual([
      [
        'https://www.google-analytics.com/mp/collect?measurement_id=G-0000000000&api_secret=placeholder_api_secret',
        {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: `{"client_id":"${clientId}","events":[{"name":"app_launch","params":{}}]}`,
        },
      ],
    ]);
    expect(consoleCalls).toEqual([]);
  });

  test('the client identifier is made once and kept across starts', async () => {
    const first = await freshStart();
    const id = first.getAnalyticsClientId();
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(first.getAnalyticsClientId()).toBe(id);

    const second = await freshStart();
    expect(second.getAnalyticsClientId()).toBe(id);
    await second.sendAnalyticsEvent('app_launch');
    expect(JSON.parse(host.fetch.mock.calls[0][1]!.body as string).client_id).toBe(id);

    // Another installation gets another identifier.
    storage.clear();
    expect((await freshStart()).getAnalyticsClientId()).not.toBe(id);
  });

  test.each([
    ['unreadable', () => vi.stubGlobal('localStorage', undefined)],
    ['refusing writes', () => (storage.refuseWrites = new Error('full'))],
  ])('with the storage %s no request is attempted and nothing is shown', async (_name, breakStorage) => {
    breakStorage();
    const { sendAnalyticsEvent } = await freshStart();
    await expect(sendAnalyticsEvent('app_launch')).resolves.toBeUndefined();
    expect(host.fetch).not.toHaveBeenCalled();
    expect(consoleCalls).toEqual([]);
  });

  test('a response, were one to come, is let go unread', async () => {
    const release = vi.fn(async () => {});
    host.fetch.mockResolvedValue({ status: 204, release } as unknown as HttpResponse);
    const { sendAnalyticsEvent } = await freshStart();
    await sendAnalyticsEvent('app_launch', { page: 'x' });
    expect(release).toHaveBeenCalledOnce();
    expect(JSON.parse(host.fetch.mock.calls[0][1]!.body as string).events).toEqual([
      { name: 'app_launch', params: { page: 'x' } },
    ]);
  });
});

describe('compiled-in settings', () => {
  const root = path.resolve(__dirname, '../..');

  test('the service base URL is the one the host admits, and the analytics endpoint lies outside it', () => {
    const manifest = fs.readFileSync(path.join(root, 'host/manifest/manifest.h'), 'utf8');
    expect(manifest).toContain(`kServiceBaseUrl = "${settings.serviceBaseUrl}";`);
    expect(settings.serviceBaseUrl).toMatch(/^https:\/\/[^/]+$/);
    expect(new URL(settings.analyticsEndpoint).pathname).toBe('/mp/collect');
    expect(new URL(settings.analyticsEndpoint).host).not.toBe(new URL(settings.serviceBaseUrl).host);
    expect(settings.productSiteUrl).toBe(`${settings.productSiteUrlNoSlash}/`);
  });

  test('the analytics credentials are placeholders held by the settings module only', () => {
    expect(settings.analyticsMeasurementId).toMatch(/^G-[A-Z0-9]{10}$/);
    expect(settings.analyticsApiSecret).toMatch(/^[A-Za-z0-9_-]{22}$/);
    const holders: string[] = [];
    const walk = (dir: string) => {
      for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
        const file = path.join(dir, entry.name);
        if (entry.isDirectory()) walk(file);
        else if (/\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) {
          const text = fs.readFileSync(file, 'utf8');
          if (text.includes(settings.analyticsMeasurementId) || text.includes(settings.analyticsApiSecret)) {
            holders.push(path.relative(root, file));
          }
        }
      }
    };
    walk(path.join(root, 'page'));
    expect(holders).toEqual(['page/service/settings.ts']);
  });
});
