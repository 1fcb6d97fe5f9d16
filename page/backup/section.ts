// Small helpers both Backup pages share.
import type { ResticRepoConfig } from '../tools/resticRepo';
import type { BackupRepository } from '../shared/repositoryStore';

/** The restic configuration of a repository with a given password. */
export function repoConfig(repo: BackupRepository, password: string): ResticRepoConfig {
  const config: ResticRepoConfig = { repo: repo.repo, password };
  if (repo.rcloneConfigPath !== undefined) config.rcloneConfigPath = repo.rcloneConfigPath;
  return config;
}
