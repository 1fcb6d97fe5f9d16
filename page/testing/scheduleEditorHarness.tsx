// Under the end-to-end test driver only: the schedule editor on its own,
// owned the way the saving pages own it, with its draft readable by tests.
import { useState } from 'react';
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { ScheduleEditor } from '../schedules/ScheduleEditor';
import { enabledScheduleDraft, newScheduleDraft, type ScheduleDraft } from '../schedules/scheduleRules';

let root: Root | undefined;
let host: HTMLElement | undefined;
let currentDraft: ScheduleDraft = newScheduleDraft();

function Owner({ initial }: { initial: ScheduleDraft }) {
  const [draft, setDraft] = useState(initial);
  currentDraft = draft;
  const enable = () => setDraft(enabledScheduleDraft);
  return (
    <div className="mx-auto mt-24 max-w-xl bg-background p-4">
      <ScheduleEditor value={draft} onChange={setDraft} onEnableRequest={enable} />
    </div>
  );
}

/** Shows the editor over the page with `initial` (a new draft when absent) as its draft. */
export function showScheduleEditor(initial?: Partial<ScheduleDraft>): void {
  hideScheduleEditor();
  host = document.createElement('div');
  host.className = 'fixed inset-0 z-40 bg-background';
  document.body.appendChild(host);
  root = createRoot(host);
  const shown = root;
  // Drawn before this returns, so tests can look for the fields at once.
  flushSync(() => shown.render(<Owner initial={{ ...newScheduleDraft(), ...initial }} />));
}

export function hideScheduleEditor(): void {
  const shown = root;
  if (shown) flushSync(() => shown.unmount());
  host?.remove();
  root = undefined;
  host = undefined;
}

export function scheduleEditorDraft(): ScheduleDraft {
  return currentDraft;
}
