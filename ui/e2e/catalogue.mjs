// The catalogue's texts for the browser tests (read from the sources).
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

function read(name) {
  const src = readFileSync(resolve(import.meta.dirname, `../src/core/i18n/${name}.ts`), "utf8");
  const out = {};
  for (const m of src.matchAll(/^\s*"([^"]+)":\s*(?:\n\s*)?"((?:[^"\\]|\\.)*)",?$/gm))
    out[m[1]] = JSON.parse(`"${m[2]}"`);
  return out;
}
export const en = read("en");
export const ru = read("ru");
