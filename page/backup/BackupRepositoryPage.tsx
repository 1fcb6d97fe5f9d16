// One repository: its snapshots, a backup now or on a schedule, a restore
// into a folder as a task of its own, the paths of a snapshot, and deleting
// a snapshot. Every action runs with a password restic has accepted on this
// page (or the stored one); only the snapshot list runs with the stored one.
import { ArrowLeftIcon } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate, useParams } from 'react-router';
import { errorText } from '../host/errorText';
import { showOpenDialog, type OpenDialogOptions } from '../host/dialog';
import { ScheduleEditor } from '../schedules/ScheduleEditor';
import { defaultOnceRunAt, newScheduleDraft, prepareSchedule, type ScheduleDraft } from '../schedules/scheduleRules';
import { useScheduleStore } from '../schedules/scheduleStore';
import { repositoryLabel } from '../shared/repositoryAddress';
import {
  readRepositoryPassword,
  repoConfig,
  useBackupRepositoryStore,
  type BackupRepository,
} from '../shared/repositoryStore';
import { startBackup } from '../tasks/backupRun';
import { formatTimestamp } from '../tasks/display';
import { startRestore as runTrackedRestore } from '../tasks/restoreRun';
import { newTaskId, nowIso } from '../tasks/taskRecord';
import { forgetSnapshot, listSnapshots, maskPassword, verifyRepositoryPassword } from '../tools/resticRepo';
import { restoreRefusal } from '../tools/resticRun';
import { Button } from '../ui/button';
import { Card, CardContent, CardHeader, CardTitle } from '../ui/card';
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from '../ui/dialog';
import { Input } from '../ui/input';
import { Label } from '../ui/label';
import { toast } from '../ui/toast';
import { idleCheck, usePasswordCheck, type PasswordCheck, type VerifiedPasswords } from './passwordCheck';
import { ErrorLine, PasswordField, tallDialog } from './PasswordField';
import { chosenPath, parseExcludeLines, planBackupSources } from './sourcePlan';

export interface SnapshotInfo {
  id: string;
  short_id?: string;
  time?: string;
  hostname?: string;
  username?: string;
  paths?: string[];
  tags?: string[];
}

/** The stored password as the page took it up: a text, none, or the storage's failure. */
type StoredPassword = { password: string | null; error?: string };

function timeOf(snapshot: SnapshotInfo): number {
  const time = typeof snapshot.time === 'string' ? Date.parse(snapshot.time) : Number.NaN;
  return Number.isNaN(time) ? Number.NEGATIVE_INFINITY : time;
}

/** Newest first; one without a time counts as the earliest; equal times keep restic's order. */
export function sortSnapshots(list: readonly SnapshotInfo[]): SnapshotInfo[] {
  return list
    .map((snapshot, index) => ({ snapshot, index, time: timeOf(snapshot) }))
    .sort((a, b) => (a.time === b.time ? a.index - b.index : b.time - a.time))
    .map(({ snapshot }) => snapshot);
}

export function snapshotName(snapshot: SnapshotInfo | null | undefined): string {
  return snapshot?.short_id || snapshot?.id || '--';
}

export function pathsSummary(paths: readonly string[] | undefined): string {
  const list = paths ?? [];
  if (list.length === 0) return '--';
  const shown = list.slice(0, 2).join(', ');
  return list.length > 2 ? `${shown} ... (+${list.length - 2} more)` : shown;
}

function CheckLine({ check }: { check: PasswordCheck }) {
  if (check.state === 'verifying') return <p className="text-sm text-muted-foreground">Verifying password...</p>;
  if (check.state === 'valid') return <p className="text-sm text-emerald-600">Password verified</p>;
  return check.state === 'invalid' ? <ErrorLine text={check.error} /> : null;
}

async function choosePaths(options: OpenDialogOptions): Promise<string[]> {
  try {
    const chosen = await showOpenDialog(options);
    if (chosen === null || chosen === undefined) return [];
    return (Array.isArray(chosen) ? chosen : [chosen]).filter((path): path is string => typeof path === 'string');
  } catch (error) {
    console.warn('open dialog failed:', error);
    return [];
  }
}

export function BackupRepositoryPage() {
  const { repoId = '' } = useParams();
  const navigate = useNavigate();
  const repo = useBackupRepositoryStore((state) => state.repos.find((entry) => entry.id === repoId));
  if (!repo) {
    return (
      <div className="mx-auto flex w-full max-w-6xl flex-col items-start gap-4">
        <p className="text-sm">Repository not found.</p>
        <Button variant="outline" onClick={() => navigate('/backup')}>
          Back to repositories
        </Button>
      </div>
    );
  }
  return <RepositoryView repo={repo} />;
}

function RepositoryView({ repo }: { repo: BackupRepository }) {
  const navigate = useNavigate();
  const [stored, setStored] = useState<StoredPassword>({ password: null });
  const [snapshots, setSnapshots] = useState<SnapshotInfo[]>([]);
  const [loads, setLoads] = useState(0);
  // From the first paint until the first load of a repository has ended.
  const [takingUp, setTakingUp] = useState(true);
  const [loadError, setLoadError] = useState('');
  const verified = useRef<VerifiedPasswords>(new Map()).current;

  // What async work reads once it resumes: the page as it is now.
  const live = useRef({ shown: true, repo, stored });
  live.current.repo = repo;
  live.current.stored = stored;
  useEffect(() => {
    live.current.shown = true;
    return () => {
      live.current.shown = false;
    };
  }, []);

  const loadSnapshots = useCallback(async (given?: StoredPassword) => {
    const { repo: current, stored: currentStored } = live.current;
    const password = given ?? currentStored;
    setLoads((count) => count + 1);
    setLoadError('');
    try {
      if (password.error !== undefined) throw new Error(password.error);
      if (password.password === null) throw new Error('');
      const list = (await listSnapshots(repoConfig(current, password.password))) as SnapshotInfo[];
      if (live.current.shown && live.current.repo.id === current.id) setSnapshots(sortSnapshots(list));
    } catch (error) {
      if (live.current.shown) setLoadError(errorText(error, 'Load snapshots failed.'));
    } finally {
      if (live.current.shown) setLoads((count) => count - 1);
    }
  }, []);

  // Taking the repository up: its stored password, then its snapshots.
  useEffect(() => {
    let current = true;
    setSnapshots([]);
    setTakingUp(true);
    void (async () => {
      let next: StoredPassword;
      try {
        next = { password: await readRepositoryPassword(repo.id) };
      } catch (error) {
        next = { password: null, error: errorText(error, 'Load snapshots failed.') };
      }
      if (!current) return;
      live.current.stored = next;
      setStored(next);
      await loadSnapshots(next);
      if (current) setTakingUp(false);
    })();
    return () => {
      current = false;
    };
  }, [repo.id, loadSnapshots]);

  // Backup dialog.
  const [backupOpen, setBackupOpen] = useState(false);
  const [sources, setSources] = useState<string[]>([]);
  const [excludeText, setExcludeText] = useState('');
  const [preserve, setPreserve] = useState(false);
  const [backupPassword, setBackupPassword] = useState('');
  const [draft, setDraft] = useState<ScheduleDraft>(newScheduleDraft);
  const [backupError, setBackupError] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [backupCheck, setBackupCheck] = usePasswordCheck(
    backupOpen,
    backupPassword,
    repo,
    stored.password,
    verified,
    verifyRepositoryPassword,
  );

  // Restore dialog.
  const [restoreOpen, setRestoreOpen] = useState(false);
  const [restoreSnapshot, setRestoreSnapshot] = useState('');
  const [restoreTarget, setRestoreTarget] = useState('');
  const [restorePassword, setRestorePassword] = useState('');
  // The host's refusal of the target, said in the dialog; a check under way.
  const [restoreError, setRestoreError] = useState('');
  const [restoreChecking, setRestoreChecking] = useState(false);
  // Each opening of the dialog: a check that ends after a close starts nothing.
  const restoreRound = useRef(0);
  const [restoreCheck, setRestoreCheck] = usePasswordCheck(
    restoreOpen,
    restorePassword,
    repo,
    stored.password,
    verified,
    verifyRepositoryPassword,
  );

  // Snapshot paths and delete dialogs.
  const [pathsOpen, setPathsOpen] = useState(false);
  const [pathsSnapshot, setPathsSnapshot] = useState<SnapshotInfo | null>(null);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [deleteSnapshot, setDeleteSnapshot] = useState<SnapshotInfo | null>(null);
  const [deletePassword, setDeletePassword] = useState('');
  const [deleting, setDeleting] = useState(false);
  const [deleteError, setDeleteError] = useState('');

  const loading = loads > 0 || takingUp;

  const closeBackup = () => {
    setBackupOpen(false);
    setBackupPassword('');
    setBackupCheck(idleCheck);
    setDraft(newScheduleDraft());
    setBackupError('');
    setConfirmation('');
  };

  const closeRestore = () => {
    restoreRound.current += 1;
    setRestoreOpen(false);
    setRestorePassword('');
    setRestoreCheck(idleCheck);
    setRestoreError('');
    setRestoreChecking(false);
  };

  const addSources = async (options: OpenDialogOptions) => {
    const chosen = (await choosePaths(options)).map((path) => chosenPath(path)).filter((path) => path !== '');
    if (chosen.length === 0) return;
    setSources((before) => {
      const next = [...before];
      for (const path of chosen) if (!next.includes(path)) next.push(path);
      return next;
    });
  };

  const backupReady = backupPassword.trim() !== '' && sources.length > 0 && backupCheck.state === 'valid';

  const startBackupNow = async () => {
    const plan = planBackupSources(sources, preserve);
    const password = backupPassword.trim();
    if (plan.sources.length === 0 || password === '' || backupCheck.state !== 'valid') return;
    setBackupOpen(false);
    try {
      const run = await startBackup({
        repoName: repo.name,
        config: repoConfig(repo, password),
        sources: plan.sources,
        ...(plan.cwd === undefined ? {} : { cwd: plan.cwd }),
        excludes: parseExcludeLines(excludeText),
      });
      setBackupPassword('');
      const reload = () => {
        if (live.current.shown) void loadSnapshots();
      };
      run.completion.then(reload, reload);
    } catch (error) {
      console.error('start backup failed:', maskPassword(errorText(error, ''), password));
    }
  };

  const saveScheduledBackup = () => {
    setBackupError('');
    const plan = planBackupSources(sources, preserve);
    if (plan.sources.length === 0 || backupPassword.trim() === '' || backupCheck.state !== 'valid') {
      setBackupError('Select backup sources and verify the repository password.');
      return;
    }
    let prepared;
    try {
      prepared = prepareSchedule(draft);
    } catch (error) {
      setBackupError(errorText(error, 'Create schedule failed.'));
      return;
    }
    const now = nowIso();
    useScheduleStore.getState().addSchedule({
      id: newTaskId(),
      name: `Backup: ${repo.name}`,
      status: 'enabled',
      target: 'backup',
      rule: prepared.rule,
      payload: {
        repoId: repo.id,
        repoName: repo.name,
        repo: repo.repo,
        ...(repo.rcloneConfigPath === undefined ? {} : { rcloneConfigPath: repo.rcloneConfigPath }),
        sources: plan.sources,
        ...(plan.cwd === undefined ? {} : { cwd: plan.cwd }),
        excludes: parseExcludeLines(excludeText),
        preserveAbsolutePath: preserve,
      },
      createdAt: now,
      updatedAt: now,
      nextRunAt: prepared.nextRunAt,
      runCount: 0,
    });
    const text = `Scheduled backup saved. Next run: ${formatTimestamp(prepared.nextRunAt)}`;
    setConfirmation(text);
    toast.success(text);
    setBackupOpen(false);
    setBackupPassword('');
    setBackupCheck(idleCheck);
    setDraft(newScheduleDraft());
  };

  const enableSchedule = () => {
    const runAt = defaultOnceRunAt();
    const blank = runAt.indexOf(' ');
    setDraft((before) => ({
      ...before,
      enabled: true,
      onceRunAt: before.onceRunAt || runAt,
      onceDate: before.onceDate || runAt.slice(0, blank),
      onceTime: before.onceTime || runAt.slice(blank + 1),
    }));
    setBackupError('');
    setConfirmation('');
  };

  const chooseRestoreTarget = async () => {
    const [path] = await choosePaths({ title: 'Choose Restore Target Folder', directory: true, multiple: false });
    if (path !== undefined && path !== '') {
      setRestoreTarget(path);
      setRestoreError('');
    }
  };

  const target = chosenPath(restoreTarget);
  const restoreReady =
    restoreSnapshot !== '' &&
    target !== '' &&
    restorePassword.trim() !== '' &&
    restoreCheck.state === 'valid' &&
    !restoreChecking;

  const startRestore = async () => {
    const password = restorePassword.trim();
    if (!restoreReady) return;
    const request = { config: repoConfig(repo, password), snapshotId: restoreSnapshot, targetPath: target };
    // A target the host would refuse is named here, and the dialog stays.
    const round = restoreRound.current;
    setRestoreError('');
    setRestoreChecking(true);
    const refusal = await restoreRefusal(request);
    if (round !== restoreRound.current || !live.current.shown) return;
    setRestoreChecking(false);
    if (refusal !== undefined) {
      setRestoreError(refusal);
      return;
    }
    // The task record is made at once; a start that fails shows on it.
    const started = runTrackedRestore({ repoName: repo.name, ...request });
    setRestoreOpen(false);
    try {
      await started;
      setRestorePassword('');
    } catch {
      // The record says why.
    }
  };

  const removeSnapshot = async () => {
    const password = deletePassword.trim();
    if (!deleteSnapshot || password === '' || deleting) return;
    setDeleting(true);
    setDeleteError('');
    try {
      const config = repoConfig(repo, password);
      await verifyRepositoryPassword(config);
      await forgetSnapshot({ config, snapshotId: deleteSnapshot.id });
      setDeleteOpen(false);
      setDeleteSnapshot(null);
      setDeletePassword('');
      await loadSnapshots();
    } catch (error) {
      if (live.current.shown) setDeleteError(errorText(error, 'Delete snapshot failed'));
    } finally {
      if (live.current.shown) setDeleting(false);
    }
  };

  return (
    <div className="mx-auto flex w-full max-w-6xl flex-col gap-6">
      <div className="flex flex-wrap items-start justify-between gap-4">
        <div className="flex min-w-0 flex-col items-start gap-1">
          <Button variant="link" size="sm" className="px-0" onClick={() => navigate('/backup')}>
            <ArrowLeftIcon />
            Back
          </Button>
          <h1 className="text-2xl font-semibold break-all whitespace-pre-wrap">{repo.name}</h1>
          <p className="text-sm break-all whitespace-pre-wrap text-muted-foreground">{repositoryLabel(repo.repo)}</p>
        </div>
        <div className="flex gap-2">
          <Button variant="outline" onClick={() => void loadSnapshots()}>
            Refresh Snapshots
          </Button>
          <Button onClick={() => setBackupOpen(true)}>New Backup</Button>
        </div>
      </div>

      <ErrorLine text={loadError} />

      <Card>
        <CardHeader>
          <CardTitle>Snapshots</CardTitle>
        </CardHeader>
        <CardContent className="flex flex-col gap-3">
          {loading && <p className="text-sm text-muted-foreground">Loading snapshots...</p>}
          {!loading && snapshots.length === 0 && <p className="text-sm text-muted-foreground">No snapshots yet.</p>}
          {snapshots.map((snapshot) => (
            <div key={snapshot.id} data-snapshot={snapshot.id} className="flex flex-col gap-2 rounded-lg border p-4">
              <div className="flex flex-wrap items-baseline justify-between gap-2">
                <span className="font-medium">Snapshot {snapshot.short_id || snapshot.id.slice(0, 8)}</span>
                <span className="text-sm text-muted-foreground">{formatTimestamp(snapshot.time)}</span>
              </div>
              <div className="grid grid-cols-1 gap-1 text-sm md:grid-cols-2">
                <div>Host: {snapshot.hostname || '--'}</div>
                <div>User: {snapshot.username || '--'}</div>
                <div>Path count: {snapshot.paths?.length ?? 0}</div>
                <div>Tags: {snapshot.tags && snapshot.tags.length > 0 ? snapshot.tags.join(', ') : '--'}</div>
              </div>
              <div className="text-sm break-all whitespace-pre-wrap">{pathsSummary(snapshot.paths)}</div>
              <div className="text-xs break-all text-muted-foreground">ID: {snapshot.id}</div>
              <div className="flex gap-2">
                <Button
                  size="sm"
                  variant="outline"
                  onClick={() => {
                    setPathsSnapshot(snapshot);
                    setPathsOpen(true);
                  }}
                >
                  View Files
                </Button>
                <Button
                  size="sm"
                  variant="outline"
                  onClick={() => {
                    setRestoreSnapshot(snapshot.id);
                    setRestoreOpen(true);
                  }}
                >
                  Restore
                </Button>
                <Button
                  size="sm"
                  variant="destructive"
                  onClick={() => {
                    setDeleteSnapshot(snapshot);
                    setDeletePassword('');
                    setDeleteError('');
                    setDeleteOpen(true);
                  }}
                >
                  Delete
                </Button>
              </div>
            </div>
          ))}
        </CardContent>
      </Card>

      <Dialog open={backupOpen} onOpenChange={(open) => (open ? setBackupOpen(true) : closeBackup())}>
        <DialogContent className={tallDialog} aria-describedby={undefined}>
          <DialogHeader>
            <DialogTitle>New Backup</DialogTitle>
          </DialogHeader>
          <div className="-mr-4 -ml-1 min-h-0 overflow-y-auto pr-4 pl-1 flex min-w-0 flex-col gap-4">
            <div className="flex flex-col gap-2">
              <Label>Backup Sources</Label>
              <div className="flex flex-wrap gap-2">
                <Button
                  variant="outline"
                  onClick={() => void addSources({ title: 'Choose Files to Backup', directory: false, multiple: true })}
                >
                  Choose Files
                </Button>
                <Button
                  variant="outline"
                  onClick={() =>
                    void addSources({ title: 'Choose Folders to Backup', directory: true, multiple: true })
                  }
                >
                  Choose Folders
                </Button>
                <Button variant="ghost" disabled={sources.length === 0} onClick={() => setSources([])}>
                  Clear
                </Button>
              </div>
              <div className="max-h-40 overflow-y-auto rounded-md border p-2" data-backup-sources="">
                {sources.length === 0 ? (
                  <p className="text-sm text-muted-foreground">No source selected.</p>
                ) : (
                  sources.map((path) => (
                    <div key={path} className="flex items-center justify-between gap-2 py-0.5">
                      <span className="min-w-0 text-sm break-all whitespace-pre-wrap" data-backup-source="">
                        {path}
                      </span>
                      <Button
                        size="sm"
                        variant="ghost"
                        onClick={() => setSources((before) => before.filter((p) => p !== path))}
                      >
                        Remove
                      </Button>
                    </div>
                  ))
                )}
              </div>
            </div>
            <div className="flex flex-col gap-2">
              <Label htmlFor="backup-excludes">Exclude (one line each, optional)</Label>
              <textarea
                id="backup-excludes"
                className="min-h-20 w-full rounded-md border border-input bg-transparent px-3 py-2 text-sm shadow-xs outline-none placeholder:text-muted-foreground focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50"
                placeholder="**/.DS_Store"
                value={excludeText}
                onChange={(event) => setExcludeText(event.target.value)}
              />
            </div>
            <PasswordField
              id="backup-password"
              placeholder="Required for this backup run"
              value={backupPassword}
              onChange={setBackupPassword}
            >
              <CheckLine check={backupCheck} />
            </PasswordField>
            <div className="flex flex-col gap-2 rounded-md border p-3">
              <span className="text-sm font-medium">Advanced</span>
              <label className="flex items-center gap-2 text-sm">
                <input
                  id="backup-preserve"
                  type="checkbox"
                  checked={preserve}
                  onChange={(event) => setPreserve(event.target.checked)}
                />
                Preserve original absolute path
              </label>
              <p className="text-xs text-muted-foreground">
                Off (default): restore without original absolute path prefix. On: keep original absolute path for
                forensics/full-machine rollback/conflict avoidance.
              </p>
            </div>
            <ScheduleEditor
              value={draft}
              onChange={(next) => {
                setDraft(next);
                setBackupError('');
                setConfirmation('');
              }}
              onEnableRequest={enableSchedule}
            />
            <ErrorLine text={backupError} />
            {confirmation !== '' && <p className="text-sm text-emerald-600">{confirmation}</p>}
          </div>
          <DialogFooter>
            <Button variant="outline" onClick={closeBackup}>
              Cancel
            </Button>
            <Button
              disabled={!backupReady}
              onClick={() => (draft.enabled ? saveScheduledBackup() : void startBackupNow())}
            >
              {draft.enabled ? 'Save Scheduled Backup' : 'Start Backup'}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>

      <Dialog open={restoreOpen} onOpenChange={(open) => (open ? setRestoreOpen(true) : closeRestore())}>
        <DialogContent className="sm:max-w-2xl" aria-describedby={undefined}>
          <DialogHeader>
            <DialogTitle>Restore Snapshot</DialogTitle>
          </DialogHeader>
          <div className="flex min-w-0 flex-col gap-4">
            <div className="text-sm break-all">Snapshot: {restoreSnapshot || '--'}</div>
            <div className="flex flex-col gap-2">
              <Label htmlFor="restore-target">Restore Target Path</Label>
              <div className="flex gap-2">
                <Input
                  id="restore-target"
                  readOnly
                  placeholder="Choose a restore target folder"
                  value={restoreTarget}
                  title={restoreTarget || undefined}
                />
                <Button variant="outline" onClick={() => void chooseRestoreTarget()}>
                  Choose Folder
                </Button>
              </div>
            </div>
            <PasswordField
              id="restore-password"
              placeholder="Required for this restore run"
              value={restorePassword}
              onChange={setRestorePassword}
            >
              <CheckLine check={restoreCheck} />
            </PasswordField>
            <ErrorLine text={restoreError} />
          </div>
          <DialogFooter>
            <Button variant="outline" onClick={closeRestore}>
              Cancel
            </Button>
            <Button disabled={!restoreReady} onClick={() => void startRestore()}>
              Start Restore
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>

      <Dialog open={pathsOpen} onOpenChange={setPathsOpen}>
        <DialogContent className="sm:max-w-2xl" aria-describedby={undefined}>
          <DialogHeader>
            <DialogTitle>Snapshot Files</DialogTitle>
          </DialogHeader>
          <div className="flex min-w-0 flex-col gap-3">
            <div className="text-sm break-all">Snapshot: {snapshotName(pathsSnapshot)}</div>
            <div className="max-h-64 overflow-y-auto rounded-md border p-2 text-sm">
              {(pathsSnapshot?.paths ?? []).length === 0 ? (
                <p className="text-muted-foreground">No files/paths recorded.</p>
              ) : (
                pathsSnapshot?.paths?.map((path, index) => (
                  <div key={`${index}:${path}`} className="break-all whitespace-pre-wrap">
                    {path}
                  </div>
                ))
              )}
            </div>
          </div>
          <DialogFooter>
            <Button variant="outline" onClick={() => setPathsOpen(false)}>
              Close
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>

      <Dialog
        open={deleteOpen}
        onOpenChange={(open) => {
          setDeleteOpen(open);
          if (!open) {
            setDeleteSnapshot(null);
            setDeletePassword('');
            setDeleteError('');
          }
        }}
      >
        <DialogContent aria-describedby={undefined}>
          <DialogHeader>
            <DialogTitle>Delete Snapshot</DialogTitle>
          </DialogHeader>
          <div className="flex min-w-0 flex-col gap-2">
            <div className="text-sm break-all">Snapshot: {snapshotName(deleteSnapshot)}</div>
            <PasswordField
              id="snapshot-delete-password"
              placeholder="Required"
              value={deletePassword}
              onChange={setDeletePassword}
            >
              <ErrorLine text={deleteError} />
            </PasswordField>
          </div>
          <DialogFooter>
            <Button variant="outline" onClick={() => setDeleteOpen(false)}>
              Cancel
            </Button>
            <Button
              variant="destructive"
              disabled={deletePassword.trim() === '' || deleting}
              onClick={() => void removeSnapshot()}
            >
              {deleting ? 'Deleting...' : 'Delete Snapshot'}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  );
}
