import { describe, expect, it, vi } from 'vitest';
import { MemoryFileSystem } from '../testing/memoryFs';
import { usePageStorageEachTest } from '../testing/memoryStorage';
import { ScriptedProcesses } from '../testing/scriptedProcess';
import type { RemoteInfo } from '../tools/rclone';
import { cloudStorageGroup, findProviderItem } from './providerCatalogue';

const page = usePageStorageEachTest();
let proc: ScriptedProcesses;

// The stores keep their load state per page; every test gets fresh modules,
// and with them a fresh stand-in for the host's processes.
async function freshStores() {
  vi.resetModules();
  proc = new ScriptedProcesses();
  page.host.fill(proc.commands, new MemoryFileSystem().commands);
  const { useRemoteStore } = await import('./remoteStore');
  return { useRemoteStore };
}

const remote = (name: string): RemoteInfo => ({ name, type: 'alias' });
const listed = (name: string) => ({ ...remote(name), icon: '' });

describe('loading the list', () => {
  it('a second init while one runs is ignored; a failed load keeps the list and ends loading', async () => {
    const { useRemoteStore } = await freshStores();
    proc.answer = () => ({ stdout: '{"a": {"type": "alias"}}' });
    const first = useRemoteStore.getState().init();
    await useRemoteStore.getState().init();
    await first;
    expect(proc.calls).toHaveLength(1);
    expect(useRemoteStore.getState()).toMatchObject({ items: [listed('a')], loading: false, initialized: true });
    proc.answer = () => ({ stdout: 'not json' });
    await useRemoteStore.getState().init();
    expect(useRemoteStore.getState()).toMatchObject({ items: [listed('a')], loading: false });
    expect(page.warnings.map((warning) => warning[0])).toEqual(['loadRemotes failed:']);
  });
});

describe('the listed remotes', () => {
  it('carry their catalogue logo, whatever logo the list handed in had', async () => {
    const { useRemoteStore } = await freshStores();
    const drive = findProviderItem(cloudStorageGroup, 'drive')!.icon;
    useRemoteStore.getState().replaceItems([{ name: 'gd', type: 'drive', icon: 'stale' } as RemoteInfo, remote('al')]);
    expect(useRemoteStore.getState().items).toEqual([{ name: 'gd', type: 'drive', icon: drive }, listed('al')]);
    proc.answer = () => ({ stdout: '{"gd": {"type": "drive"}}' });
    await useRemoteStore.getState().init();
    expect(useRemoteStore.getState().items).toEqual([{ name: 'gd', type: 'drive', icon: drive }]);
    useRemoteStore.getState().dropItem('gd');
    expect(useRemoteStore.getState().items).toEqual([]);
  });
});
