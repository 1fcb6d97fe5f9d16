// @vitest-environment jsdom
// The folder browser with a scripted rclone: what shows while listings load,
// how long a stored one is trusted, and that a late answer stays in its folder.
import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { stubLayout } from '../testing/jsdomStubs';
import { installToolHost, type ScriptedProcesses, type ToolCall } from '../testing/scriptedProcess';
import { useDirectoryCacheStore } from '../shared/directoryCache';
import { directoryCacheMaxAgeMs, RemoteBrowserPage } from './RemoteBrowserPage';

let proc: ScriptedProcesses;
/** Listings held back until the test lets them go, by rclone target. */
let pending: Map<string, (answer: { stdout?: string; stderr?: string; code?: number }) => void>;
const target = (call: ToolCall) => call.args[1];

// Only the rows in view are drawn.
beforeAll(() => stubLayout());

beforeEach(() => {
  proc = installToolHost().processes;
  pending = new Map();
  proc.answer = (call) => new Promise((resolve) => pending.set(target(call), resolve));
  useDirectoryCacheStore.setState({ cache: {}, inflight: {} });
});

afterEach(cleanup);

const lsjson = (...entries: [string, boolean][]) =>
  JSON.stringify(entries.map(([Name, IsDir]) => ({ Name, IsDir, Path: Name })));

async function answer(rcloneTarget: string, output: { stdout?: string; stderr?: string; code?: number }) {
  await waitFor(() => expect(pending.has(rcloneTarget)).toBe(true));
  await act(async () => {
    pending.get(rcloneTarget)!(output);
    pending.delete(rcloneTarget);
  });
}

let location = '';
function Probe() {
  const { pathname, search } = useLocation();
  location = pathname + search;
  return null;
}

function renderAt(path: string) {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path="/manage/:remoteName/*" element={<RemoteBrowserPage />} />
        <Route path="*" element={null} />
      </Routes>
      <Probe />
    </MemoryRouter>,
  );
}

const rows = () =>
  within(screen.getByRole('list', { name: 'Folder contents' }))
    .queryAllByRole('listitem')
    .map((item) => item.textContent);
const crumbs = () =>
  within(screen.getByRole('navigation', { name: 'breadcrumb' }))
    .getAllByRole('link')
    .map((l) => l.textContent);

describe('the remote browser', () => {
  it('lists a folder, opens a subfolder with awkward characters, and goes back by the breadcrumb without rclone', async () => {
    const user = userEvent.setup();
    renderAt('/manage/box');
    expect(screen.getByText('Loading...')).toBeTruthy();
    await answer('box:', { stdout: lsjson(['a b%?#', true], ['notes.txt', false]) });
    expect(rows()).toEqual(['a b%?#', 'notes.txt']);
    expect(crumbs()).toEqual(['Manage', 'box']);

    await user.click(screen.getByRole('link', { name: 'a b%?#' }));
    expect(location).toBe('/manage/box/a%20b%25%3F%23');
    await answer('box:a b%?#', { stdout: '[]' });
    expect(screen.getByText('This directory is empty.')).toBeTruthy();
    expect(rows()).toEqual([]);
    expect(crumbs()).toEqual(['Manage', 'box', 'a b%?#']);

    const listings = proc.calls.length;
    await user.click(screen.getByRole('link', { name: 'box' }));
    expect(location).toBe('/manage/box');
    expect(rows()).toEqual(['a b%?#', 'notes.txt']);
    expect(proc.calls).toHaveLength(listings);

    await user.click(screen.getByRole('link', { name: 'notes.txt' }));
    expect(location).toBe('/manage/box/?file=notes.txt');
  });

  it('reloads a listing older than ten minutes while showing it, and keeps it when the reload fails', async () => {
    const cache = useDirectoryCacheStore.getState();
    cache.set('box:', { entries: [{ name: 'old', type: 'dir' }], warnings: [] });
    cache.set('box:fresh', { entries: [{ name: 'kept', type: 'file' }], warnings: [] });
    const stale = Date.now() - directoryCacheMaxAgeMs - 1;
    const edge = Date.now() - directoryCacheMaxAgeMs + 50;
    useDirectoryCacheStore.setState((state) => ({
      cache: {
        ...state.cache,
        'box:': { ...state.cache['box:'], ts: stale },
        'box:fresh': { ...state.cache['box:fresh'], ts: edge },
      },
    }));
    const { unmount } = renderAt('/manage/box');
    expect(rows()).toEqual(['old']);
    await answer('box:', { code: 1, stderr: 'network down' });
    expect(rows()).toEqual(['old']);
    expect(screen.queryByText('network down')).toBeNull();
    unmount();

    renderAt('/manage/box/fresh');
    expect(rows()).toEqual(['kept']);
    expect(proc.calls.map(target)).toEqual(['box:']);
  });

  it('shows rclone’s error when nothing is stored, and never a late listing of the folder left', async () => {
    const user = userEvent.setup();
    renderAt('/manage/box');
    await answer('box:', { stdout: lsjson(['A', true], ['B', true]) });
    await user.click(screen.getByRole('link', { name: 'A' }));
    await waitFor(() => expect(pending.has('box:A')).toBe(true));
    await user.click(screen.getByRole('link', { name: 'box' }));
    await user.click(screen.getByRole('link', { name: 'B' }));
    await answer('box:A', { stdout: lsjson(['from A', false]) });
    expect(rows()).toEqual([]);
    expect(screen.getByText('Loading...')).toBeTruthy();
    await answer('box:B', { code: 3, stderr: '' });
    expect(screen.getByText('listR failed with exit code 3')).toBeTruthy();
    // The late listing of A was stored for the next visit.
    expect(useDirectoryCacheStore.getState().get('box:A')?.data).toEqual({
      entries: [{ name: 'from A', type: 'file' }],
      warnings: [],
    });
  });

  it('shows a renewed token that rclone could not save beside the listing, also when the folder is seen again', async () => {
    const user = userEvent.setup();
    const report =
      'Failed to save config after 10 tries: failed to create temp file for new config: ' +
      'open /home/u/dotfiles/rclone.conf1: read-only file system';
    renderAt('/manage/box');
    await answer('box:', {
      stdout: lsjson(['A', true], ['a.txt', false]),
      stderr: `2026/12/18 08:14:12 ERROR : ${report}\n`,
    });
    const warning = `rclone could not save its configuration, so a renewed sign-in token or setting may be lost: ${report}`;
    expect(screen.getByRole('alert').textContent).toBe(warning);
    expect(rows()).toEqual(['A', 'a.txt']);

    await user.click(screen.getByRole('link', { name: 'A' }));
    await answer('box:A', { stdout: '[]' });
    expect(screen.queryByRole('alert')).toBeNull();
    await user.click(screen.getByRole('link', { name: 'box' }));
    expect(screen.getByRole('alert').textContent).toBe(warning);
  });

  it('draws only the rows in view of a folder of 10,000 entries', async () => {
    renderAt('/manage/big');
    const entries = Array.from({ length: 10_000 }, (_, index): [string, boolean] => [
      `f${String(index).padStart(5, '0')}`,
      false,
    ]);
    await answer('big:', { stdout: lsjson(...entries) });
    expect(rows().length).toBeGreaterThan(0);
    expect(rows().length).toBeLessThan(100);
    expect(rows()[0]).toBe('f00000');
  });
});
