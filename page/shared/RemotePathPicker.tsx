import { useVirtualizer } from '@tanstack/react-virtual';
import { CheckIcon, ChevronRightIcon, CloudIcon, FolderIcon, PlusIcon, RefreshCwIcon } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { makeFolder, readFolder, type DirEntry } from '../tools/rclone';
import { Button } from '../ui/button';
import { Card, CardContent, CardHeader, CardTitle } from '../ui/card';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../ui/dialog';
import { Input } from '../ui/input';
import { Label } from '../ui/label';
import { mergeClassNames } from '../ui/mergeClassNames';
import { ScrollArea } from '../ui/scroll-area';
import { toast } from '../ui/toast';
import { listingCacheKey, pathKey } from './directoryCache';
import type { ListedRemote } from './remoteStore';
import {
  checkFolderName,
  freeFolderName,
  remoteProviderName,
  selectionLabel,
  type RemoteSelection,
} from './pickerRules';

export interface RemotePathPickerProps {
  title: string;
  remotes: readonly ListedRemote[];
  value: RemoteSelection | null | undefined;
  onChange: (remoteName: string, path: string[]) => void;
  /** Height of the tree's scrolling area in pixels. */
  height?: number;
}

type Flags = Record<string, true>;

interface CreateDialogState {
  open: boolean;
  parent: string[];
  name: string;
  error: string;
}

const closedDialog: CreateDialogState = { open: false, parent: [], name: '', error: '' };

type TreeRow =
  { kind: 'root' } | { kind: 'folder'; path: string[]; depth: number } | { kind: 'note'; text: string; depth: number };

// Every row of the tree has this height, so only the rows in view are drawn
// and a level of thousands of folders opens at once.
const rowHeight = 32;

const indent = (depth: number) => 6 + 14 * depth;

const encodedPath = (path: readonly string[]) => path.map((name) => encodeURIComponent(name));

/** A folder's entries; what went wrong beside a listing that worked is raised as a toast. */
async function listLevel(remote: string, path: readonly string[]): Promise<DirEntry[]> {
  const { entries, warnings } = await readFolder(remote, encodedPath(path));
  for (const warning of warnings) toast.error(warning);
  return entries;
}

const withFlag = (flags: Flags, key: string, on: boolean): Flags => {
  if (on) return flags[key] ? flags : { ...flags, [key]: true };
  if (!flags[key]) return flags;
  const { [key]: _dropped, ...rest } = flags;
  return rest;
};

/** Chooses one folder on one remote; the folders of each level load when it is opened. */
export function RemotePathPicker({ title, remotes, value, onChange, height = 520 }: RemotePathPickerProps) {
  const [currentRemote, setCurrentRemote] = useState(() => value?.remoteName || remotes[0]?.name || '');
  const [listings, setListings] = useState<Record<string, DirEntry[]>>({});
  const [loading, setLoading] = useState<Flags>({});
  const [expanded, setExpanded] = useState<Flags>({});
  const [creating, setCreating] = useState<Flags>({});
  const [dialog, setDialog] = useState<CreateDialogState>(closedDialog);

  // Bumped by Refresh: the root lists again even when its last listing failed.
  const [refreshes, setRefreshes] = useState(0);

  // What async work reads after its awaits: the state as it is now, not as it was.
  // `loading` maps a listing key to the refresh round of the listing under way;
  // a listing started before a Refresh is not stored after it.
  const live = useRef({
    currentRemote,
    listings,
    loading: new Map<string, number>(),
    rounds: new Map<string, number>(),
  });
  live.current.currentRemote = currentRemote;
  live.current.listings = listings;

  const valueRemote = value?.remoteName ?? '';
  useEffect(() => {
    if (valueRemote !== '') setCurrentRemote(valueRemote);
  }, [valueRemote]);

  // A new remote starts with a collapsed tree; listings stay, keyed by remote.
  const [shownRemote, setShownRemote] = useState(currentRemote);
  if (shownRemote !== currentRemote) {
    setShownRemote(currentRemote);
    setExpanded({});
    setCreating({});
    setDialog(closedDialog);
  }

  const loadChildren = useCallback(async (remote: string, path: string[]) => {
    const key = listingCacheKey(remote, path);
    const round = live.current.rounds.get(remote) ?? 0;
    if (remote === '' || live.current.listings[key] !== undefined || live.current.loading.get(key) === round) return;
    live.current.loading.set(key, round);
    setLoading((flags) => withFlag(flags, key, true));
    try {
      const entries = await listLevel(remote, path);
      if ((live.current.rounds.get(remote) ?? 0) === round) setListings((all) => ({ ...all, [key]: entries }));
    } catch (error) {
      console.error(`Listing ${remote}:/${path.join('/')} failed:`, error);
    } finally {
      if (live.current.loading.get(key) === round) {
        live.current.loading.delete(key);
        setLoading((flags) => withFlag(flags, key, false));
      }
    }
  }, []);

  const rootKey = listingCacheKey(currentRemote, []);
  const rootStored = listings[rootKey] !== undefined;
  useEffect(() => {
    if (currentRemote !== '' && !rootStored) void loadChildren(currentRemote, []);
  }, [currentRemote, rootStored, refreshes, loadChildren]);

  const toggle = (path: string[]) => {
    const key = pathKey(path);
    const opening = !expanded[key];
    setExpanded((flags) => withFlag(flags, key, opening));
    if (opening) void loadChildren(currentRemote, path);
  };

  const refresh = () => {
    const prefix = `${currentRemote}|`;
    live.current.rounds.set(currentRemote, (live.current.rounds.get(currentRemote) ?? 0) + 1);
    setListings((all) => Object.fromEntries(Object.entries(all).filter(([key]) => !key.startsWith(prefix))));
    setExpanded({});
    // The root lists again through the effect, whether its last listing was stored, failed or still runs.
    setRefreshes((count) => count + 1);
  };

  const select = (path: string[]) => {
    if (currentRemote !== '') onChange(currentRemote, path);
  };

  const chooseRemote = (name: string) => {
    setCurrentRemote(name);
    onChange(name, []);
  };

  const openCreate = (parent: string[]) => setDialog({ open: true, parent, name: '', error: '' });

  const createFolder = async () => {
    const remote = currentRemote;
    const parent = dialog.parent;
    const key = pathKey(parent);
    if (remote === '' || creating[key]) return;
    const checked = checkFolderName(dialog.name);
    if ('error' in checked) {
      setDialog((state) => ({ ...state, error: checked.error }));
      return;
    }
    setCreating((flags) => withFlag(flags, key, true));
    setDialog((state) => ({ ...state, error: '' }));
    try {
      const existing = await listLevel(remote, parent);
      const name = freeFolderName(
        checked.name,
        existing.map((entry) => entry.name),
      );
      await makeFolder(remote, encodedPath(parent), encodeURIComponent(name));
      const stillShown = live.current.currentRemote === remote;
      if (stillShown) setExpanded((flags) => withFlag(flags, key, true));
      const fresh = await listLevel(remote, parent);
      setListings((all) => ({ ...all, [listingCacheKey(remote, parent)]: fresh }));
      if (live.current.currentRemote === remote) setDialog(closedDialog);
    } catch (error) {
      console.error('Create folder failed:', error);
      if (live.current.currentRemote === remote) setDialog((state) => ({ ...state, error: 'Create folder failed.' }));
    } finally {
      setCreating((flags) => withFlag(flags, key, false));
    }
  };

  const rows = treeRows(currentRemote, listings, loading, expanded);
  const selectedKey = value && value.remoteName === currentRemote ? pathKey(value.path) : undefined;
  const dialogBusy = creating[pathKey(dialog.parent)] === true;

  const viewport = useRef<HTMLDivElement | null>(null);
  const rootRef = useCallback((element: HTMLDivElement | null) => {
    viewport.current = element?.querySelector<HTMLDivElement>('[data-slot="scroll-area-viewport"]') ?? null;
  }, []);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => viewport.current,
    estimateSize: () => rowHeight,
    overscan: 12,
    initialRect: { width: 0, height },
  });

  const renderRow = (row: TreeRow): ReactNode => {
    if (row.kind === 'root') {
      return (
        <TreeItem
          selected={selectedKey === ''}
          depth={-1}
          onSelect={() => select([])}
          label="/ (root)"
          plus={{ label: 'Create folder in root', disabled: creating[''] === true, onClick: () => openCreate([]) }}
        />
      );
    }
    if (row.kind === 'note') {
      return (
        <div
          className="flex h-full items-center text-xs text-muted-foreground"
          style={{ paddingLeft: indent(row.depth) }}
        >
          {row.text}
        </div>
      );
    }
    const key = pathKey(row.path);
    const open = expanded[key] === true;
    return (
      <TreeItem
        selected={selectedKey === key}
        depth={row.depth}
        expanded={open}
        onToggle={() => toggle(row.path)}
        onSelect={() => select(row.path)}
        label={row.path[row.path.length - 1]}
        plus={{ label: 'Create folder', disabled: creating[key] === true, onClick: () => openCreate(row.path) }}
      />
    );
  };

  return (
    <Card data-picker-title={title} className="min-w-0 gap-4 py-4">
      <CardHeader className="flex items-center justify-between gap-2 px-4">
        <CardTitle>{title}</CardTitle>
        <Button variant="outline" size="sm" onClick={refresh}>
          <RefreshCwIcon />
          Refresh
        </Button>
      </CardHeader>
      <CardContent className="flex flex-col gap-3 px-4">
        {remotes.length > 0 && (
          <div className="flex flex-wrap gap-2">
            {remotes.map((remote) => (
              <RemoteChip
                key={remote.name}
                remote={remote}
                current={remote.name === currentRemote}
                onClick={() => chooseRemote(remote.name)}
              />
            ))}
          </div>
        )}
        <div className="text-xs wrap-anywhere whitespace-pre-wrap text-muted-foreground" data-picker-selection="">
          Selected: {selectionLabel(value)}
        </div>
        <ScrollArea ref={rootRef} className="rounded-md border" style={{ height }}>
          <div
            role="tree"
            aria-label={title}
            className="relative w-full"
            style={{ height: virtualizer.getTotalSize() }}
          >
            {virtualizer.getVirtualItems().map((item) => (
              <div
                key={item.key}
                className="absolute inset-x-0 top-0 px-1"
                style={{ height: rowHeight, transform: `translateY(${item.start}px)` }}
              >
                {renderRow(rows[item.index])}
              </div>
            ))}
          </div>
        </ScrollArea>
      </CardContent>
      <Dialog open={dialog.open} onOpenChange={(open) => !open && setDialog(closedDialog)}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>Create Folder</DialogTitle>
            <DialogDescription>
              Create a new folder under {selectionLabel({ remoteName: currentRemote, path: dialog.parent })}
            </DialogDescription>
          </DialogHeader>
          <div className="grid gap-2">
            <Label htmlFor="new-folder-name">Folder Name</Label>
            <Input
              id="new-folder-name"
              autoFocus
              autoComplete="off"
              placeholder="e.g. photos-2026"
              value={dialog.name}
              onChange={(event) => {
                const name = event.target.value;
                setDialog((state) => ({ ...state, name }));
              }}
              onKeyDown={(event) => {
                if (event.key === 'Enter') {
                  event.preventDefault();
                  void createFolder();
                }
              }}
            />
            {dialog.error !== '' && <p className="text-sm text-destructive">{dialog.error}</p>}
          </div>
          <DialogFooter>
            <Button variant="outline" onClick={() => setDialog(closedDialog)}>
              Cancel
            </Button>
            <Button disabled={dialogBusy} onClick={() => void createFolder()}>
              {dialogBusy ? (
                <>
                  <RefreshCwIcon className="animate-spin" />
                  Creating...
                </>
              ) : (
                'Create'
              )}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </Card>
  );
}

/** The rows of the tree as drawn, top to bottom: only folders, and only under expanded ones. */
function treeRows(remote: string, listings: Record<string, DirEntry[]>, loading: Flags, expanded: Flags): TreeRow[] {
  const rows: TreeRow[] = [{ kind: 'root' }];
  if (remote === '') return rows;
  const addLevel = (parent: string[], depth: number) => {
    for (const entry of listings[listingCacheKey(remote, parent)] ?? []) {
      if (entry.type !== 'dir') continue;
      const path = [...parent, entry.name];
      rows.push({ kind: 'folder', path, depth });
      if (!expanded[pathKey(path)]) continue;
      const key = listingCacheKey(remote, path);
      if (loading[key]) rows.push({ kind: 'note', text: 'Loading...', depth: depth + 1 });
      else if (!(listings[key] ?? []).some((child) => child.type === 'dir')) {
        rows.push({ kind: 'note', text: '(empty)', depth: depth + 1 });
      } else addLevel(path, depth + 1);
    }
  };
  addLevel([], 0);
  return rows;
}

interface TreeItemProps {
  label: string;
  /** -1 for the root row, which has no expand button. */
  depth: number;
  selected: boolean;
  expanded?: boolean;
  onToggle?: () => void;
  onSelect: () => void;
  plus: { label: string; disabled: boolean; onClick: () => void };
}

function TreeItem({ label, depth, selected, expanded, onToggle, onSelect, plus }: TreeItemProps) {
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      onSelect();
    } else if (onToggle && (event.key === 'ArrowRight' ? !expanded : event.key === 'ArrowLeft' && expanded)) {
      event.preventDefault();
      onToggle();
    }
  };
  return (
    <div
      role="treeitem"
      tabIndex={0}
      aria-selected={selected}
      aria-expanded={onToggle ? expanded === true : undefined}
      onClick={onSelect}
      onKeyDown={onKeyDown}
      className={mergeClassNames(
        'group flex h-full cursor-pointer items-center gap-1.5 rounded-md pr-1 text-sm outline-none hover:bg-accent focus-visible:ring-[3px] focus-visible:ring-ring/50',
        selected && 'bg-accent font-medium',
      )}
      style={{ paddingLeft: depth < 0 ? indent(0) : indent(depth) }}
    >
      {onToggle && (
        <button
          type="button"
          aria-label={expanded ? 'Collapse' : 'Expand'}
          className="inline-flex size-6 shrink-0 items-center justify-center rounded-sm hover:bg-background"
          onClick={(event) => {
            event.stopPropagation();
            onToggle();
          }}
        >
          <ChevronRightIcon className={mergeClassNames('size-4 transition-transform', expanded && 'rotate-90')} />
        </button>
      )}
      <FolderIcon className="size-4 shrink-0 text-muted-foreground" />
      <span className="min-w-0 flex-1 truncate" title={label}>
        {label}
      </span>
      {selected && <CheckIcon className="size-4 shrink-0" />}
      <button
        type="button"
        aria-label={plus.label}
        disabled={plus.disabled}
        className="inline-flex size-6 shrink-0 items-center justify-center rounded-sm opacity-0 group-hover:opacity-100 hover:bg-background focus-visible:opacity-100 disabled:pointer-events-none"
        onClick={(event) => {
          event.stopPropagation();
          plus.onClick();
        }}
      >
        <PlusIcon className="size-4" />
      </button>
    </div>
  );
}

function RemoteChip({ remote, current, onClick }: { remote: ListedRemote; current: boolean; onClick: () => void }) {
  const displayName = remoteProviderName(remote);
  return (
    <Button
      variant={current ? 'default' : 'outline'}
      className="h-auto max-w-full py-1.5"
      title={remote.name}
      aria-pressed={current}
      onClick={onClick}
    >
      {remote.icon ? (
        <img src={remote.icon} alt={displayName} className="size-4 object-contain" />
      ) : (
        <CloudIcon className="size-4" />
      )}
      <span className="flex min-w-0 flex-col items-start leading-tight">
        <span className="max-w-full truncate whitespace-pre">{remote.name}</span>
        <span className="max-w-full truncate text-xs opacity-70">{displayName}</span>
      </span>
    </Button>
  );
}
