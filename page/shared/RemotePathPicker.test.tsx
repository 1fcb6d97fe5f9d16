// @vitest-environment jsdom
// The folder picker against the real rclone: two alias remotes on temporary
// folders, driven through clicks and typing.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { act, cleanup, configure, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '../testing/fakeHost';
import { stubLayout } from '../testing/jsdomStubs';
import { MemoryFileSystem } from '../testing/memoryFs';
import { NodeProcesses } from '../testing/nodeProcess';
import type { ListedRemote } from './remoteStore';
import type { RemoteSelection } from './pickerRules';
import { RemotePathPicker } from './RemotePathPicker';

installFakeHost(new NodeProcesses().commands, new MemoryFileSystem().commands);
vi.setConfig({ testTimeout: 60_000 });
// Each listing starts a real rclone; a loaded machine takes its time.
configure({ asyncUtilTimeout: 15_000 });

let root: string;
const at = (...parts: string[]) => path.join(root, ...parts);
const savedConfig = process.env.RCLONE_CONFIG;

const remotes: ListedRemote[] = [
  { name: 'one', type: 'alias', icon: '' },
  { name: 'two', type: 's3', provider: 'AWS', icon: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=' },
];

beforeAll(() => {
  stubLayout();
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'moravel-picker-'));
  process.env.RCLONE_CONFIG = at('rclone.conf');
  fs.writeFileSync(
    at('rclone.conf'),
    `[one]\ntype = alias\nremote = ${at('one')}\n\n[two]\ntype = alias\nremote = ${at('two')}\n`,
  );
});

beforeEach(() => {
  for (const name of ['one', 'two']) fs.rmSync(at(name), { recursive: true, force: true });
  for (const dir of ['one/docs/deep', 'one/50% off', 'one/empty', 'two/elsewhere'])
    fs.mkdirSync(at(dir), { recursive: true });
  fs.writeFileSync(at('one/docs/photos'), 'a file where the new folder wants to go');
  fs.writeFileSync(at('one/readme.txt'), 'not a folder');
});

afterEach(cleanup);

afterAll(() => {
  if (savedConfig === undefined) delete process.env.RCLONE_CONFIG;
  else process.env.RCLONE_CONFIG = savedConfig;
  fs.rmSync(root, { recursive: true, force: true });
});

/** A caller that owns the selection, as the sections do. */
function Harness({
  initial,
  list = remotes,
  height,
}: {
  initial?: RemoteSelection;
  list?: ListedRemote[];
  height?: number;
}) {
  const [value, setValue] = useState<RemoteSelection | undefined>(initial);
  return (
    <RemotePathPicker
      title="Destination"
      remotes={list}
      value={value}
      height={height}
      onChange={(remoteName, folders) => setValue({ remoteName, path: folders })}
    />
  );
}

const tree = () => screen.getByRole('tree');
const rowNames = () =>
  within(tree())
    .queryAllByRole('treeitem')
    .map((row) => row.textContent);
const row = (name: string) =>
  within(tree()).getByRole('treeitem', { name: new RegExp(`^(Expand|Collapse)?${escape(name)}`) });
const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const selected = () => screen.getByText(/^Selected: /).textContent;

describe('RemotePathPicker', () => {
  it("shows the first remote's folders, opens levels, selects, and reads the selection", async () => {
    const user = userEvent.setup();
    render(<Harness />);
    expect(selected()).toBe('Selected: Not selected');
    await waitFor(() => expect(rowNames()).toEqual(['/ (root)', '50% off', 'docs', 'empty']));
    expect(screen.getByRole('tree').parentElement!.closest('[data-slot="scroll-area"]')).toHaveProperty(
      'style.height',
      '520px',
    );

    await user.click(within(row('docs')).getByRole('button', { name: 'Expand' }));
    await waitFor(() => expect(rowNames()).toEqual(['/ (root)', '50% off', 'docs', 'deep', 'empty']));
    expect(selected()).toBe('Selected: Not selected');
    await user.click(within(row('empty')).getByRole('button', { name: 'Expand' }));
    await waitFor(() => expect(screen.getByText('(empty)')).toBeTruthy());

    await user.click(row('deep'));
    expect(selected()).toBe('Selected: one:/docs/deep');
    expect(row('deep').getAttribute('aria-selected')).toBe('true');
    await user.click(row('50% off'));
    expect(selected()).toBe('Selected: one:/50% off');
    await user.click(within(tree()).getByRole('treeitem', { name: /root/ }));
    expect(selected()).toBe('Selected: one:/');

    // Another remote: chosen with its root, its tree collapsed; back again, the first starts collapsed too.
    await user.click(screen.getByRole('button', { name: /two/ }));
    expect(selected()).toBe('Selected: two:/');
    await waitFor(() => expect(rowNames()).toEqual(['/ (root)', 'elsewhere']));
    expect(screen.getByRole('img', { name: 'Amazon S3' })).toBeTruthy();
    await user.click(screen.getByRole('button', { name: /one/ }));
    expect(rowNames()).toEqual(['/ (root)', '50% off', 'docs', 'empty']);
  });

  it('creates folders with a free name, refuses bad names, and keeps names with "%" exact', async () => {
    const user = userEvent.setup();
    render(<Harness />);
    await waitFor(() => expect(rowNames()).toContain('docs'));

    const create = async (parent: string | null, name: string) => {
      const plus =
        parent === null
          ? screen.getByRole('button', { name: 'Create folder in root' })
          : within(row(parent)).getByRole('button', { name: 'Create folder' });
      await user.click(plus);
      const dialog = await screen.findByRole('dialog');
      const input = within(dialog).getByLabelText('Folder Name');
      expect(document.activeElement).toBe(input);
      await user.type(input, name);
      return dialog;
    };

    const dialog = await create('docs', '   ');
    expect(within(dialog).getByText('Create a new folder under one:/docs')).toBeTruthy();
    await user.click(within(dialog).getByRole('button', { name: 'Create' }));
    expect(within(dialog).getByText('Folder name is required.')).toBeTruthy();
    await user.clear(within(dialog).getByLabelText('Folder Name'));
    await user.type(within(dialog).getByLabelText('Folder Name'), 'a/b');
    await user.click(within(dialog).getByRole('button', { name: 'Create' }));
    expect(within(dialog).getByText('Folder name cannot include / or \\.')).toBeTruthy();
    await user.click(within(dialog).getByRole('button', { name: 'Cancel' }));

    // A file named photos takes the name: the folder becomes "photos (1)", then "photos (2)".
    for (const expected of ['photos (1)', 'photos (2)']) {
      await create('docs', 'photos{Enter}');
      await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
      expect(fs.statSync(at('one/docs', expected)).isDirectory()).toBe(true);
    }
    expect(rowNames()).toEqual(['/ (root)', '50% off', 'docs', 'deep', 'photos (1)', 'photos (2)', 'empty']);
    expect(selected()).toBe('Selected: Not selected');

    // Blanks around a typed name go; blanks inside it stay.
    await create('deep', ' spaced  out {Enter}');
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(fs.readdirSync(at('one/docs/deep'))).toEqual(['spaced  out']);

    await create(null, '100%25 ?#');
    await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(rowNames()).toContain('100%25 ?#'));
    expect(fs.statSync(at('one/100%25 ?#')).isDirectory()).toBe(true);
  });

  it('shows the failure of a creation in the dialog', async () => {
    const user = userEvent.setup();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<Harness />);
    await waitFor(() => expect(rowNames()).toContain('docs'));
    await user.click(within(row('docs')).getByRole('button', { name: 'Create folder' }));
    fs.rmSync(at('one/docs'), { recursive: true });
    fs.writeFileSync(at('one/docs'), 'now a file');
    const dialog = await screen.findByRole('dialog');
    await user.type(within(dialog).getByLabelText('Folder Name'), 'x{Enter}');
    await waitFor(() => expect(within(dialog).getByText('Create folder failed.')).toBeTruthy());
    expect(within(dialog).getByRole('button', { name: 'Create' })).toHaveProperty('disabled', false);
    expect(errors).toHaveBeenCalledWith('Create folder failed:', expect.any(Error));
    errors.mockRestore();
  });

  it('Refresh collapses the tree and lists the root again; a failed level reads "(empty)"', async () => {
    const user = userEvent.setup();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<Harness />);
    await waitFor(() => expect(rowNames()).toContain('docs'));
    fs.rmSync(at('one/empty'), { recursive: true });
    await user.click(within(row('empty')).getByRole('button', { name: 'Expand' }));
    await waitFor(() => expect(screen.getByText('(empty)')).toBeTruthy());
    expect(errors).toHaveBeenCalled();

    fs.mkdirSync(at('one/added'));
    await user.click(within(row('docs')).getByRole('button', { name: 'Expand' }));
    await waitFor(() => expect(rowNames()).toContain('deep'));
    await user.click(screen.getByRole('button', { name: 'Refresh' }));
    await waitFor(() => expect(rowNames()).toEqual(['/ (root)', '50% off', 'added', 'docs']));
    errors.mockRestore();
  });

  it('Refresh lists the root again after its listing failed', async () => {
    const user = userEvent.setup();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    fs.rmSync(at('one'), { recursive: true });
    render(<Harness />);
    await waitFor(() => expect(errors).toHaveBeenCalled());
    expect(rowNames()).toEqual(['/ (root)']);

    fs.mkdirSync(at('one/back again'), { recursive: true });
    await user.click(screen.getByRole('button', { name: 'Refresh' }));
    await waitFor(() => expect(rowNames()).toEqual(['/ (root)', 'back again']));
    errors.mockRestore();
  });

  it('starts on the remote of its value, and without remotes selects nothing', async () => {
    const user = userEvent.setup();
    const { unmount } = render(<Harness initial={{ remoteName: 'two', path: ['elsewhere'] }} height={260} />);
    expect(selected()).toBe('Selected: two:/elsewhere');
    await waitFor(() => expect(row('elsewhere').getAttribute('aria-selected')).toBe('true'));
    expect(screen.getByRole('button', { name: /two/ }).getAttribute('aria-pressed')).toBe('true');
    expect(tree().parentElement!.closest('[data-slot="scroll-area"]')).toHaveProperty('style.height', '260px');
    unmount();

    render(<Harness list={[]} />);
    expect(screen.queryAllByRole('button', { pressed: false })).toEqual([]);
    await user.click(within(tree()).getByRole('treeitem'));
    expect(selected()).toBe('Selected: Not selected');
    expect(rowNames()).toEqual(['/ (root)']);
    await act(() => new Promise((r) => setTimeout(r, 50)));
  });
});
