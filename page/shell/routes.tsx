import { Route, Routes } from 'react-router';
import { lazy, Suspense, useEffect } from 'react';
import { RemotesPage } from '../remotes/RemotesPage';

// The Manage page is the first screen; the other sections load when first
// opened, so the start reads and compiles less script. Once the first screen
// is up they are fetched in the background, so a tab opens without waiting.
const sectionLoaders = {
  browser: () => import('../browser/RemoteBrowserPage'),
  add: () => import('../remotes/AddRemotePage'),
  migrate: () => import('../migrate/MigratePage'),
  mounts: () => import('../mounts/MountsPage'),
  backups: () => import('../backup/BackupRepositoriesPage'),
  backup: () => import('../backup/BackupRepositoryPage'),
  tasks: () => import('../taskCenter/TaskCenterPage'),
};
const RemoteBrowserPage = lazy(() => sectionLoaders.browser().then((m) => ({ default: m.RemoteBrowserPage })));
const AddRemotePage = lazy(() => sectionLoaders.add().then((m) => ({ default: m.AddRemotePage })));
const MigratePage = lazy(() => sectionLoaders.migrate().then((m) => ({ default: m.MigratePage })));
const MountsPage = lazy(() => sectionLoaders.mounts().then((m) => ({ default: m.MountsPage })));
const BackupRepositoriesPage = lazy(() =>
  sectionLoaders.backups().then((m) => ({ default: m.BackupRepositoriesPage })),
);
const BackupRepositoryPage = lazy(() => sectionLoaders.backup().then((m) => ({ default: m.BackupRepositoryPage })));
const TaskCenterPage = lazy(() => sectionLoaders.tasks().then((m) => ({ default: m.TaskCenterPage })));

const preloadDelayMs = 1000;

function usePreloadedSections() {
  useEffect(() => {
    const timer = setTimeout(() => {
      for (const load of Object.values(sectionLoaders)) {
        load().catch((error: unknown) => console.error('A section failed to load', error));
      }
    }, preloadDelayMs);
    return () => clearTimeout(timer);
  }, []);
}

/** The page of each path; a path that matches none leaves the content area empty. */
export function ShellRoutes() {
  usePreloadedSections();
  return (
    <Suspense fallback={null}>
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
    </Suspense>
  );
}
