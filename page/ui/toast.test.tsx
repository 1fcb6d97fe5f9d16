// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { ToastHost, toast } from './toast';

beforeAll(async () => {
  // The region loads on first use; its first transform here can outlast a wait.
  await import('./toastRegion');
  // jsdom has no media queries; the host follows the system colour scheme.
  vi.stubGlobal('matchMedia', (query: string) => ({
    matches: false,
    media: query,
    addEventListener: () => {},
    removeEventListener: () => {},
    addListener: () => {},
    removeListener: () => {},
  }));
});

afterEach(async () => {
  await act(async () => {
    toast.dismiss();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  cleanup();
});

describe('ToastHost', () => {
  test('a toast raised before the region is up shows once it is', async () => {
    toast.error('early');
    render(<ToastHost />);
    // The region comes in a part of its own; a loaded machine may take a while.
    expect(await screen.findByText('early', {}, { timeout: 5000 })).toBeTruthy();
  });

  test('of four toasts raised at once shows three, the newest in front', async () => {
    render(<ToastHost richColors />);
    act(() => {
      toast.success('first');
      toast.error('second');
      toast.success('third');
      toast.error('fourth');
    });
    await screen.findByText('fourth');

    const toasts = [...document.querySelectorAll<HTMLElement>('[data-sonner-toast]')];
    const visible = toasts.filter((t) => t.dataset.visible === 'true').map((t) => t.textContent);
    expect(visible).toEqual(['fourth', 'third', 'second']);
    const front = toasts.find((t) => t.dataset.front === 'true');
    expect(front?.textContent).toBe('fourth');
    expect(front?.dataset.type).toBe('error');
  });

  test('names its region for screen readers and uses the rich colours', async () => {
    render(<ToastHost richColors />);
    act(() => void toast.success('Run Logs cleared'));
    await screen.findByText('Run Logs cleared');
    const region = screen.getByRole('region');
    expect(region.getAttribute('aria-label')).toMatch(/^Notifications /);
    const list = document.querySelector<HTMLElement>('[data-sonner-toaster]');
    expect(list?.dataset.yPosition).toBe('bottom');
    expect(list?.dataset.xPosition).toBe('right');
    expect(document.querySelector<HTMLElement>('[data-sonner-toast]')?.dataset.richColors).toBe('true');
    expect(screen.queryByRole('button', { name: /close/i })).toBeNull();
  });
});
