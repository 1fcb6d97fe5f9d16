// @vitest-environment jsdom
import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { ResticRepoConfig } from '../tools/resticRepo';
import { usePasswordCheck, type VerifiedPasswords } from './passwordCheck';

/**
 * A verify whose runs the test settles by hand. An aborted run ends a moment
 * later, as a killed restic does; `active` counts the runs not yet ended.
 */
function scriptedVerify() {
  const runs: { config: ResticRepoConfig; signal: AbortSignal; settle: (ok: boolean, message?: string) => void }[] = [];
  let active = 0;
  let mostActive = 0;
  const verify = (config: ResticRepoConfig, signal: AbortSignal) =>
    new Promise<void>((resolve, reject) => {
      active += 1;
      mostActive = Math.max(mostActive, active);
      let ended = false;
      const settle = (ok: boolean, message = '') => {
        if (ended) return;
        ended = true;
        active -= 1;
        if (ok) resolve();
        else reject(new Error(message));
      };
      signal.addEventListener('abort', () => setTimeout(() => settle(false, 'killed'), 5));
      runs.push({ config, signal, settle });
    });
  return { runs, verify, mostActive: () => mostActive };
}

/** Lets every pending promise and the kills' timers run. */
const settleAll = () => act(() => new Promise((resolve) => setTimeout(resolve, 20)));

const repo = { id: 'r1', repo: 'rclone:dav:repos' };

function setup(stored: string | null = null, verified: VerifiedPasswords = new Map()) {
  const scripted = scriptedVerify();
  const hook = renderHook(
    ({ open, typed, repository }) => usePasswordCheck(open, typed, repository, stored, verified, scripted.verify),
    { initialProps: { open: true, typed: '', repository: repo as typeof repo | undefined } },
  );
  return { ...scripted, hook, verified };
}

describe('usePasswordCheck', () => {
  it('runs one check at a time while typing; superseded ones are ended and the newest decides', async () => {
    const { hook, runs, mostActive, verified } = setup();
    expect(hook.result.current[0]).toEqual({ state: 'idle', error: '' });
    hook.rerender({ open: true, typed: 's', repository: repo });
    await settleAll();
    expect(runs.map((run) => run.config.password)).toEqual(['s']);
    // Typed while "s" is checked: "s" is ended, and of the texts typed
    // before it has ended only the newest is checked.
    for (const typed of ['se', 'sec', ' secret']) hook.rerender({ open: true, typed, repository: repo });
    expect(runs[0].signal.aborted).toBe(true);
    expect(hook.result.current[0].state).toBe('verifying');
    await settleAll();
    expect(runs.map((run) => run.config.password)).toEqual(['s', 'secret']);
    expect(mostActive()).toBe(1);
    await act(async () => runs[1].settle(true));
    expect(hook.result.current[0]).toEqual({ state: 'valid', error: '' });
    expect(verified.get('r1')).toBe('secret');
    expect(runs[1].config).toEqual({ repo: 'rclone:dav:repos', password: 'secret' });
  });

  it('a failed check shows its message, or the fixed text when it has none', async () => {
    const { hook, runs } = setup();
    hook.rerender({ open: true, typed: 'bad', repository: repo });
    await settleAll();
    await act(async () => runs[0].settle(false, 'Fatal: wrong password or no key found'));
    expect(hook.result.current[0]).toEqual({ state: 'invalid', error: 'Fatal: wrong password or no key found' });
    hook.rerender({ open: true, typed: 'bad2', repository: repo });
    await settleAll();
    await act(async () => runs[1].settle(false));
    expect(hook.result.current[0]).toEqual({ state: 'invalid', error: 'Password verification failed' });
  });

  it('the stored password and one accepted before need no restic run', async () => {
    const { hook, runs, verified } = setup('stored pw', new Map([['r1', 'earlier']]));
    hook.rerender({ open: true, typed: 'earlier', repository: repo });
    expect(hook.result.current[0].state).toBe('valid');
    hook.rerender({ open: true, typed: ' stored pw ', repository: repo });
    expect(hook.result.current[0].state).toBe('valid');
    // The stored one is now the accepted password of the repository.
    expect(verified.get('r1')).toBe('stored pw');
    hook.rerender({ open: true, typed: 'x', repository: repo });
    await settleAll();
    hook.rerender({ open: true, typed: 'stored pw', repository: repo });
    expect(hook.result.current[0].state).toBe('valid');
    await settleAll();
    expect(runs.map((run) => run.config.password)).toEqual(['x']);
    expect(runs[0].signal.aborted).toBe(true);
  });

  it('closing the dialog or leaving the page ends the running check and keeps its result out', async () => {
    const { hook, runs } = setup();
    hook.rerender({ open: true, typed: 'pw', repository: repo });
    await settleAll();
    hook.rerender({ open: false, typed: 'pw', repository: repo });
    expect(runs[0].signal.aborted).toBe(true);
    await settleAll();
    expect(hook.result.current[0].state).toBe('verifying');
    hook.rerender({ open: true, typed: 'pw', repository: repo });
    await settleAll();
    hook.unmount();
    expect(runs[1].signal.aborted).toBe(true);
  });
});
