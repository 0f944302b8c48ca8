// The relations a statement reads from, for completing their columns first.
const STOP = new Set(["where", "group", "having", "order", "union", "intersect", "except", "all", "distinct", "limit", "offset", "fetch", "for"]);
const TOKEN = /"(?:[^"]|"")*"|`(?:[^`]|``)*`|\[[^\]]*\]|[A-Za-z_][\w$]*|\.|,|\(|\)|'(?:[^']|'')*'|\S/g;

const unquote = (t: string) =>
  t.startsWith('"') ? t.slice(1, -1).replace(/""/g, '"') : t.startsWith("`") ? t.slice(1, -1).replace(/``/g, "`") : t.startsWith("[") ? t.slice(1, -1) : t;
const isName = (t: string) => /^[A-Za-z_"`[]/.test(t);

/**
 * The relations named in the FROM clause of a statement: its sources up to the
 * first clause word that ends it, quotes removed, aliases and join conditions
 * skipped; a qualified name is kept whole ("schema.name").
 */
export function fromSources(sql: string): string[] {
  const tokens = sql.match(TOKEN) ?? [];
  const out: string[] = [];
  let i = tokens.findIndex((t) => t.toLowerCase() === "from");
  if (i < 0) return out;
  let expect = true;
  let depth = 0;
  for (i++; i < tokens.length; i++) {
    const t = tokens[i];
    const low = t.toLowerCase();
    if (t === "(") depth++;
    else if (t === ")" && --depth === 0) expect = false;
    if (depth > 0 || t === "(" || t === ")") continue;
    if (STOP.has(low)) break;
    if (t === "," || low === "join") {
      expect = true;
      continue;
    }
    if (low === "on" || low === "using") {
      expect = false;
      continue;
    }
    if (expect && isName(t)) {
      let name = unquote(t);
      while (tokens[i + 1] === "." && tokens[i + 2] && isName(tokens[i + 2])) {
        name += "." + unquote(tokens[i + 2]);
        i += 2;
      }
      if (!out.includes(name)) out.push(name);
      expect = false;
    }
  }
  return out;
}
