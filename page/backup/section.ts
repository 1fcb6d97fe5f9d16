// Small helpers both Backup pages share.
import type { ResticRepoConfig } from '../tools/resticRepo';
import type { BackupRepository } from '../shared/repositoryStore';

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
