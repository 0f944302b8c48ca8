// Following a rename through the console's text: a relation renamed on the
// server is renamed where statements read from it, a column where a
// statement qualifies it by its table's name or alias. The text is read by a
// small SQL tokenizer (comments, strings, dollar quotes and quoted names are
// never touched); a name written in quotes keeps them.

export interface Rename {
  schema: string;
  /** The column's table; null when the relation itself was renamed. */
  table: string | null;
  from: string;
  to: string;
}

export interface Edit {
  from: number;
  to: number;
  insert: string;
}

type Kind = "word" | "quoted" | "punct" | "other";
interface Tok {
  kind: Kind;
  text: string;
  from: number;
  to: number;
}

/** Thrown when the time given runs out. */
class OutOfTime extends Error {}

const WORD_START = /[A-Za-z_\u0080-\uffff]/;
const WORD_REST = /[A-Za-z0-9_$\u0080-\uffff]/;

/** The tokens of a SQL text, without white space and comments. */
function tokenize(sql: string, check: () => void): Tok[] {
  const out: Tok[] = [];
  let i = 0;
  const n = sql.length;
  const push = (kind: Kind, from: number, to: number) => out.push({ kind, text: sql.slice(from, to), from, to });
  while (i < n) {
    if ((out.length & 1023) === 0) check();
    const c = sql[i];
    if (/\s/.test(c)) {
      i++;
    } else if (c === "-" && sql[i + 1] === "-") {
      const end = sql.indexOf("\n", i);
      i = end < 0 ? n : end + 1;
    } else if (c === "/" && sql[i + 1] === "*") {
      // Block comments nest, as PostgreSQL reads them.
      let depth = 1;
      i += 2;
      while (i < n && depth > 0) {
        if (sql[i] === "/" && sql[i + 1] === "*") (depth++, (i += 2));
        else if (sql[i] === "*" && sql[i + 1] === "/") (depth--, (i += 2));
        else i++;
      }
    } else if (c === "'" || c === '"' || c === "`") {
      const start = i++;
      while (i < n) {
        if (sql[i] === c && sql[i + 1] === c) i += 2;
        else if (sql[i] === c) break;
        else if (c === "'" && sql[i] === "\\" && /[eE]/.test(sql[start - 1] ?? "")) i += 2;
        else i++;
      }
      i = Math.min(n, i + 1);
      push(c === "'" ? "other" : "quoted", start, i);
    } else if (c === "$" && /^\$(?:[A-Za-z_][A-Za-z0-9_]*)?\$/.test(sql.slice(i, i + 66))) {
      const tag = /^\$(?:[A-Za-z_][A-Za-z0-9_]*)?\$/.exec(sql.slice(i, i + 66))![0];
      const end = sql.indexOf(tag, i + tag.length);
      const stop = end < 0 ? n : end + tag.length;
      push("other", i, stop);
      i = stop;
    } else if (WORD_START.test(c)) {
      const start = i++;
      while (i < n && WORD_REST.test(sql[i])) i++;
      push("word", start, i);
    } else if (/[0-9]/.test(c)) {
      const start = i++;
      while (i < n && /[0-9.eE_]/.test(sql[i])) i++;
      push("other", start, i);
    } else {
      push("punct", i, ++i);
    }
  }
  return out;
}

const isName = (t: Tok | undefined): t is Tok => !!t && (t.kind === "word" || t.kind === "quoted");
const unquote = (t: Tok) =>
  t.kind === "quoted"
    ? t.text
        .slice(1, -1)
        .split(t.text[0] + t.text[0])
        .join(t.text[0])
    : t.text;
/** A written name against a stored one: a quoted name exactly, a bare one regardless of case. */
const names = (t: Tok, stored: string) =>
  t.kind === "quoted" ? unquote(t) === stored : t.text.toLowerCase() === stored.toLowerCase();
const sameWritten = (a: Tok, b: Tok) =>
  a.kind === "quoted" || b.kind === "quoted"
    ? unquote(a) === unquote(b)
    : a.text.toLowerCase() === b.text.toLowerCase();

/**
 * The new name written as the old one was: in its quotes when it had them,
 * and in the kind's quotes when it could not stand bare. Where the quote is
 * the double quote a bare name is folded to lower case, so capitals need it.
 */
function written(old: Tok, to: string, quote: '"' | "`"): string {
  const q = old.kind === "quoted" ? old.text[0] : quote;
  const bare = quote === '"' ? /^[a-z_][a-z0-9_$]*$/ : /^[A-Za-z_][A-Za-z0-9_$]*$/;
  if (old.kind === "word" && bare.test(to)) return to;
  return q + to.split(q).join(q + q) + q;
}

const SOURCE_AFTER = new Set(["from", "join", "into", "using"]);
const LEADING = new Set(["update", "truncate", "copy"]);
const ENDS_SOURCES = new Set([
  "where",
  "group",
  "having",
  "order",
  "limit",
  "offset",
  "window",
  "union",
  "intersect",
  "except",
  "returning",
  "set",
  "values",
  "select",
  "on",
  "fetch",
  "for",
  "default",
]);
const NOT_ALIAS = new Set([
  ...ENDS_SOURCES,
  "join",
  "inner",
  "left",
  "right",
  "full",
  "cross",
  "natural",
  "lateral",
  "using",
  "as",
  "only",
  "tablesample",
  "with",
  "from",
  "to",
  "outer",
  "when",
  "then",
  "do",
  "conflict",
  "(",
  ")",
]);

interface Source {
  schema?: Tok;
  name: Tok;
  alias?: Tok;
}

/** The relations a statement reads from or writes to, with their qualifiers and aliases. */
function sourcesOf(toks: Tok[], check: () => void): Source[] {
  const out: Source[] = [];
  // What the walk expects next, per parenthesis depth.
  const stack: Array<{ expect: boolean; list: boolean; into?: boolean }> = [{ expect: false, list: false }];
  const top = () => stack[stack.length - 1];
  for (let i = 0; i < toks.length; i++) {
    if ((i & 255) === 0) check();
    const t = toks[i];
    const low = t.kind === "word" ? t.text.toLowerCase() : t.text;
    if (t.text === "(") {
      stack.push({ expect: false, list: false });
      continue;
    }
    if (t.text === ")") {
      if (stack.length > 1) stack.pop();
      top().expect = false;
      continue;
    }
    const st = top();
    if (t.kind === "word" && (SOURCE_AFTER.has(low) || (i === 0 && LEADING.has(low)))) {
      st.expect = true;
      st.list = low === "from" || low === "using" || (st.list && low === "join");
      st.into = low === "into";
      continue;
    }
    if (t.kind === "word" && (low === "only" || low === "table" || low === "lateral") && st.expect) continue;
    if (t.kind === "word" && ENDS_SOURCES.has(low)) {
      st.expect = false;
      if (low !== "on") st.list = false;
      continue;
    }
    if (t.text === "," && st.list) {
      st.expect = true;
      continue;
    }
    if (!st.expect || !isName(t)) {
      st.expect = false;
      continue;
    }
    st.expect = false;
    // A name, optionally qualified: the last two parts are schema and relation.
    let end = i;
    while (toks[end + 1]?.text === "." && isName(toks[end + 2])) end += 2;
    if (toks[end + 1]?.text === "(" && !st.into) {
      i = end;
      continue; // a function, not a relation
    }
    const name = toks[end];
    const schema = end > i ? toks[end - 2] : undefined;
    i = end;
    let alias: Tok | undefined;
    const next = toks[i + 1];
    if (next?.kind === "word" && next.text.toLowerCase() === "as" && isName(toks[i + 2])) alias = toks[(i += 2)];
    else if (isName(next) && !(next.kind === "word" && NOT_ALIAS.has(next.text.toLowerCase()))) alias = toks[++i];
    out.push({ schema, name, alias });
    st.into = false; // a parenthesis after the target is its column list
  }
  return out;
}

/** The statements of a token list, split at semicolons outside parentheses. */
function statements(toks: Tok[]): Tok[][] {
  const out: Tok[][] = [[]];
  let depth = 0;
  for (const t of toks) {
    if (t.text === "(") depth++;
    else if (t.text === ")") depth = Math.max(0, depth - 1);
    if (t.text === ";" && depth === 0) out.push([]);
    else out[out.length - 1].push(t);
  }
  return out.filter((s) => s.length > 0);
}

/** The source a qualifier stands for, when exactly one source has that name or alias. */
function ownerOf(q: Tok, sources: Source[]): Source | undefined {
  const owners = sources.filter((s) => (s.alias ? sameWritten(s.alias, q) : sameWritten(s.name, q)));
  return owners.length === 1 ? owners[0] : undefined;
}

/** Whether a source is the relation schema.name (an unqualified source is taken to be it). */
const isRelation = (s: Source, schema: string, name: string) =>
  names(s.name, name) && (!s.schema || names(s.schema, schema));

/** Qualified references (q.x, or schema.q.x) in a statement: the qualifier and the name after it. */
function* qualified(toks: Tok[]): Generator<{ qualifier: Tok; schema?: Tok; name: Tok }> {
  for (let i = 0; i + 2 < toks.length; i++) {
    if (!isName(toks[i]) || toks[i + 1].text !== "." || !isName(toks[i + 2])) continue;
    if (toks[i - 1]?.text === ".") continue;
    if (toks[i + 3]?.text === "." && isName(toks[i + 4])) {
      yield { schema: toks[i], qualifier: toks[i + 2], name: toks[i + 4] };
      i += 4;
    } else {
      yield { qualifier: toks[i], name: toks[i + 2] };
      i += 2;
    }
  }
}

/**
 * The edits that follow a rename through a SQL text, or undefined when the
 * time given (by `deadline`, read from `now`) ran out first. `quote` is the
 * kind's quote for names: a backtick for MySQL and ClickHouse.
 */
export function renameEdits(
  sql: string,
  r: Rename,
  deadline: number,
  now: () => number = Date.now,
  quote: '"' | "`" = '"',
): Edit[] | undefined {
  const check = () => {
    if (now() > deadline) throw new OutOfTime();
  };
  try {
    const edits: Edit[] = [];
    const rewrite = (t: Tok) => edits.push({ from: t.from, to: t.to, insert: written(t, r.to, quote) });
    for (const toks of statements(tokenize(sql, check))) {
      check();
      const sources = sourcesOf(toks, check);
      const inSource = new Set<Tok>(sources.flatMap((s) => (s.schema ? [s.schema, s.name] : [s.name])));
      if (r.table === null) {
        const renamed = sources.filter((s) => isRelation(s, r.schema, r.from));
        for (const s of renamed) rewrite(s.name);
        // A column qualified by the bare name of a renamed source would no longer find it.
        for (const ref of qualified(toks)) {
          if (inSource.has(ref.qualifier) || inSource.has(ref.name)) continue;
          const owner = ownerOf(ref.qualifier, sources);
          if (owner && !owner.alias && renamed.includes(owner) && (!ref.schema || names(ref.schema, r.schema)))
            rewrite(ref.qualifier);
        }
      } else {
        for (const ref of qualified(toks)) {
          if (inSource.has(ref.qualifier) || inSource.has(ref.name)) continue;
          const owner = ownerOf(ref.qualifier, sources);
          if (
            owner &&
            isRelation(owner, r.schema, r.table) &&
            (!ref.schema || names(ref.schema, r.schema)) &&
            names(ref.name, r.from)
          )
            rewrite(ref.name);
        }
      }
    }
    return edits.sort((a, b) => a.from - b.from);
  } catch (e) {
    if (e instanceof OutOfTime) return undefined;
    throw e;
  }
}

/** A text with edits applied, and where a caret offset moves to. */
export function applyEdits(text: string, edits: Edit[], caret: number): { text: string; caret: number } {
  let out = "";
  let at = 0;
  let moved = caret;
  for (const e of edits) {
    out += text.slice(at, e.from) + e.insert;
    at = e.to;
    if (e.to <= caret) moved += e.insert.length - (e.to - e.from);
  }
  return { text: out + text.slice(at), caret: moved };
}
