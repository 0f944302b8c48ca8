// The catalogue's texts for the browser tests (read from the sources).
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";

const dir = resolve(import.meta.dirname, "../src/core/i18n");

function read(files) {
  const out = {};
  for (const file of files) {
    const src = readFileSync(join(dir, file), "utf8");
    for (const m of src.matchAll(/^\s*"([^"]+)":\s*(?:\n\s*)?"((?:[^"\\]|\\.)*)",?$/gm))
      out[m[1]] = JSON.parse(`"${m[2]}"`);
  }
  return out;
}

/** Every text of a language's catalogue, its main file and the files beside it. */
export function catalogue(lang) {
  return read(readdirSync(dir).filter((n) => n === `${lang}.ts` || n.endsWith(`.${lang}.ts`)));
}
// The texts of a language's main file.
export const en = read(["en.ts"]);
export const ru = read(["ru.ts"]);
