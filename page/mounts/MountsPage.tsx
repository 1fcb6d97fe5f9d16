import { FolderOpenIcon, PlugIcon, PlugZapIcon } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { RemotePathPicker } from '../shared/RemotePathPicker';
import { showOpenDialog } from '../host/dialog';
import { useRemoteStore } from '../shared/remoteStore';
import { newTaskId } from '../tasks/taskRecord';
import { errorText } from '../host/errorText';
import type { VfsCacheMode } from '../tools/rcloneMount';
import type { TransferEndpoint } from '../tools/rcloneTransfer';
import { Button } from '../ui/button';
import { Card, CardContent } from '../ui/card';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '../ui/dialog';
import { Input } from '../ui/input';
import { Label } from '../ui/label';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../ui/select';
import { Separator } from '../ui/separator';
import { MountCard } from './MountCard';
import { mountLabel, mountRemote, vfsCacheModes } from './mountFlow';
import { useMountStore, type MountRecord } from './mountStore';

interface DialogDraft {
  target: TransferEndpoint | null;
  mountPoint: string;
  readOnly: boolean;
  cacheMode: VfsCacheMode;
  cacheMaxSize: string;
  dirCacheTime: string;
  pollInterval: string;
  error: string;
}

const startDraft: DialogDraft = {
  target: null,
  mountPoint: '',
  readOnly: false,
  cacheMode: 'writes',
  cacheMaxSize: '',
  dirCacheTime: '5m',
  pollInterval: '1m',
  error: '',
};

/** The record the dialog's Mount button creates. */
export function mountRecordFromDraft(draft: DialogDraft & { target: TransferEndpoint }, now = new Date()): MountRecord {
  const record: MountRecord = {
    id: newTaskId(),
    remoteName: draft.target.remoteName,
    remotePath: [...draft.target.path],
    mountPoint: draft.mountPoint.trim(),
    status: 'mounting',
    readOnly: draft.readOnly,
    cacheMode: draft.cacheMode,
    dirCacheTime: draft.dirCacheTime.trim() || '5m',
    pollInterval: draft.pollInterval.trim() || '1m',
    createdAt: now.toISOString(),
  };
  const cacheMaxSize = draft.cacheMaxSize.trim();
  if (cacheMaxSize !== '') record.cacheMaxSize = cacheMaxSize;
  return record;
}

function MountsEmptyState({ onCreate }: { onCreate: () => void }) {
  return (
    <Card className="border-dashed">
      <CardContent className="flex flex-col items-center gap-3 py-10 text-center">
        <div className="flex size-14 items-center justify-center rounded-2xl bg-muted text-muted-foreground">
          <PlugIcon className="size-7" />
        </div>
        <h2 className="text-lg font-semibold">No mounts yet</h2>
        <p className="max-w-md text-sm text-muted-foreground">
          Mount a remote folder to a local directory and access it from Finder or your file manager.
        </p>
        <Button size="sm" onClick={onCreate}>
          <PlugZapIcon />
          New Mount
        </Button>
      </CardContent>
    </Card>
  );
}

function CreateMountDialog({
  open,
  onOpenChange,
  draft,
  setDraft,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  draft: DialogDraft;
  setDraft: (change: (draft: DialogDraft) => DialogDraft) => void;
}) {
  const remotes = useRemoteStore((state) => state.items);
  const addMount = useMountStore((state) => state.addMount);
  const patch = (change: Partial<DialogDraft>) => setDraft((current) => ({ ...current, ...change }));
  const canMount = draft.target !== null && draft.mountPoint.trim() !== '';

  const browse = async () => {
    try {
      const chosen = await showOpenDialog({ title: 'Select Mount Point', directory: true, multiple: false });
      if (typeof chosen === 'string') patch({ mountPoint: chosen });
    } catch (error) {
      const message = errorText(error);
      patch({ error: message || 'Select mount point failed.' });
    }
  };

  const create = () => {
    if (!draft.target || draft.mountPoint.trim() === '') return;
    const record = mountRecordFromDraft({ ...draft, target: draft.target });
    addMount(record);
    onOpenChange(false);
    setDraft(() => startDraft);
    void mountRemote(record);
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-h-[90vh] overflow-y-auto sm:max-w-5xl">
        <DialogHeader>
          <DialogTitle>Create Mount</DialogTitle>
          <DialogDescription>Pick a remote folder and a local directory to use as the mount point.</DialogDescription>
        </DialogHeader>
        <div className="grid gap-6 lg:grid-cols-[1.35fr_0.9fr]">
          <div className="min-w-0">
            <RemotePathPicker
              title="Remote Folder"
              remotes={remotes}
              value={draft.target ? { remoteName: draft.target.remoteName, path: draft.target.path } : null}
              onChange={(remoteName, path) => patch({ target: { remoteName, path } })}
              height={360}
            />
          </div>
          <div className="flex min-w-0 flex-col gap-4">
            <div className="flex flex-col gap-2">
              <Label htmlFor="mount-point">Mount Point</Label>
              <div className="flex gap-2">
                <Input
                  id="mount-point"
                  placeholder="/Users/name/Mounts/Drive"
                  value={draft.mountPoint}
                  onChange={(event) => patch({ mountPoint: event.target.value })}
                />
                <Button variant="outline" onClick={browse}>
                  <FolderOpenIcon />
                  Browse
                </Button>
              </div>
            </div>
            <Separator />
            <div className="flex flex-col gap-2">
              <Label>Access</Label>
              <div className="flex gap-2">
                <Button variant={draft.readOnly ? 'outline' : 'default'} onClick={() => patch({ readOnly: false })}>
                  Read/write
                </Button>
                <Button variant={draft.readOnly ? 'default' : 'outline'} onClick={() => patch({ readOnly: true })}>
                  Read only
                </Button>
              </div>
            </div>
            <div className="flex flex-col gap-2">
              <Label htmlFor="mount-cache-mode">VFS Cache Mode</Label>
              <Select value={draft.cacheMode} onValueChange={(value) => patch({ cacheMode: value as VfsCacheMode })}>
                <SelectTrigger id="mount-cache-mode" className="w-full">
                  <SelectValue />
                </SelectTrigger>
                <SelectContent>
                  {vfsCacheModes.map((mode) => (
                    <SelectItem key={mode.value} value={mode.value}>
                      {mode.label}
                    </SelectItem>
                  ))}
                </SelectContent>
              </Select>
            </div>
            <div className="grid grid-cols-3 gap-2">
              {(
                [
                  ['mount-max-cache', 'Max Cache', '10G', 'cacheMaxSize'],
                  ['mount-dir-cache', 'Dir Cache', '5m', 'dirCacheTime'],
                  ['mount-poll', 'Poll', '1m', 'pollInterval'],
                ] as const
              ).map(([id, label, placeholder, field]) => (
                <div key={id} className="flex min-w-0 flex-col gap-2">
                  <Label htmlFor={id}>{label}</Label>
                  <Input
                    id={id}
                    placeholder={placeholder}
                    value={draft[field]}
                    onChange={(event) => patch({ [field]: event.target.value })}
                  />
                </div>
              ))}
            </div>
            {draft.target && (
              <p className="text-sm text-muted-foreground">{mountLabel(draft.target.remoteName, draft.target.path)}</p>
            )}
            {draft.error && <p className="text-sm text-destructive">{draft.error}</p>}
            <div className="mt-auto flex justify-end gap-2">
              <Button variant="outline" onClick={() => onOpenChange(false)}>
                Cancel
              </Button>
              <Button disabled={!canMount} onClick={create}>
                Mount
              </Button>
            </div>
          </div>
        </div>
      </DialogContent>
    </Dialog>
  );
}

/** Newest first by the instant each names; one that does not parse goes last. */
function byCreatedAt(records: readonly MountRecord[]): MountRecord[] {
  const time = (record: MountRecord) => {
    const ms = Date.parse(record.createdAt);
    return Number.isNaN(ms) ? -Infinity : ms;
  };
  return [...records].sort((a, b) => time(b) - time(a));
}

export function MountsPage() {
  const remotes = useRemoteStore((state) => state.items);
  const mounts = useMountStore((state) => state.mounts);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [draft, setDraftState] = useState<DialogDraft>(startDraft);
  const sorted = useMemo(() => byCreatedAt(mounts), [mounts]);

  // Both loads are done once; the start-up sequence may have done them already.
  useEffect(() => {
    useMountStore.getState().init();
    const remoteStore = useRemoteStore.getState();
    if (!remoteStore.initialized && !remoteStore.loading) void remoteStore.init();
  }, []);

  let body;
  if (remotes.length === 0) {
    body = (
      <Card className="border-dashed">
        <CardContent className="py-10 text-center text-sm text-muted-foreground">
          Add a remote before creating a mount.
        </CardContent>
      </Card>
    );
  } else if (sorted.length === 0) {
    body = <MountsEmptyState onCreate={() => setDialogOpen(true)} />;
  } else {
    body = (
      <div className="grid grid-cols-1 gap-4 2xl:grid-cols-2">
        {sorted.map((record) => (
          <MountCard key={record.id} record={record} />
        ))}
      </div>
    );
  }

  return (
    <div className="mx-auto flex w-full max-w-6xl flex-col gap-6 py-4">
      <div className="flex items-start justify-between gap-4">
        <div>
          <h1 className="text-2xl font-semibold">Mounts</h1>
          <p className="text-sm text-muted-foreground">Mount rclone remotes as local folders.</p>
        </div>
        <Button disabled={remotes.length === 0} onClick={() => setDialogOpen(true)}>
          <PlugZapIcon />
          New Mount
        </Button>
      </div>
      {body}
      <CreateMountDialog
        open={dialogOpen}
        onOpenChange={setDialogOpen}
        draft={draft}
        setDraft={(change) => setDraftState(change)}
      />
    </div>
  );
}
