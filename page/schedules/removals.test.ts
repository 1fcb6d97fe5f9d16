import { describe, expect, it, vi } from 'vitest';
import type { BackupRepository } from '../shared/repositoryStore';
import { MemoryFileSystem } from '../testing/memoryFs';
import { usePageStorageEachTest } from '../testing/memoryStorage';
import { ScriptedProcesses } from '../testing/scriptedProcess';
import type { RemoteInfo } from '../tools/rclone';

const page = usePageStorageEachTest();
let proc: ScriptedProcesses;

// The stores keep their load state per page; every test gets fresh modules,
// and with them a fresh stand-in for the host's processes.
async function freshStores() {
  vi.resetModules();
  proc = new ScriptedProcesses();
  page.host.fill(proc.commands, new MemoryFileSystem().commands);
  const { useRemoteStore } = await import('../shared/remoteStore');
  const { useBackupRepositoryStore } = await import('../shared/repositoryStore');
  const { useScheduleStore } = await import('./scheduleStore');
  const { deleteRemoteWithDependents, removeRepository } = await import('./removals');
  return { useRemoteStore, useBackupRepositoryStore, useScheduleStore, deleteRemoteWithDependents, removeRepository };
}

const remote = (name: string): RemoteInfo => ({ name, type: 'alias' });
const repo = (id: string, location: string): BackupRepository => ({
  id,
  name: `repo ${id}`,
  type: 'rclone',
  repo: location,
  createdAt: '2024-06-10T08:00:00.000Z',
});

/** Remotes box and box2, a repository on each, and schedules that use them. */
async function seeded() {
  const stores = await freshStores();
  const repos = stores.useBackupRepositoryStore.getState();
  await repos.init();
  await repos.addRepo(repo('on-box', 'rclone:box:restic'), 'pw box');
  await repos.addRepo(repo('on-box2', 'rclone:box2:restic'), 'pw box2');
  const schedules = stores.useScheduleStore.getState();
  await schedules.init();
  const transfer = (id: string, src: string, dst: string) =>
    ({
      id,
      target: 'transfer',
      payload: { mode: 'copy', src: { remoteName: src, path: [] }, dst: { remoteName: dst, path: ['x'] } },
    }) as never;
  schedules.addSchedule(transfer('copy-from-box', 'box', ''));
  schedules.addSchedule(transfer('copy-to-box2', '', 'box2'));
  schedules.addSchedule({
    id: 'backup-on-box',
    target: 'backup',
    payload: { repoId: 'on-box', repo: 'rclone:box:restic' },
  } as never);
  stores.useRemoteStore.getState().replaceItems([remote('box'), remote('box2')]);
  return stores;
}

const snapshot = (stores: Awaited<ReturnType<typeof freshStores>>) => ({
  remotes: stores.useRemoteStore.getState().items.map((item) => item.name),
  repos: stores.useBackupRepositoryStore.getState().repos.map((item) => item.id),
  schedules: stores.useScheduleStore.getState().schedules.map((item) => item.id),
  passwords: [...page.credentials.stored.keys()].sort(),
});

describe('removing a remote', () => {
  it('removes nothing when rclone’s delete fails, and says why', async () => {
    const stores = await seeded();
    const before = snapshot(stores);
    const storedText = page.storage.getItem('moravel.schedules.v1');
    proc.answer = () => ({ code: 1, stderr: 'Failed to save config after 10 tries: permission denied\n' });
    await expect(stores.deleteRemoteWithDependents('box', ['on-box'])).rejects.toThrow(
      'deleteRemote failed: Failed to save config after 10 tries: permission denied',
    );
    expect(snapshot(stores)).toEqual(before);
    expect(page.storage.getItem('moravel.schedules.v1')).toBe(storedText);
  });

  it('once rclone has deleted it, drops the repositories given with their passwords, the schedules on it and the card', async () => {
    const stores = await seeded();
    let answer!: () => void;
    proc.answer = () => new Promise((resolve) => (answer = () => resolve({ code: 0 })));
    const removal = stores.deleteRemoteWithDependents('box', ['on-box']);
    // Nothing goes before rclone has answered.
    await vi.waitFor(() => expect(proc.calls.at(-1)?.args).toEqual(['config', 'delete', 'box']));
    expect(snapshot(stores).remotes).toEqual(['box', 'box2']);
    answer();
    await removal;
    await vi.waitFor(() => expect(page.credentials.stored.has('on-box')).toBe(false));
    expect(snapshot(stores)).toEqual({
      remotes: ['box2'],
      repos: ['on-box2'],
      schedules: ['copy-to-box2'],
      passwords: ['on-box2'],
    });
  });
});

describe('removing a repository', () => {
  it('drops its definition, its password and the schedules that back up into it, and nothing else', async () => {
    const stores = await seeded();
    stores.removeRepository('on-box');
    await vi.waitFor(() => expect(page.credentials.stored.has('on-box')).toBe(false));
    expect(snapshot(stores)).toEqual({
      remotes: ['box', 'box2'],
      repos: ['on-box2'],
      schedules: ['copy-to-box2', 'copy-from-box'],
      passwords: ['on-box2'],
    });
  });
});
