import { Route, Routes } from 'react-router';
import { RemoteBrowserPage } from '../browser/RemoteBrowserPage';
import { MigratePage } from '../migrate/MigratePage';
import { AddRemotePage } from '../remotes/AddRemotePage';
import { RemotesPage } from '../remotes/RemotesPage';
import { MountsPage } from '../mounts/MountsPage';
import { TaskCenterPage } from '../taskCenter/TaskCenterPage';
import { BackupRepositoriesPage } from '../backup/BackupRepositoriesPage';
import { BackupRepositoryPage } from '../backup/BackupRepositoryPage';

/** The page of each path; a path that matches none leaves the content area empty. */
export function ShellRoutes() {
  return (
    <Routes>
      <Route path="/" element={<RemotesPage />} />
      <Route path="/manage" element={<RemotesPage />} />
      <Route path="/manage/:remoteName/*" element={<RemoteBrowserPage />} />
      <Route path="/add" element={<AddRemotePage />} />
      <Route path="/migrate" element={<MigratePage />} />
      <Route path="/mount" element={<MountsPage />} />
      <Route path="/backup" element={<BackupRepositoriesPage />} />
      <Route path="/backup/:repoId" element={<BackupRepositoryPage />} />
      <Route path="/task" element={<TaskCenterPage />} />
      <Route path="*" element={null} />
    </Routes>
  );
}
