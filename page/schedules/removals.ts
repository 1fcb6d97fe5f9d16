// Removals that reach across stores. Schedules use remotes and repositories,
// and repositories live on remotes, so what a removal takes with it is
// decided here, above the three stores it touches.
import { useRemoteStore } from '../shared/remoteStore';
import { useBackupRepositoryStore } from '../shared/repositoryStore';
import { deleteRemote } from '../tools/rclone';
import { useScheduleStore } from './scheduleStore';

/** Drops a repository's definition, the schedules that back up into it and its stored password; its data stays. */
export function removeRepository(repoId: string): void {
  useBackupRepositoryStore.getState().removeRepo(repoId);
  useScheduleStore.getState().removeSchedulesByBackupRepo(repoId);
}

/**
 * Deletes the remote through rclone and, only once that has worked, drops
 * the repository definitions given (with their passwords and schedules),
 * the schedules that use the remote and its card. A failed delete rejects
 * with rclone's error and removes nothing: the remote is still there.
 */
export async function deleteRemoteWithDependents(name: string, repoIds: readonly string[] = []): Promise<void> {
  await deleteRemote(name);
  for (const id of repoIds) removeRepository(id);
  useScheduleStore.getState().removeSchedulesByRemote(name);
  useRemoteStore.getState().dropItem(name);
}
