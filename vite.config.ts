import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';

const repoRoot = dirname(fileURLToPath(import.meta.url));

// The native build writes the page into its own build folder; a plain
// `npm run build` lands in dist/ at the repository root. A relative folder
// counts from where npm was started, not from the package root npm moves to.
const distDir = process.env.MORAVEL_DIST_DIR
  ? resolve(process.env.INIT_CWD ?? process.cwd(), process.env.MORAVEL_DIST_DIR)
  : resolve(repoRoot, 'dist');

/** The mode of the test build, whose page carries the automation hooks. */
export const automationMode = 'automation';

// In the test build the empty page/testBuild.ts stands for the automation
// hooks; the shipped page keeps it empty and so holds none of their code.
function testBuildHooks(mode: string): Plugin {
  const slot = resolve(repoRoot, 'page/testBuild.ts');
  const hooks = resolve(repoRoot, 'page/testing/automationHooks.ts');
  return {
    name: 'moravel-test-build-hooks',
    load: (id) => (mode === automationMode && id === slot ? `import ${JSON.stringify(hooks)};` : null),
  };
}

export default defineConfig(({ mode }) => ({
  root: resolve(repoRoot, 'assets'),
  publicDir: resolve(repoRoot, 'assets/public'),
  base: '/',
  plugins: [testBuildHooks(mode), react(), tailwindcss()],
  resolve: {
    // The entry document lives in assets/ but the code in page/: "/page/..."
    // is mapped onto that folder so build and dev server read the same tag.
    alias: [{ find: /^\/page\//, replacement: `${resolve(repoRoot, 'page')}/` }],
  },
  server: {
    fs: { allow: [repoRoot] },
  },
  build: {
    outDir: distDir,
    emptyOutDir: true,
    // The page is one script served from the executable, never over a network.
    chunkSizeWarningLimit: 2048,
  },
}));
