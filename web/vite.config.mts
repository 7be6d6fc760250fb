import { defineConfig } from 'vitest/config';

// base './' so the same build works over http (test host) and app:// (the shell).
export default defineConfig(({ mode }) => ({
  base: './',
  resolve: {
    // The page's modules reach the editor library through a module that loads
    // it after the workbench is drawn (src/editor/editorLibrary.ts).
    alias: [
      { find: /^monaco-editor\/esm\/vs\/editor\/edcore\.main$/, replacement: decodeURIComponent(new URL('./src/editor/editorLibrary.ts', import.meta.url).pathname) },
      // Likewise the SQL formatter (src/editor/formatterLibrary.ts), in the page only: the unit tests use the library at once.
      ...(mode === 'test' ? [] : [{ find: /^sql-formatter$/, replacement: decodeURIComponent(new URL('./src/editor/formatterLibrary.ts', import.meta.url).pathname) }]),
      { find: /^sql-formatter-library$/, replacement: decodeURIComponent(new URL('./node_modules/sql-formatter/dist/esm/index.js', import.meta.url).pathname) },
    ],
  },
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
}));
