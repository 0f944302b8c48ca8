// A row comparison tab: its key naming the left relation (and the right one
// once chosen), the counts of its sides bar and the lines of its list, apart
// from their drawing.
import type { RowDifference } from "../../bindings/types";

const PREFIX = "rows:";
const NUL = "\u0000";
const RIGHT = "\u0001";

/** One side of a comparison: an open session and a relation's path in its tree. */
export interface RowsSide {
  sessionId: string;
  path: string[];
}
export interface RowsTarget {
  left: RowsSide;
  right?: RowsSide;
}

const written = (s: RowsSide) => [s.sessionId, ...s.path].join(NUL);
function readSide(text: string): RowsSide | undefined {
  const parts = text.split(NUL);
  if (parts.length < 2 || parts.some((p) => p === "")) return undefined;
  return { sessionId: parts[0], path: parts.slice(1) };
}

/** The tab's key: the prefix, the left side's session and path NUL-separated, then U+0001 and the right side when it is known. */
export function rowsKey(t: RowsTarget): string {
  return PREFIX + written(t.left) + (t.right ? RIGHT + written(t.right) : "");
}

/** What a tab's key names, or none when it does not read back to one or two sides. */
export function parseRowsKey(key: string): RowsTarget | undefined {
  if (!key.startsWith(PREFIX)) return undefined;
  const [l, r, ...more] = key.slice(PREFIX.length).split(RIGHT);
  if (more.length) return undefined;
  const left = readSide(l);
  if (!left) return undefined;
  if (r === undefined) return { left };
  const right = readSide(r);
  return right ? { left, right } : undefined;
}

/** The counts of the sides bar: cells that differ, rows on the left only, rows on the right only. */
export function rowCounts(list: RowDifference[]): { cells: number; here: number; there: number } {
  const out = { cells: 0, here: 0, there: 0 };
  for (const d of list) {
    if (d.kind === "cellDiffers") out.cells += 1;
    else if (d.side === "left") out.here += 1;
    else out.there += 1;
  }
  return out;
}

/** One line of the list: the sign, the key's values, the column (none for a whole row) and each side's text. */
export interface RowLine {
  sign: "−" | "+" | "≠";
  key: string;
  /** None for a row on one side only. */
  column: string | null;
  /** A value, null for NULL, or which side alone holds the row. */
  left: string | null | { only: "left" | "right" } | undefined;
  right: string | null | { only: "left" | "right" } | undefined;
}

export function rowLine(d: RowDifference): RowLine {
  const key = d.key.join(", ");
  if (d.kind === "cellDiffers") return { sign: "≠", key, column: d.column, left: d.left, right: d.right };
  const only = { only: d.side };
  return d.side === "left"
    ? { sign: "−", key, column: null, left: only, right: undefined }
    : { sign: "+", key, column: null, left: undefined, right: only };
}
