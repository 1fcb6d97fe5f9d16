import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

// Kept apart from vite.config.ts, whose root is assets/: tests live next to
// the code in page/.
export default defineConfig({
  plugins: [react()],
  test: {
    root: '.',
    include: ['page/**/*.test.{ts,tsx}'],
    environment: 'node',
    // Page tests render whole sections; a loaded two-core runner needs more than the default 5 s.
    testTimeout: 20_000,
  },
});
