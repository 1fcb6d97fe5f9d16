import { Trash2Icon } from 'lucide-react';
import { memo } from 'react';
import { describeScheduleRule } from '../schedules/scheduleRules';
import { useScheduleStore, type Schedule } from '../schedules/scheduleStore';
import { endpointLabel, formatTimestamp } from '../tasks/display';
import type { TransferEndpoint } from '../tools/rcloneTransfer';
import { Badge } from '../ui/badge';
import { Button } from '../ui/button';
import { Card } from '../ui/card';
import { capitalize, scheduleStatusBadgeClass, scheduleStatusIcon } from './statusDisplay';
import { Endpoint } from './TaskCard';

// Stored schedules are shown as they were written: any field may be missing
// or of another type, and the card must still draw what it can.
type Loose = Record<string, unknown>;

const isObject = (value: unknown): value is Loose =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const text = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined);

function storedEndpoint(value: unknown): TransferEndpoint | undefined {
  if (!isObject(value) || typeof value.remoteName !== 'string') return undefined;
  const path = Array.isArray(value.path) ? value.path.filter((part): part is string => typeof part === 'string') : [];
  return { remoteName: value.remoteName, path };
}

/** A schedule of the store, set apart from task records by its dashed border. */
export const ScheduleCard = memo(function ScheduleCard({ schedule }: { schedule: Schedule }) {
  const payload: Loose = isObject(schedule.payload) ? schedule.payload : {};
  const status = String(schedule.status);
  const StatusIcon = scheduleStatusIcon(status);
  const isTransfer = schedule.target === 'transfer';
  const kind = isTransfer ? (text(payload.mode) ?? '--') : 'backup';
  const sources = Array.isArray(payload.sources) ? payload.sources.map(String) : [];

  return (
    <Card data-schedule-id={String(schedule.id)} className="gap-4 border-dashed px-5 py-4">
      <div className="flex items-start justify-between gap-4">
        <div className="flex min-w-0 flex-1 flex-col gap-1 text-sm">
          <div className="truncate font-medium">{String(schedule.name ?? '')}</div>
          {isTransfer ? (
            <>
              <Endpoint label="Source" value={endpointLabel(storedEndpoint(payload.src))} />
              <Endpoint label="Destination" value={endpointLabel(storedEndpoint(payload.dst))} />
            </>
          ) : (
            <>
              <div className="break-all text-muted-foreground">Repository: {String(payload.repoName ?? '--')}</div>
              <div className="break-all text-muted-foreground">
                Sources: {sources.length > 0 ? sources.join(', ') : '--'}
              </div>
            </>
          )}
          <div className="text-xs text-muted-foreground">Rule: {describeScheduleRule(schedule.rule)}</div>
          <div className="text-xs text-muted-foreground">Next: {formatTimestamp(text(schedule.nextRunAt))}</div>
          {text(schedule.lastRunAt) && (
            <div className="text-xs text-muted-foreground">Last run: {formatTimestamp(schedule.lastRunAt)}</div>
          )}
          {text(schedule.lastError) && <div className="text-xs break-all text-destructive">{schedule.lastError}</div>}
        </div>
        <div className="flex shrink-0 items-center gap-2">
          <Badge variant="outline">{capitalize('scheduled')}</Badge>
          <Badge variant="outline">{capitalize(kind)}</Badge>
          <Badge variant="outline" data-schedule-status={status} className={scheduleStatusBadgeClass(status)}>
            <StatusIcon />
            {status}
          </Badge>
        </div>
      </div>
      <div className="flex items-center gap-2">
        <Button variant="outline" size="sm" onClick={() => useScheduleStore.getState().removeSchedule(schedule.id)}>
          <Trash2Icon />
          Delete
        </Button>
      </div>
    </Card>
  );
});
