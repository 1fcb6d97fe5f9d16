import { CircleXIcon, Trash2Icon } from 'lucide-react';
import { memo, useState } from 'react';
import { formatTimestamp } from '../tasks/display';
import type { TaskRecord } from '../tasks/taskRecord';
import { cancelRun } from '../tasks/taskRun';
import { useTaskStore } from '../tasks/taskStore';
import { Badge } from '../ui/badge';
import { Button } from '../ui/button';
import { Card } from '../ui/card';
import { mergeClassNames } from '../ui/mergeClassNames';
import { FailedFilesDialog } from './FailedFilesDialog';
import { capitalize, clampProgress, isTaskRunning, shownFailedFiles, taskStatusLook } from './statusDisplay';

const text = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined);

/**
 * One run of the history. Memoised on the record: the store replaces only
 * the record that changed, so a progress line redraws one card, not all.
 */
export const TaskCard = memo(function TaskCard({ task }: { task: TaskRecord }) {
  const [canceling, setCanceling] = useState(false);
  const running = isTaskRunning(task);
  const status = String(task.status);
  const look = taskStatusLook(task);
  const StatusIcon = look.icon;
  const progress = clampProgress(task.progress);
  const speed = running ? text(task.speed) : undefined;
  const eta = running ? text(task.eta) : undefined;
  const failedFiles = shownFailedFiles(task);

  const cancel = async () => {
    setCanceling(true);
    try {
      await cancelRun(task.id, task.group);
    } catch (error) {
      // The record keeps its status so the user can try again.
      console.error('cancel task failed:', error);
    } finally {
      setCanceling(false);
    }
  };

  return (
    <Card data-task-id={task.id} className="gap-4 border-solid px-5 py-4">
      <div className="flex items-start justify-between gap-4">
        <div className="flex min-w-0 flex-1 flex-col gap-1 text-sm">
          {task.group === 'transfer' ? (
            <>
              <Endpoint label="Source" value={text(task.src) ?? '--'} />
              <Endpoint label="Destination" value={text(task.dst) ?? '--'} />
            </>
          ) : (
            <>
              <div className="truncate font-medium">{text(task.title) ?? 'Untitled task'}</div>
              <div className="break-all text-muted-foreground">Repository: {text(task.repository) ?? '--'}</div>
              {task.type === 'restore' && (
                <div className="break-all text-muted-foreground">Restore Path: {text(task.restoreTarget) ?? '--'}</div>
              )}
            </>
          )}
          <div className="text-xs text-muted-foreground">Created: {formatTimestamp(task.createdAt)}</div>
          {text(task.completedAt) && (
            <div className="text-xs text-muted-foreground">Completed: {formatTimestamp(task.completedAt)}</div>
          )}
        </div>
        <div className="flex shrink-0 items-center gap-2">
          <Badge variant="outline">{capitalize(String(task.type))}</Badge>
          <Badge variant="outline" data-task-status={status} className={look.badge}>
            <StatusIcon className={mergeClassNames(look.spins && 'animate-spin')} />
            {look.label}
          </Badge>
        </div>
      </div>

      <div className="flex flex-col gap-1.5">
        <div className="flex items-center justify-between gap-4 text-xs text-muted-foreground">
          <span className="min-w-0 truncate">
            Transferred: {text(task.transferred) ?? '--'} <span className="ml-3">Speed: {speed ?? '--'}</span>
            {eta && <span> · ETA {eta}</span>}
          </span>
          <span data-task-progress="">{Math.floor(progress)}%</span>
        </div>
        <div className="h-2 w-full overflow-hidden rounded-full bg-muted">
          <div
            data-task-bar=""
            className={mergeClassNames('h-full rounded-full transition-[width] duration-300', look.bar)}
            style={{ width: `${progress}%` }}
          />
        </div>
      </div>

      <div className="flex flex-wrap items-center gap-2">
        {running && (
          <Button variant="destructive" size="sm" disabled={canceling} onClick={() => void cancel()}>
            <CircleXIcon />
            {canceling ? 'Canceling...' : 'Cancel task'}
          </Button>
        )}
        {/* Shown on every finished record with failures, canceled ones too:
            nothing that failed may stay hidden behind a clean status. */}
        {!running && failedFiles.length > 0 && <FailedFilesDialog failedFiles={failedFiles} />}
        {!running && (
          <Button variant="outline" size="sm" onClick={() => useTaskStore.getState().removeTask(task.id)}>
            <Trash2Icon />
            Delete
          </Button>
        )}
      </div>
    </Card>
  );
});

/** A label over an endpoint text, cut with an ellipsis; schedule cards use it too. */
export function Endpoint({ label, value }: { label: string; value: string }) {
  return (
    <div className="min-w-0">
      <div className="text-xs text-muted-foreground">{label}</div>
      <div className="truncate font-medium" title={value}>
        {value}
      </div>
    </div>
  );
}
