// @vitest-environment jsdom
import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { hostRejection } from '../host/bridge';
import { toast } from '../ui/toast';
import { UpdateDialog, type UpdateDialogProps } from './UpdateDialog';

const opener = vi.hoisted(() => ({ openUrl: vi.fn<(url: string) => Promise<void>>() }));
vi.mock('../host/opener', () => opener);
vi.mock('../ui/toast', () => ({ toast: { error: vi.fn() } }));

function renderDialog(props: Partial<UpdateDialogProps> = {}) {
  const onOpenChange = vi.fn();
  render(<UpdateDialog open onOpenChange={onOpenChange} currentVersion="1.1.0" latestVersion="1.2.0" {...props} />);
  return {
    onOpenChange,
    dialog: screen.getByRole('dialog', { name: `Update to Moravel ${props.latestVersion ?? '1.2.0'}` }),
  };
}

const button = (name: string) => screen.getByRole('button', { name });

beforeEach(() => {
  opener.openUrl.mockReset().mockResolvedValue();
  vi.mocked(toast.error).mockClear();
  vi.stubGlobal('navigator', { ...navigator, platform: 'Linux x86_64' });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('UpdateDialog', () => {
  test('shows the badge, the texts, both versions and the three buttons in order', () => {
    const { dialog } = renderDialog();
    expect(within(dialog).getByText('New Version Available')).toBeTruthy();
    expect(
      within(dialog).getByText('A newer version is ready. Update now to get the latest fixes and improvements.'),
    ).toBeTruthy();
    const rows = [...dialog.querySelectorAll('dl > div')].map((row) => row.textContent);
    expect(rows).toEqual(['Current version1.1.0', 'Latest version1.2.0']);
    const footer = dialog.querySelector('[data-slot="dialog-footer"]')!;
    expect([...footer.querySelectorAll('button')].map((b) => b.textContent)).toEqual([
      'Cancel',
      'Ignore This Version',
      'Update',
    ]);
  });

  test('a long version text is shown cut with an ellipsis, whole in the title attribute', () => {
    const latestVersion = `9.${'1'.repeat(100000)}`;
    render(<UpdateDialog open onOpenChange={vi.fn()} currentVersion="1.1.0" latestVersion={latestVersion} />);
    const shown = `9.${'1'.repeat(37)}…`;
    const dialog = screen.getByRole('dialog', { name: `Update to Moravel ${shown}` });
    expect(dialog.querySelector('[data-slot="dialog-title"]')!.getAttribute('title')).toBe(latestVersion);
    const latestRow = dialog.querySelectorAll('dl > div')[1];
    expect(latestRow.textContent).toBe(`Latest version${shown}`);
    expect(latestRow.querySelector('dd')!.getAttribute('title')).toBe(latestVersion);
  });

  test('a version text that fits has no title attribute', () => {
    const { dialog } = renderDialog();
    expect(dialog.querySelectorAll('[title]')).toHaveLength(0);
  });

  test.each(['', '   '])('a current version of %j shows "Unknown"', (currentVersion) => {
    const { dialog } = renderDialog({ currentVersion });
    expect(dialog.querySelector('dl > div')!.textContent).toBe('Current versionUnknown');
  });

  test('Update opens the product site, then closes', async () => {
    const { onOpenChange } = renderDialog();
    await userEvent.click(button('Update'));
    expect(opener.openUrl.mock.calls).toEqual([['https://moravel.app/']]);
    expect(onOpenChange.mock.calls).toEqual([[false]]);
  });

  test('on Windows the site address has no final slash', async () => {
    vi.stubGlobal('navigator', { ...navigator, platform: 'Win32' });
    renderDialog();
    await userEvent.click(button('Update'));
    expect(opener.openUrl.mock.calls).toEqual([['https://moravel.app']]);
  });

  test('while the link opens: "Opening...", every button disabled, close requests ignored, a second click ignored', async () => {
    let finish!: () => void;
    opener.openUrl.mockImplementation(() => new Promise<void>((resolve) => (finish = resolve)));
    const { onOpenChange } = renderDialog();
    await userEvent.click(button('Update'));
    expect(button('Opening...').hasAttribute('disabled')).toBe(true);
    expect(button('Cancel').hasAttribute('disabled')).toBe(true);
    expect(button('Ignore This Version').hasAttribute('disabled')).toBe(true);
    await userEvent.keyboard('{Escape}');
    await userEvent.click(button('Close'));
    expect(onOpenChange).not.toHaveBeenCalled();
    act(() => button('Opening...').click());
    expect(opener.openUrl).toHaveBeenCalledTimes(1);
    await act(async () => finish());
    expect(onOpenChange.mock.calls).toEqual([[false]]);
  });

  test.each([
    [
      'a host refusal, which carries no message for the user',
      hostRejection('Not allowed to open url x'),
      'Failed to open download link',
    ],
    ['an error with a message', new Error('no browser'), 'no browser'],
    ['an error without one', new Error(''), 'Failed to open download link'],
  ])('a failed open shows a toast and stays open: %s', async (_name, error, text) => {
    opener.openUrl.mockRejectedValue(error);
    const { onOpenChange } = renderDialog();
    await userEvent.click(button('Update'));
    expect(vi.mocked(toast.error).mock.calls).toEqual([[text]]);
    expect(onOpenChange).not.toHaveBeenCalled();
    expect(button('Update').hasAttribute('disabled')).toBe(false);
  });

  test('onUpdateClick replaces opening the link', async () => {
    const onUpdateClick = vi.fn();
    const { onOpenChange } = renderDialog({ onUpdateClick });
    await userEvent.click(button('Update'));
    expect(onUpdateClick).toHaveBeenCalledOnce();
    expect(opener.openUrl).not.toHaveBeenCalled();
    expect(onOpenChange.mock.calls).toEqual([[false]]);
  });

  test('Ignore This Version calls its action, then closes; Cancel only closes', async () => {
    const onIgnoreClick = vi.fn();
    const { onOpenChange } = renderDialog({ onIgnoreClick });
    await userEvent.click(button('Ignore This Version'));
    expect(onIgnoreClick).toHaveBeenCalledOnce();
    await userEvent.click(button('Cancel'));
    expect(onIgnoreClick).toHaveBeenCalledOnce();
    expect(onOpenChange.mock.calls).toEqual([[false], [false]]);
    expect(opener.openUrl).not.toHaveBeenCalled();
  });
});
