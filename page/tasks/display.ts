// Display texts shared by the Migrate page, the task records, schedule cards
// and backup progress: endpoints, sizes, rates and durations.
import { localRemoteName } from '../tools/rclone';
import type { TransferEndpoint } from '../tools/rcloneTransfer';

export function endpointLabel(endpoint?: TransferEndpoint | null): string {
  if (!endpoint) return 'Not selected';
  if (endpoint.remoteName === localRemoteName) return endpoint.path?.[0] || 'Local';
  return `${endpoint.remoteName}:/${(endpoint.path ?? []).join('/')}`;
}

/** The record without its absent and empty-text fields; 0 and false stay. */
export function dropEmptyFields<T extends object>(record: T): Partial<T> {
  const result: Partial<T> = {};
  for (const [key, value] of Object.entries(record)) {
    if (value !== undefined && value !== '') (result as Record<string, unknown>)[key] = value;
  }
  return result;
}

const units = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || !(bytes > 0)) return '0 B';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const text = value >= 10 || unit === 0 ? String(Math.round(value)) : (Math.round(value * 10) / 10).toFixed(1);
  return `${text} ${units[unit]}`;
}

export function formatSpeed(bytesPerSecond: number): string {
  if (!Number.isFinite(bytesPerSecond) || !(bytesPerSecond > 0)) return '';
  return `${formatBytes(bytesPerSecond)}/s`;
}

const twoDigits = (n: number) => String(n).padStart(2, '0');

export function formatDuration(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '';
  const whole = Math.floor(seconds);
  const s = whole % 60;
  if (whole >= 3600) return `${Math.floor(whole / 3600)}:${twoDigits(Math.floor(whole / 60) % 60)}:${twoDigits(s)}`;
  return `${Math.floor(whole / 60)}:${twoDigits(s)}`;
}

/** "--" for no instant; a text that is no date stays as it is; otherwise the locale's date and time. */
export function formatTimestamp(value?: string | null): string {
  if (value === undefined || value === null || value === '') return '--';
  if (typeof value !== 'string') return String(value);
  const instant = Date.parse(value);
  if (Number.isNaN(instant)) return value;
  return new Date(instant).toLocaleString();
}
