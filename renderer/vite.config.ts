/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { readFileSync } from 'node:fs';
import { pageWithVersion, projectVersion } from './projectVersion.ts';

const version = projectVersion(readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8'));

// One page, one script bundle, one style sheet and the font files: the shell embeds
// exactly what lands in ../dist/renderer, so nothing may be split or inlined.
export default defineConfig({
  base: './',
  plugins: [
    react(),
    {
      name: 'lanternquill-version',
      transformIndexHtml: { order: 'pre', handler: (html: string) => pageWithVersion(html, version) },
    },
  ],
  define: { __LQ_VERSION__: JSON.stringify(version) },
  build: {
    outDir: '../dist/renderer',
    emptyOutDir: true,
    target: 'es2020',
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        // The one style sheet is named after the page like the script bundle.
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    restoreMocks: true,
    // Style sheets stay out of the tests, but a test may read one's text ("sheet.css?raw").
    css: { include: [/\.css\?raw$/] },
    // Generous limits: the suite also runs on machines busy with the native build.
    testTimeout: 30000,
    hookTimeout: 30000,
  },
});
