// @vitest-environment jsdom
import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { AppShell } from './AppShell';
import { useTaskStore } from '../tasks/taskStore';
import { useUpdateStore } from '../service/updateStore';

// The shell's routing is what is tested here: sections that have a real page
// stand in as their title.
vi.mock('../remotes/RemotesPage', () => ({ RemotesPage: () => <h1>Manage</h1> }));
vi.mock('../remotes/AddRemotePage', () => ({ AddRemotePage: () => <h1>Add</h1> }));
vi.mock('../browser/RemoteBrowserPage', async () => {
  const { useParams } = await import('react-router');
  return { RemoteBrowserPage: () => <h1>{useParams().remoteName}</h1> };
});

const initialTask = useTaskStore.getState();
const initialUpdate = useUpdateStore.getState();

afterEach(() => {
  cleanup();
  useTaskStore.setState(initialTask, true);
  useUpdateStore.setState(initialUpdate, true);
});

let currentPath = '';
function PathProbe() {
  currentPath = useLocation().pathname;
  return null;
}

function renderShell(path = '/') {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route
          path="/*"
          element={
            <>
              <AppShell />
              <PathProbe />
            </>
          }
        />
      </Routes>
    </MemoryRouter>,
  );
}

// The top bar's own tabs; a section page may hold tabs of its own.
const topBar = () => within(screen.getByRole('banner'));
/** The heading of each section page whose title is not its tab's label. */
const sectionTitles: Record<string, string> = { Task: 'Task Center', Backup: 'Backup Repositories', Mount: 'Mounts' };

// Sections other than Manage load their script on first use.
const sectionLoad = { timeout: 10_000 };
const selectedTab = () => topBar().getByRole('tab', { selected: true });
const heading = () => screen.queryByRole('heading', { level: 1 })?.textContent;

describe('AppShell tab strip', () => {
  test('shows the six section tabs in order, Manage selected at "/"', () => {
    renderShell('/');
    const tabs = topBar().getAllByRole('tab');
    expect(tabs.map((tab) => tab.textContent)).toEqual(['Manage', 'Add', 'Migrate', 'Mount', 'Backup', 'Task']);
    expect(selectedTab().textContent).toBe('Manage');
    expect(heading()).toBe('Manage');
  });

  test('clicking a tab navigates to its section', async () => {
    const user = userEvent.setup();
    renderShell('/');
    for (const [label, path] of [
      ['Add', '/add'],
      ['Migrate', '/migrate'],
      ['Mount', '/mount'],
      ['Backup', '/backup'],
      ['Task', '/task'],
      ['Manage', '/manage'],
    ]) {
      await user.click(topBar().getByRole('tab', { name: label }));
      expect(currentPath).toBe(path);
      // The strip follows the click at once; the section's script may still be loading.
      expect(selectedTab().textContent).toBe(label);
      await waitFor(() => expect(heading()).toBe(sectionTitles[label] ?? label), sectionLoad);
    }
  });

  test('choosing the already selected tab keeps a sub-page', async () => {
    const user = userEvent.setup();
    renderShell('/backup/repo-1');
    expect(selectedTab().textContent).toBe('Backup');
    expect(await screen.findByText('Repository not found.', {}, sectionLoad)).toBeTruthy();
    await user.click(topBar().getByRole('tab', { name: 'Backup' }));
    expect(currentPath).toBe('/backup/repo-1');
    expect(screen.getByText('Repository not found.')).toBeTruthy();
  });

  test('arrow keys move along the strip, wrapping, and select as they go', async () => {
    const user = userEvent.setup();
    renderShell('/task');
    // Tabbing into the strip lands on the selected tab.
    await user.tab();
    expect(document.activeElement).toBe(topBar().getByRole('tab', { name: 'Task' }));
    // The primitive moves the focus on the next task, hence the waits.
    await user.keyboard('{ArrowRight}');
    await waitFor(() => expect(currentPath).toBe('/manage'));
    expect(document.activeElement).toBe(topBar().getByRole('tab', { name: 'Manage' }));
    await user.keyboard('{ArrowLeft}');
    await waitFor(() => expect(currentPath).toBe('/task'));
    await user.keyboard('{ArrowLeft}');
    await waitFor(() => expect(currentPath).toBe('/backup'));
    await waitFor(() => expect(selectedTab().textContent).toBe('Backup'), sectionLoad);
  });

  test.each([
    ['/manage/gdrive/Photos', 'Manage', 'gdrive'],
    ['/nowhere', 'Manage', undefined],
    ['/backup/unknown', 'Backup', undefined],
  ])('path %s selects %s', async (path, tab, title) => {
    renderShell(path);
    expect(selectedTab().textContent).toBe(tab);
    await waitFor(() => expect(heading()).toBe(title), sectionLoad);
  });
});

describe('AppShell task-activity dot', () => {
  test('shows on the Task tab only while the task alert is set', () => {
    renderShell('/manage');
    const dots = () => document.querySelectorAll('[data-task-alert]');
    expect(dots()).toHaveLength(0);

    act(() => useTaskStore.setState({ hasTaskAlert: true }));
    expect(dots()).toHaveLength(1);
    expect(topBar().getByRole('tab', { name: 'Task' }).contains(dots()[0])).toBe(true);

    act(() => useTaskStore.setState({ hasTaskAlert: false }));
    expect(dots()).toHaveLength(0);
  });
});

describe('AppShell dialogs', () => {
  test('the settings button opens the settings dialog and its close button hides it', async () => {
    const user = userEvent.setup();
    renderShell('/');
    const button = screen.getByRole('button', { name: 'Settings' });
    expect(button.title).toBe('Settings');
    await user.click(button);
    const dialog = screen.getByRole('dialog', { name: 'Settings' });
    await user.click(within(dialog).getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  test('the update dialog opens once per rise of hasUpdate', async () => {
    const user = userEvent.setup();
    useUpdateStore.setState({ hasUpdate: true, currentVersion: '1.1.0', latestVersion: '1.2.0' });
    renderShell('/');
    expect(screen.getByRole('dialog', { name: 'Update to Moravel 1.2.0' })).toBeTruthy();

    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    // Still true, and a navigation re-renders the shell: no reopening.
    act(() => useUpdateStore.setState({ latestVersion: '1.2.0' }));
    await user.click(topBar().getByRole('tab', { name: 'Add' }));
    expect(screen.queryByRole('dialog')).toBeNull();

    act(() => useUpdateStore.setState({ hasUpdate: false }));
    act(() => useUpdateStore.setState({ hasUpdate: true, latestVersion: '1.3.0' }));
    expect(screen.getByRole('dialog', { name: 'Update to Moravel 1.3.0' })).toBeTruthy();
  });

  test('no update dialog while there is no update', () => {
    renderShell('/');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
