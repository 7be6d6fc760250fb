import { defineConfig } from 'vitest/config';

// Browser tests: Playwright (playwright-core) drives Debian's Chromium against
// the loopback test host, which serves the built page and the real back end.
const here = decodeURIComponent(new URL('.', import.meta.url).pathname);

export default defineConfig({
  resolve: {
    alias: {
      'playwright-core': `${here}node_modules/playwright-core/index.mjs`,
    },
  },
  test: {
    dir: `${here}../tests/e2e`,
    include: ['**/*.e2e.ts'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
