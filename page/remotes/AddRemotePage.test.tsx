// @vitest-environment jsdom
// The Add page's tiles and dialogs with a scripted rclone: what each dialog
// starts with, what it sends, and how it ends.
import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { stubLayout, stubMatchMedia } from '../testing/jsdomStubs';
import { installToolHost, type ScriptedProcesses } from '../testing/scriptedProcess';
import { ToastHost } from '../ui/toast';
import { AddRemotePage } from './AddRemotePage';
import { providerCatalogue } from '../shared/providerCatalogue';
import { useRemoteStore } from '../shared/remoteStore';

let proc: ScriptedProcesses;
let dump: Record<string, { type: string }>;

beforeAll(() => {
  // The kit's select measures itself and scrolls its items; the toast host reads the colour preference.
  stubLayout();
  stubMatchMedia();
  Element.prototype.scrollIntoView ??= () => {};
  Element.prototype.hasPointerCapture ??= () => false;
});

beforeEach(() => {
  proc = installToolHost().processes;
  dump = { taken: { type: 'sftp' } };
  proc.answer = (call) => (call.args[1] === 'dump' ? { stdout: JSON.stringify(dump) } : {});
  useRemoteStore.setState({ items: [] });
});

afterEach(cleanup);

function renderPage() {
  const user = userEvent.setup();
  render(
    <MemoryRouter>
      <AddRemotePage />
      <ToastHost />
    </MemoryRouter>,
  );
  return user;
}

const dialog = () => screen.getByRole('dialog');
const field = (id: string) => dialog().querySelector<HTMLInputElement>(`[id="${id}"]`)!;
const confirm = () => within(dialog()).getByRole('button', { name: /Confirm|Adding/ });
const createCall = () => proc.calls.find((call) => call.args[1] === 'create');

describe('the Add page', () => {
  it('shows every catalogue entry as a tile under its group', () => {
    renderPage();
    expect(screen.getAllByRole('heading', { level: 2 }).map((h) => h.textContent)).toEqual([
      'Cloud Storage',
      'S3 Provider',
      'WebDav Provider',
    ]);
    const tiles = screen
      .getAllByText('Click to connect')
      .map((hint) => hint.closest('button')!.getAttribute('aria-label'));
    expect(tiles).toEqual(providerCatalogue.flatMap((group) => group.items.map((item) => item.name)));
  });

  it.each([
    ['FTP', '21'],
    ['SFTP', '22'],
    ['NAS / SMB', '445'],
  ])('%s opens with the port %s and an example host', async (tile, port) => {
    const user = renderPage();
    await user.click(screen.getByRole('button', { name: tile }));
    expect(field('port').value).toBe(port);
    expect(field('host').placeholder).toBe('example.com');
    expect(field('remoteName').value).toMatch(
      new RegExp(`^${tile === 'NAS / SMB' ? 'smb' : tile.toLowerCase()}-\\d{13}$`),
    );
  });

  it('masks secrets with a Show/Hide toggle and leaves an API key in clear', async () => {
    const user = renderPage();
    await user.click(screen.getByRole('button', { name: 'jottacloud' }));
    expect(within(dialog()).getByText('Login Token')).toBeTruthy();
    expect(field('config_login_token').type).toBe('password');
    await user.click(within(dialog()).getByRole('button', { name: 'Show' }));
    expect(field('config_login_token').type).toBe('text');
    await user.click(within(dialog()).getByRole('button', { name: 'Hide' }));
    expect(field('config_login_token').type).toBe('password');
    await user.click(within(dialog()).getByRole('button', { name: 'Cancel' }));

    await user.click(screen.getByRole('button', { name: '1Fichier' }));
    expect(field('api_key').type).toBe('text');
    expect(within(dialog()).queryByRole('button', { name: 'Show' })).toBeNull();
  });

  it('sends trimmed values without the empty optional key, and closes on success', async () => {
    const user = renderPage();
    await user.click(screen.getByRole('button', { name: 'Proton Drive' }));
    expect(confirm()).toHaveProperty('disabled', true);
    await user.clear(field('remoteName'));
    await user.type(field('remoteName'), 'proton');
    await user.type(field('username'), ' me@example.com ');
    await user.type(field('password'), '  pw  ');
    expect(confirm()).toHaveProperty('disabled', false);
    await user.click(confirm());
    await waitFor(() => expect(createCall()).toBeDefined());
    expect(createCall()!.args).toEqual([
      'config',
      'create',
      'proton',
      'protondrive',
      'username=me@example.com',
      'password=pw',
      '--non-interactive',
      '--obscure',
    ]);
    // Busy: everything is disabled and Escape does not close.
    expect(confirm().textContent).toBe('Adding...');
    expect(field('password').disabled).toBe(true);
    await user.keyboard('{Escape}');
    expect(screen.getByRole('dialog')).toBeTruthy();
    dump = { ...dump, proton: { type: 'protondrive' } };
    await act(async () => proc.lastChild!.close(0));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    await waitFor(() => expect(useRemoteStore.getState().items.map((item) => item.name)).toEqual(['taken', 'proton']));
  });

  it('keeps what was typed and shows rclone’s error, or refuses a taken name before rclone runs', async () => {
    const user = renderPage();
    await user.click(screen.getByRole('button', { name: 'WebDav' }));
    expect(field('url').value).toBe('');
    await user.clear(field('remoteName'));
    await user.type(field('remoteName'), 'taken');
    await user.type(field('url'), 'http://127.0.0.1:1/');
    await user.type(field('user'), 'u');
    await user.type(field('pass'), 'p');
    await user.click(confirm());
    await waitFor(() =>
      expect(within(dialog()).getByRole('alert').textContent).toBe(
        'A remote named "taken" already exists. Choose another name.',
      ),
    );
    expect(createCall()).toBeUndefined();

    await user.clear(field('remoteName'));
    await user.type(field('remoteName'), 'dav');
    await user.click(confirm());
    await waitFor(() => expect(createCall()).toBeDefined());
    expect(createCall()!.args.slice(3)).toEqual([
      'webdav',
      'url=http://127.0.0.1:1/',
      'user=u',
      'pass=p',
      'vendor=webdav',
      '--non-interactive',
      '--obscure',
    ]);
    await act(async () => {
      proc.lastChild!.stderr('2024/01/01 00:00:00 CRITICAL: Failed to create file system: 401 Unauthorized\n');
      proc.lastChild!.close(1);
    });
    expect(within(dialog()).getByRole('alert').textContent).toBe(
      '2024/01/01 00:00:00 CRITICAL: Failed to create file system: 401 Unauthorized',
    );
    expect(field('pass').value).toBe('p');
    expect(confirm()).toHaveProperty('disabled', false);
  });

  // rclone exits 0 when it cannot write its file; the remote is then nowhere but in its output.
  it('a remote rclone could not save is a failed creation with its words, and the cards show the file', async () => {
    const notSaved =
      '2026/12/18 08:14:02 ERROR : Failed to save config after 10 tries: failed to create temp file for new config: ' +
      'open /home/u/dotfiles/rclone.conf1: read-only file system\n';
    const said =
      'Failed to save config after 10 tries: failed to create temp file for new config: ' +
      'open /home/u/dotfiles/rclone.conf1: read-only file system. Nothing was added.';
    const cards = () => useRemoteStore.getState().items.map((item) => item.name);
    const user = renderPage();
    await user.click(screen.getByRole('button', { name: 'WebDav' }));
    await user.clear(field('remoteName'));
    await user.type(field('remoteName'), 'dav');
    await user.type(field('url'), 'http://127.0.0.1:1/');
    await user.type(field('user'), 'u');
    await user.type(field('pass'), 'p');
    await user.click(confirm());
    await waitFor(() => expect(createCall()).toBeDefined());
    // Another program adds a remote meanwhile: the list after the failure is the file's.
    dump = { ...dump, other: { type: 'local' } };
    await act(async () => {
      proc.lastChild!.stdout('{"State": "", "Error": ""}\n');
      proc.lastChild!.stderr(notSaved);
      proc.lastChild!.close(0);
    });
    await waitFor(() => expect(within(dialog()).getByRole('alert').textContent).toBe(said));
    expect(field('url').value).toBe('http://127.0.0.1:1/');
    expect(confirm()).toHaveProperty('disabled', false);
    await waitFor(() => expect(cards()).toEqual(['taken', 'other']));
    await user.click(within(dialog()).getByRole('button', { name: 'Cancel' }));

    // Authorised in the browser but not saved: the dialog closes and says so.
    await user.click(screen.getByRole('button', { name: 'Google Drive' }));
    await user.type(field('provider'), 'gd');
    await user.click(within(dialog()).getByRole('button', { name: 'Ok' }));
    await waitFor(() => expect(proc.lastChild!.call.args.slice(2, 4)).toEqual(['gd', 'drive']));
    dump = { taken: { type: 'sftp' } };
    await act(async () => {
      proc.lastChild!.stderr(notSaved);
      proc.lastChild!.close(0);
    });
    await waitFor(() => expect(screen.getByText(said)).toBeTruthy());
    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(() => expect(cards()).toEqual(['taken']));
  });

  it('Seafile asks for its server, starting with the public one, and sends it as rclone’s url', async () => {
    const user = renderPage();
    await user.click(screen.getByRole('button', { name: 'Seafile' }));
    expect([...dialog().querySelectorAll('label')].map((label) => label.textContent)).toEqual([
      'Remote Name',
      'Url',
      'UserName',
      'Password',
    ]);
    expect(field('url').value).toBe('https://cloud.seafile.com/');
    expect(field('url').type).toBe('text');
    await user.clear(field('remoteName'));
    await user.type(field('remoteName'), 'sea');
    await user.type(field('user'), 'me@example.com');
    await user.type(field('pass'), 'pw');
    expect(confirm()).toHaveProperty('disabled', false);

    // Required: emptied, Confirm is off.
    await user.clear(field('url'));
    expect(confirm()).toHaveProperty('disabled', true);
    // Not an http or https address: said in the dialog, and nothing runs.
    await user.type(field('url'), 'seafile.example.com');
    await user.click(confirm());
    expect(within(dialog()).getByRole('alert').textContent).toBe(
      'Url must be an address that starts with http:// or https:// and names the server, such as https://cloud.seafile.com/.',
    );
    expect(proc.calls).toEqual([]);
    expect(field('pass').value).toBe('pw');

    await user.clear(field('url'));
    await user.type(field('url'), ' http://127.0.0.1:8000/ ');
    await user.click(confirm());
    await waitFor(() => expect(createCall()).toBeDefined());
    expect(createCall()!.args).toEqual([
      'config',
      'create',
      'sea',
      'seafile',
      'url=http://127.0.0.1:8000/',
      'user=me@example.com',
      'pass=pw',
      '--non-interactive',
      '--obscure',
    ]);
    expect(within(dialog()).queryByRole('alert')).toBeNull();
  });

  it('the S3 dialog starts with its region and sends the provider last', async () => {
    const user = renderPage();
    await user.click(screen.getByRole('button', { name: 'Amazon S3' }));
    expect(within(dialog()).getByRole('combobox').textContent).toBe('us-east-1');
    await user.type(field('access_key_id'), 'AK');
    await user.type(field('secret_access_key'), 'SK');
    await user.click(confirm());
    await waitFor(() => expect(createCall()).toBeDefined());
    expect(createCall()!.args.slice(3, 8)).toEqual([
      's3',
      'access_key_id=AK',
      'secret_access_key=SK',
      'region=us-east-1',
      'provider=AWS',
    ]);
  });

  it('the authorisation dialog wants a name, runs rclone, and closing it kills the child and adds nothing', async () => {
    const user = renderPage();
    await user.click(screen.getByRole('button', { name: 'Google Drive' }));
    expect(within(dialog()).getByRole('heading').textContent).toBe('Authorize Access to your Google Drive');
    expect(field('provider').placeholder).toBe('e.g. my-Google Drive');
    await user.click(within(dialog()).getByRole('button', { name: 'Ok' }));
    await waitFor(() => expect(screen.getByText('Please enter a configuration name.')).toBeTruthy());
    expect(proc.calls).toEqual([]);

    // A taken name starts nothing; the dialog stays for another name.
    await user.type(field('provider'), 'taken');
    await user.click(within(dialog()).getByRole('button', { name: 'Ok' }));
    await waitFor(() =>
      expect(screen.getByText('A remote named "taken" already exists. Choose another name.')).toBeTruthy(),
    );
    expect(createCall()).toBeUndefined();
    expect(within(dialog()).getByRole('button', { name: 'Ok' })).toHaveProperty('disabled', false);

    await user.clear(field('provider'));
    await user.type(field('provider'), ' gd ');
    await user.click(within(dialog()).getByRole('button', { name: 'Ok' }));
    await waitFor(() =>
      expect(createCall()?.args).toEqual(['config', 'create', 'gd', 'drive', 'config_is_local=true', '--obscure']),
    );
    expect(within(dialog()).getByRole('button', { name: 'Authorizing…' })).toHaveProperty('disabled', true);
    const child = proc.lastChild!;
    await user.keyboard('{Escape}');
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(child.killed).toBe(true);
    // The looks at the list before each try (the page's and the creation's own) and the
    // creation's look after the kill for a remote rclone left; none there, none deleted.
    await waitFor(() => expect(proc.calls.filter((call) => call.args[1] === 'dump')).toHaveLength(4));
    expect(proc.calls.filter((call) => call.args[1] === 'delete')).toEqual([]);

    // Opened again, it starts empty.
    await user.click(screen.getByRole('button', { name: 'Dropbox' }));
    expect(field('provider').value).toBe('');
  });
});
