// HTTP requests through the host (commands "http|", described in
// ./contract.ts), which admits only addresses under the service base URL.
import { invokeHostCommand, listen } from './bridge';
import type { ResponseHead } from './contract';

export interface HttpFetchInit {
  /** Default "GET". */
  method?: string;
  headers?: Record<string, string> | readonly (readonly [string, string])[];
  body?: string | Uint8Array;
}

export interface HttpResponse {
  readonly status: number;
  /** The reason text, such as "Not Found". */
  readonly statusText: string;
  /** The status lies in 200 to 299. */
  readonly ok: boolean;
  /** The address that answered, after redirects. */
  readonly url: string;
  /** Lower-case names; a repeated header's values joined by ", ". */
  readonly headers: Record<string, string>;
  /** The body, read once from the host however often it is asked for. */
  bytes(): Promise<Uint8Array>;
  text(): Promise<string>;
  json(): Promise<unknown>;
  /**
   * Lets the host drop a response whose body is not wanted; does nothing
   * once the body has been asked for. (The host drops one left alone for a
   * minute anyway.)
   */
  release(): Promise<void>;
}

function toBase64(bytes: Uint8Array): string {
  let binary = '';
  // In slices: spreading a large array into one call overflows the stack.
  for (let at = 0; at < bytes.length; at += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  }
  return btoa(binary);
}

function fromBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function concat(parts: Uint8Array[]): Uint8Array {
  const whole = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    whole.set(part, at);
    at += part.length;
  }
  return whole;
}

function readBody(rid: number): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const parts: Uint8Array[] = [];
    const channel = listen('httpBody', (event) => {
      if ('chunk' in event) {
        parts.push(fromBase64(event.chunk));
        return;
      }
      channel.close();
      if ('end' in event) resolve(concat(parts));
      else reject(new Error(event.error));
    });
    invokeHostCommand('http|fetch_read_body', { rid, streamChannel: channel }).catch((error: unknown) => {
      channel.close();
      reject(error);
    });
  });
}

function responseFrom(head: ResponseHead): HttpResponse {
  const headers: Record<string, string> = {};
  for (const [name, value] of head.headers) {
    const key = name.toLowerCase();
    headers[key] = key in headers ? `${headers[key]}, ${value}` : value;
  }
  let body: Promise<Uint8Array> | undefined;
  const bytes = () => (body ??= readBody(head.rid));
  const text = async () => new TextDecoder().decode(await bytes());
  return {
    status: head.status,
    statusText: head.statusText,
    ok: head.status >= 200 && head.status <= 299,
    url: head.url,
    headers,
    bytes,
    text,
    json: async () => JSON.parse(await text()) as unknown,
    release: async () => {
      if (body) return;
      body = Promise.reject(new Error(`the body of http request ${head.rid} was released`));
      body.catch(() => {});
      await invokeHostCommand('http|fetch_cancel', { rid: head.rid });
    },
  };
}

/**
 * Sends one request through the host. Resolves once the response head has
 * arrived, whatever its status; rejects with the host's text when the
 * address is refused or the network fails.
 */
export async function httpFetch(url: string, init: HttpFetchInit = {}): Promise<HttpResponse> {
  const headers = Array.isArray(init.headers) ? init.headers : Object.entries(init.headers ?? {});
  const body =
    init.body === undefined ? undefined : typeof init.body === 'string' ? init.body : { base64: toBase64(init.body) };
  const rid = await invokeHostCommand('http|fetch', {
    method: init.method ?? 'GET',
    url,
    headers,
    ...(body === undefined ? {} : { body }),
  });
  const head = await invokeHostCommand('http|fetch_send', { rid });
  return responseFrom(head);
}
