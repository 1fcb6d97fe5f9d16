// What both Backup pages share: the loads they rely on, however the user
// reached them (each is shared with the start-up's own, or a no-op after
// it), and a repository's restic configuration.
import { useEffect } from 'react';
import { useRemoteStore } from '../remotes/remoteStore';
import { useScheduleStore } from '../schedules/scheduleStore';
import { useTaskStore } from '../tasks/taskStore';
import { getBinaryDir, loadBinaryDir, type ResticRepoConfig } from '../tools/resticRepo';
import { useBackupRepositoryStore, type BackupRepository } from './repositoryStore';

let binaryDirAsked: Promise<void> | undefined;

export function useBackupSectionLoad(): void {
  useEffect(() => {
    void useBackupRepositoryStore.getState().init();
    void useScheduleStore.getState().init();
    void useTaskStore.getState().init();
    const remotes = useRemoteStore.getState();
    if (!remotes.initialized && !remotes.loading) void remotes.init();
    // restic finds the shipped rclone through the executable's folder.
    if (getBinaryDir() === '') binaryDirAsked ??= loadBinaryDir();
  }, []);
}

/** Waits for the executable's folder before a restic run that may start rclone. */
export function binaryDirReady(): Promise<void> {
  return getBinaryDir() === '' ? (binaryDirAsked ??= loadBinaryDir()) : Promise.resolve();
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : '';
}

/** The restic configuration of a repository with a given password. */
export function repoConfig(repo: BackupRepository, password: string): ResticRepoConfig {
  const config: ResticRepoConfig = { repo: repo.repo, password };
  if (repo.rcloneConfigPath !== undefined) config.rcloneConfigPath = repo.rcloneConfigPath;
  return config;
}
