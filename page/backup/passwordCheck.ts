// The live check of a password typed into a repository dialog. Every change
// starts a new check; the check it replaces is aborted, which ends its
// restic run (and the rclone that restic started), and the new run starts
// once that one has ended. So a dialog never has more than one restic check
// running however fast the user types, and texts typed while a run was
// ending are never checked at all.
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../host/errorText';
import type { ResticRepoConfig } from '../tools/resticRepo';

export type PasswordCheckState = 'idle' | 'verifying' | 'valid' | 'invalid';

export interface PasswordCheck {
  state: PasswordCheckState;
  error: string;
}

export interface CheckedRepository {
  id: string;
  repo: string;
  rcloneConfigPath?: string;
}

export type VerifyPassword = (config: ResticRepoConfig, signal: AbortSignal) => Promise<void>;

/** The last password a check on the page accepted, by repository identifier. */
export type VerifiedPasswords = Map<string, string>;

export const idleCheck: PasswordCheck = { state: 'idle', error: '' };

/**
 * Runs one check of `typed` against the repository. Answers the outcome at
 * once where no restic run is needed; otherwise reports "verifying", waits
 * for `previous` (the run it replaces, which was aborted) to end, and then,
 * unless `signal` was aborted meanwhile, runs restic and reports the
 * outcome. Gives the promise of whatever run is the last one now, which
 * settles once that run has ended.
 */
export function checkPassword(
  typed: string,
  repository: CheckedRepository,
  storedPassword: string | null,
  verified: VerifiedPasswords,
  verify: VerifyPassword,
  report: (check: PasswordCheck) => void,
  signal: AbortSignal,
  previous: Promise<void> = Promise.resolve(),
): Promise<void> {
  const password = typed.trim();
  const settled = (check: PasswordCheck) => {
    report(check);
    return previous;
  };
  if (password === '') return settled(idleCheck);
  if (verified.get(repository.id) === password) return settled({ state: 'valid', error: '' });
  if (storedPassword !== null && storedPassword !== '' && storedPassword === password) {
    verified.set(repository.id, password);
    return settled({ state: 'valid', error: '' });
  }
  report({ state: 'verifying', error: '' });
  const config: ResticRepoConfig = { repo: repository.repo, password };
  if (repository.rcloneConfigPath !== undefined) config.rcloneConfigPath = repository.rcloneConfigPath;
  return previous.then(async () => {
    // Superseded while the run before it was still ending: never started.
    if (signal.aborted) return;
    try {
      await verify(config, signal);
      if (signal.aborted) return;
      verified.set(repository.id, password);
      report({ state: 'valid', error: '' });
    } catch (error) {
      if (!signal.aborted) report({ state: 'invalid', error: errorText(error, 'Password verification failed') });
    }
  });
}

/**
 * The check state of one dialog's password. A new check starts whenever the
 * text changes, the dialog opens or closes, or the repository changes; the
 * one before it is aborted, and only the newest decides.
 */
export function usePasswordCheck(
  open: boolean,
  typed: string,
  repository: CheckedRepository | undefined,
  storedPassword: string | null,
  verified: VerifiedPasswords,
  verify: VerifyPassword,
): [PasswordCheck, (check: PasswordCheck) => void] {
  const [check, setCheck] = useState<PasswordCheck>(idleCheck);
  // Read at run time, so that a password accepted elsewhere on the page
  // counts without being a trigger of its own.
  const context = useRef({ verified, verify });
  context.current = { verified, verify };
  // The newest run, which every next one waits for.
  const running = useRef<Promise<void>>(Promise.resolve());
  const id = repository?.id;
  const location = repository?.repo;
  const rcloneConfigPath = repository?.rcloneConfigPath;

  useEffect(() => {
    if (!open || id === undefined || location === undefined) return;
    const controller = new AbortController();
    running.current = checkPassword(
      typed,
      { id, repo: location, rcloneConfigPath },
      storedPassword,
      context.current.verified,
      context.current.verify,
      (next) => {
        if (!controller.signal.aborted) setCheck(next);
      },
      controller.signal,
      running.current,
    );
    return () => controller.abort();
  }, [open, typed, id, location, rcloneConfigPath, storedPassword]);

  return [check, setCheck];
}
