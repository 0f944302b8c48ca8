#!/usr/bin/env node
// Holds every import of the interface's sources to the floors of ui/floors.txt.
//
//   node ui/floors-test.mjs [--graph]
//
// Every .ts and .tsx file under ui/src belongs to the folder of the table that
// holds it most closely. A module may import its own folder and the folders
// listed before its own, never one listed after it; the imports between
// folders may form no cycle; and a folder with an index.ts is reached from
// outside only through that index.ts. Tests are free of the order (a test may
// reach any folder, as the C++ tests may), but not of the index: a test that
// imports another folder's module past its index.ts tests what the folder does
// not offer. Every import counts, a type-only one too: a changed type reaches
// its importers as a changed value does. The drawing of the interface's floors
// in docs/architecture.md must put each folder on the floor the table gives it.
// Prints every fault found and exits 1 when there is any; --graph prints the
// imports between folders too.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ui = path.dirname(fileURLToPath(import.meta.url));
const src = path.join(ui, "src");
const faults = [];

/** [{floor, folder}] in the table's order. */
function readFloors(file) {
  const rows = [];
  fs.readFileSync(file, "utf8")
    .split("\n")
    .forEach((line, i) => {
      const words = line.split("#")[0].trim().split(/\s+/).filter(Boolean);
      if (words.length === 0) return;
      if (words.length !== 2 || !/^\d+$/.test(words[0]))
        faults.push(`${file}:${i + 1}: expected "FLOOR FOLDER", read ${JSON.stringify(line.trim())}`);
      else rows.push({ floor: Number(words[0]), folder: words[1] });
    });
  return rows;
}

const rows = readFloors(path.join(ui, "floors.txt"));
const order = new Map();
rows.forEach((r, i) => {
  if (order.has(r.folder)) faults.push(`floors.txt lists ${r.folder} twice`);
  if (i > 0 && r.floor < rows[i - 1].floor)
    faults.push(`floors.txt: ${r.folder} is on a floor below the one before it`);
  if (!fs.existsSync(path.join(src, r.folder))) faults.push(`floors.txt lists ${r.folder}, which is not under ui/src`);
  order.set(r.folder, i);
});

const files = [];
(function walk(dir) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) walk(p);
    else if (/\.tsx?$/.test(e.name)) files.push(p);
  }
})(src);

const posix = (p) => p.split(path.sep).join("/");
const relative = (p) => posix(path.relative(src, p));

/** The table's folder that holds a file most closely, or none. */
function folderOf(file) {
  const dir = posix(path.relative(src, path.dirname(file)));
  let best;
  for (const folder of order.keys())
    if ((dir === folder || dir.startsWith(folder + "/")) && (!best || folder.length > best.length)) best = folder;
  return best;
}

// import … from "x", export … from "x", import "x", import("x"), vi.mock("x")
const IMPORT =
  /(?:^|[^\w$.])(?:(?:import|export)\s+(?:type\s+)?(?:[\w$*{}\s,]*?)\s*from\s*|import\s*\(\s*|import\s+|vi\.mock\(\s*)["'](\.{1,2}\/[^"']*)["']/g;

/** The file a relative specifier names, or none for a file that is not TypeScript. */
function resolve(from, spec) {
  const base = path.resolve(path.dirname(from), spec);
  for (const c of [base, base + ".ts", base + ".tsx", path.join(base, "index.ts"), path.join(base, "index.tsx")])
    if (/\.tsx?$/.test(c) && fs.existsSync(c) && fs.statSync(c).isFile()) return c;
  return undefined;
}

const isTest = (f) => /\.test\.tsx?$/.test(f);
const edges = new Map(); // "a -> b" -> modules' import count
const graph = new Map(); // folder -> Set of folders its modules import
for (const file of files) {
  const from = folderOf(file);
  if (!from) {
    faults.push(`${relative(file)}: in no folder of floors.txt`);
    continue;
  }
  const text = fs.readFileSync(file, "utf8").replace(/^\s*\/\/.*$/gm, "");
  for (const m of text.matchAll(IMPORT)) {
    const spec = m[1];
    const target = resolve(file, spec);
    if (!target) {
      if (/\.(css|svg|png|woff2?)$/.test(spec)) continue;
      if (!fs.existsSync(path.resolve(path.dirname(file), spec)))
        faults.push(`${relative(file)}: imports ${spec}, which is not there`);
      continue;
    }
    const to = folderOf(target);
    if (!to || to === from) continue;
    const index = ["index.ts", "index.tsx"].map((n) => path.join(src, to, n)).find((p) => fs.existsSync(p));
    if (index && target !== index)
      faults.push(`${relative(file)}: imports ${spec}, past ${to}/${path.basename(index)}`);
    if (isTest(file)) continue;
    if (order.get(to) > order.get(from))
      faults.push(`${relative(file)}: imports ${spec}, of ${to}, which floors.txt lists above ${from}`);
    const key = `${from} -> ${to}`;
    edges.set(key, (edges.get(key) ?? 0) + 1);
    if (!graph.has(from)) graph.set(from, new Set());
    graph.get(from).add(to);
  }
}

// The cycles between folders: every strongly connected set of more than one.
(function cycles() {
  let n = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const on = new Set();
  const visit = (v) => {
    index.set(v, n);
    low.set(v, n++);
    stack.push(v);
    on.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (on.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
    }
    if (low.get(v) === index.get(v)) {
      const set = [];
      let w;
      do {
        w = stack.pop();
        on.delete(w);
        set.push(w);
      } while (w !== v);
      if (set.length > 1) faults.push(`an import cycle between folders: ${set.sort().join(", ")}`);
    }
  };
  for (const v of order.keys()) if (!index.has(v)) visit(v);
})();

// The drawing: each folder named in the interface's block of the doc, on its floor.
(function drawing() {
  const doc = path.join(ui, "..", "docs", "architecture.md");
  const text = fs.readFileSync(doc, "utf8");
  const at = text.indexOf("\n## The interface's floors");
  if (at < 0) return faults.push('docs/architecture.md has no section "The interface\'s floors"');
  const block = /```\n([\s\S]*?)```/.exec(text.slice(at));
  if (!block) return faults.push("docs/architecture.md: the interface's floors have no drawing");
  const placed = new Map();
  let floor;
  for (const line of block[1].split("\n")) {
    const words = line.trim().split(/\s+/);
    if (words[0] === "floor" && /^\d+$/.test(words[1] ?? "")) {
      floor = Number(words[1]);
      words.splice(0, 2);
    }
    for (const w of words)
      if (w.startsWith("ui/src/") && floor !== undefined) placed.set(w.slice(7).replace(/\/$/, ""), floor);
  }
  for (const r of rows) {
    if (!placed.has(r.folder)) faults.push(`docs/architecture.md: the drawing does not show ui/src/${r.folder}/`);
    else if (placed.get(r.folder) !== r.floor)
      faults.push(
        `docs/architecture.md: the drawing puts ui/src/${r.folder}/ on floor ${placed.get(r.folder)}, floors.txt on ${r.floor}`,
      );
  }
  for (const f of placed.keys())
    if (!order.has(f))
      faults.push(`docs/architecture.md: the drawing shows ui/src/${f}/, which floors.txt does not list`);
})();

if (process.argv.includes("--graph"))
  for (const [key, count] of [...edges].sort((a, b) => a[0].localeCompare(b[0]))) console.log(`${key}  ${count}`);
for (const f of faults) console.log(f);
console.log(
  faults.length
    ? `floors: ${faults.length} faults`
    : `floors: ${files.length} files in ${rows.length} folders hold to floors.txt`,
);
process.exit(faults.length ? 1 : 0);
