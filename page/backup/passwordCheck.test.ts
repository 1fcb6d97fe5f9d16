// @vitest-environment jsdom
import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { ResticRepoConfig } from '../tools/resticRepo';
import { usePasswordCheck, type VerifiedPasswords } from './passwordCheck';

/** A verify whose runs the test settles by hand; aborted runs end at once as killed runs do. */
function scriptedVerify() {
  const runs: { config: ResticRepoConfig; signal: AbortSignal; settle: (ok: boolean, message?: string) => void }[] = [];
  const verify = (config: ResticRepoConfig, signal: AbortSignal) =>
    new Promise<void>((resolve, reject) => {
      const settle = (ok: boolean, message = '') => (ok ? resolve() : reject(new Error(message)));
      signal.addEventListener('abort', () => settle(false, 'killed'));
      runs.push({ config, signal, settle });
    });
  const running = () => runs.filter((run) => !run.signal.aborted);
  return { runs, running, verify };
}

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
  it('runs one check at a time while typing; superseded ones are aborted and the newest decides', async () => {
    const { hook, runs, running, verified } = setup();
    expect(hook.result.current[0]).toEqual({ state: 'idle', error: '' });
    const typed = ' secret';
    for (let end = 1; end <= typed.length; end++) {
      hook.rerender({ open: true, typed: typed.slice(0, end), repository: repo });
      expect(running().length).toBeLessThanOrEqual(1);
    }
    // The lone blank trims to nothing: no run for it.
    expect(runs.map((run) => run.config.password)).toEqual(['s', 'se', 'sec', 'secr', 'secre', 'secret']);
    expect(hook.result.current[0].state).toBe('verifying');
    await act(async () => runs[5].settle(true));
    expect(hook.result.current[0]).toEqual({ state: 'valid', error: '' });
    expect(verified.get('r1')).toBe('secret');
    expect(runs[5].config).toEqual({ repo: 'rclone:dav:repos', password: 'secret' });
  });

  it('a failed check shows its message, or the fixed text when it has none', async () => {
    const { hook, runs } = setup();
    hook.rerender({ open: true, typed: 'bad', repository: repo });
    await act(async () => runs[0].settle(false, 'Fatal: wrong password or no key found'));
    expect(hook.result.current[0]).toEqual({ state: 'invalid', error: 'Fatal: wrong password or no key found' });
    hook.rerender({ open: true, typed: 'bad2', repository: repo });
    await act(async () => runs[1].settle(false));
    expect(hook.result.current[0]).toEqual({ state: 'invalid', error: 'Password verification failed' });
  });

  it('the stored password and one accepted before need no restic run', () => {
    const { hook, runs, verified } = setup('stored pw', new Map([['r1', 'earlier']]));
    hook.rerender({ open: true, typed: ' stored pw ', repository: repo });
    expect(hook.result.current[0].state).toBe('valid');
    expect(verified.get('r1')).toBe('stored pw');
    hook.rerender({ open: true, typed: 'x', repository: repo });
    hook.rerender({ open: true, typed: 'stored pw', repository: repo });
    expect(hook.result.current[0].state).toBe('valid');
    expect(runs).toHaveLength(1);
    expect(runs[0].signal.aborted).toBe(true);
  });

  it('closing the dialog or leaving the page ends the running check and keeps its result out', async () => {
    const { hook, runs } = setup();
    hook.rerender({ open: true, typed: 'pw', repository: repo });
    hook.rerender({ open: false, typed: 'pw', repository: repo });
    expect(runs[0].signal.aborted).toBe(true);
    expect(hook.result.current[0].state).toBe('verifying');
    hook.rerender({ open: true, typed: 'pw', repository: repo });
    hook.unmount();
    expect(runs[1].signal.aborted).toBe(true);
  });
});
