// A schema comparison tab: its key naming the left side and, once chosen,
// the right one; the counts of the sides bar; the rows of the list; and the
// script text that the pane shows and copies.
import type { CompareScript, Difference } from "../../../bindings/types";

const PREFIX = "compare:";
const NUL = "\u0000";
const SIDES = "\u0001";

export interface CompareSide {
  sessionId: string;
  path: string[];
}
export interface CompareTarget {
  left: CompareSide;
  right?: CompareSide;
}

const sideText = (s: CompareSide) => [s.sessionId, ...s.path].join(NUL);
function readSide(text: string): CompareSide | undefined {
  const parts = text.split(NUL);
  if (parts.length < 2 || parts.some((p) => p === "")) return undefined;
  return { sessionId: parts[0], path: parts.slice(1) };
}

/** The tab's key: the prefix, the left side, and U+0001 with the right side when it is known at opening. */
export function compareKey(t: CompareTarget): string {
  return PREFIX + sideText(t.left) + (t.right ? SIDES + sideText(t.right) : "");
}

/** What a tab's key names, or none when it does not read back to one or two sides. */
export function parseCompareKey(key: string): CompareTarget | undefined {
  if (!key.startsWith(PREFIX)) return undefined;
  const [l, r, ...rest] = key.slice(PREFIX.length).split(SIDES);
  if (rest.length) return undefined;
  const left = readSide(l);
  if (!left) return undefined;
  if (r === undefined) return { left };
  const right = readSide(r);
  return right ? { left, right } : undefined;
}

/** A side as the sides bar writes it before the connection's name: its path's segments joined by ".". */
export const sidePath = (s: CompareSide) => s.path.join(".");

/** The side a difference belongs to: "left" and "right" for the one-sided kinds, "both" for the rest. */
export function sideOf(d: Difference): "left" | "right" | "both" {
  return "side" in d ? d.side : "both";
}

/** The counts of the sides bar: only here (left), only there (right), and differing. */
export function compareCounts(list: Difference[]): { left: number; right: number; both: number } {
  const n = { left: 0, right: 0, both: 0 };
  for (const d of list) n[sideOf(d)]++;
  return n;
}

/** The sign of a row: "−" only on the left, "+" only on the right, "≠" differing. */
export function differenceSign(d: Difference): string {
  const s = sideOf(d);
  return s === "left" ? "−" : s === "right" ? "+" : "≠";
}

/** What a row is about, as the key of its word: a table, an index, a constraint or a column. */
export function differenceWhat(d: Difference): "table" | "index" | "constraint" | "column" {
  if (d.kind === "tableOnly" || d.kind === "kindDiffers") return "table";
  if (d.kind === "indexOnly") return "index";
  if (d.kind === "constraintOnly") return "constraint";
  return "column";
}

/** The name a row shows: the table, or the table and its member joined by ".". */
export function differenceName(d: Difference): string {
  switch (d.kind) {
    case "tableOnly":
    case "kindDiffers":
      return d.table;
    case "indexOnly":
      return `${d.table}.${d.index}`;
    case "constraintOnly":
      return `${d.table}.${d.constraint}`;
    default:
      return `${d.table}.${d.column}`;
  }
}

type Translate = (key: string, params?: Record<string, unknown>) => string;

/** The Difference column of a row, in the language in force. */
export function differenceText(d: Difference, t: Translate): string {
  switch (d.kind) {
    case "tableOnly":
    case "columnOnly":
    case "indexOnly":
    case "constraintOnly":
      return t(d.side === "left" ? "compare.notRight" : "compare.notLeft");
    case "kindDiffers":
      return t("compare.change", { left: t(`nodeKind.${d.left}`), right: t(`nodeKind.${d.right}`) });
    case "typeDiffers":
      return t("compare.change", { left: d.left, right: d.right });
    case "defaultDiffers":
      return t("compare.change", { left: d.left ?? t("compare.noDefault"), right: d.right ?? t("compare.noDefault") });
    case "nullabilityDiffers":
      return t(d.left ? "compare.becomesNotNull" : "compare.becomesNullable");
    case "positionDiffers":
      return t("compare.position", { left: d.left, right: d.right });
  }
}

/**
 * A catalogue name as a comment line may hold it. A line break (or any other
 * control or line-separating character) would end the comment and leave the
 * rest of the name on a line of its own, as a statement that a person who
 * copies the script runs; such characters are written escaped, and so is the
 * backslash, so that the escaped form reads back to one name only.
 */
export function commentSafe(name: string): string {
  return name.replace(/[\\\u0000-\u001f\u007f-\u009f\u2028\u2029]/g, (c) => {
    if (c === "\\") return "\\\\";
    if (c === "\n") return "\\n";
    if (c === "\r") return "\\r";
    if (c === "\t") return "\\t";
    return "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0");
  });
}

/**
 * The script as the pane shows and copies it: the heading comment, each
 * statement with its terminator, then a comment for every relation that is
 * not dropped. None when there is neither a statement nor such a relation.
 */
export function scriptText(s: CompareScript, t: Translate): string | undefined {
  const kept = s.unwritable.flatMap((u) => (u.kind === "notDropped" ? [u.relation] : []));
  const unmade = s.unwritable.flatMap((u) => (u.kind === "notCreated" ? [u] : []));
  if (s.statements.length === 0 && kept.length === 0 && unmade.length === 0) return undefined;
  const lines = [t("compare.script.head"), ...s.statements.map((x) => `${x};`)];
  for (const r of kept) lines.push(t("compare.script.notDropped", { relation: commentSafe(r) }));
  for (const u of unmade)
    lines.push(
      t(u.node === "index" ? "compare.script.indexNotCreated" : "compare.script.notCreated", {
        relation: commentSafe(u.relation),
      }),
    );
  return lines.join("\n");
}

/** The entries listed under "Not in the script:", each in the language in force. */
export function notInScript(s: CompareScript, t: Translate): string[] {
  const out: string[] = [];
  for (const u of s.unwritable) {
    if (u.kind === "kindDiffers") out.push(t("compare.unwritable.kind", { table: u.table }));
    else if (u.kind === "positionDiffers")
      out.push(t("compare.unwritable.position", { column: u.column, table: u.table }));
    else if (u.kind === "constraintOnly")
      out.push(t("compare.unwritable.constraint", { constraint: u.constraint, table: u.table }));
    else if (u.kind === "notCreated")
      out.push(
        t(u.node === "index" ? "compare.unwritable.indexNotCreated" : "compare.unwritable.notCreated", {
          relation: u.relation,
        }),
      );
    else if (u.kind === "bodyDiffers") out.push(t("compare.unwritable.bodyDiffers", { relation: u.relation }));
  }
  return out;
}
