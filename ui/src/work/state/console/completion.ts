// The relations a statement reads from, for completing their columns first.
const STOP = new Set([
  "where",
  "group",
  "having",
  "order",
  "union",
  "intersect",
  "except",
  "all",
  "distinct",
  "limit",
  "offset",
  "fetch",
  "for",
]);
const TOKEN = /"(?:[^"]|"")*"|`(?:[^`]|``)*`|\[[^\]]*\]|[A-Za-z_][\w$]*|\.|,|\(|\)|'(?:[^']|'')*'|\S/g;

const unquote = (t: string) =>
  t.startsWith('"')
    ? t.slice(1, -1).replace(/""/g, '"')
    : t.startsWith("`")
      ? t.slice(1, -1).replace(/``/g, "`")
      : t.startsWith("[")
        ? t.slice(1, -1)
        : t;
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
  schemas: Array<{
    name: string;
    default: boolean;
    relations: Array<{ name: string; columns: Array<{ name: string }> }>;
  }>;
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
export function unresolvedNames(
  sql: string,
  outline: OutlineLike | undefined,
  kind: string,
): Array<{ from: number; to: number }> {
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
      if (isName(toks[i].text) && toks[i + 1].text.toLowerCase() === "as" && toks[i + 2].text === "(")
        ctes.add(unquote(toks[i].text).toLowerCase());
    }
    const first = toks[0].text.toLowerCase();
    let expect = false;
    let inFrom = false;
    let into = false;
    for (let i = 0; i < toks.length; i++) {
      const low = toks[i].text.toLowerCase();
      if (
        low === "from" ||
        low === "join" ||
        low === "into" ||
        low === "using" ||
        (i === 0 && ["update", "truncate", "copy"].includes(first))
      ) {
        expect = true;
        inFrom = low === "from" || low === "join" || inFrom;
        into = low === "into";
        if (i === 0 && low !== "update" && low !== "truncate" && low !== "copy") continue;
        if (i === 0 && low === "truncate" && toks[1]?.text.toLowerCase() === "table") i++;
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
      else if (
        toks[i + 1] &&
        isName(toks[i + 1].text) &&
        ![
          ...SOURCE_STOP,
          "on",
          "join",
          "inner",
          "left",
          "right",
          "full",
          "cross",
          "natural",
          "set",
          "values",
          "select",
          "using",
          "where",
        ].includes(next!)
      )
        alias = unquote(toks[i + 1].text);
      sources.push({ schema, name, alias });
    }
    const relationOf = (s: Source) => {
      const schemaName = s.schema ? unquote(s.schema.text) : def?.name;
      const schema = outline.schemas.find(
        (x) => schemaName !== undefined && same(x.name, schemaName, !!s.schema && quoted(s.schema.text)),
      );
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
      const owners = sources.filter(
        (s) => (s.alias !== undefined && same(s.alias, q)) || (s.alias === undefined && same(s.name, q)),
      );
      if (owners.length !== 1) continue;
      const { relation } = relationOf(owners[0]);
      if (!relation || relation.columns.length === 0) continue;
      const col = toks[i + 2];
      if (!relation.columns.some((c) => same(col, c.name, quoted(col.text)))) out.push({ from: col.from, to: col.to });
    }
  }
  return out;
}

const NOT_CALLS = new Set([
  "all",
  "and",
  "any",
  "as",
  "by",
  "exists",
  "filter",
  "from",
  "in",
  "join",
  "key",
  "not",
  "on",
  "or",
  "over",
  "select",
  "some",
  "unique",
  "using",
  "values",
  "where",
  "with",
  "within",
]);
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

/** The character a kind quotes names with: none for the kinds that have no SQL names. */
export const nameQuote = (kind: string): "`" | '"' | "" =>
  kind === "mysql" || kind === "clickhouse" ? "`" : ["elasticsearch", "redis", "mongo"].includes(kind) ? "" : '"';

/** A name as completion inserts it: bare when it is lower-case letters, digits and "_" not led by a digit, else quoted the kind's way. */
export function quoteName(name: string, kind: string): string {
  if (/^[a-z_][a-z0-9_]*$/.test(name)) return name;
  const q = nameQuote(kind);
  return q ? q + name.split(q).join(q + q) + q : name;
}

export interface NameOutline {
  schemas: Array<{
    name: string;
    default: boolean;
    relations: Array<{ name: string; kind: string; columns: Array<{ name: string; typeName: string }> }>;
  }>;
}
type OutlineRelation = NameOutline["schemas"][number]["relations"][number];

export interface NameOption {
  label: string;
  apply: string;
  detail: string;
  section: "columns" | "tables" | "schemas";
  boost: number;
}

/** How the options of names describe a relation and a schema (in the page's language). */
export interface Describe {
  relation: (kind: string, schema: string) => string;
  schema: string;
}

const sameName = (a: string, b: string) => a === b;

/** A relation as written ("name" or "schema.name"), then as a relation of the default schema. */
function lookUp(outline: NameOutline, written: string): OutlineRelation | undefined {
  const dot = written.indexOf(".");
  if (dot > 0) {
    const s = outline.schemas.find((x) => sameName(x.name, written.slice(0, dot)));
    return s?.relations.find((r) => sameName(r.name, written.slice(dot + 1)));
  }
  return outline.schemas.find((s) => s.default)?.relations.find((r) => sameName(r.name, written));
}

const columnOptions = (rel: OutlineRelation | undefined, kind: string, boost: number): NameOption[] =>
  (rel?.columns ?? []).map((c) => ({
    label: c.name,
    apply: quoteName(c.name, kind),
    detail: c.typeName,
    section: "columns",
    boost,
  }));

/** Columns of the relations the statement reads from (its FROM clause), each name once: offered first. */
export function fromColumnOptions(outline: NameOutline | undefined, statement: string, kind: string): NameOption[] {
  if (!outline) return [];
  const seen = new Set<string>();
  const out: NameOption[] = [];
  for (const name of fromSources(statement)) {
    for (const o of columnOptions(lookUp(outline, name), kind, 1)) {
      if (seen.has(o.label)) continue;
      seen.add(o.label);
      out.push(o);
    }
  }
  return out;
}

/** The aliases of a statement: a name written after a relation that follows FROM, JOIN or a comma, with an optional AS between. */
export function aliasesOf(sql: string): Map<string, string> {
  const toks = tokens(sql).map((t) => t.text);
  const out = new Map<string, string>();
  const notAlias = new Set([
    ...STOP,
    ...SOURCE_STOP,
    "on",
    "join",
    "inner",
    "left",
    "right",
    "full",
    "cross",
    "natural",
    "using",
    "set",
    "as",
  ]);
  for (let i = 0; i < toks.length; i++) {
    const low = toks[i].toLowerCase();
    if ((low !== "from" && low !== "join" && low !== ",") || !toks[i + 1] || !isName(toks[i + 1])) continue;
    let j = i + 1;
    let name = unquote(toks[j]);
    while (toks[j + 1] === "." && toks[j + 2] && isName(toks[j + 2])) ((name += "." + unquote(toks[j + 2])), (j += 2));
    if (toks[j + 1]?.toLowerCase() === "as") j++;
    const alias = toks[j + 1];
    if (alias && isName(alias) && !notAlias.has(alias.toLowerCase())) out.set(unquote(alias).toLowerCase(), name);
  }
  return out;
}

const UPPER_KINDS = ["oracle", "hana", "snowflake"];

/**
 * The outline's names for the word at the caret. After a qualifier (the dotted
 * names before it): a schema's relations, or a relation's columns, the relation
 * named directly, as "schema.name", or by an alias of the statement; then the
 * qualifier folded the way the server folds unquoted names. Without
 * a qualifier: the schemas and the relations, those of the default schema also
 * without their schema.
 */
export function outlineOptions(
  outline: NameOutline | undefined,
  kind: string,
  qualifier: string[],
  statement: string,
  d: Describe,
): NameOption[] {
  if (!outline) return [];
  const relationsOf = (s: NameOutline["schemas"][number]): NameOption[] =>
    s.relations.map((r) => ({
      label: r.name,
      apply: quoteName(r.name, kind),
      detail: d.relation(r.kind, s.name),
      section: "tables",
      boost: 0,
    }));
  if (qualifier.length === 0) {
    const out: NameOption[] = [];
    for (const s of outline.schemas) {
      out.push({ label: s.name, apply: quoteName(s.name, kind), detail: d.schema, section: "schemas", boost: 0 });
      for (const r of s.relations) {
        const q = `${quoteName(s.name, kind)}.${quoteName(r.name, kind)}`;
        out.push({
          label: `${s.name}.${r.name}`,
          apply: q,
          detail: d.relation(r.kind, s.name),
          section: "tables",
          boost: 0,
        });
        if (s.default)
          out.push({
            label: r.name,
            apply: quoteName(r.name, kind),
            detail: d.relation(r.kind, s.name),
            section: "tables",
            boost: 0,
          });
      }
    }
    return out;
  }
  const written = qualifier.join(".");
  const asSchema = (q: string) => {
    const schema = q.includes(".") ? undefined : outline.schemas.find((s) => sameName(s.name, q));
    return schema ? relationsOf(schema) : undefined;
  };
  const asRelation = (q: string) => {
    const rel = lookUp(outline, q);
    return rel ? columnOptions(rel, kind, 0) : undefined;
  };
  const aliased = qualifier.length === 1 ? aliasesOf(statement).get(written.toLowerCase()) : undefined;
  const found = asSchema(written) ?? asRelation(written) ?? (aliased !== undefined ? asRelation(aliased) : undefined);
  if (found) return found;
  // An unquoted name is folded by the server: to upper case on these kinds, to lower case on the rest.
  const folded = UPPER_KINDS.includes(kind) ? written.toUpperCase() : written.toLowerCase();
  return (folded !== written && (asRelation(folded) ?? asSchema(folded))) || [];
}
