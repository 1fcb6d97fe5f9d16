import { FolderOpen, Loader2, Trash2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { isHostRejection } from '../host/bridge';
import { makeDirectory, pathExists } from '../host/fs';
import { revealInFileManager } from '../host/opener';
import { joinPath, resolveAppDataDir } from '../host/path';
import { runLogPath } from '../tools/runLog';
import { Button } from '../ui/button';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '../ui/dialog';
import { Separator } from '../ui/separator';
import { toast } from '../ui/toast';
import { cacheClearActions, type CacheClearAction } from './cacheClearActions';

export interface SettingsDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

/** A failure as the toasts show it: the host's own text as sent, else "Name: message". */
export function failureText(error: unknown): string {
  if (error instanceof Error && isHostRejection(error)) return error.message;
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return String(error);
}

const rowClass = 'flex min-w-0 items-center gap-3 rounded-md border px-3 py-2.5';
const sectionHeadingClass = 'text-sm font-medium text-muted-foreground';

/** The gear button's dialog: clears logs and caches and shows the run log's folder. */
export function SettingsDialog({ open, onOpenChange }: SettingsDialogProps) {
  // The key of the action started last, while it runs.
  const [busyKey, setBusyKey] = useState<string | null>(null);
  const [logFolder, setLogFolder] = useState('');
  const openings = useRef(0);
  const isOpen = useRef(open);
  isOpen.current = open;

  useEffect(() => {
    if (!open) return;
    const opening = ++openings.current;
    (async () => {
      const folder = await joinPath(await resolveAppDataDir(), 'logs');
      // An answer for an earlier opening, or for a dialog closed since, is dropped.
      if (opening === openings.current && isOpen.current) setLogFolder(folder);
    })().catch(() => {
      // Nothing to show: the row keeps what it had and "Open Folder" waits for a path.
    });
  }, [open]);

  const runAction = async (action: CacheClearAction) => {
    setBusyKey(action.key);
    try {
      await action.run();
      toast.success(`${action.title} cleared`);
    } catch (error) {
      toast.error(`Failed to clear ${action.title}: ${failureText(error)}`);
    } finally {
      setBusyKey(null);
    }
  };

  const openFolder = async () => {
    try {
      await makeDirectory('logs', { baseDir: 'appData', recursive: true });
      const hasLog = await pathExists(runLogPath, { baseDir: 'appData' });
      // The run log itself when there is one, so the file manager selects it.
      const target = hasLog ? await joinPath(logFolder, 'moravel.log') : logFolder;
      await revealInFileManager(target);
    } catch (error) {
      toast.error(`Failed to open log folder: ${failureText(error)}`);
    }
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>Settings</DialogTitle>
          <DialogDescription>Manage local cache and logs</DialogDescription>
        </DialogHeader>
        {/* min-w-0: the one-line log path must not widen the dialog's grid. */}
        <section className="grid min-w-0 gap-2" aria-labelledby="settings-clear-cache">
          <h3 id="settings-clear-cache" className={sectionHeadingClass}>
            Clear Cache
          </h3>
          {cacheClearActions.map((action) => {
            const busy = busyKey === action.key;
            const Icon = action.icon;
            return (
              <div key={action.key} className={rowClass} data-action={action.key}>
                <Icon className="size-4 shrink-0 text-muted-foreground" aria-hidden="true" />
                <div className="min-w-0 flex-1">
                  <div className="text-sm font-medium">{action.title}</div>
                  <div className="text-xs text-muted-foreground">{action.desc}</div>
                </div>
                <Button
                  variant="outline"
                  size="sm"
                  disabled={busy}
                  aria-label={`Clear ${action.title}`}
                  onClick={() => void runAction(action)}
                >
                  {busy ? <Loader2 className="animate-spin" /> : <Trash2 />}
                  Clear
                </Button>
              </div>
            );
          })}
        </section>
        <Separator />
        <section className="grid min-w-0 gap-2" aria-labelledby="settings-log-path">
          <h3 id="settings-log-path" className={sectionHeadingClass}>
            Log Path
          </h3>
          <div className={rowClass}>
            <div className="min-w-0 flex-1">
              <div className="text-sm font-medium">Run log location</div>
              <div className="truncate text-xs text-muted-foreground" title={logFolder || undefined}>
                {logFolder || 'Resolving…'}
              </div>
            </div>
            <Button variant="outline" size="sm" disabled={logFolder === ''} onClick={() => void openFolder()}>
              <FolderOpen />
              Open Folder
            </Button>
          </div>
        </section>
      </DialogContent>
    </Dialog>
  );
}
