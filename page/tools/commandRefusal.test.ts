// The questions asked before a run starts carry the very command the run
// would start, so the host's answer is the one the start would get.
import { beforeEach, describe, expect, it } from 'vitest';
import { installToolHost, type ScriptedProcesses } from '../testing/scriptedProcess';
import type { FakeHost } from '../testing/fakeHost';
import { runTransfer, transferRefusal, type TransferEndpoint } from './rcloneTransfer';
import { restoreRefusal, runRestore } from './resticRun';
import { whenRunLogIdle } from './runLog';

let host: FakeHost;
let proc: ScriptedProcesses;
beforeEach(async () => {
  await whenRunLogIdle();
  ({ host, processes: proc } = installToolHost());
});

const local = (folder: string): TransferEndpoint => ({ remoteName: '', path: [folder] });
const config = { repo: '/backups/repo', password: 'correct horse' };

describe('asking before a run starts', () => {
  it.each([
    {
      run: 'a transfer',
      ask: () => transferRefusal('move', { remoteName: 'gd', path: ['a b'] }, local('/home/me')),
      start: () =>
        runTransfer({
          taskId: 't',
          mode: 'move',
          src: { remoteName: 'gd', path: ['a b'] },
          dst: local('/home/me'),
          hooks: {},
        }),
    },
    {
      run: 'a restore',
      ask: () => restoreRefusal({ config, snapshotId: 'abc123', targetPath: '/home/me' }),
      start: () => runRestore({ taskId: 'r', config, snapshotId: 'abc123', targetPath: '/home/me', hooks: {} }),
    },
  ])('$run: the host is asked about the command the start runs, and nothing starts', async ({ ask, start }) => {
    proc.refusal = () => 'refused: not there';
    expect(await ask()).toBe('refused: not there');
    expect(proc.calls).toEqual([]);
    proc.refusal = () => null;
    expect(await ask()).toBeUndefined();
    expect(proc.calls).toEqual([]);

    await start();
    const { program, args, options } = proc.calls.at(-1)!;
    expect(proc.checks).toEqual([
      { program, args, options },
      { program, args, options },
    ]);
  });

  it('a command no tool would read, or a question that fails, is a refusal with its reason', async () => {
    expect(await transferRefusal('copy', { remoteName: '-x', path: [] }, local('/tmp'))).toMatch(
      /^Invalid remote name "-x"/,
    );
    expect(proc.checks).toEqual([]);
    host.fill({
      'process|check': () => {
        throw new Error('the process service is not set up');
      },
    });
    expect(await restoreRefusal({ config, snapshotId: 'abc', targetPath: '/t' })).toBe(
      'the process service is not set up',
    );
  });
});
