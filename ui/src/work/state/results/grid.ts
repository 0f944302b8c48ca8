// The grid's own rules: how a cell is written, local sorting and column
// filters, the selection summary and the text a copy puts on the clipboard.
import type { ValueClass } from "../../../bindings/types";

const NUMBER_TEXT = /^-?\d+(\.\d+)?$/;

/** A cell's text; with digit groups on, long integer parts of numeric cells get narrow no-break spaces. */
export function cellText(value: string | null, numeric: boolean, groups: boolean, nullText: string): string {
  if (value === null) return nullText;
  if (!groups || !numeric || !NUMBER_TEXT.test(value)) return value;
  const neg = value.startsWith("-");
  const body = neg ? value.slice(1) : value;
  const dot = body.indexOf(".");
  const int = dot < 0 ? body : body.slice(0, dot);
  const frac = dot < 0 ? "" : body.slice(dot);
  if (int.length < 5) return value;
  return (neg ? "-" : "") + int.replace(/\B(?=(\d{3})+(?!\d))/g, "\u202f") + frac;
}

const NUMERIC = /^([+-]?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?$/;
export const readsAsNumber = (s: string) => {
  const m = NUMERIC.exec(s.trim());
  return !!m && (m[2] !== "" || !!m[3]);
};
const INTEGER = /^[+-]?\d+$/;

/**
 * A number's text as sign, significant digits and the power of ten of the
 * first of them, so two texts compare by their digits and never through a
 * double: numerics of 40 digits, bigints past 2^53 and 1e400 keep their order.
 * Trailing zeros are dropped from the digits, so two digit strings of one
 * power compare as plain strings: the shorter one is the other's prefix only
 * when the rest of the other is more digits, none of them all zero.
 */
interface DecimalParts {
  sign: number;
  digits: string;
  power: number;
}

/** The text's parts when it reads as a number, else undefined. */
function decimalParts(text: string): DecimalParts | undefined {
  const m = NUMERIC.exec(text.trim());
  if (!m || (m[2] === "" && !m[3])) return undefined;
  const whole = m[2];
  const all = whole + (m[3] ?? "");
  const lead = all.search(/[1-9]/);
  if (lead < 0) return { sign: 0, digits: "", power: 0 };
  let end = all.length;
  while (all.charCodeAt(end - 1) === 48) end--;
  const power = whole.length - lead - 1 + (m[4] ? Number(m[4]) : 0);
  return { sign: m[1] === "-" ? -1 : 1, digits: all.slice(lead, end), power };
}

function compareDecimals(x: DecimalParts, y: DecimalParts): number {
  if (x.sign !== y.sign) return x.sign < y.sign ? -1 : 1;
  if (x.sign === 0) return 0;
  let d = x.power !== y.power ? (x.power < y.power ? -1 : 1) : 0;
  if (d === 0) d = x.digits < y.digits ? -1 : x.digits > y.digits ? 1 : 0;
  return x.sign * d;
}

const collator = new Intl.Collator(undefined);

/** A cell text with its number parts read once, for comparing many times. */
interface SortKey {
  text: string;
  number: DecimalParts | undefined;
}

const sortKey = (text: string): SortKey => ({ text, number: decimalParts(text) });

function compareKeys(a: SortKey, b: SortKey): number {
  if (a.number && b.number) return compareDecimals(a.number, b.number);
  return collator.compare(a.text, b.text);
}

/** Compares two non-null cell texts: by their exact value when both read as numbers, else by locale. */
export function compareValues(a: string, b: string): number {
  return compareKeys(sortKey(a), sortKey(b));
}

export type SortDir = "asc" | "desc";
export interface Sort {
  column: number;
  dir: SortDir;
}

/** The next sort after pressing a column's header. */
export function nextSort(cur: Sort | undefined, column: number): Sort | undefined {
  if (!cur || cur.column !== column) return { column, dir: "asc" };
  return cur.dir === "asc" ? { column, dir: "desc" } : undefined;
}

/** Rows read by index: an array of rows is one, and so is a RowBuffer's `rows`. */
export interface RowList {
  readonly length: number;
  at(i: number): ReadonlyArray<string | null> | undefined;
}

/** The first `n` rows of a list, as an array. */
export function firstRows(rows: RowList, n: number): Array<ReadonlyArray<string | null>> {
  const out: Array<ReadonlyArray<string | null>> = [];
  for (let i = 0; i < Math.min(n, rows.length); i++) out.push(rows.at(i) ?? []);
  return out;
}

/**
 * The order of the rows shown: kept when every filled filter box is contained
 * (case-insensitively) in the column's text, sorted (nulls last ascending,
 * the whole order reversed descending), drafts always last in their order.
 * Answers undefined when neither a sort nor a filter is in force.
 */
export function viewOrder(
  rows: RowList,
  sort: Sort | undefined,
  filters: Readonly<Record<number, string>>,
  isDraft: (i: number) => boolean = () => false,
): number[] | undefined {
  const active = Object.entries(filters)
    .filter(([, v]) => v !== "")
    .map(([k, v]) => [Number(k), v.toLowerCase()] as const);
  if (!sort && active.length === 0) return undefined;
  const kept: number[] = [];
  const drafts: number[] = [];
  rows: for (let i = 0; i < rows.length; i++) {
    if (isDraft(i)) {
      drafts.push(i);
      continue;
    }
    const r = rows.at(i) ?? [];
    for (const [c, needle] of active) {
      const v = r[c];
      if (v === null || v === undefined || !v.toLowerCase().includes(needle)) continue rows;
    }
    kept.push(i);
  }
  if (sort) {
    const c = sort.column;
    // Each row's value read, and read as a number, once, not at every comparison.
    const key: Array<SortKey | null> = new Array(rows.length);
    for (const i of kept) {
      const v = rows.at(i)?.[c] ?? null;
      key[i] = v === null ? null : sortKey(v);
    }
    kept.sort((i, j) => {
      const a = key[i];
      const b = key[j];
      let d: number;
      if (a === null && b === null) d = 0;
      else if (a === null) d = 1;
      else if (b === null) d = -1;
      else d = compareKeys(a, b);
      if (d === 0) d = i - j;
      return sort.dir === "asc" ? d : -d;
    });
  }
  return [...kept, ...drafts];
}

export interface Range {
  r0: number;
  c0: number;
  r1: number;
  c1: number;
}
export const normal = (r: Range): Range => ({
  r0: Math.min(r.r0, r.r1),
  r1: Math.max(r.r0, r.r1),
  c0: Math.min(r.c0, r.c1),
  c1: Math.max(r.c0, r.c1),
});

/**
 * A cell of a copied range as a spreadsheet reads it back: a value holding a
 * tab, a line break or a double quote is put in double quotes with its own
 * quotes doubled, so a paste keeps it in one cell.
 */
export function quotedCell(text: string): string {
  return /[\t\n\r"]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/**
 * The range's cells as text: tabs between cells, line feeds between rows, no
 * digit groups. A range of more than one cell quotes the values a spreadsheet
 * would otherwise split; a single cell is copied as it is.
 */
export function copyText(
  rows: RowList,
  order: number[] | undefined,
  range: Range,
  nullText: string,
  truncated: (row: number, col: number) => boolean = () => false,
): string {
  const r = normal(range);
  const quote = r.r0 !== r.r1 || r.c0 !== r.c1 ? quotedCell : (x: string) => x;
  const lines: string[] = [];
  for (let v = r.r0; v <= r.r1; v++) {
    const i = order ? order[v] : v;
    const row = rows.at(i);
    if (!row) continue;
    const cells: string[] = [];
    for (let c = r.c0; c <= r.c1; c++) {
      const x = row[c];
      cells.push(quote(x === null || x === undefined ? nullText : truncated(i, c) ? x + "…" : x));
    }
    lines.push(cells.join("\t"));
  }
  return lines.join("\n");
}

/** The text "Copy cell" puts on the clipboard: as a one-cell range copy writes it. */
export function cellCopyText(c: { text: string | null; truncated: boolean }, nullText: string): string {
  return copyText([[c.text]], undefined, { r0: 0, c0: 0, r1: 0, c1: 0 }, nullText, () => c.truncated);
}

export type Summary =
  | { kind: "tooMany"; cells: number }
  | {
      kind: "values";
      column?: string;
      cells: number;
      numbers: number;
      sum?: string;
      average?: string;
      min?: string;
      max?: string;
    };

const approx = (x: number) => "≈" + String(Number(x.toPrecision(15)));

/** The strip under the grid for a range of two cells or more. */
export function summarise(values: Array<string | null>, column?: string): Summary | undefined {
  if (values.length < 2) return undefined;
  if (values.length > 10_000) return { kind: "tooMany", cells: values.length };
  const nums = values.filter((v): v is string => v !== null && readsAsNumber(v)).map((v) => v.trim());
  const out: Summary = { kind: "values", column, cells: values.length, numbers: nums.length };
  if (nums.length === 0) return out;
  const keys = nums.map(sortKey);
  let min = keys[0];
  let max = keys[0];
  for (const k of keys) {
    if (compareKeys(k, min) < 0) min = k;
    if (compareKeys(k, max) >= 0) max = k;
  }
  out.min = min.text;
  out.max = max.text;
  if (nums.every((n) => INTEGER.test(n))) {
    const total = nums.reduce((a, n) => a + BigInt(n), 0n);
    out.sum = total.toString();
    out.average = approx(Number(total) / nums.length);
    if (total % BigInt(nums.length) === 0n) out.average = (total / BigInt(nums.length)).toString();
  } else {
    const total = nums.reduce((a, n) => a + Number(n), 0);
    out.sum = approx(total);
    out.average = approx(total / nums.length);
  }
  return out;
}

export interface Cell {
  row: number;
  column: number;
}
export interface Selection {
  anchor: Cell;
  head: Cell;
}

/**
 * The selection after an arrow key over a grid of `rows` × `columns` shown
 * cells: the first press selects the top-left cell; Shift keeps the anchor
 * and moves the head; without Shift both move. Answers undefined for other keys.
 */
export function moveSelection(
  sel: Selection | undefined,
  key: string,
  shift: boolean,
  rows: number,
  columns: number,
): Selection | undefined {
  const step: Record<string, [number, number]> = {
    ArrowUp: [-1, 0],
    ArrowDown: [1, 0],
    ArrowLeft: [0, -1],
    ArrowRight: [0, 1],
  };
  const d = step[key];
  if (!d || rows === 0 || columns === 0) return undefined;
  if (!sel) return { anchor: { row: 0, column: 0 }, head: { row: 0, column: 0 } };
  const head = {
    row: Math.max(0, Math.min(rows - 1, sel.head.row + d[0])),
    column: Math.max(0, Math.min(columns - 1, sel.head.column + d[1])),
  };
  return { anchor: shift ? sel.anchor : head, head };
}

/**
 * The cell Tab moves to from a committed cell (shown row, column): the next
 * one to the right, or with `back` to the left, on to the next (previous)
 * row at the end of one; the last (first) cell stays where it is. None when
 * the cell is not among the shown rows.
 */
export function nextCell(
  row: number,
  column: number,
  back: boolean,
  rows: number,
  columns: number,
): { row: number; column: number } | undefined {
  if (row < 0 || row >= rows || columns === 0) return undefined;
  const at = row * columns + column + (back ? -1 : 1);
  const to = Math.max(0, Math.min(rows * columns - 1, at));
  return { row: Math.floor(to / columns), column: to % columns };
}

export const selectionRange = (s: Selection): Range =>
  normal({ r0: s.anchor.row, c0: s.anchor.column, r1: s.head.row, c1: s.head.column });

/** The shown values of a range, left to right and top to bottom. */
export function rangeValues(rows: RowList, order: number[] | undefined, range: Range): Array<string | null> {
  const r = normal(range);
  const out: Array<string | null> = [];
  for (let v = r.r0; v <= r.r1; v++) {
    const row = rows.at(order ? order[v] : v);
    if (row) for (let c = r.c0; c <= r.c1; c++) out.push(row[c] ?? null);
  }
  return out;
}

/** Why the WHERE and ORDER BY fields cannot be typed into, as catalogue keys; none when they can. */
export function clauseRefusal(f: {
  hasSession: boolean;
  sessionOpen: boolean;
  hasResult: boolean;
  running: boolean;
  filterable: boolean;
  sortable: boolean;
}): { where?: string; order?: string } {
  let where: string | undefined;
  if (!f.hasSession) where = "result.where.noSession";
  else if (!f.sessionOpen) where = "result.where.closed";
  else if (!f.hasResult) where = "result.tool.noColumns";
  else if (f.running) where = "result.where.running";
  else if (!f.filterable) where = "result.tool.notFilterable";
  return { where, order: where ?? (f.sortable ? undefined : "result.order.fixed") };
}

/** The page sizes offered: the fixed four and the current one when it is none of them. */
export function pageSizes(current: number): number[] {
  const fixed = [100, 500, 1000, 5000];
  return fixed.includes(current) ? fixed : [...fixed, current].sort((a, b) => a - b);
}

/** Every loaded cell holding the needle (case-insensitive), in the order shown: view row, then column. */
export function findHits(rows: RowList, order: number[] | undefined, needle: string): Cell[] {
  const n = needle.toLowerCase();
  if (!n) return [];
  const hits: Cell[] = [];
  const count = order ? order.length : rows.length;
  for (let v = 0; v < count; v++) {
    const row = rows.at(order ? order[v] : v) ?? [];
    row.forEach((x, c) => {
      if (x !== null && x.toLowerCase().includes(n)) hits.push({ row: v, column: c });
    });
  }
  return hits;
}

export const CHART_CAP = 200;

export type Chart =
  | { kind: "noRows" }
  | { kind: "noNumbers" }
  | {
      kind: "bars";
      measure: number;
      label: number | undefined;
      axis: number;
      bars: Array<{ label: string; value: number; from: number; length: number }>;
      rest: number;
    };

const finite = (s: string | null) => s !== null && s.trim() !== "" && readsAsNumber(s) && Number.isFinite(Number(s));

/**
 * Bars over the first 200 rows: the measure is the last column whose
 * non-blank cells all read as finite numbers (at least one), the label the
 * first other column; bars start at a zero axis placed by the negative share.
 */
/** `draw` turns a label cell into what the grid would draw for it (a moment in the zone and patterns in force). */
export function chartModel(
  rows: RowList,
  columns: number,
  draw: (text: string, column: number) => string = (text) => text,
): Chart {
  if (rows.length === 0) return { kind: "noRows" };
  const held = firstRows(rows, CHART_CAP);
  const numeric: boolean[] = [];
  for (let c = 0; c < columns; c++) {
    const filled = held.map((r) => r[c] ?? null).filter((x) => x !== null && x.trim() !== "");
    numeric.push(filled.length > 0 && filled.every(finite));
  }
  const measure = numeric.lastIndexOf(true);
  if (measure < 0) return { kind: "noNumbers" };
  let label: number | undefined = numeric.findIndex((n) => !n);
  if (label < 0) label = [...Array(columns).keys()].find((c) => c !== measure);
  const points = held.flatMap((r, i) =>
    finite(r[measure] ?? null)
      ? [{ label: label === undefined ? String(i + 1) : draw(r[label] ?? "", label).trim(), value: Number(r[measure]) }]
      : [],
  );
  const min = Math.min(0, ...points.map((p) => p.value));
  const max = Math.max(0, ...points.map((p) => p.value));
  const span = max - min || 1;
  const axis = min < 0 ? -min / span : 0;
  return {
    kind: "bars",
    measure,
    label,
    axis,
    rest: Math.max(0, rows.length - CHART_CAP),
    bars: points.map((p) => ({
      label: p.label,
      value: p.value,
      length: Math.abs(p.value) / span,
      from: p.value < 0 ? axis - Math.abs(p.value) / span : axis,
    })),
  };
}

export const BUILDER_OPS = [
  "equals",
  "notEquals",
  "less",
  "lessOrEqual",
  "greater",
  "greaterOrEqual",
  "like",
  "notLike",
  "isNull",
  "isNotNull",
] as const;
export type BuilderOp = (typeof BUILDER_OPS)[number];
export interface BuilderRow {
  join: "and" | "or";
  column: string;
  op: BuilderOp;
  value: string;
}

/** The rules `compose_filter` takes for the builder's rows; a column's class is text when unknown. */
export function builderRules(rows: BuilderRow[], classes: ReadonlyMap<string, ValueClass>) {
  return rows.map((r) => ({
    column: r.column,
    class: classes.get(r.column) ?? "text",
    op: r.op === "isNull" || r.op === "isNotNull" ? { op: r.op } : { op: r.op, value: r.value },
    join: r.join,
  }));
}

/** The note under two rows or more: every join "and", or groups. */
export function builderNote(rows: BuilderRow[]): "builder.allAnd" | "builder.groups" | undefined {
  if (rows.length < 2) return undefined;
  return rows.slice(1).every((r) => r.join === "and") ? "builder.allAnd" : "builder.groups";
}
