// Stand-ins for section pages and dialogs that are not built yet. Each is
// replaced, one import at a time, by the real component with the same props.
import { useParams } from 'react-router';

function SectionPlaceholder({ title }: { title: string }) {
  return <h1 className="text-2xl font-semibold">{title}</h1>;
}

export const RemotesPage = () => <SectionPlaceholder title="Manage" />;
export const AddRemotePage = () => <SectionPlaceholder title="Add" />;
export const MigratePage = () => <SectionPlaceholder title="Migrate" />;
export const MountsPage = () => <SectionPlaceholder title="Mount" />;
export const BackupRepositoriesPage = () => <SectionPlaceholder title="Backup" />;
export const TaskCenterPage = () => <SectionPlaceholder title="Task" />;

export function RemoteBrowserPage() {
  const { remoteName = '' } = useParams();
  return <SectionPlaceholder title={remoteName} />;
}

export function BackupRepositoryPage() {
  const { repoId = '' } = useParams();
  return <SectionPlaceholder title={repoId} />;
}
