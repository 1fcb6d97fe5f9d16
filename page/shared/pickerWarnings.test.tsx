// @vitest-environment jsdom
// The folder picker with a scripted rclone: a listing that worked but could
// not keep the token rclone renewed shows its folders and says so in a toast.
import { render, screen, waitFor, within } from '@testing-library/react';
import { beforeAll, expect, it } from 'vitest';
import { stubLayout, stubMatchMedia } from '../testing/jsdomStubs';
import { installToolHost } from '../testing/scriptedProcess';
import { ToastHost } from '../ui/toast';
import { RemotePathPicker } from './RemotePathPicker';

beforeAll(() => {
  stubLayout();
  stubMatchMedia();
});

it('a renewed token that rclone could not save is told in a toast beside the folders', async () => {
  const report =
    'Failed to save config after 10 tries: failed to create temp file for new config: ' +
    'open /home/u/dotfiles/rclone.conf1: read-only file system';
  installToolHost().processes.answer = () => ({
    code: 0,
    stdout: '[{"Name": "docs", "IsDir": true}]',
    stderr: `2026/12/18 08:14:12 ERROR : ${report}\n`,
  });
  render(
    <>
      <RemotePathPicker
        title="Destination"
        remotes={[{ name: 'hd', type: 'hidrive', icon: '' }]}
        value={undefined}
        onChange={() => {}}
      />
      <ToastHost />
    </>,
  );
  await waitFor(() =>
    expect(
      within(screen.getByRole('tree'))
        .queryAllByRole('treeitem')
        .map((row) => row.textContent),
    ).toEqual(['/ (root)', 'docs']),
  );
  await waitFor(() =>
    expect(
      screen.getByText(
        `rclone could not save its configuration, so a renewed sign-in token or setting may be lost: ${report}`,
      ),
    ).toBeTruthy(),
  );
});
