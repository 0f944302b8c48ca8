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

interface Tok {
  text: string;
  from: number;
  to: number;
}

function tokens(sql: string): Tok[] {
  const out: Tok[] = [];
  const re = new RegExp(TOKEN.source, "g");
  for (let m = re.exec(sql); m; m = re.exec(sql)) {
    const t = m[0];
    if (t.startsWith("--")) continue;
    out.push({ text: t, from: m.index, to: m.index + t.length });
  }
  return out;
}

const SOURCE_STOP = new Set(["where", "group", "having", "order", "limit", "offset", "window", "union"]);
const KEPT: Record<string, (n: string) => boolean> = {
  postgres: (n) => n.startsWith("pg_"),
  oracle: (n) => ["all_", "user_", "dba_", "cdb_", "v$", "gv$"].some((p) => n.startsWith(p)) || n === "dual",
  mssql: (n) => n === "sys",
  sqlite: (n) => n.startsWith("sqlite_"),
};
const quoted = (t: string) => /^["`[]/.test(t);

export interface OutlineLike {
  schemas: Array<{ name: string; default: boolean; relations: Array<{ name: string; columns: Array<{ name: string }> }> }>;
}

interface Source {
  schema?: Tok;
  name: Tok;
  alias?: string;
}

/**
 * Names the outline says do not exist: sources of each statement (after
 * FROM, JOIN, a comma of a FROM list, INTO, USING, and a leading UPDATE,
 * TRUNCATE or COPY) missing from their schema's relations, and qualified
 * column references to one source whose columns lack them.
 */
export function unresolvedNames(sql: string, outline: OutlineLike | undefined, kind: string): Array<{ from: number; to: number }> {
  if (!outline) return [];
  const exactCase = kind === "clickhouse" || kind === "elasticsearch";
  const same = (a: Tok | string, b: string, q = false) => {
    const x = typeof a === "string" ? a : unquote(a.text);
    return q || exactCase ? x === b : x.toLowerCase() === b.toLowerCase();
  };
  const def = outline.schemas.find((s) => s.default);
  const out: Array<{ from: number; to: number }> = [];
  const all = tokens(sql);
  const statements: Tok[][] = [[]];
  for (const t of all) {
    if (t.text === ";") statements.push([]);
    else statements[statements.length - 1].push(t);
  }
  for (const toks of statements) {
    if (toks.length === 0) continue;
    const sources: Source[] = [];
    const ctes = new Set<string>();
    for (let i = 0; i + 2 < toks.length; i++) {
      if (isName(toks[i].text) && toks[i + 1].text.toLowerCase() === "as" && toks[i + 2].text === "(") ctes.add(unquote(toks[i].text).toLowerCase());
    }
    const first = toks[0].text.toLowerCase();
    let expect = false;
    let inFrom = false;
    let into = false;
    for (let i = 0; i < toks.length; i++) {
      const low = toks[i].text.toLowerCase();
      if (low === "from" || low === "join" || low === "into" || low === "using" || (i === 0 && ["update", "truncate", "copy"].includes(first))) {
        expect = true;
        inFrom = low === "from" || low === "join" || inFrom;
        into = low === "into";
        if (i === 0 && low !== "update" && low !== "truncate" && low !== "copy") continue;
        if (i === 0 && (low === "truncate" && toks[1]?.text.toLowerCase() === "table")) i++;
        continue;
      }
      if (SOURCE_STOP.has(low)) {
        expect = false;
        inFrom = false;
        continue;
      }
      if (low === "on") {
        expect = false;
        continue;
      }
      if (low === "," && inFrom) {
        expect = true;
        continue;
      }
      if (!expect || !isName(toks[i].text)) {
        if (toks[i].text !== "(") expect = false;
        continue;
      }
      let schema: Tok | undefined;
      let name = toks[i];
      if (toks[i + 1]?.text === "." && toks[i + 2] && isName(toks[i + 2].text)) {
        schema = name;
        name = toks[i + 2];
        i += 2;
      }
      expect = false;
      if (toks[i + 1]?.text === "(" && !into) continue;
      let alias: string | undefined;
      const next = toks[i + 1]?.text.toLowerCase();
      if (next === "as" && toks[i + 2] && isName(toks[i + 2].text)) alias = unquote(toks[i + 2].text);
      else if (toks[i + 1] && isName(toks[i + 1].text) && ![...SOURCE_STOP, "on", "join", "inner", "left", "right", "full", "cross", "natural", "set", "values", "select", "using", "where"].includes(next!)) alias = unquote(toks[i + 1].text);
      sources.push({ schema, name, alias });
    }
    const relationOf = (s: Source) => {
      const schemaName = s.schema ? unquote(s.schema.text) : def?.name;
      const schema = outline.schemas.find((x) => schemaName !== undefined && same(x.name, schemaName, !!s.schema && quoted(s.schema.text)));
      return { schema, relation: schema?.relations.find((r) => same(s.name, r.name, quoted(s.name.text))) };
    };
    for (const s of sources) {
      const bare = unquote(s.name.text);
      if (!s.schema && (ctes.has(bare.toLowerCase()) || KEPT[kind]?.(bare.toLowerCase()))) continue;
      const { schema, relation } = relationOf(s);
      if (schema && schema.relations.length > 0 && !relation) out.push({ from: s.name.from, to: s.name.to });
    }
    for (let i = 0; i + 2 < toks.length; i++) {
      if (toks[i + 1].text !== "." || !isName(toks[i].text) || !isName(toks[i + 2].text)) continue;
      if (toks[i - 1]?.text === ".") continue;
      const q = unquote(toks[i].text);
      const owners = sources.filter((s) => (s.alias !== undefined && same(s.alias, q)) || (s.alias === undefined && same(s.name, q)));
      if (owners.length !== 1) continue;
      const { relation } = relationOf(owners[0]);
      if (!relation || relation.columns.length === 0) continue;
      const col = toks[i + 2];
      if (!relation.columns.some((c) => same(col, c.name, quoted(col.text)))) out.push({ from: col.from, to: col.to });
    }
  }
  return out;
}

const NOT_CALLS = new Set(["all", "and", "any", "as", "by", "exists", "filter", "from", "in", "join", "key", "not", "on", "or", "over", "select", "some", "unique", "using", "values", "where", "with", "within"]);
const DEFINES = new Set(["exists", "into", "references", "table", "view"]);

/** Names directly followed by parentheses, marked as calls; for a composite name only its last part. `base` offsets the answer. */
export function functionCalls(text: string, base = 0): Array<{ from: number; to: number }> {
  const toks = tokens(text);
  const out: Array<{ from: number; to: number }> = [];
  for (let i = 0; i + 1 < toks.length; i++) {
    const t = toks[i];
    if (toks[i + 1].text !== "(" || toks[i + 1].from !== t.to || !/^[A-Za-z_"`[]/.test(t.text)) continue;
    if (NOT_CALLS.has(t.text.toLowerCase())) continue;
    let head = i;
    while (head >= 2 && toks[head - 1].text === "." && isName(toks[head - 2].text)) head -= 2;
    if (head > 0 && DEFINES.has(toks[head - 1].text.toLowerCase())) continue;
    out.push({ from: base + t.from, to: base + t.to });
  }
  return out;
}
