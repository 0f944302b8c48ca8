// A usages tab: its key naming the session, the column and the object, the
// name it searches for, and the console lines that hold that name as a whole
// word.

const PREFIX = "usages:";
const NUL = "\u0000";

export interface UsagesTarget {
  sessionId: string;
  /** The column asked about, or none for the whole object. */
  column: string | null;
  path: string[];
}

/** The tab's key: the prefix, the session, the column or nothing, then the path's segments, NUL between each. */
export function usagesKey(t: UsagesTarget): string {
  return PREFIX + [t.sessionId, t.column ?? "", ...t.path].join(NUL);
}

/** What a tab's key names, or none when it does not read back to a session, a column part and a path. */
export function parseUsagesKey(key: string): UsagesTarget | undefined {
  if (!key.startsWith(PREFIX)) return undefined;
  const parts = key.slice(PREFIX.length).split(NUL);
  if (parts.length < 3 || parts[0] === "") return undefined;
  const path = parts.slice(2);
  if (path.some((p) => p === "")) return undefined;
  return { sessionId: parts[0], column: parts[1] === "" ? null : parts[1], path };
}

/** The name looked for in the console: the column when one is given, else the object's own name. */
export function searchedName(t: UsagesTarget): string {
  return t.column ?? t.path[t.path.length - 1];
}

/** The tab's name: the object's, or "table.column" for a column. */
export function usagesName(t: UsagesTarget): string {
  const last = t.path[t.path.length - 1];
  return t.column ? `${last}.${t.column}` : last;
}

/**
 * What a usages tab is asked about for a tree node: a column's table path
 * (table / columns / column) with its name, else the node's own path.
 */
export function usagesTargetOf(sessionId: string, node: { kind: string; path: string[]; name: string }): UsagesTarget {
  if (node.kind === "column") return { sessionId, column: node.name, path: node.path.slice(0, -2) };
  return { sessionId, column: null, path: node.path };
}

const escaped = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/**
 * The lines (from 1) holding the name as a whole word, ignoring case: not
 * preceded or followed by a letter or digit of any script, or "_".
 */
export function wholeWordLines(text: string, name: string): Array<{ line: number; text: string }> {
  if (name === "") return [];
  const word = new RegExp(`(?<![\\p{L}\\p{M}\\p{N}_])${escaped(name)}(?![\\p{L}\\p{M}\\p{N}_])`, "iu");
  const out: Array<{ line: number; text: string }> = [];
  text.split(/\r\n|\r|\n/).forEach((l, i) => {
    if (word.test(l)) out.push({ line: i + 1, text: l.trim() });
  });
  return out;
}
