import { CloudUpload, ListTodo, type LucideIcon, Plug, Server, Shuffle, SquarePlus } from 'lucide-react';

export type NavId = 'manage' | 'add' | 'migrate' | 'mount' | 'backup' | 'task';

/** One section tab of the top bar. */
export interface NavEntry {
  id: NavId;
  label: string;
  icon: LucideIcon;
  /** The path that the tab opens. */
  basePath: string;
}

export const navEntries: readonly NavEntry[] = [
  { id: 'manage', label: 'Manage', icon: Server, basePath: '/manage' },
  { id: 'add', label: 'Add', icon: SquarePlus, basePath: '/add' },
  { id: 'migrate', label: 'Migrate', icon: Shuffle, basePath: '/migrate' },
  { id: 'mount', label: 'Mount', icon: Plug, basePath: '/mount' },
  { id: 'backup', label: 'Backup', icon: CloudUpload, basePath: '/backup' },
  { id: 'task', label: 'Task', icon: ListTodo, basePath: '/task' },
];

/**
 * The tab that a path belongs to: the first entry whose base path begins the
 * path (a plain text prefix, so "/backup/abc" is Backup), else Manage, which
 * also covers "/" and unknown paths.
 */
export function activeNavId(path: string): NavId {
  return navEntries.find((entry) => path.startsWith(entry.basePath))?.id ?? 'manage';
}
