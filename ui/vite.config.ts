import { resolve } from "node:path";
import { defineConfig } from "vite";

// Four pages, no inline scripts, no assets inlined as data: addresses (the
// pages' content policy admits only files of the program's own origin).
export default defineConfig({
  // Relative: each window's pages are served below a path of its own.
  base: "./",
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        index: resolve(import.meta.dirname, "index.html"),
        child: resolve(import.meta.dirname, "child.html"),
        door: resolve(import.meta.dirname, "door.html"),
        gallery: resolve(import.meta.dirname, "gallery.html"),
      },
    },
  },
});
