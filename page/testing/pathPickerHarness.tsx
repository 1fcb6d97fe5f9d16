// Under the end-to-end test driver only: the remote folder picker on its own,
// over the page, fed by the remote list and owning its selection the way the
// sections do, with the selection readable by tests.
import { useState } from 'react';
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { RemotePathPicker } from '../shared/RemotePathPicker';
import type { RemoteSelection } from '../shared/pickerRules';
import { useRemoteStore } from '../shared/remoteStore';

let root: Root | undefined;
let host: HTMLElement | undefined;
let selection: RemoteSelection | undefined;

function Owner({ title, height }: { title: string; height?: number }) {
  const remotes = useRemoteStore((state) => state.items);
  const [value, setValue] = useState<RemoteSelection | undefined>();
  selection = value;
  return (
    <div className="mx-auto mt-20 max-w-3xl p-4">
      <RemotePathPicker
        title={title}
        remotes={remotes}
        value={value}
        height={height}
        onChange={(remoteName, path) => setValue({ remoteName, path })}
      />
    </div>
  );
}

/** Shows a picker over the page. */
export function showPathPicker(title = 'Remote Folder', height?: number): void {
  hidePathPicker();
  host = document.createElement('div');
  host.className = 'fixed inset-0 z-40 overflow-auto bg-background';
  document.body.appendChild(host);
  root = createRoot(host);
  const shown = root;
  flushSync(() => shown.render(<Owner title={title} height={height} />));
}

export function hidePathPicker(): void {
  const shown = root;
  if (shown) flushSync(() => shown.unmount());
  host?.remove();
  root = undefined;
  host = undefined;
  selection = undefined;
}

export function pathPickerSelection(): RemoteSelection | undefined {
  return selection;
}
