import { resolve } from "node:path";
import { defineConfig, type Plugin } from "vite";

// The main page's splash is styled inline and needs nothing else, so it is
// drawn while the pages' style sheets and scripts still load: the sheets and
// the entry script move from the head to just before the page's root, where
// the sheets block only what comes after them (the entry still runs after
// its sheets, so nothing is drawn unstyled).
function splashFirst(): Plugin {
  return {
    name: "quorvantel-splash-first",
    enforce: "post",
    transformIndexHtml: {
      order: "post",
      handler(html) {
        if (!html.includes('class="quorvantel-splash"')) return html;
        const moved: string[] = [];
        const head = html.replace(
          /\s*<(link rel="stylesheet"[^>]*|script type="module"[^>]*)>(<\/script>)?/g,
          (tag) => (moved.push(tag.trim()), ""),
        );
        return head.replace(
          '<div id="root">',
          `${moved
            .filter((t) => t.startsWith("<link"))
            .concat(moved.filter((t) => t.startsWith("<script")))
            .join("\n    ")}\n    <div id="root">`,
        );
      },
    },
  };
}

// Four pages, no inline scripts, no assets inlined as data: addresses (the
// pages' content policy admits only files of the program's own origin).
export default defineConfig({
  // Relative: each window's pages are served below a path of its own.
  base: "./",
  server: { port: 1420, strictPort: true },
  plugins: [splashFirst()],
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
