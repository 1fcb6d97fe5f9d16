// The Backup tab: the defined restic repositories as cards with their sizes,
// creating one (a new repository, or adopting the one already at the chosen
// place) and deleting a definition once restic has accepted its password.
import { CloudIcon, HardDriveIcon } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { errorText } from '../host/errorText';
import { showOpenDialog } from '../host/dialog';
import { removeRepository } from '../schedules/removals';
import { remoteProviderName } from '../shared/pickerRules';
import { useRemoteStore, type ListedRemote } from '../shared/remoteStore';
import { RemotePathPicker } from '../shared/RemotePathPicker';
import { parseRcloneRepositoryUri, repositoryLabel, repositoryUri } from '../shared/repositoryAddress';
import {
  isRepositoryAlreadyInitialized,
  readRepositoryPassword,
  repoConfig,
  useBackupRepositoryStore,
  type BackupRepository,
} from '../shared/repositoryStore';
import { formatBytes } from '../tasks/display';
import { newTaskId, nowIso } from '../tasks/taskRecord';
import type { TransferEndpoint } from '../tools/rcloneTransfer';
import {
  initRepository,
  readRepositorySize,
  verifyRepositoryPassword,
  type ResticRepoConfig,
} from '../tools/resticRepo';
import { Button } from '../ui/button';
import { Card, CardContent, CardHeader, CardTitle } from '../ui/card';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../ui/dialog';
import { Input } from '../ui/input';
import { Label } from '../ui/label';
import { ErrorLine, PasswordField, tallDialog } from './PasswordField';
import { chosenPath } from './sourcePlan';

type SizeState = { kind: 'loading' } | { kind: 'size'; bytes: number } | { kind: 'unavailable' };

interface CreateForm {
  name: string;
  kind: 'local' | 'rclone';
  localPath: string;
  remoteTarget: TransferEndpoint | null;
  password: string;
  error: string;
}

const emptyCreateForm: CreateForm = {
  name: '',
  kind: 'local',
  localPath: '',
  remoteTarget: null,
  password: '',
  error: '',
};

interface DeleteForm {
  open: boolean;
  repo: BackupRepository | null;
  password: string;
  error: string;
}

const closedDeleteForm: DeleteForm = { open: false, repo: null, password: '', error: '' };

export function sizeText(state: SizeState | undefined): string {
  if (!state || state.kind === 'loading') return 'Loading...';
  if (state.kind === 'unavailable') return 'Unavailable';
  return formatBytes(state.bytes);
}

async function fetchSize(repo: BackupRepository): Promise<number> {
  const password = await readRepositoryPassword(repo.id);
  if (password === null) throw new Error('No stored password');
  return readRepositorySize(repoConfig(repo, password));
}

/** Size states of the listed repositories, fetched again on every change of the list. */
function useRepositorySizes(repos: readonly BackupRepository[]): Record<string, SizeState> {
  const [sizes, setSizes] = useState<Record<string, SizeState>>({});
  const generation = useRef(0);

  useEffect(() => {
    const current = ++generation.current;
    if (repos.length === 0) return;
    setSizes((before) => {
      const next: Record<string, SizeState> = {};
      for (const repo of repos) next[repo.id] = before[repo.id] ?? { kind: 'loading' };
      return next;
    });
    for (const repo of repos) {
      fetchSize(repo).then(
        (bytes) => {
          if (generation.current === current) setSizes((all) => ({ ...all, [repo.id]: { kind: 'size', bytes } }));
        },
        () => {
          if (generation.current === current) setSizes((all) => ({ ...all, [repo.id]: { kind: 'unavailable' } }));
        },
      );
    }
  }, [repos]);

  // Results that arrive after the page was left are dropped.
  useEffect(() => () => void ++generation.current, []);
  return sizes;
}

function KindLine({ repo, remotes }: { repo: BackupRepository; remotes: readonly ListedRemote[] }) {
  if (repo.type === 'local') {
    return (
      <div className="flex items-center gap-2 text-sm text-muted-foreground">
        <HardDriveIcon className="size-4" />
        <span>Local Backup Repository</span>
      </div>
    );
  }
  const parts = parseRcloneRepositoryUri(repo.repo);
  const remote = parts ? remotes.find((item) => item.name === parts.remoteName) : undefined;
  const displayName = remoteProviderName(remote);
  return (
    <div className="flex items-center gap-2 text-sm text-muted-foreground">
      {remote?.icon ? (
        <img src={remote.icon} alt={displayName} className="size-4 shrink-0 object-contain" />
      ) : (
        <CloudIcon className="size-4 shrink-0" />
      )}
      <span className="min-w-0 wrap-anywhere">
        {parts ? `Cloud \u2022 ${displayName} \u2022 ${parts.remoteName}` : 'Cloud \u2022 Unknown'}
      </span>
    </div>
  );
}

export function BackupRepositoriesPage() {
  const navigate = useNavigate();
  const repos = useBackupRepositoryStore((state) => state.repos);
  const remotes = useRemoteStore((state) => state.items);
  const sizes = useRepositorySizes(repos);

  const [createOpen, setCreateOpen] = useState(false);
  const [form, setForm] = useState<CreateForm>(emptyCreateForm);
  const [creating, setCreating] = useState(false);
  const [del, setDel] = useState<DeleteForm>(closedDeleteForm);
  const [deleting, setDeleting] = useState(false);

  const change = (fields: Partial<CreateForm>) => setForm((before) => ({ ...before, ...fields }));
  const location = form.kind === 'local' ? chosenPath(form.localPath) : repositoryUri(form.remoteTarget);
  const canCreate = form.name.trim() !== '' && form.password.trim() !== '' && location !== '';

  const chooseFolder = async () => {
    try {
      const chosen = await showOpenDialog({
        title: 'Select Local Repository Folder',
        directory: true,
        multiple: false,
      });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (typeof path === 'string' && path !== '') change({ localPath: path });
    } catch (error) {
      change({ error: errorText(error, 'Select local folder failed.') });
    }
  };

  const create = async () => {
    if (!canCreate || creating) return;
    setCreating(true);
    change({ error: '' });
    const password = form.password.trim();
    const config: ResticRepoConfig = { repo: location, password };
    try {
      try {
        await initRepository(config);
      } catch (error) {
        // A repository already there is adopted once restic accepts the password.
        if (!isRepositoryAlreadyInitialized(errorText(error, ''))) throw error;
        await verifyRepositoryPassword(config);
      }
      await useBackupRepositoryStore
        .getState()
        .addRepo(
          { id: newTaskId(), name: form.name.trim(), type: form.kind, repo: location, createdAt: nowIso() },
          password,
        );
      setCreateOpen(false);
      setForm(emptyCreateForm);
    } catch (error) {
      change({ error: errorText(error, 'Create repository failed.') });
    } finally {
      setCreating(false);
    }
  };

  const remove = async () => {
    const repo = del.repo;
    const password = del.password.trim();
    if (!repo || password === '' || deleting) return;
    setDeleting(true);
    setDel((before) => ({ ...before, error: '' }));
    try {
      await verifyRepositoryPassword(repoConfig(repo, password));
      removeRepository(repo.id);
      setDel(closedDeleteForm);
    } catch (error) {
      setDel((before) => ({ ...before, error: errorText(error, 'Password is invalid.') }));
    } finally {
      setDeleting(false);
    }
  };

  return (
    <div className="mx-auto flex w-full max-w-6xl flex-col gap-6">
      <div className="flex flex-wrap items-start justify-between gap-4">
        <div>
          <h1 className="text-2xl font-semibold">Backup Repositories</h1>
          <p className="text-sm text-muted-foreground">Manage restic repositories and open snapshots.</p>
        </div>
        <Button onClick={() => setCreateOpen(true)}>Create Repository</Button>
      </div>

      {repos.length === 0 ? (
        <Card className="border-dashed">
          <CardContent className="text-sm text-muted-foreground">No backup repository yet.</CardContent>
        </Card>
      ) : (
        <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
          {repos.map((repo) => (
            <Card key={repo.id} data-repository-card={repo.id} className="gap-3">
              <CardHeader>
                <CardTitle className="leading-snug break-all whitespace-pre-wrap">{repo.name}</CardTitle>
              </CardHeader>
              <CardContent className="flex flex-col gap-2">
                <KindLine repo={repo} remotes={remotes} />
                <div className="text-sm break-all whitespace-pre-wrap">Repo: {repositoryLabel(repo.repo)}</div>
                <div className="text-sm" data-repository-size="">
                  Size: {sizeText(sizes[repo.id])}
                </div>
                <div className="flex gap-2 pt-1">
                  <Button size="sm" onClick={() => navigate(`/backup/${encodeURIComponent(repo.id)}`)}>
                    Open
                  </Button>
                  <Button
                    size="sm"
                    variant="outline"
                    onClick={() => setDel({ open: true, repo, password: '', error: '' })}
                  >
                    Delete
                  </Button>
                </div>
              </CardContent>
            </Card>
          ))}
        </div>
      )}

      <Dialog open={createOpen} onOpenChange={setCreateOpen}>
        <DialogContent className={tallDialog} aria-describedby={undefined}>
          <DialogHeader>
            <DialogTitle>Create Backup Repository</DialogTitle>
          </DialogHeader>
          <div className="-mr-4 -ml-1 min-h-0 overflow-y-auto pr-4 pl-1 flex flex-col gap-4">
            <div className="flex flex-col gap-2">
              <Label htmlFor="repo-name">Name</Label>
              <Input
                id="repo-name"
                placeholder="e.g. Production Backup"
                value={form.name}
                onChange={(event) => change({ name: event.target.value })}
              />
            </div>
            <div className="flex flex-col gap-2">
              <Label>Repository Type</Label>
              <div className="flex gap-2">
                <Button
                  size="sm"
                  variant={form.kind === 'local' ? 'default' : 'outline'}
                  onClick={() => change({ kind: 'local' })}
                >
                  Local
                </Button>
                <Button
                  size="sm"
                  variant={form.kind === 'rclone' ? 'default' : 'outline'}
                  onClick={() => change({ kind: 'rclone' })}
                >
                  Cloud Remote
                </Button>
              </div>
            </div>
            {form.kind === 'local' ? (
              <div className="flex flex-col gap-2">
                <Label htmlFor="repo-local-path">Local Repo Path</Label>
                <div className="flex gap-2">
                  <Input
                    id="repo-local-path"
                    readOnly
                    placeholder="Choose a local folder"
                    value={form.localPath}
                    title={form.localPath || undefined}
                  />
                  <Button variant="outline" onClick={() => void chooseFolder()}>
                    Choose Folder
                  </Button>
                </div>
              </div>
            ) : (
              <div className="flex flex-col gap-2">
                <Label>Select Cloud Repository Path</Label>
                <div className="rounded-md border">
                  <RemotePathPicker
                    title="Cloud Target"
                    remotes={remotes}
                    value={form.remoteTarget}
                    onChange={(remoteName, path) => change({ remoteTarget: { remoteName, path } })}
                    height={260}
                  />
                </div>
              </div>
            )}
            <PasswordField
              id="repo-password"
              placeholder="Required"
              value={form.password}
              onChange={(password) => change({ password })}
            />
            <div className="text-sm break-all whitespace-pre-wrap text-muted-foreground" data-repository-uri="">
              Repo URI: {location !== '' ? repositoryLabel(location) : '--'}
            </div>
            <ErrorLine text={form.error} />
          </div>
          <DialogFooter>
            <Button
              variant="outline"
              onClick={() => {
                setCreateOpen(false);
                setForm(emptyCreateForm);
              }}
            >
              Cancel
            </Button>
            <Button disabled={!canCreate || creating} onClick={() => void create()}>
              {creating ? 'Creating...' : 'Create'}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>

      <Dialog
        open={del.open}
        onOpenChange={(open) => {
          if (!open) setDel(closedDeleteForm);
        }}
      >
        <DialogContent>
          <DialogHeader>
            <DialogTitle>Delete Backup Repository</DialogTitle>
            <DialogDescription>
              Enter repository password to delete &quot;{del.repo?.name ?? ''}&quot;.
            </DialogDescription>
          </DialogHeader>
          <PasswordField
            id="repo-delete-password"
            placeholder="Required"
            value={del.password}
            onChange={(password) => setDel((before) => ({ ...before, password }))}
          >
            <ErrorLine text={del.error} />
          </PasswordField>
          <DialogFooter>
            <Button variant="outline" onClick={() => setDel((before) => ({ ...before, open: false }))}>
              Cancel
            </Button>
            <Button
              variant="destructive"
              disabled={del.password.trim() === '' || deleting}
              onClick={() => void remove()}
            >
              {deleting ? 'Deleting...' : 'Delete'}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  );
}
