import { defineConfig } from 'vitest/config';

// base './' so the same build works over http (test host) and app:// (the shell).
export default defineConfig({
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    chunkSizeWarningLimit: 6000,
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    // Room for a machine loaded by parallel builds: some tables format hundreds of statements.
    testTimeout: 60_000,
  },
});
