import {
  CircleCheckIcon,
  CircleXIcon,
  LoaderCircleIcon,
  PlugIcon,
  RotateCwIcon,
  Trash2Icon,
  TriangleAlertIcon,
  type LucideIcon,
} from 'lucide-react';
import { useState } from 'react';
import { Badge } from '../ui/badge';
import { Button } from '../ui/button';
import { Card, CardContent } from '../ui/card';
import { mergeClassNames } from '../ui/mergeClassNames';
import {
  mountLabel,
  mountRemote,
  mountStatusLabels,
  stopWaitingForUploads,
  unmountRemote,
  useUnmountProgress,
} from './mountFlow';
import { useMountStore, type MountRecord, type MountStatus } from './mountStore';

// Light background, darker text and border, in one of the palette's status hues.
const statusLook: Record<MountStatus, { badge: string; icon: LucideIcon; spin?: boolean }> = {
  mounted: { badge: 'border-emerald-200 bg-emerald-100 text-emerald-700', icon: CircleCheckIcon },
  mounting: { badge: 'border-blue-200 bg-blue-100 text-blue-700', icon: LoaderCircleIcon, spin: true },
  failed: { badge: 'border-red-200 bg-red-100 text-red-700', icon: CircleXIcon },
  unmounted: { badge: 'border-slate-200 bg-slate-100 text-slate-600', icon: TriangleAlertIcon },
};

function shownInstant(iso: string): string {
  if (!iso) return '--';
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? iso : date.toLocaleString();
}

function StatusBadge({ status }: { status: MountStatus }) {
  const look = statusLook[status] ?? statusLook.unmounted;
  const Icon = look.icon;
  return (
    <Badge variant="outline" className={mergeClassNames('shrink-0', look.badge)} data-mount-status={status}>
      <Icon className={look.spin ? 'animate-spin' : undefined} />
      {mountStatusLabels[status] ?? mountStatusLabels.unmounted}
    </Badge>
  );
}

export function MountCard({ record }: { record: MountRecord }) {
  const [busy, setBusy] = useState(false);
  const removeMount = useMountStore((state) => state.removeMount);
  const progress = useUnmountProgress((state) => state[record.id]);
  const live = record.status === 'mounting' || record.status === 'mounted';
  const working = busy || progress !== undefined;

  const onUnmount = async () => {
    setBusy(true);
    try {
      await unmountRemote(record.id);
    } catch (error) {
      // The status stays as it was; the button can be pressed again.
      console.warn('unmount failed:', error);
    } finally {
      setBusy(false);
    }
  };

  const onMount = async () => {
    setBusy(true);
    try {
      await mountRemote(record);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Card className="gap-4 py-5" data-mount-id={record.id}>
      <CardContent className="flex flex-col gap-4 px-5">
        <div className="flex items-start justify-between gap-4">
          <div className="flex min-w-0 flex-col gap-2">
            <div className="min-w-0">
              <div className="text-xs text-muted-foreground">Remote</div>
              <div
                className="truncate font-medium"
                data-mount-remote=""
                title={mountLabel(record.remoteName, record.remotePath)}
              >
                {mountLabel(record.remoteName, record.remotePath)}
              </div>
            </div>
            <div className="min-w-0">
              <div className="text-xs text-muted-foreground">Mount Point</div>
              <div className="break-all font-mono text-sm" data-mount-point="">
                {record.mountPoint}
              </div>
            </div>
            <div className="flex flex-wrap gap-x-4 gap-y-1 text-xs text-muted-foreground">
              <span>Cache: {record.cacheMode}</span>
              <span>Mode: {record.readOnly ? 'Read only' : 'Read/write'}</span>
              <span>Created: {shownInstant(record.createdAt)}</span>
            </div>
          </div>
          <StatusBadge status={record.status} />
        </div>
        {record.error && (
          <div
            className="wrap-anywhere rounded-md border border-amber-200 bg-amber-50 px-3 py-2 text-sm text-amber-800"
            data-mount-notice=""
          >
            {record.error}
          </div>
        )}
        {progress && (
          <div className="flex flex-wrap items-center gap-3 text-sm text-muted-foreground" data-mount-unmounting="">
            <LoaderCircleIcon className="size-4 animate-spin" />
            <span>
              {progress.pending === undefined
                ? 'Unmounting…'
                : `Waiting for ${progress.pending === 1 ? '1 written file' : `${progress.pending} written files`} to upload before unmounting…`}
            </span>
            {progress.pending !== undefined && !progress.stopWaiting && (
              <Button variant="outline" size="sm" onClick={() => stopWaitingForUploads(record.id)}>
                Unmount now
              </Button>
            )}
          </div>
        )}
        <div className="flex flex-wrap gap-2">
          {live ? (
            <Button variant="destructive" size="sm" disabled={working} onClick={onUnmount}>
              {working ? <LoaderCircleIcon className="animate-spin" /> : <PlugIcon />}
              Unmount
            </Button>
          ) : (
            <Button size="sm" disabled={working} onClick={onMount}>
              {working ? <LoaderCircleIcon className="animate-spin" /> : <RotateCwIcon />}
              Mount
            </Button>
          )}
          <Button variant="ghost" size="sm" disabled={live} onClick={() => removeMount(record.id)}>
            <Trash2Icon />
            Delete
          </Button>
        </div>
      </CardContent>
    </Card>
  );
}
