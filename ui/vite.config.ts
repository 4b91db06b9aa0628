/// <reference types="vitest" />
import { defineConfig } from 'vite';

// The maker's pages opened from the Help view are build settings; the defaults point nowhere real.
const makerSite = process.env.TESSIVANE_MAKER_SITE ?? 'https://kestrowind.example';
const releasePage = process.env.TESSIVANE_RELEASE_PAGE ?? 'https://kestrowind.example/tessivane/releases';
const profilePage = process.env.TESSIVANE_PROFILE_PAGE ?? 'https://kestrowind.example/about-the-maker';

export default defineConfig({
  // The page is served from the root of the application's origin.
  base: '/',
  define: {
    __MAKER_SITE__: JSON.stringify(makerSite),
    __RELEASE_PAGE__: JSON.stringify(releasePage),
    __PROFILE_PAGE__: JSON.stringify(profilePage),
  },
  esbuild: { jsx: 'automatic' },
  build: {
    target: 'es2020',
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    // A single module script needs no preload helper; the polyfill would only add bytes.
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
  },
});
