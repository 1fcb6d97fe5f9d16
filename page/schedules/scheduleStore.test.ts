import { describe, expect, it, vi } from 'vitest';
import { usePageStorageEachTest } from '../testing/memoryStorage';
import type { Schedule, ScheduleLogEntry } from './scheduleStore';

const key = 'moravel.schedules.v1';
const page = usePageStorageEachTest();

// The store keeps its load state per page; every test gets a fresh module.
async function freshStore() {
  vi.resetModules();
  return import('./scheduleStore');
}

const stored = () =>
  JSON.parse(page.storage.getItem(key)!) as { version: number; schedules: unknown[]; logs: unknown[] };

function transfer(id: string, src: string, dst: string): Schedule {
  return {
    id,
    name: `copy ${id}`,
    status: 'enabled',
    target: 'transfer',
    rule: { type: 'weekly', daysOfWeek: [1], time: '09:00' },
    payload: { mode: 'copy', src: { remoteName: src, path: ['a'] }, dst: { remoteName: dst, path: ['/tmp/b'] } },
    createdAt: '2024-06-10T08:00:00.000Z',
    updatedAt: '2024-06-10T08:00:00.000Z',
    nextRunAt: '2024-06-17T07:00:00.000Z',
    runCount: 0,
  };
}

function backup(id: string, repoId: string, repo: string, extra: Record<string, unknown> = {}): Schedule {
  return {
    id,
    name: `backup ${id}`,
    status: 'enabled',
    target: 'backup',
    rule: { type: 'monthly', daysOfMonth: [1], time: '03:00' },
    payload: { repoId, repoName: 'R', repo, sources: ['/home/u'], excludes: [], preserveAbsolutePath: false, ...extra },
    createdAt: '2024-06-10T08:00:00.000Z',
    updatedAt: '2024-06-10T08:00:00.000Z',
    nextRunAt: '2024-07-01T01:00:00.000Z',
    runCount: 0,
  };
}

const log = (id: string, status: ScheduleLogEntry['status'] = 'success'): ScheduleLogEntry => ({
  id,
  scheduleId: 's',
  scheduleName: 'S',
  target: 'transfer',
  startedAt: '2024-06-10T08:00:00.000Z',
  status,
});

describe('loading', () => {
  const truncated = JSON.stringify({ version: 1, schedules: [transfer('t', '', 'gd')], logs: [log('l1')] }).slice(
    0,
    -9,
  );
  it.each<[string, string | null, number, number, boolean]>([
    ['nothing stored', null, 0, 0, false],
    ['an empty text', '', 0, 0, false],
    ['no members', '{"version":1}', 0, 0, false],
    ['text that is no JSON', '{"version":1,"schedules":[', 0, 0, true],
    ['a truncated store', truncated, 0, 0, true],
    ['a number', '42', 0, 0, true],
    ['null', 'null', 0, 0, true],
    ['a list', '[1,2,3]', 0, 0, true],
    ['members that are no lists', '{"schedules":{"a":1},"logs":"x"}', 0, 0, true],
    ['schedules no list, logs a list', `{"schedules":7,"logs":[${JSON.stringify(log('l1'))}]}`, 0, 1, true],
    ['schedules null', '{"schedules":null,"logs":[]}', 0, 0, true],
  ])('%s', async (_name, text, schedules, logs, unreadable) => {
    if (text !== null) page.storage.setItem(key, text);
    const { useScheduleStore } = await freshStore();
    await useScheduleStore.getState().init();
    const state = useScheduleStore.getState();
    expect([state.schedules.length, state.logs.length, state.initialized]).toEqual([schedules, logs, true]);
    expect(page.warnings.some((w) => w[0] === 'load schedules failed:')).toBe(unreadable);
    // The start writes back what was read; what could not be read was set
    // aside first, under a key of its own, and said so.
    expect(page.storage.getItem(key)).toBe(JSON.stringify({ version: 1, schedules: [], logs: state.logs }));
    const aside = page.storage.setAside(key);
    expect(Object.values(aside)).toEqual(unreadable ? [text] : []);
    for (const asideKey of Object.keys(aside)) {
      expect(asideKey).toMatch(/^moravel\.schedules\.v1\.corrupt-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z$/);
      expect(page.warnings).toContainEqual([
        `schedules: stored text that could not be read is kept under "${asideKey}"`,
      ]);
    }

    // A new schedule joins the list; what was set aside stays as it was.
    useScheduleStore.getState().addSchedule(transfer('new', '', ''));
    expect(stored().schedules.map((s) => (s as Schedule).id)).toEqual(['new']);
    expect(page.storage.setAside(key)).toEqual(aside);
  });

  it('a storage that refuses the copy keeps the unreadable text and takes no write until it can be copied', async () => {
    page.storage.setItem(key, '{"schedules":[');
    const { useScheduleStore } = await freshStore();
    page.storage.refuseWrites = new DOMException('full', 'QuotaExceededError');
    await useScheduleStore.getState().init();
    useScheduleStore.getState().addSchedule(transfer('a', '', ''));
    expect(page.storage.getItem(key)).toBe('{"schedules":[');
    expect(page.warnings.filter((w) => w[0] === 'save schedules failed:')).toHaveLength(2);
    expect(useScheduleStore.getState().schedules.map((s) => s.id)).toEqual(['a']);

    page.storage.refuseWrites = undefined;
    useScheduleStore.getState().addSchedule(transfer('b', '', ''));
    expect(Object.values(page.storage.setAside(key))).toEqual(['{"schedules":[']);
    expect(stored().schedules.map((s) => (s as Schedule).id)).toEqual(['b', 'a']);
  });

  it('keeps stored entries as they are, and those that are no objects out of the list but in storage', async () => {
    const odd = { id: 9, name: { deep: true }, rule: { type: 'hourly' }, payload: 'x', target: 'backup' };
    page.storage.setItem(
      key,
      JSON.stringify({ version: 7, schedules: [transfer('t', 'gd', ''), null, odd, 'text'], logs: [] }),
    );
    const { useScheduleStore } = await freshStore();
    await useScheduleStore.getState().init();
    const store = useScheduleStore.getState();
    expect(store.schedules).toEqual([transfer('t', 'gd', ''), odd]);
    // No action may throw on them.
    store.removeSchedulesByRemote('gd');
    store.removeSchedulesByBackupRepo('r');
    store.updateSchedule('9', { name: 'x' });
    expect(useScheduleStore.getState().schedules).toEqual([odd]);
    expect(stored().schedules).toEqual([odd, null, 'text']);
  });

  it('settles a run left running by an ended page as failed, and cuts an overlong log', async () => {
    const logs = Array.from({ length: 400 }, (_, i) => log(`l${i}`));
    logs[1] = log('l1', 'running');
    page.storage.setItem(key, JSON.stringify({ version: 1, schedules: [], logs }));
    const { useScheduleStore } = await freshStore();
    await useScheduleStore.getState().init();
    const written = stored().logs as ScheduleLogEntry[];
    expect(written).toHaveLength(300);
    expect(written[299].id).toBe('l299');
    expect(written[1]).toMatchObject({
      status: 'failed',
      error: 'Scheduled task was interrupted before completion.',
    });
    expect(Date.parse(written[1].finishedAt!)).not.toBeNaN();
  });
});

describe('changes', () => {
  it('writes the whole store after each change, newest first, and cuts the log at 300', async () => {
    const { useScheduleStore } = await freshStore();
    const store = useScheduleStore.getState();
    await store.init();
    store.addSchedule(transfer('a', '', ''));
    store.addSchedule(transfer('b', '', ''));
    expect(stored().schedules.map((s) => (s as Schedule).id)).toEqual(['b', 'a']);
    for (let i = 0; i < 301; i += 1) store.addLog(log(`l${i}`));
    expect(useScheduleStore.getState().logs).toHaveLength(300);
    expect((stored().logs as ScheduleLogEntry[]).map((l) => l.id).slice(-1)).toEqual(['l1']);
    expect(page.storage.getItem(key)).toBe(JSON.stringify(JSON.parse(page.storage.getItem(key)!)));

    store.updateLog('l300', { status: 'failed', error: 'boom' });
    expect(stored().logs[0]).toEqual({ ...log('l300'), status: 'failed', error: 'boom' });
  });

  it('an update merges, stamps updatedAt and removes fields set to undefined', async () => {
    const { useScheduleStore } = await freshStore();
    const store = useScheduleStore.getState();
    await store.init();
    store.addSchedule({ ...transfer('a', '', ''), lastError: 'old' });
    store.updateSchedule('a', { status: 'failed', nextRunAt: undefined, lastError: undefined });
    const written = stored().schedules[0] as Record<string, unknown>;
    expect(written.status).toBe('failed');
    expect('nextRunAt' in written || 'lastError' in written).toBe(false);
    expect(written.updatedAt).not.toBe('2024-06-10T08:00:00.000Z');
    // Written even when nothing has that identifier.
    page.storage.removeItem(key);
    store.updateSchedule('missing', { name: 'x' });
    expect(stored().schedules).toHaveLength(1);
  });

  it('removal by remote, by repository and one by one', async () => {
    const { useScheduleStore } = await freshStore();
    const store = useScheduleStore.getState();
    await store.init();
    const all = [
      transfer('from-gd', 'gd', ''),
      transfer('to-gd', '', 'gd'),
      transfer('local', '', ''),
      transfer('gdrive', 'gdrive', ''),
      backup('on-gd', 'r1', 'rclone:gd:backup'),
      backup('on-gd-root', 'r2', 'rclone:gd:'),
      backup('local-repo', 'r1', '/srv/repo'),
      backup('odd', 'r3', 'rclone::gd:x'),
    ];
    for (const schedule of [...all].reverse()) store.addSchedule(schedule);
    store.removeSchedulesByRemote('gd');
    expect(useScheduleStore.getState().schedules.map((s) => s.id)).toEqual(['local', 'gdrive', 'local-repo', 'odd']);
    store.removeSchedulesByBackupRepo('r1');
    expect(useScheduleStore.getState().schedules.map((s) => s.id)).toEqual(['local', 'gdrive', 'odd']);
    store.removeSchedule('gdrive');
    expect(stored().schedules.map((s) => (s as Schedule).id)).toEqual(['local', 'odd']);
  });

  it('a change before the load keeps what was stored', async () => {
    page.storage.setItem(key, JSON.stringify({ version: 1, schedules: [transfer('old', '', '')], logs: [] }));
    const { useScheduleStore } = await freshStore();
    useScheduleStore.getState().addSchedule(transfer('new', '', ''));
    await useScheduleStore.getState().init();
    expect(stored().schedules.map((s) => (s as Schedule).id)).toEqual(['new', 'old']);
  });

  it('a refused write warns and the change stands in memory', async () => {
    const { useScheduleStore } = await freshStore();
    await useScheduleStore.getState().init();
    page.storage.refuseWrites = new DOMException('full', 'QuotaExceededError');
    useScheduleStore.getState().addSchedule(transfer('a', '', ''));
    expect(useScheduleStore.getState().schedules).toHaveLength(1);
    expect(page.warnings.map((w) => w[0])).toContain('save schedules failed:');
  });
});

describe('passwords in stored payloads', () => {
  const secret = 'pa55 "w0rd"';

  it('move to the credential storage before anything is published', async () => {
    page.credentials.stored.set('r2', 'kept');
    page.storage.setItem(
      key,
      JSON.stringify({
        version: 1,
        schedules: [
          backup('a', 'r1', '/repo', { password: secret }),
          backup('b', 'r1', '/repo', { password: 'second' }),
          backup('c', 'r2', '/repo2', { password: 'other' }),
          backup('d', 'r3', '/repo3', { password: '' }),
        ],
        logs: [],
      }),
    );
    const { useScheduleStore } = await freshStore();
    const loading = useScheduleStore.getState().init();
    expect(useScheduleStore.getState().initialized).toBe(false);
    await loading;
    expect(Object.fromEntries(page.credentials.stored)).toEqual({ r1: secret, r2: 'kept' });
    // The empty text is dropped without a read.
    expect(page.credentials.calls).toEqual([
      'read_repository_password r1',
      'store_repository_password r1',
      'read_repository_password r1',
      'read_repository_password r2',
    ]);
    const text = page.storage.getItem(key)!;
    for (const word of [secret, 'second', 'other', 'password']) expect(text).not.toContain(word);
    expect(useScheduleStore.getState().schedules.map((s) => 'password' in s.payload)).toEqual([
      false,
      false,
      false,
      false,
    ]);
    expect((stored().schedules[0] as Schedule).updatedAt).toBe('2024-06-10T08:00:00.000Z');
  });

  it('stay where they are while the storage refuses, and move at the next start', async () => {
    page.credentials.refuse.store = 'credential storage unavailable: locked';
    page.storage.setItem(
      key,
      JSON.stringify({ version: 1, schedules: [backup('a', 'r1', '/repo', { password: secret })], logs: [] }),
    );
    let { useScheduleStore } = await freshStore();
    await useScheduleStore.getState().init();
    expect((useScheduleStore.getState().schedules[0].payload as { password?: string }).password).toBe(secret);
    expect((stored().schedules[0] as { payload: { password?: string } }).payload.password).toBe(secret);
    expect(String(page.warnings)).not.toContain(secret);
    expect(page.warnings.length).toBe(1);

    page.credentials.refuse = {};
    ({ useScheduleStore } = await freshStore());
    await useScheduleStore.getState().init();
    expect(page.credentials.stored.get('r1')).toBe(secret);
    expect(page.storage.getItem(key)).not.toContain('password');
  });
});
