/// <reference types="vitest/config" />
import { defineConfig } from "vite";

// The build output is embedded into the executable under fixed names: exactly
// index.html, assets/index.js, assets/hls.js (loaded on demand),
// assets/index.css and the three Orbitron fonts. Nothing is inlined as a data
// URL, nothing is copied from a public folder and no source maps are written.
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
    rollupOptions: {
      output: {
        entryFileNames: "assets/index.js",
        chunkFileNames: (chunk) =>
          chunk.moduleIds.some((id) => id.includes("/node_modules/hls.js/"))
            ? "assets/hls.js"
            : "assets/[name].js",
        assetFileNames: (asset) => {
          // Vite asks again for a style sheet's folder with only the old `name`.
          const name = asset.names?.[0] ?? asset.name ?? "";
          if (name.endsWith(".css")) return "assets/index.css";
          return "assets/[name][extname]";
        },
      },
    },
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
