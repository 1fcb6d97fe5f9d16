// Under the end-to-end test driver only, the task history and the run log are
// put on the window, so tests can drive them through the page's own modules.
import { settleTaskSaves, useTaskStore } from '../tasks/taskStore';
import { whenRunLogIdle, writeRunLog } from '../tools/runLog';

const automationHooks = { useTaskStore, settleTaskSaves, writeRunLog, whenRunLogIdle };

declare global {
  interface Window {
    /** Exposed only under the end-to-end test driver. */
    __moravelAutomation?: typeof automationHooks;
  }
}

const scope = globalThis as unknown as Window;
if (scope.navigator?.webdriver === true) {
  scope.__moravelAutomation = automationHooks;
}
