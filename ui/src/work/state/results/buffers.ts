// Row buffers, pending edits and the per-console result state under the
// workspace's consoles and grids. Rows stay as received: a chunk's text,
// read into a row's texts when the row is first asked for, or the lists of
// texts a chunk came with.
import type {
  ColumnMeta,
  EditFailure,
  Editability,
  EditSet,
  QueryOutcome,
  QueryPlan,
  ResultShape,
  RowChunk,
  StatementEnd,
  ValueClass,
} from "../../../bindings/types";
import { PackedRows } from "../../../shell/packed-rows";
import type { FailureFacts } from "./failure";
import type { RowList, Selection, Sort } from "./grid";

type Listener = () => void;

class Versioned {
  version = 0;
  private listeners = new Set<Listener>();
  subscribe(l: Listener): () => void {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }
  protected bump(): void {
    this.version++;
    for (const l of this.listeners) l();
  }
}

const cellKey = (row: number, col: number) => `${row}:${col}`;

const rowsOf = (b: RowBuffer): RowList => ({
  at: (i) => b.rowAt(i),
  get length() {
    return b.rowCount();
  },
});

export class RowBuffer extends Versioned {
  // The rows in the runs they came in: a chunk's packed rows, a chunk's
  // arrays, or a draft of its own. `firsts[k]` is the buffer index of run
  // k's first row.
  private runs: Array<PackedRows | Array<Array<string | null>>> = [];
  private firsts: number[] = [];
  private count = 0;
  private lastRun = 0;
  private drafts = new Set<number>();
  private goneRows = new Set<number>();
  private truncatedCells = new Map<string, number>();
  bytes = 0;
  shape: ResultShape | undefined;
  /** Told when the rows are emptied, so edits naming their indexes go too. */
  onReset: (() => void) | undefined;
  /** The rows by index; a row is made from its chunk's text when first asked for. */
  readonly rows: RowList = rowsOf(this);

  append(chunk: { shape?: ResultShape; data?: RowChunk } | RowChunk): void {
    const data = ("data" in chunk && chunk.data ? chunk.data : chunk) as RowChunk;
    const base = this.count;
    const got = data.rows as unknown as PackedRows | Array<Array<string | null>> | undefined;
    if (got instanceof PackedRows) {
      this.bytes += 32 * got.cells + got.chars;
      this.push(got);
    } else if (got && got.length > 0) {
      for (const r of got) {
        this.bytes += 32 * r.length;
        for (const c of r) if (c !== null) this.bytes += c.length;
      }
      this.push(got);
    }
    this.shape = ("shape" in chunk ? (chunk as { shape: ResultShape }).shape : undefined) ?? "rows";
    for (const t of data.truncated ?? []) this.truncatedCells.set(cellKey(base + t.row, t.column), t.bytes);
    this.bump();
  }
  private push(run: PackedRows | Array<Array<string | null>>): void {
    if (run.length === 0) return;
    this.runs.push(run);
    this.firsts.push(this.count);
    this.count += run.length;
  }
  patch(row: number, map: number[], values: Array<string | null | undefined>): void {
    const r = this.rowAt(row);
    if (!r) return;
    map.forEach((col, i) => {
      if (i < values.length && values[i] !== undefined) r[col] = values[i] as string | null;
    });
    this.bump();
  }
  addDraft(width: number): number {
    const i = this.count;
    this.push([new Array<string | null>(width).fill(null)]);
    this.drafts.add(i);
    this.bump();
    return i;
  }
  listDrafts(): number[] {
    return [...this.drafts].sort((a, b) => a - b);
  }
  isDraft(i: number): boolean {
    return this.drafts.has(i);
  }
  settleDraft(i: number): void {
    if (this.drafts.delete(i)) this.bump();
  }
  dropDraft(i: number): void {
    if (!this.drafts.has(i) || i !== this.count - 1) return;
    this.drafts.delete(i);
    // A draft is a run of its own, and only the last row drops.
    this.runs.pop();
    this.firsts.pop();
    this.count--;
    this.lastRun = 0;
    this.bump();
  }
  markGone(i: number): void {
    if (i < 0 || i >= this.count || this.goneRows.has(i)) return;
    this.goneRows.add(i);
    this.drafts.delete(i);
    this.bump();
  }
  isGone(i: number): boolean {
    return this.goneRows.has(i);
  }
  reset(): void {
    this.runs = [];
    this.firsts = [];
    this.count = 0;
    this.lastRun = 0;
    this.drafts.clear();
    this.goneRows.clear();
    this.truncatedCells.clear();
    this.bytes = 0;
    this.shape = undefined;
    this.onReset?.();
    this.bump();
  }
  rowCount(): number {
    return this.count;
  }
  rowAt(i: number): Array<string | null> | undefined {
    const k = this.runOf(i);
    return k === undefined ? undefined : this.runs[k].at(i - this.firsts[k]);
  }
  /** One cell of row `i`, without making the row where it came packed (see PackedRows.cell). */
  cellAt(i: number, column: number): string | null | undefined {
    const k = this.runOf(i);
    if (k === undefined) return undefined;
    const run = this.runs[k];
    return run instanceof PackedRows ? run.cell(i - this.firsts[k], column) : run[i - this.firsts[k]]?.[column];
  }
  /** The run that holds row `i`. */
  private runOf(i: number): number | undefined {
    if (!(i >= 0 && i < this.count)) return undefined;
    // Rows are mostly asked for in runs (a drawn page, a copied range): the
    // run of the last answer is tried first.
    let k = this.lastRun;
    if (!(k < this.runs.length && this.firsts[k] <= i && i < this.firsts[k] + this.runs[k].length)) {
      let lo = 0;
      let hi = this.runs.length - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (this.firsts[mid] <= i) lo = mid;
        else hi = mid - 1;
      }
      k = this.lastRun = lo;
    }
    return k;
  }
  truncatedAt(row: number, col: number): number | undefined {
    // Asked for every drawn cell; most results cut none.
    if (this.truncatedCells.size === 0) return undefined;
    return this.truncatedCells.get(cellKey(row, col));
  }
}

export interface CellEdit {
  row: number;
  column: number;
  value: string | null;
  old: string | null;
  expression?: boolean;
}

/** The pending edits of a surface at one moment. */
export interface PendingSnapshot {
  cells: CellEdit[];
  removed: number[];
}

export class PendingEdits extends Versioned {
  private cells = new Map<string, CellEdit>();
  private removed = new Set<number>();

  set(edit: CellEdit): void {
    const k = cellKey(edit.row, edit.column);
    const before = this.cells.get(k);
    this.cells.set(k, before ? { ...edit, old: before.old } : edit);
    this.bump();
  }
  forget(row: number, column: number): void {
    if (this.cells.delete(cellKey(row, column))) this.bump();
  }
  remove(row: number): void {
    this.removed.add(row);
    this.bump();
  }
  restore(row: number): void {
    if (this.removed.delete(row)) this.bump();
  }
  isRemoved(row: number): boolean {
    return this.removed.has(row);
  }
  removedRows(): number[] {
    return [...this.removed].sort((a, b) => a - b);
  }
  forgetRow(row: number): void {
    this.removed.delete(row);
    for (const [k, e] of this.cells) if (e.row === row) this.cells.delete(k);
    this.bump();
  }
  clear(): void {
    if (this.cells.size === 0 && this.removed.size === 0) return;
    this.cells.clear();
    this.removed.clear();
    this.bump();
  }
  /** What is pending now, to be put back by `restoreSnapshot`. */
  snapshot(): PendingSnapshot {
    return { cells: [...this.cells.values()], removed: [...this.removed] };
  }
  restoreSnapshot(s: PendingSnapshot): void {
    this.cells = new Map(s.cells.map((e) => [cellKey(e.row, e.column), e]));
    this.removed = new Set(s.removed);
    this.bump();
  }
  at(row: number, column: number): CellEdit | undefined {
    // Asked for every drawn cell, twice; most grids have no edit at all.
    if (this.cells.size === 0) return undefined;
    return this.cells.get(cellKey(row, column));
  }
  count(): number {
    return this.cells.size + this.removed.size;
  }
  editedRows(): number[] {
    return [...new Set([...this.cells.values()].map((e) => e.row))].sort((a, b) => a - b);
  }
  buildEditSet(
    rows: number[],
    describe: (row: number) => { action: "update" | "insert" | "delete"; key: unknown },
    compare?: (row: number) => boolean,
  ): EditSet {
    const entries = rows.map((row) => {
      const { action, key } = describe(row);
      const cells =
        action === "delete"
          ? []
          : [...this.cells.values()]
              .filter((e) => e.row === row)
              .sort((a, b) => a.column - b.column)
              .map((e) => ({
                column: e.column,
                value: e.value,
                old: e.old,
                compare: compare ? compare(row) : true,
                expression: e.expression === true,
              }));
      return { row, action, key, cells };
    });
    return { rows: entries } as unknown as EditSet;
  }
}

export type Status = "idle" | "running" | "done" | "failed" | "cancelled" | "nothing" | "refused";

/** The connection a result or a plan came from, by identifier, with its kind for the mark. */
export interface RunSource {
  connectionId: string;
  kind: string;
}

export interface SurfaceState {
  columns: ColumnMeta[];
  status: Status;
  outcome: QueryOutcome | undefined;
  error: string | undefined;
  /** What the panel's advice is chosen on for a failure, whatever language its words were put in. */
  failure: FailureFacts | undefined;
  refusalKey: string | undefined;
  /** The values the refusal's sentence names, set with its key. */
  refusalParams: Record<string, unknown> | undefined;
  stopNotice: { at: number; reason: string } | undefined;
  errorOffset: number | undefined;
  suggestion: string | undefined;
  running: string | undefined;
  /**
   * The request whose answer is on screen, when the person stopped it (or it
   * answered cancelled): its statement is seen out, and how it ended on the
   * server, once it ran on past the answer, is told here.
   */
  stopped: { requestId: string; end?: StatementEnd } | undefined;
  sql: string | undefined;
  session: string | undefined;
  /** The connection the rows on screen were read over, kept after its session has gone. */
  source: RunSource | undefined;
  page: number;
  boundary: QueryOutcome["more"] | undefined;
  rowTotal: number | undefined;
  whereClause: string;
  orderClause: string;
  selectedRow: number | undefined;
  selectedCell: { row: number; column: number } | undefined;
  /** The selected range in shown rows (after the local sort and filters). */
  selection: Selection | undefined;
  sort: Sort | undefined;
  columnFilter: Record<number, string>;
  filterRowShown: boolean;
  filterBarShown: boolean;
  view: "rows" | "output" | "chart" | "plan";
  /** The plan of the console's last Explain or Analyse, or the server's refusal to plan. */
  plan: HeldPlan | undefined;
  transposed: boolean;
  chartShown: boolean;
  valueShown: boolean;
  findShown: boolean;
  findText: string;
  findAt: number;
  /** A page read whose rows replace the screen's on the first chunk. */
  replaceOnChunk: boolean;
  lastJumpCorrected: boolean;
  /** The program's answer on editing these rows; undefined while unknown. */
  editability: Editability | undefined;
  editFailures: EditFailure[];
  editError: string | undefined;
  editApplied: number | undefined;
  applying: boolean;
  /** Why the last cell tried could not be edited, as a catalogue key with its values. */
  refusedColumn: { key: string; params?: Record<string, unknown> } | undefined;
  /** The cell whose edit box is open, by buffer row. */
  editingCell: { row: number; column: number } | undefined;
}

export function freshState(): SurfaceState {
  return {
    columns: [],
    status: "idle",
    outcome: undefined,
    error: undefined,
    failure: undefined,
    refusalKey: undefined,
    refusalParams: undefined,
    stopNotice: undefined,
    errorOffset: undefined,
    suggestion: undefined,
    running: undefined,
    stopped: undefined,
    sql: undefined,
    session: undefined,
    source: undefined,
    page: 1,
    boundary: undefined,
    rowTotal: undefined,
    whereClause: "",
    orderClause: "",
    selectedRow: undefined,
    selectedCell: undefined,
    selection: undefined,
    sort: undefined,
    columnFilter: {},
    filterRowShown: false,
    filterBarShown: false,
    view: "rows",
    plan: undefined,
    transposed: false,
    chartShown: false,
    valueShown: false,
    findShown: false,
    findText: "",
    findAt: 0,
    replaceOnChunk: false,
    lastJumpCorrected: false,
    editability: undefined,
    editFailures: [],
    editError: undefined,
    editApplied: undefined,
    applying: false,
    refusedColumn: undefined,
    editingCell: undefined,
  };
}

export const MEMORY_BOUND = 64 * 1024 * 1024;

/** Every result surface of the window: its state, buffer and pending edits. */
export class Surfaces extends Versioned {
  private states = new Map<string, SurfaceState>();
  private buffers = new Map<string, RowBuffer>();
  private edits = new Map<string, PendingEdits>();
  private used = new Map<string, number>();
  private tick = 0;
  current = "console-1";

  state(id: string): SurfaceState {
    let s = this.states.get(id);
    if (!s) this.states.set(id, (s = freshState()));
    return s;
  }
  has(id: string): boolean {
    return this.states.has(id);
  }
  ids(): string[] {
    return [...this.states.keys()];
  }
  update(id: string, patch: Partial<SurfaceState>): void {
    this.states.set(id, { ...this.state(id), ...patch });
    this.bump();
  }
  buffer(id: string): RowBuffer {
    this.used.set(id, ++this.tick);
    let b = this.buffers.get(id);
    if (!b) {
      this.buffers.set(id, (b = new RowBuffer()));
      b.onReset = () => this.edits.get(id)?.clear();
    }
    return b;
  }
  pending(id: string): PendingEdits {
    let e = this.edits.get(id);
    if (!e) this.edits.set(id, (e = new PendingEdits()));
    return e;
  }
  makeCurrent(id: string): void {
    this.current = id;
    this.buffer(id);
    this.evict();
    this.bump();
  }
  /** A surface's buffer without counting it as used (the memory bound's order stays as it was); none when it has none. */
  peekBuffer(id: string): RowBuffer | undefined {
    return this.buffers.get(id);
  }
  /** Whether a surface holds edits not applied yet: cell edits, rows marked for deletion or new rows. */
  holdsEdits(id: string): boolean {
    return (this.edits.get(id)?.count() ?? 0) > 0 || (this.buffers.get(id)?.listDrafts().length ?? 0) > 0;
  }
  /** Empties the least recently used buffers of other surfaces holding no edits while the sum is over the bound. */
  evict(bound = MEMORY_BOUND): string[] {
    const dropped: string[] = [];
    let sum = [...this.buffers.values()].reduce((a, b) => a + b.bytes, 0);
    // A buffer holding edits not applied yet stays: emptying it would drop
    // them, since the row indexes they name would no longer exist.
    const others = [...this.buffers.keys()]
      .filter((k) => k !== this.current && !this.holdsEdits(k))
      .sort((a, b) => (this.used.get(a) ?? 0) - (this.used.get(b) ?? 0));
    for (const id of others) {
      if (sum <= bound) break;
      const b = this.buffers.get(id)!;
      sum -= b.bytes;
      b.reset();
      this.buffers.delete(id);
      this.edits.get(id)?.clear();
      dropped.push(id);
    }
    return dropped;
  }
  resetRows(id: string): void {
    this.buffer(id).reset();
    this.pending(id).clear();
    this.update(id, {
      selectedRow: undefined,
      selectedCell: undefined,
      selection: undefined,
      editingCell: undefined,
      editFailures: [],
    });
  }
  /** Drops a surface; answers the request that was still running in it. */
  close(id: string): string | undefined {
    const running = this.states.get(id)?.running;
    this.states.delete(id);
    this.buffers.get(id)?.reset();
    this.buffers.delete(id);
    this.edits.delete(id);
    // Closing any console but the first makes the first current; the first itself starts afresh on its next use.
    if (id !== "console-1") this.current = "console-1";
    this.bump();
    return running;
  }
  closeAll(): void {
    for (const id of [...this.states.keys()]) this.close(id);
  }
}

export interface RunLogEntry {
  requestId: string;
  text: string;
  outcome?: QueryOutcome;
  error?: string;
  live: boolean;
}

export const RUN_LOG_SIZE = 20;
export function remember(log: RunLogEntry[], entry: Omit<RunLogEntry, "live">): RunLogEntry[] {
  const next = [...log.map((e) => ({ ...e, live: false })), { ...entry, live: true }];
  while (next.length > RUN_LOG_SIZE) next.shift();
  return next;
}

/** White space runs made one blank, trimmed, cut after `max` characters with "…". */
export function shortText(s: string, max: number): string {
  const one = s.replace(/\s+/g, " ").trim();
  return one.length > max ? one.slice(0, max) + "…" : one;
}

export function runLabel(index: number, text: string): string {
  return `${index + 1}. ${shortText(text, 40)}`;
}

const BASE: Record<ValueClass, number> = {
  number: 120,
  boolean: 80,
  temporal: 244,
  binary: 160,
  json: 260,
  text: 200,
  other: 160,
};

export interface GridColumn {
  key: string;
  label: string;
  width: number;
  align: "left" | "right";
  numeric: boolean;
  type: string;
  cls: ValueClass;
}

/**
 * The columns' widths at the type size in force: every length below is the
 * one drawn at 100 %, and `scale` (the type size over 100) grows them with
 * the text they hold, so a header at 200 % is as wide for its name as at 100 %.
 */
export function columnWidths(
  columns: ColumnMeta[],
  samples?: ReadonlyArray<ReadonlyArray<string | null>>,
  scale = 1,
): GridColumn[] {
  const px = (v: number) => Math.ceil(v * scale);
  return columns.map((c, i) => {
    const base = px(BASE[c.class] ?? 160);
    const header = px(Math.min(300, Math.ceil(c.name.length * 7.2 + 6 + c.typeName.length * 6.6) + 17));
    let sample = 0;
    if (samples && (c.class === "number" || c.class === "temporal" || c.class === "other")) {
      const longest = samples.reduce((m, r) => Math.max(m, (r[i] ?? "").length), 0);
      sample = px(Math.min(400, Math.ceil(longest * 7.2) + 17));
    }
    return {
      key: `${i}:${c.name}`,
      label: c.name,
      width: Math.max(base, header, sample),
      align: c.class === "number" ? "right" : "left",
      numeric: c.class === "number",
      type: c.typeName,
      cls: c.class,
    };
  });
}

/** A character position within a statement (from 1) as an offset in the document. */
export function documentOffset(statementStart: number, statementText: string, position: number): number {
  return statementStart + [...statementText].slice(0, Math.max(0, position - 1)).join("").length;
}

/** The plan a surface holds: the answer or the failure, which nodes are folded, which row is selected. */
export interface HeldPlan {
  plan?: QueryPlan;
  failure?: string;
  collapsed: string[];
  selected?: string;
  /** The request whose answer is awaited; a run in between forgets it, so the late answer is dropped. */
  asking?: number;
  /** The connection whose server planned it (or refused to). */
  source?: RunSource;
}

/** What a run does to a surface's plan: forgets it, and a surface showing it goes back to rows. */
export function planCleared(st: Pick<SurfaceState, "view">): Pick<SurfaceState, "plan" | "view"> {
  return { plan: undefined, view: st.view === "plan" ? "rows" : st.view };
}
