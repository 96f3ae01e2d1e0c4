import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { readFileSync } from 'node:fs';
import { TEST_LIMIT_MS } from './src/test/limits.ts';

// Development builds load the page from this server; it answers with the development policy of
// the application's configuration, as the shell answers its own pages with the production one.
const appConfig = JSON.parse(readFileSync(new URL('../config/app.json', import.meta.url), 'utf8'));

export default defineConfig({
  // Absolute asset URLs: a route answered with the entry document (tavrick://localhost/a/b) must
  // still find /assets/…, which a relative URL would look for under /a/.
  base: '/',
  plugins: [react(), tailwindcss()],
  // Build settings the page reads as constants: the install pages of the tools it needs.
  define: { __INSTALL_LINKS__: JSON.stringify(appConfig.build.installLinks) },
  clearScreen: false,
  server: {
    port: 1420,
    strictPort: true,
    headers: { 'Content-Security-Policy': appConfig.security.devCsp },
    // The key table lives beside the native menu's configuration, outside the UI's folder.
    fs: { allow: ['.', '../config'] },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    // A loaded machine may take seconds to import a file's modules afresh.
    testTimeout: TEST_LIMIT_MS,
    hookTimeout: TEST_LIMIT_MS,
    restoreMocks: true,
  },
});
