// Lint rules of the page, its tests, the end-to-end tests and the benchmarks.
//
// The import zones below state which way the page's folders depend on one
// another, from the top down:
//
//   shell (with main.tsx)   the composition root: routes, start-up, settings
//   sections                remotes, browser, migrate, taskCenter, backup,
//                           mounts, service; a section never imports another
//   schedules               schedule rules, store, editor and scheduler, and
//                           the removals that reach across stores
//   shared                  what several sections use: the remote list, the
//                           provider catalogue, the repositories and their
//                           passwords, the remote folder picker
//   tasks                   task runs and the task history
//   tools                   rclone and restic command lines and runs
//   host                    the wrappers of the host's calls
//
// and ui, the widget kit, below all of them. A folder imports only from the
// folders below it. testing/ holds test helpers and the test build's hooks:
// the shipped page never imports it. Test files are checked for cycles and
// style, not for zones: a test may reach into any layer it exercises.
import js from '@eslint/js';
import { createTypeScriptImportResolver } from 'eslint-import-resolver-typescript';
import { importX } from 'eslint-plugin-import-x';
import globals from 'globals';
import tseslint from 'typescript-eslint';

const sections = ['remotes', 'browser', 'migrate', 'taskCenter', 'backup', 'mounts', 'service'];
const layers = ['shell', sections, 'schedules', 'shared', 'tasks', 'tools', 'host', 'ui'];
const folder = (name) => `./page/${name}`;

/** Every folder above `index` in `layers`, as paths. */
function above(index) {
  return layers.slice(0, index).flatMap((entry) => (Array.isArray(entry) ? entry : [entry]).map(folder));
}

const zones = [
  ...layers
    .flatMap((entry, index) => {
      const names = Array.isArray(entry) ? entry : [entry];
      return names.map((name) => ({
        target: folder(name),
        from: [...above(index), ...(Array.isArray(entry) ? entry.filter((other) => other !== name).map(folder) : [])],
        message: Array.isArray(entry)
          ? 'A section imports no other section nor the shell; share through page/shared or page/schedules.'
          : `page/${name} imports only from the layers below it (see eslint.config.js).`,
      }));
    })
    .filter((zone) => zone.from.length > 0),
  {
    target: './page/!(testing)/**/!(*.test).{ts,tsx}',
    from: folder('testing'),
    message: 'Only tests and the test build import page/testing.',
  },
];

const testFiles = ['page/**/*.test.{ts,tsx}', 'page/testing/**'];

export default tseslint.config(
  { ignores: ['build/**', 'build-asan/**', 'node_modules/**', 'dist/**', 'tests/host/fixtures/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['page/**/*.{ts,tsx}', '*.config.ts'],
    plugins: { 'import-x': importX },
    languageOptions: { globals: { ...globals.browser } },
    settings: {
      'import-x/extensions': ['.ts', '.tsx'],
      'import-x/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import-x/resolver-next': [createTypeScriptImportResolver({ project: 'tsconfig.json' })],
    },
    rules: {
      'import-x/no-cycle': 'error',
      'import-x/no-self-import': 'error',
      'import-x/no-useless-path-segments': 'error',
    },
  },
  {
    files: ['page/**/*.{ts,tsx}'],
    ignores: testFiles,
    rules: { 'import-x/no-restricted-paths': ['error', { zones }] },
  },
  {
    files: ['**/*.{js,mjs}'],
    languageOptions: { globals: { ...globals.node } },
  },
  {
    rules: {
      'no-unused-vars': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
);
