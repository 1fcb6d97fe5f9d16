// The Manage section: the configured remotes as cards. A card opens the
// remote's folder browser; its trash button deletes the remote, after the
// password of every backup repository on it has been checked.
import { HardDriveIcon, PlusIcon, Trash2Icon } from 'lucide-react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { memo, useLayoutEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent } from 'react';
import { useNavigate } from 'react-router';
import { errorText } from '../host/errorText';
import { deleteRemoteWithDependents } from '../schedules/removals';
import { remoteAddress } from '../shared/browserAddress';
import { useRemoteStore, type ListedRemote } from '../shared/remoteStore';
import { repoConfig, repositoriesOnRemote, useBackupRepositoryStore } from '../shared/repositoryStore';
import { verifyRepositoryPassword } from '../tools/resticRepo';
import { Button } from '../ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../ui/dialog';
import { Input } from '../ui/input';
import { Label } from '../ui/label';
import { Skeleton } from '../ui/skeleton';
import { reloadRemotes } from './remoteForm';

const gridClass = 'grid grid-cols-1 gap-4 sm:grid-cols-2 lg:grid-cols-3';

// A card's edge shadow, unblurred: a blurred one on every card of a long
// list made each scrolled frame several times slower to paint in software.
const cardShadow = 'shadow-[0_1px_0_0_rgb(0_0_0/0.06)]';

// The grid's column count, from the same width breakpoints as its classes.
const wideQueries = ['(min-width: 40rem)', '(min-width: 64rem)'];

function subscribeToWidth(onChange: () => void) {
  const lists = wideQueries.map((query) => window.matchMedia(query));
  for (const list of lists) list.addEventListener('change', onChange);
  return () => lists.forEach((list) => list.removeEventListener('change', onChange));
}

const columnCount = () => 1 + wideQueries.filter((query) => window.matchMedia(query).matches).length;

/** The nearest ancestor that scrolls vertically (the shell's content area). */
function scrollParent(element: HTMLElement | null): HTMLElement | null {
  for (let node = element?.parentElement ?? null; node; node = node.parentElement) {
    if (/(auto|scroll)/.test(getComputedStyle(node).overflowY)) return node;
  }
  return null;
}

// A card row is this high with its gap; rows are measured once drawn.
const rowEstimate = 98;

export function RemoteCardSkeleton() {
  return (
    <div
      data-testid="remote-card-skeleton"
      className={`flex items-center gap-4 rounded-xl border bg-card p-4 ${cardShadow}`}
    >
      <Skeleton className="size-12 shrink-0 rounded-lg" />
      <div className="flex flex-1 flex-col gap-2">
        <Skeleton className="h-4 w-2/3" />
        <Skeleton className="h-3 w-1/3" />
      </div>
    </div>
  );
}

export function RemotesEmptyState() {
  const navigate = useNavigate();
  return (
    <div className="flex flex-col items-center justify-center gap-3 py-24 text-center">
      <div className="flex size-14 items-center justify-center rounded-xl bg-muted text-muted-foreground">
        <HardDriveIcon className="size-7" />
      </div>
      <h2 className="text-lg font-semibold">No remotes yet</h2>
      <p className="text-sm text-muted-foreground">Add a cloud storage or server to start managing your files.</p>
      <Button size="sm" onClick={() => navigate('/add')}>
        <PlusIcon />
        Add Remote
      </Button>
    </div>
  );
}

/** What a card shows under the name: the provider as listed, else the back-end type. */
export function remoteSubtitle(remote: ListedRemote): string {
  return remote.provider || remote.type || 'Custom remote';
}

const RemoteCard = memo(function RemoteCard({
  remote,
  onOpen,
  onDelete,
}: {
  remote: ListedRemote;
  onOpen: (name: string) => void;
  onDelete: (name: string) => void;
}) {
  const open = () => onOpen(remote.name);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.target === event.currentTarget && (event.key === 'Enter' || event.key === ' ')) {
      event.preventDefault();
      open();
    }
  };
  return (
    <div
      role="link"
      tabIndex={0}
      aria-label={remote.name}
      onClick={open}
      onKeyDown={onKeyDown}
      className={`group flex cursor-pointer items-center gap-4 rounded-xl border bg-card p-4 text-card-foreground ${cardShadow} transition-colors outline-none hover:border-foreground/30 focus-visible:ring-[3px] focus-visible:ring-ring/50`}
    >
      {remote.icon ? (
        <img
          src={remote.icon}
          alt={remote.name}
          decoding="async"
          className="size-12 shrink-0 rounded-lg object-contain"
        />
      ) : (
        <span className="flex size-12 shrink-0 items-center justify-center rounded-lg bg-muted text-lg font-semibold text-muted-foreground">
          {remote.name.charAt(0).toUpperCase() || 'R'}
        </span>
      )}
      <div className="min-w-0 flex-1">
        <div className="truncate font-medium whitespace-pre" title={remote.name}>
          {remote.name}
        </div>
        <div className="truncate text-sm text-muted-foreground">{remoteSubtitle(remote)}</div>
      </div>
      <Button
        variant="ghost"
        size="icon"
        aria-label={`Delete ${remote.name}`}
        className="opacity-0 group-hover:opacity-100 focus-visible:opacity-100"
        onClick={(event) => {
          event.stopPropagation();
          onDelete(remote.name);
        }}
        onKeyDown={(event) => event.stopPropagation()}
      >
        <Trash2Icon />
      </Button>
    </div>
  );
});

/**
 * The cards in rows of the grid's column count; only the rows in view are
 * drawn, so a list of many remotes shows and scrolls without stalls.
 */
function RemoteGrid({
  items,
  onOpen,
  onDelete,
}: {
  items: readonly ListedRemote[];
  onOpen: (name: string) => void;
  onDelete: (name: string) => void;
}) {
  const columns = useSyncExternalStore(subscribeToWidth, columnCount);
  const grid = useRef<HTMLDivElement | null>(null);
  const [scroller, setScroller] = useState<HTMLElement | null>(null);
  const [offset, setOffset] = useState(0);
  useLayoutEffect(() => {
    const parent = scrollParent(grid.current);
    setScroller(parent);
    if (parent && grid.current) {
      setOffset(grid.current.getBoundingClientRect().top - parent.getBoundingClientRect().top + parent.scrollTop);
    }
  }, []);
  const virtualizer = useVirtualizer({
    count: Math.ceil(items.length / columns),
    getScrollElement: () => scroller,
    estimateSize: () => rowEstimate,
    scrollMargin: offset,
    overscan: 3,
    initialRect: { width: 0, height: typeof window === 'undefined' ? 800 : window.innerHeight },
  });
  return (
    <div ref={grid} className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
      {virtualizer.getVirtualItems().map((row) => (
        <div
          key={row.key}
          data-index={row.index}
          ref={virtualizer.measureElement}
          className={`absolute inset-x-0 top-0 pb-4 ${gridClass}`}
          style={{ transform: `translateY(${row.start - offset}px)` }}
        >
          {items.slice(row.index * columns, (row.index + 1) * columns).map((remote) => (
            <RemoteCard key={remote.name} remote={remote} onOpen={onOpen} onDelete={onDelete} />
          ))}
        </div>
      ))}
    </div>
  );
}

interface DeleteState {
  /** The remote being deleted; empty while the dialog is closed. */
  name: string;
  passwords: Record<string, string>;
  error: string;
  busy: boolean;
}

const closedDelete: DeleteState = { name: '', passwords: {}, error: '', busy: false };

function DeleteRemoteDialog({
  state,
  setState,
}: {
  state: DeleteState;
  setState: (update: (state: DeleteState) => DeleteState) => void;
}) {
  const repos = useBackupRepositoryStore((store) => store.repos);
  const onRemote = repositoriesOnRemote(repos, state.name);
  const canDelete =
    !state.busy && (onRemote.length === 0 || onRemote.every((repo) => (state.passwords[repo.id] ?? '').trim() !== ''));

  const remove = async () => {
    if (state.name === '' || !canDelete) return;
    const name = state.name;
    const passwords = state.passwords;
    setState((current) => ({ ...current, busy: true, error: '' }));
    try {
      // One after the other: the first refusal stops the rest.
      for (const repo of onRemote) {
        await verifyRepositoryPassword(repoConfig(repo, (passwords[repo.id] ?? '').trim()));
      }
    } catch (error) {
      setState((current) => ({ ...current, busy: false, error: errorText(error, 'Password is invalid.') }));
      return;
    }
    try {
      await deleteRemoteWithDependents(
        name,
        onRemote.map((repo) => repo.id),
      );
    } catch (error) {
      // rclone kept the remote: everything that depends on it stays too,
      // and the cards show what its file holds.
      setState((current) => ({ ...current, busy: false, error: errorText(error, 'Delete failed.') }));
      void reloadRemotes();
      return;
    }
    setState(() => closedDelete);
  };

  const count = onRemote.length;
  return (
    <Dialog
      open={state.name !== ''}
      onOpenChange={(open) => {
        if (!open && !state.busy) setState(() => closedDelete);
      }}
    >
      <DialogContent showCloseButton={false} className="sm:max-w-md">
        <DialogHeader>
          <DialogTitle>Delete Remote</DialogTitle>
          <DialogDescription>
            {count > 0 ? (
              <>
                Deleting <strong className="font-semibold text-foreground">{state.name}</strong> will also remove{' '}
                {count}
                {count === 1 ? ' backup repository' : ' backup repositories'}. Enter the repository password before
                continuing.
              </>
            ) : (
              <>
                Are you sure you want to delete <strong className="font-semibold text-foreground">{state.name}</strong>?
                This action cannot be undone.
              </>
            )}
          </DialogDescription>
        </DialogHeader>
        {count > 0 && (
          <div className="grid max-h-60 gap-3 overflow-y-auto p-0.5">
            {onRemote.map((repo) => (
              <div key={repo.id} className="grid gap-2">
                <Label htmlFor={`repo-password-${repo.id}`} className="leading-snug">
                  Password for {repo.name}
                </Label>
                <Input
                  id={`repo-password-${repo.id}`}
                  type="password"
                  autoComplete="off"
                  placeholder="Required"
                  value={state.passwords[repo.id] ?? ''}
                  disabled={state.busy}
                  onChange={(event) => {
                    const value = event.target.value;
                    setState((current) => ({ ...current, passwords: { ...current.passwords, [repo.id]: value } }));
                  }}
                />
              </div>
            ))}
          </div>
        )}
        {state.error !== '' && (
          <p role="alert" className="text-sm wrap-anywhere text-destructive">
            {state.error}
          </p>
        )}
        <DialogFooter>
          <Button variant="outline" disabled={state.busy} onClick={() => setState(() => closedDelete)}>
            Cancel
          </Button>
          <Button variant="destructive" disabled={!canDelete} onClick={() => void remove()}>
            {state.busy ? 'Deleting...' : 'Delete'}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function RemotesPage() {
  const navigate = useNavigate();
  const items = useRemoteStore((store) => store.items);
  const loading = useRemoteStore((store) => store.loading);
  const initialized = useRemoteStore((store) => store.initialized);
  const [deleting, setDeleting] = useState<DeleteState>(closedDelete);

  // Stable, so the cards do not redraw when the dialog changes.
  const [onOpen] = useState(() => (name: string) => navigate(remoteAddress(name)));
  const [onDelete] = useState(() => (name: string) => setDeleting({ ...closedDelete, name }));

  let body;
  if (!initialized || loading) {
    body = (
      <div className={gridClass} aria-busy="true">
        {Array.from({ length: 6 }, (_, index) => (
          <RemoteCardSkeleton key={index} />
        ))}
      </div>
    );
  } else if (items.length === 0) {
    body = <RemotesEmptyState />;
  } else {
    body = <RemoteGrid items={items} onOpen={onOpen} onDelete={onDelete} />;
  }

  return (
    <div className="mx-auto w-full max-w-[1150px] py-4">
      {body}
      <DeleteRemoteDialog state={deleting} setState={setDeleting} />
    </div>
  );
}
