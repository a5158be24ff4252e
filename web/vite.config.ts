/// <reference types="vitest/config" />
import { defineConfig } from "vite";

// The build output is embedded into the executable: index.html and, under
// assets/, the app script, the HLS player script (loaded on demand), one
// style sheet and the three Orbitron fonts, each named by Vite's default
// with a hash of its content, so a changed file never goes by an old name.
// Nothing is inlined as a data URL, nothing is copied from a public folder
// and no source maps are written.
export default defineConfig({
  base: "/",
  publicDir: false,
  // The development server the window can show instead of the embedded page.
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    target: "es2022",
    sourcemap: false,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 1024,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // The page tests run beside the native build and its tests; on a busy
    // machine rendering the whole page can take seconds of real time.
    testTimeout: 60_000,
  },
});
