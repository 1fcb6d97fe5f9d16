// @vitest-environment jsdom
import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { App } from './App';
import { startPageOnce } from './startup';

vi.mock('./startup', () => ({ startPageOnce: vi.fn() }));

beforeAll(() => {
  vi.stubGlobal('matchMedia', (query: string) => ({
    matches: false,
    media: query,
    addEventListener: () => {},
    removeEventListener: () => {},
  }));
});

afterEach(() => {
  cleanup();
  window.location.hash = '';
});

describe('App', () => {
  test('follows the address fragment both ways', async () => {
    const user = userEvent.setup();
    render(<App />);
    expect(within(screen.getByRole('banner')).getByRole('tab', { selected: true }).textContent).toBe('Manage');

    await user.click(within(screen.getByRole('banner')).getByRole('tab', { name: 'Mount' }));
    expect(window.location.hash).toBe('#/mount');

    await act(async () => {
      window.location.hash = '#/task';
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    await waitFor(
      () => expect(within(screen.getByRole('banner')).getByRole('tab', { selected: true }).textContent).toBe('Task'),
      { timeout: 10_000 },
    );
    expect((await screen.findByRole('heading', { level: 1 })).textContent).toBe('Task Center');
  });

  test('issues the start-up after the first showing, and not again on navigation', async () => {
    vi.mocked(startPageOnce).mockClear();
    const user = userEvent.setup();
    render(<App />);
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe('Manage');
    expect(startPageOnce).toHaveBeenCalledTimes(1);
    await user.click(screen.getByRole('tab', { name: 'Add' }));
    expect(startPageOnce).toHaveBeenCalledTimes(1);
  });
});
