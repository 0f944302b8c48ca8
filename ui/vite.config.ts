import { readFileSync } from "node:fs";
import { basename, resolve } from "node:path";
import { defineConfig, type Plugin } from "vite";

// The font files the pages ship, from the npm packages that carry them, each
// served under /fonts/ by its name here (src/styles/fonts.css names the
// packages' files). The packages, in the order the licence file lists them.
const FONT_PACKAGES: Array<[string, string]> = [
  ["@fontsource/ibm-plex-sans", "IBM Plex Sans"],
  ["@fontsource/lilex", "Lilex"],
  ["@fontsource/jetbrains-mono", "JetBrains Mono"],
];
const FONT_FILES: Record<string, [string, string]> = {
  "ibm-plex-sans-latin-400-normal.woff2": ["ibm-plex-sans-400.woff2", "@fontsource/ibm-plex-sans"],
  "ibm-plex-sans-latin-600-normal.woff2": ["ibm-plex-sans-600.woff2", "@fontsource/ibm-plex-sans"],
  "ibm-plex-sans-cyrillic-400-normal.woff2": ["ibm-plex-sans-cyrillic-400.woff2", "@fontsource/ibm-plex-sans"],
  "ibm-plex-sans-cyrillic-600-normal.woff2": ["ibm-plex-sans-cyrillic-600.woff2", "@fontsource/ibm-plex-sans"],
  "lilex-latin-400-normal.woff2": ["lilex-400.woff2", "@fontsource/lilex"],
  "lilex-latin-600-normal.woff2": ["lilex-600.woff2", "@fontsource/lilex"],
  "jetbrains-mono-cyrillic-400-normal.woff2": ["jetbrains-mono-cyrillic-400.woff2", "@fontsource/jetbrains-mono"],
  "jetbrains-mono-cyrillic-600-normal.woff2": ["jetbrains-mono-cyrillic-600.woff2", "@fontsource/jetbrains-mono"],
};

function packageFile(pkg: string, file: string): string {
  return readFileSync(resolve(import.meta.dirname, "node_modules", pkg, file), "utf8");
}

// "/fonts/LICENSE": where each font file comes from, then the SIL Open Font
// License text of each family as its package carries it.
function fontLicence(): Plugin {
  return {
    name: "quorvantel-font-licence",
    generateBundle() {
      const version = (pkg: string) => (JSON.parse(packageFile(pkg, "package.json")) as { version: string }).version;
      const lines = [
        "The fonts in this folder and where each file comes from. Every family is",
        "licensed under the SIL Open Font License, Version 1.1; each family's",
        "licence, with its copyright notice, follows the list.",
        "",
        "Lilex draws the Latin monospaced text and JetBrains Mono's Cyrillic",
        "subset, which holds no Latin glyph, the Cyrillic; both advance 0.6 em.",
        "",
      ];
      for (const [from, [served, pkg]] of Object.entries(FONT_FILES))
        lines.push(`${served}: npm package ${pkg} ${version(pkg)}, file files/${from}`);
      for (const [pkg, family] of FONT_PACKAGES) {
        lines.push(
          "",
          "=".repeat(76),
          `${family}: npm package ${pkg} ${version(pkg)}, file LICENSE`,
          "=".repeat(76),
          "",
        );
        lines.push(packageFile(pkg, "LICENSE").trimEnd());
      }
      this.emitFile({ type: "asset", fileName: "fonts/LICENSE", source: `${lines.join("\n")}\n` });
    },
  };
}

// Font files keep the fixed names above; every other asset is named by its content.
function assetName(info: { names?: string[]; name?: string }): string {
  const name = basename(info.names?.[0] ?? info.name ?? "");
  const font = FONT_FILES[name];
  return font ? `fonts/${font[0]}` : "assets/[name]-[hash][extname]";
}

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
  plugins: [splashFirst(), fontLicence()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: { assetFileNames: assetName },
      input: {
        index: resolve(import.meta.dirname, "index.html"),
        child: resolve(import.meta.dirname, "child.html"),
        door: resolve(import.meta.dirname, "door.html"),
        gallery: resolve(import.meta.dirname, "gallery.html"),
      },
    },
  },
});
