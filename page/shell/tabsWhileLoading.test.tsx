// @vitest-environment jsdom
// The top bar while a section's script is still loading: the router keeps
// showing the section before until it has loaded, and a click on that
// section's tab meanwhile must not be lost.
import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { afterEach, expect, test, vi } from 'vitest';
import { AppShell } from './AppShell';

vi.mock('../remotes/RemotesPage', () => ({ RemotesPage: () => <h1>Manage</h1> }));
vi.mock('../remotes/AddRemotePage', () => ({ AddRemotePage: () => <h1>Add</h1> }));
// The Task Center's script never arrives, as on a machine too busy to load it yet.
vi.mock('../taskCenter/TaskCenterPage', () => new Promise(() => {}));

afterEach(cleanup);

const topBar = () => within(screen.getByRole('banner'));
const selectedTab = () => topBar().getByRole('tab', { selected: true }).textContent;

test('a tab chosen while another section loads shows at once, and the tab still shown takes a click', async () => {
  const user = userEvent.setup();
  // As the app builds it: the router's updates are transitions.
  const router = createMemoryRouter([{ path: '/*', element: <AppShell /> }], { initialEntries: ['/manage'] });
  render(<RouterProvider router={router} />);

  await user.click(topBar().getByRole('tab', { name: 'Task' }));
  expect(router.state.location.pathname).toBe('/task');
  expect(selectedTab()).toBe('Task');
  expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Manage');

  await user.click(topBar().getByRole('tab', { name: 'Manage' }));
  expect(router.state.location.pathname).toBe('/manage');
  await waitFor(() => expect(selectedTab()).toBe('Manage'));

  // Any other section is reached as usual afterwards.
  await user.click(topBar().getByRole('tab', { name: 'Add' }));
  await waitFor(() => expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Add'));
  expect(selectedTab()).toBe('Add');
  act(() => router.dispose());
});
