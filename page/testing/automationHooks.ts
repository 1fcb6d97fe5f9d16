// Built only into the test build's page (see page/testBuild.ts): under the
// end-to-end test driver, the bridge, the task history, the run log and the
// rclone and restic tool layers are put on the window, so tests can drive
// them through the page's own modules.
import { HostChannel, invokeHostCommand } from '../host/bridge';
import { hostCommands } from '../host/contract';
import { errorText } from '../host/errorText';
import { makeDirectory, removePath } from '../host/fs';
import { readBinaryDir, resolveAppDataDir } from '../host/path';
import { conformanceCases } from './hostConformance';
import { readRepositoryPassword, useBackupRepositoryStore } from '../shared/repositoryStore';
import { useDirectoryCacheStore } from '../shared/directoryCache';
import { httpFetch } from '../host/http';
import { killTool, runToolToCompletion, spawnTool } from '../host/process';
import { useRemoteStore } from '../shared/remoteStore';
import { deleteRemoteWithDependents, removeRepository } from '../schedules/removals';
import { schedulerTick, startScheduler } from '../schedules/scheduler';
import { useMountStore } from '../mounts/mountStore';
import { useScheduleStore } from '../schedules/scheduleStore';
import { analyticsRequest, getAnalyticsClientId } from '../service/analytics';
import { useUpdateStore } from '../service/updateStore';
import { startBackup } from '../tasks/backupRun';
import { restoreRunHooks } from '../tasks/restoreRun';
import { startTransfer } from '../tasks/transferRun';
import { settleTaskSaves, useTaskStore } from '../tasks/taskStore';
import { whenPageStarted } from '../shell/startup';
import { hideScheduleEditor, scheduleEditorDraft, showScheduleEditor } from './scheduleEditorHarness';
import { hidePathPicker, pathPickerSelection, showPathPicker } from './pathPickerHarness';
import { cancelCreateRemote, createRemote, deleteRemote, listFolder, listRemotes, makeFolder } from '../tools/rclone';
import { mountChildren, runMount, unmount } from '../tools/rcloneMount';
import { cancelTransfer, transferChildren } from '../tools/rcloneTransfer';
import {
  forgetSnapshot,
  getBinaryDir,
  initRepository,
  listSnapshots,
  loadBinaryDir,
  readRepositorySize,
  verifyRepositoryPassword,
} from '../tools/resticRepo';
import { cancelResticTask, resticChildren, runRestore } from '../tools/resticRun';
import { whenRunLogIdle, writeRunLog } from '../tools/runLog';

/** Runs the fake host's cases against the real host; answers each case's failure, if any. */
async function runHostConformance(): Promise<Array<{ name: string; error?: string }>> {
  const dataFolder = `conformance-${Date.now()}`;
  await makeDirectory(dataFolder, { baseDir: 'appData' });
  // Tools write nowhere in the application's own folders: their scratch
  // folder lies beside the application-data folder.
  const beside = (await resolveAppDataDir()).replace(/\/[^/]*$/, '');
  const context = { dataFolder, scratch: `${beside}/moravel-${dataFolder}`, toolDir: await readBinaryDir() };
  const results: Array<{ name: string; error?: string }> = [];
  for (const { name, run } of conformanceCases) {
    await run(context).then(
      () => results.push({ name }),
      (error: unknown) => results.push({ name, error: errorText(error) }),
    );
  }
  await removePath(dataFolder, { baseDir: 'appData', recursive: true });
  return results;
}

const automationHooks = {
  contract: { hostCommands, runHostConformance },
  process: { spawnTool, runToolToCompletion, killTool },
  useTaskStore,
  settleTaskSaves,
  writeRunLog,
  whenRunLogIdle,
  useDirectoryCacheStore,
  startup: { whenPageStarted, useUpdateStore, useRemoteStore, getAnalyticsClientId, analyticsRequest, httpFetch },
  schedules: {
    useScheduleStore,
    useMountStore,
    useBackupRepositoryStore,
    readRepositoryPassword,
    removeRepository,
    deleteRemoteWithDependents,
    showScheduleEditor,
    hideScheduleEditor,
    scheduleEditorDraft,
    startScheduler,
    schedulerTick,
  },
  rclone: {
    createRemote,
    cancelCreateRemote,
    deleteRemote,
    listRemotes,
    listFolder,
    makeFolder,
    startTransfer,
    cancelTransfer,
    transferChildren,
    runMount,
    unmount,
    mountChildren,
  },
  remotes: { useRemoteStore, useDirectoryCacheStore, showPathPicker, hidePathPicker, pathPickerSelection },
  restic: {
    loadBinaryDir,
    getBinaryDir,
    initRepository,
    listSnapshots,
    verifyRepositoryPassword,
    readRepositorySize,
    forgetSnapshot,
    startBackup,
    runRestore,
    restoreRunHooks,
    cancelResticTask,
    resticChildren,
  },
};

const bridge = { invokeHostCommand, HostChannel };

declare global {
  interface Window {
    /** Exposed only under the end-to-end test driver. */
    __moravelAutomation?: typeof automationHooks;
    __moravelBridge?: typeof bridge;
  }
}

const scope = globalThis as unknown as Window;
if (scope.navigator?.webdriver === true) {
  scope.__moravelBridge = bridge;
  scope.__moravelAutomation = automationHooks;
}
