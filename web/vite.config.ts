import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'

export default defineConfig({
  plugins: [vue(), tailwindcss()],
  define: {
    // Components use the Composition API only; leaving the Options API and
    // the devtools hooks out keeps the page's script small.
    __VUE_OPTIONS_API__: 'false',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
  },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    // The page is one script: there is nothing for a preload to fetch ahead,
    // and the web view knows module preloads without a stand-in.
    modulePreload: { polyfill: false },
    // The logo stays a file of its own rather than a data address inside the script.
    assetsInlineLimit: 0,
    // Terser packs the scripts tighter than esbuild, with the same safe
    // transforms only (no unsafe options).
    minify: 'terser',
    terserOptions: { module: true, compress: { passes: 3 }, format: { comments: false } },
  },
  server: {
    port: 1420,
    strictPort: true,
    // The page's tests read the program's version where it is set (src/testing/packageVersion.ts).
    fs: { allow: ['.', new URL('../backend', import.meta.url).pathname] },
  },
  test: {
    include: ['src/**/*.test.ts'],
    // On a loaded machine a test's first mount can take seconds; a hang still fails.
    testTimeout: 20000,
  },
})
