import { ArrowRightIcon, HardDriveIcon, XIcon } from 'lucide-react';
import { useState, type KeyboardEvent } from 'react';
import { RemotePathPicker } from '../shared/RemotePathPicker';
import { showOpenDialog } from '../host/dialog';
import { errorText } from '../host/errorText';
import { useRemoteStore } from '../shared/remoteStore';
import { ScheduleEditor } from '../schedules/ScheduleEditor';
import {
  enabledScheduleDraft,
  newScheduleDraft,
  prepareSchedule,
  type ScheduleDraft,
} from '../schedules/scheduleRules';
import { useScheduleStore, type Schedule } from '../schedules/scheduleStore';
import { endpointLabel, formatTimestamp } from '../tasks/display';
import { newTaskId, nowIso } from '../tasks/taskRecord';
import { startTransfer } from '../tasks/transferRun';
import { localRemoteName } from '../tools/rclone';
import { transferRefusal, type TransferEndpoint, type TransferMode } from '../tools/rcloneTransfer';
import { Button } from '../ui/button';
import { Card, CardContent } from '../ui/card';
import { Label } from '../ui/label';
import { mergeClassNames } from '../ui/mergeClassNames';
import { RadioGroup, RadioGroupItem } from '../ui/radio-group';
import { Separator } from '../ui/separator';

type Side = 'source' | 'destination';

const modes: { value: TransferMode; label: string }[] = [
  { value: 'copy', label: 'Copy' },
  { value: 'move', label: 'Move' },
  { value: 'sync', label: 'Sync' },
];

const dialogTitles: Record<Side, string> = {
  source: '选择本地文件夹（来源）',
  destination: '选择本地文件夹（目标）',
};

const isLocal = (endpoint: TransferEndpoint | undefined): endpoint is TransferEndpoint =>
  endpoint?.remoteName === localRemoteName;

/** Copies, moves or syncs one folder into another, now or on a schedule. */
export function MigratePage() {
  const remotes = useRemoteStore((state) => state.items);
  const [mode, setMode] = useState<TransferMode>('copy');
  const [source, setSource] = useState<TransferEndpoint>();
  const [destination, setDestination] = useState<TransferEndpoint>();
  const [starting, setStarting] = useState(false);
  // A schedule's transfer being checked before it is saved.
  const [checking, setChecking] = useState(false);
  const [started, setStarted] = useState(false);
  const [draft, setDraft] = useState<ScheduleDraft>(newScheduleDraft);
  const [formError, setFormError] = useState('');
  const [successText, setSuccessText] = useState('');

  const setSide = (side: Side, endpoint: TransferEndpoint | undefined) =>
    side === 'source' ? setSource(endpoint) : setDestination(endpoint);

  const chooseLocal = async (side: Side) => {
    let chosen: string | string[] | null;
    try {
      chosen = await showOpenDialog({ title: dialogTitles[side], directory: true, multiple: false });
    } catch (error) {
      console.error('open folder dialog failed:', error);
      return;
    }
    const folder = Array.isArray(chosen) ? chosen[0] : chosen;
    if (typeof folder === 'string' && folder !== '') setSide(side, { remoteName: localRemoteName, path: [folder] });
  };

  /**
   * Asks the host whether it would run this transfer; says why not under the
   * editor. Both sides stay chosen then, so the user can change one.
   */
  const admitted = async (src: TransferEndpoint, dst: TransferEndpoint) => {
    setFormError('');
    setSuccessText('');
    const refusal = await transferRefusal(mode, src, dst);
    if (refusal !== undefined) setFormError(refusal);
    return refusal === undefined;
  };

  const start = async () => {
    if (!source || !destination || starting) return;
    const request = { mode, src: source, dst: destination };
    setStarting(true);
    if (!(await admitted(source, destination))) {
      setStarting(false);
      return;
    }
    setSource(undefined);
    setDestination(undefined);
    setStarted(true);
    try {
      // Only the start is awaited; the Task Center follows the run.
      await startTransfer(request);
    } catch (error) {
      console.error('start transfer failed:', error);
    } finally {
      setStarting(false);
    }
  };

  const saveSchedule = async () => {
    if (!source || !destination || checking) return;
    setFormError('');
    let prepared;
    try {
      prepared = prepareSchedule(draft);
    } catch (error) {
      setFormError(errorText(error, 'Create schedule failed.'));
      return;
    }
    setChecking(true);
    const ok = await admitted(source, destination);
    setChecking(false);
    if (!ok) return;
    const now = nowIso();
    const schedule: Schedule = {
      id: newTaskId(),
      name: `${mode.toUpperCase()}: ${endpointLabel(source)} -> ${endpointLabel(destination)}`,
      status: 'enabled',
      target: 'transfer',
      rule: prepared.rule,
      payload: { mode, src: source, dst: destination },
      createdAt: now,
      updatedAt: now,
      nextRunAt: prepared.nextRunAt,
      runCount: 0,
    };
    useScheduleStore.getState().addSchedule(schedule);
    setSuccessText(`Scheduled transfer saved. Next run: ${formatTimestamp(prepared.nextRunAt)}`);
    setDraft(newScheduleDraft());
    setSource(undefined);
    setDestination(undefined);
  };

  const editDraft = (next: ScheduleDraft) => {
    setDraft(next);
    setFormError('');
    setSuccessText('');
  };

  const mainLabel = starting ? 'Starting...' : draft.enabled ? 'Save Scheduled Transfer' : 'Start Transfer';
  const ready = source !== undefined && destination !== undefined && !starting && !checking;

  return (
    <div className="mx-auto flex w-full max-w-5xl flex-col gap-4">
      <div>
        <h1 className="text-2xl font-semibold">Migrate</h1>
        <p className="text-sm text-muted-foreground">Pick one source directory and one destination directory.</p>
      </div>

      <Card className="gap-4 py-4">
        <CardContent className="flex flex-col gap-4 px-4">
          <div className="flex items-center gap-4">
            <Summary label="Source" text={endpointLabel(source)} />
            <ArrowRightIcon className="size-5 shrink-0 text-muted-foreground" />
            <Summary label="Destination" text={endpointLabel(destination)} />
          </div>
          <Separator />
          <div className="flex flex-wrap items-center justify-between gap-4">
            <RadioGroup
              value={mode}
              onValueChange={(value) => setMode(value as TransferMode)}
              className="flex items-center gap-6"
              aria-label="Mode"
            >
              {modes.map(({ value, label }) => (
                <div key={value} className="flex items-center gap-2">
                  <RadioGroupItem value={value} id={`migrate-mode-${value}`} />
                  <Label htmlFor={`migrate-mode-${value}`}>{label}</Label>
                </div>
              ))}
            </RadioGroup>
            <Button
              className="min-w-[180px]"
              disabled={!ready}
              onClick={() => void (draft.enabled ? saveSchedule() : start())}
            >
              {mainLabel}
            </Button>
          </div>
          <ScheduleEditor
            value={draft}
            onChange={editDraft}
            onEnableRequest={() => editDraft(enabledScheduleDraft(draft))}
          />
          {formError !== '' && <p className="text-sm wrap-anywhere text-destructive">{formError}</p>}
          {successText !== '' && <p className="text-sm text-emerald-600">{successText}</p>}
        </CardContent>
      </Card>

      {started && (
        <p className="text-sm text-muted-foreground">
          Transfer started. Please reselect source and destination for a new task.
        </p>
      )}

      <div className="grid grid-cols-2 gap-4">
        <LocalTile
          side="source"
          endpoint={source}
          onChoose={() => void chooseLocal('source')}
          onClear={() => setSource(undefined)}
        />
        <LocalTile
          side="destination"
          endpoint={destination}
          onChoose={() => void chooseLocal('destination')}
          onClear={() => setDestination(undefined)}
        />
      </div>

      <div className="grid grid-cols-2 gap-4">
        <RemotePathPicker
          title="Source"
          remotes={remotes}
          value={isLocal(source) ? null : source}
          onChange={(remoteName, path) => setSource({ remoteName, path })}
        />
        <RemotePathPicker
          title="Destination"
          remotes={remotes}
          value={isLocal(destination) ? null : destination}
          onChange={(remoteName, path) => setDestination({ remoteName, path })}
        />
      </div>
    </div>
  );
}

function Summary({ label, text }: { label: string; text: string }) {
  return (
    <div className="min-w-0 flex-1" data-summary={label}>
      <div className="text-xs text-muted-foreground">{label}</div>
      <div className="truncate text-sm font-medium" title={text}>
        {text}
      </div>
    </div>
  );
}

interface LocalTileProps {
  side: Side;
  endpoint: TransferEndpoint | undefined;
  onChoose: () => void;
  onClear: () => void;
}

function LocalTile({ side, endpoint, onChoose, onClear }: LocalTileProps) {
  const local = isLocal(endpoint);
  const folder = local ? (endpoint.path[0] ?? '') : '';
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      onChoose();
    }
  };
  return (
    <div
      role="button"
      tabIndex={0}
      data-local-tile={side}
      data-selected={local || undefined}
      aria-label={`Local Folder (${side === 'source' ? 'Source' : 'Destination'})`}
      onClick={onChoose}
      onKeyDown={onKeyDown}
      className={mergeClassNames(
        'flex cursor-pointer items-center gap-3 rounded-xl border bg-card px-4 py-3 shadow-sm outline-none transition-[color,box-shadow]',
        'hover:bg-accent focus-visible:ring-[3px] focus-visible:ring-ring/50',
        local && 'border-primary ring-1 ring-primary',
      )}
    >
      <HardDriveIcon className={mergeClassNames('size-5 shrink-0', local ? 'text-primary' : 'text-muted-foreground')} />
      <div className="min-w-0 flex-1">
        <div className="text-sm font-medium">Local Folder</div>
        <div className="truncate text-xs text-muted-foreground" title={folder || undefined}>
          {local ? folder : side === 'source' ? 'Choose a local source folder' : 'Choose a local destination folder'}
        </div>
      </div>
      {local && (
        <Button
          variant="ghost"
          size="icon"
          className="size-7"
          aria-label="Clear"
          title="Clear"
          onClick={(event) => {
            event.stopPropagation();
            onClear();
          }}
        >
          <XIcon />
        </Button>
      )}
    </div>
  );
}
