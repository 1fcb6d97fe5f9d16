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
  },
});
