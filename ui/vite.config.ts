import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The shell serves dist/ from its own scheme under a policy that admits only the page's own
// files: no inline scripts, no outside fonts, no CDN.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  // The service API's origin is a build setting, like the host's allow-list of the same origin.
  define: {
    __VELMORIAN_API_BASE__: JSON.stringify(
      process.env.VELMORIAN_API_ORIGIN ?? 'https://127.0.0.1:8443',
    ),
    __VELMORIAN_IP_LOOKUP_1__: JSON.stringify(
      process.env.VELMORIAN_IP_LOOKUP_ORIGIN_1 ?? 'https://127.0.0.1:8444',
    ),
    __VELMORIAN_IP_LOOKUP_2__: JSON.stringify(
      process.env.VELMORIAN_IP_LOOKUP_ORIGIN_2 ?? 'https://localhost:8444',
    ),
  },
  build: {
    // VELMORIAN_UI_DIST lets several checkouts' test runs build side by side.
    outDir: process.env.VELMORIAN_UI_DIST ?? 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    projects: [
      {
        extends: true,
        test: {
          name: 'unit',
          environment: 'jsdom',
          include: ['src/**/*.test.{ts,tsx}'],
          // Generous: the tests re-import the stores per case, which is slow on a busy machine.
          testTimeout: 20000,
        },
      },
      {
        extends: true,
        test: {
          name: 'browser',
          environment: 'node',
          include: ['test/browser/**/*.test.ts'],
          testTimeout: 30000,
          // One file builds its own test page with Vite before it starts; slow on a busy machine.
          hookTimeout: 180000,
        },
      },
    ],
  },
});
