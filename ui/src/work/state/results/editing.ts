// Editing the rows of a result: whether a cell, a new row or a deletion is
// allowed and why not, the edit set sent to the program, the report written
// back into the buffer, and the surface's editing operations (asking whether
// the result may be edited, preview, apply, write anyway, revert).
import type { Commands } from "../../../core/ipc";
import type {
  EditableResult,
  EditFailure,
  EditRefusal,
  EditReport,
  Editability,
  EditSet,
} from "../../../bindings/types";
import type { PendingEdits, PendingSnapshot, RowBuffer, SurfaceState, Surfaces } from "./buffers";
import { viewOrder } from "./grid";
import { latestAsk } from "../../../ui/latest";

/** A sentence as a catalogue key with its values. */
export interface Said {
  key: string;
  params?: Record<string, unknown>;
}

export const refusalSaid = (r: EditRefusal, detail?: string): Said => ({
  key: `edit.refusal.${r.code}`,
  params: { detail: detail ?? r.detail ?? "" },
});

/** What decides whether anything of a surface may be edited. */
export interface EditFacts {
  /** A statement is behind the rows (they were not opened from the tree). */
  sql: boolean;
  readOnly: boolean;
  /** The session's driver answers whether a result may be written. */
  canEdit: boolean;
  editability: Editability | undefined;
}

/** Why nothing of the result may be edited, or none when the result is editable. */
export function resultRefusal(f: EditFacts): Said | undefined {
  if (!f.sql) return { key: "edit.cell.fromTree" };
  if (f.readOnly) return { key: "menu.reason.readOnly" };
  if (!f.canEdit) return { key: "driver.cannot.edit" };
  if (!f.editability) return { key: "edit.cell.notKnown" };
  if (f.editability.state === "readOnly") return refusalSaid(f.editability.data);
  return undefined;
}

const editableOf = (f: EditFacts): EditableResult | undefined =>
  f.editability?.state === "editable" ? f.editability.data : undefined;

/** Why a cell may not be edited: the result's refusal, the column's, then a cut value. */
export function cellRefusal(f: EditFacts, column: number, columnName: string, cut: boolean): Said | undefined {
  const whole = resultRefusal(f);
  if (whole) return whole;
  const c = editableOf(f)!.columns.find((x) => x.index === column);
  if (!c?.writable) return { key: `edit.refusal.${c?.reason ?? "computedColumns"}`, params: { detail: columnName } };
  if (cut) return { key: "edit.cell.cut", params: { column: columnName } };
  return undefined;
}

export const insertRefusal = (f: EditFacts): Said | undefined => {
  const e = editableOf(f);
  return resultRefusal(f) ?? (e?.insertRefusal ? refusalSaid(e.insertRefusal) : undefined);
};
export const deleteRefusal = (f: EditFacts): Said | undefined => {
  const e = editableOf(f);
  return resultRefusal(f) ?? (e?.deleteRefusal ? refusalSaid(e.deleteRefusal) : undefined);
};

/** Edits not applied: cell edits, rows marked for deletion, and drafts with no cell edit. */
export function pendingCount(buffer: RowBuffer, pending: PendingEdits): number {
  const edited = new Set(pending.editedRows());
  return pending.count() + buffer.listDrafts().filter((d) => !edited.has(d) && !pending.isRemoved(d)).length;
}

/** The first draft lacking a required value, and the first such column. */
export function unfilled(
  buffer: RowBuffer,
  pending: PendingEdits,
  required: readonly number[],
  names: readonly string[],
): { row: number; column: string } | undefined {
  for (const d of buffer.listDrafts()) {
    if (pending.isRemoved(d)) continue;
    const missing = required.find((c) => (pending.at(d, c)?.value ?? null) === null);
    if (missing !== undefined) return { row: d, column: names[missing] ?? String(missing) };
  }
  return undefined;
}

/**
 * The edit set of what is pending, in ascending row order: inserts for
 * drafts (a draft marked for deletion is left out), deletions, and updates
 * keyed by the row's values in the key columns. `overwrite` names the rows
 * whose old values are not compared. None when nothing is pending or a
 * draft lacks a required value.
 */
export function buildSet(
  buffer: RowBuffer,
  pending: PendingEdits,
  e: EditableResult,
  names: readonly string[],
  overwrite: ReadonlySet<number> = new Set(),
): EditSet | undefined {
  if (unfilled(buffer, pending, e.required, names)) return undefined;
  const rows = [...new Set([...pending.editedRows(), ...pending.removedRows(), ...buffer.listDrafts()])]
    .filter((r) => r < buffer.rowCount() && !(buffer.isDraft(r) && pending.isRemoved(r)))
    .sort((a, b) => a - b);
  if (rows.length === 0) return undefined;
  return pending.buildEditSet(
    rows,
    (row) => {
      if (buffer.isDraft(row)) return { action: "insert", key: [] };
      const values = buffer.rowAt(row) ?? [];
      return { action: pending.isRemoved(row) ? "delete" : "update", key: e.key.map((k) => values[k] ?? null) };
    },
    (row) => !overwrite.has(row),
  );
}

/**
 * Writes a report into the buffer: applied values into their rows (a draft
 * becomes an ordinary row), deleted rows marked gone, and the edits of both
 * forgotten. Answers how many rows were written.
 */
export function applyReport(buffer: RowBuffer, pending: PendingEdits, report: EditReport): number {
  for (const a of report.applied) {
    buffer.patch(a.row, a.columns, a.values);
    buffer.settleDraft(a.row);
    pending.forgetRow(a.row);
  }
  for (const d of report.deleted) {
    buffer.markGone(d);
    pending.forgetRow(d);
  }
  return report.applied.length + report.deleted.length;
}

/** A row failure in words: "Row {{row}}: {{reason}}", the row counted from 1. */
export const failureSaid = (f: EditFailure): { row: number; reason: Said } => ({
  row: f.row + 1,
  reason: { key: `edit.failure.${f.kind}`, params: { reason: f.message } },
});

/**
 * Records a cell's new value with the value it held as `old`; a value put
 * back to what the server holds drops the edit instead.
 */
export function setCell(
  pending: PendingEdits,
  row: number,
  column: number,
  value: string | null,
  current: string | null,
  expression = false,
): void {
  const before = pending.at(row, column);
  const server = before ? before.old : current;
  if (!expression && value === server) return before ? pending.forget(row, column) : undefined;
  pending.set({ row, column, value, old: current, expression: expression || undefined });
}

/**
 * Delete row: a draft loses its edits and is dropped when it is the last row
 * (with any marked drafts then left at the end), else marked so it is never
 * sent; any other row toggles its deletion mark unless it is gone.
 */
export function toggleDelete(buffer: RowBuffer, pending: PendingEdits, row: number): void {
  if (buffer.isDraft(row)) {
    if (pending.isRemoved(row)) return pending.restore(row);
    pending.forgetRow(row);
    if (row !== buffer.rowCount() - 1) return pending.remove(row);
    buffer.dropDraft(row);
    for (let last = buffer.rowCount() - 1; buffer.isDraft(last) && pending.isRemoved(last); last--) {
      pending.forgetRow(last);
      buffer.dropDraft(last);
    }
    return;
  }
  if (buffer.isGone(row)) return;
  if (pending.isRemoved(row)) pending.restore(row);
  else pending.remove(row);
}

/** Revert: every draft dropped (last first), every edit and mark cleared. */
export function revertAll(buffer: RowBuffer, pending: PendingEdits): void {
  for (const d of buffer.listDrafts().reverse()) buffer.dropDraft(d);
  pending.clear();
}

// ---- the surfaces' editing ------------------------------------------------------

export interface EditDeps {
  commands: Commands;
  surfaces: Surfaces;
  /** What is known of a session: whether it is open, read-only, and whether its driver answers for edits. */
  session: (id: string | undefined) => { open: boolean; readOnly: boolean; canEdit: boolean };
  /** The surface in front. */
  active: () => string;
  changed: () => void;
}

/** What a run's edits leave on its surface, which the next run clears. */
const LEFT_BY_EDITS = ["editApplied", "editError", "refusedColumn", "editingCell"] as const satisfies ReadonlyArray<
  keyof SurfaceState
>;

export type RowFacts = { insert: Said | undefined; remove: Said | undefined; marked: boolean };

/** What a surface's edits were before one change, for Undo: the pending edits and how many rows the buffer held. */
interface UndoStep {
  pending: PendingSnapshot;
  rows: number;
}

export class Editing {
  /** The statements of the last preview, for the surface it was asked for. */
  preview: { surface: string; texts: string[] } | undefined;
  private S: Surfaces;
  /** Per surface, the changes not applied yet, last last, with the reading they were made on. */
  private undoSteps = new Map<string, { outcome: unknown; steps: UndoStep[] }>();
  private previews = latestAsk();

  constructor(private d: EditDeps) {
    this.S = d.surfaces;
  }

  facts(surface: string): EditFacts {
    const st = this.S.state(surface);
    const s = this.d.session(st.session);
    return { sql: !!st.sql, readOnly: s.readOnly, canEdit: s.canEdit, editability: st.editability };
  }
  names(surface: string): string[] {
    return this.S.state(surface).columns.map((c) => c.name);
  }
  editable(surface: string): EditableResult | undefined {
    const f = this.facts(surface);
    return resultRefusal(f) ? undefined : editableOf(f);
  }
  cellRefusal(surface: string, row: number, column: number): Said | undefined {
    const cut = this.S.buffer(surface).truncatedAt(row, column) !== undefined;
    return cellRefusal(this.facts(surface), column, this.names(surface)[column] ?? "", cut);
  }
  /** The value a cell shows: its pending edit, else what the server sent. */
  shown(surface: string, row: number, column: number): string | null {
    const e = this.S.pending(surface).at(row, column);
    return e ? e.value : (this.S.buffer(surface).rowAt(row)?.[column] ?? null);
  }
  pendingCount(surface: string): number {
    return pendingCount(this.S.buffer(surface), this.S.pending(surface));
  }
  /** The same count, read without counting the surface as used by the memory bound. */
  pendingCountQuietly(surface: string): number {
    const buffer = this.S.peekBuffer(surface);
    return buffer ? pendingCount(buffer, this.S.pending(surface)) : this.S.pending(surface).count();
  }
  unfilled(surface: string): { row: number; column: string } | undefined {
    const e = this.editable(surface);
    return e ? unfilled(this.S.buffer(surface), this.S.pending(surface), e.required, this.names(surface)) : undefined;
  }
  sessionGone(surface: string): boolean {
    const st = this.S.state(surface);
    return !!st.session && !this.d.session(st.session).open;
  }

  /** The steps Undo can take back on a surface: only those made on the rows now shown. */
  private stepsOf(surface: string): UndoStep[] {
    const outcome = this.S.state(surface).outcome;
    const held = this.undoSteps.get(surface);
    if (held && held.outcome === outcome) return held.steps;
    const fresh = { outcome, steps: [] as UndoStep[] };
    this.undoSteps.set(surface, fresh);
    return fresh.steps;
  }
  /** Notes what the edits are before a change, so that Undo can put them back. */
  private remember(surface: string): void {
    this.stepsOf(surface).push({
      pending: this.S.pending(surface).snapshot(),
      rows: this.S.buffer(surface).rowCount(),
    });
  }
  /** Whether Undo has a change not applied yet to take back on the surface. */
  canUndo(surface: string): boolean {
    return this.stepsOf(surface).length > 0;
  }
  /**
   * Takes back the last change not applied yet: a cell's value, a row added
   * or a row marked for deletion. Rows added since are dropped, rows dropped
   * since come back as drafts; answers whether there was one.
   */
  undo(surface: string): boolean {
    const step = this.stepsOf(surface).pop();
    if (!step) return false;
    const buffer = this.S.buffer(surface);
    while (buffer.rowCount() > step.rows && buffer.isDraft(buffer.rowCount() - 1))
      buffer.dropDraft(buffer.rowCount() - 1);
    while (buffer.rowCount() < step.rows) buffer.addDraft(this.S.state(surface).columns.length);
    this.S.pending(surface).restoreSnapshot(step.pending);
    this.S.update(surface, { refusedColumn: undefined, editingCell: undefined, editApplied: undefined });
    return true;
  }

  /** Sets a cell's value, or reports why it may not be edited; answers whether it was set. */
  edit(surface: string, row: number, column: number, value: string | null, expression = false): boolean {
    const why = this.cellRefusal(surface, row, column);
    if (why) return (this.S.update(surface, { refusedColumn: why, editingCell: undefined }), false);
    this.remember(surface);
    const current = this.S.buffer(surface).rowAt(row)?.[column] ?? null;
    setCell(this.S.pending(surface), row, column, value, current, expression);
    this.S.update(surface, { refusedColumn: undefined, editingCell: undefined });
    return true;
  }
  /** Opens the edit box on a cell, or reports why it may not be edited. */
  startEdit(surface: string, row: number, column: number): void {
    const why = this.cellRefusal(surface, row, column);
    this.S.update(
      surface,
      why ? { refusedColumn: why, editingCell: undefined } : { refusedColumn: undefined, editingCell: { row, column } },
    );
  }
  addRow(surface: string): void {
    const st = this.S.state(surface);
    if (insertRefusal(this.facts(surface))) return;
    this.remember(surface);
    const buffer = this.S.buffer(surface);
    buffer.addDraft(st.columns.length);
    const order = viewOrder(buffer.rows, st.sort, st.filterRowShown ? st.columnFilter : {}, (i) => buffer.isDraft(i));
    const at = (order ? order.length : buffer.rowCount()) - 1;
    const cell = { row: at, column: 0 };
    this.S.update(surface, {
      view: "rows",
      chartShown: false,
      transposed: false,
      selection: { anchor: cell, head: cell },
      selectedRow: buffer.rowCount() - 1,
      selectedCell: { row: buffer.rowCount() - 1, column: 0 },
    });
  }
  deleteRow(surface: string, row: number | undefined): void {
    if (row === undefined) return;
    const buffer = this.S.buffer(surface);
    if (!buffer.isDraft(row) && (buffer.isGone(row) || deleteRefusal(this.facts(surface)))) return;
    this.remember(surface);
    toggleDelete(buffer, this.S.pending(surface), row);
    this.S.update(surface, { view: "rows", chartShown: false, transposed: false });
  }
  revert(surface: string): void {
    this.undoSteps.delete(surface);
    revertAll(this.S.buffer(surface), this.S.pending(surface));
    this.S.update(surface, {
      editFailures: [],
      editError: undefined,
      editApplied: undefined,
      refusedColumn: undefined,
      editingCell: undefined,
    });
  }
  /** The edit set, or none while it cannot be sent. */
  set(surface: string, overwrite?: ReadonlySet<number>): EditSet | undefined {
    const e = this.editable(surface);
    return e ? buildSet(this.S.buffer(surface), this.S.pending(surface), e, this.names(surface), overwrite) : undefined;
  }
  /** Why Preview and Apply cannot run now, or none. */
  blocked(surface: string): boolean {
    const st = this.S.state(surface);
    return st.applying || !st.session || this.sessionGone(surface) || !this.set(surface);
  }

  async showPreview(surface: string): Promise<void> {
    const st = this.S.state(surface);
    const set = this.set(surface);
    if (!set || !st.session || !st.sql) return;
    // Preview pressed again over other edits before the first answer came: the latest edits' statements are shown.
    const latest = this.previews.begin();
    const r = await this.d.commands.previewEdits({ sessionId: st.session, sql: st.sql, set });
    if (!latest() || this.d.active() !== surface || this.S.state(surface).outcome !== st.outcome) return;
    if (!r.ok) return this.S.update(surface, { editError: r.error.message });
    this.preview = { surface, texts: r.value };
    this.d.changed();
  }
  closePreview(): void {
    this.preview = undefined;
    this.d.changed();
  }

  /** Applies what is pending; `overwrite` rows are written without comparing old values. */
  async apply(surface: string, overwrite?: ReadonlySet<number>): Promise<void> {
    const st = this.S.state(surface);
    if (st.applying || !st.session || !st.sql || this.sessionGone(surface)) return;
    const set = this.set(surface, overwrite);
    if (!set) return;
    this.preview = undefined;
    this.S.update(surface, { applying: true, editError: undefined });
    const r = await this.d.commands.applyEdits({ sessionId: st.session, sql: st.sql, set });
    if (!this.S.has(surface)) return;
    // Rows read again meanwhile are other rows: the report names indexes of the old ones.
    if (this.S.state(surface).outcome !== st.outcome) return this.S.update(surface, { applying: false });
    if (!r.ok) return this.S.update(surface, { applying: false, editError: r.error.message });
    // What was written is the server's now: Undo takes back only what is still pending.
    this.undoSteps.delete(surface);
    const written = applyReport(this.S.buffer(surface), this.S.pending(surface), r.value);
    this.S.update(surface, { applying: false, editFailures: r.value.failed, editApplied: written });
  }
  /** Applies again, over the rows that somebody else changed. */
  writeAnyway(surface: string): Promise<void> {
    const changed = this.S.state(surface)
      .editFailures.filter((f) => f.kind === "rowChanged")
      .map((f) => f.row);
    return this.apply(surface, new Set(changed));
  }

  /** What the command table reads about the surface in front. */
  windowFacts(surface: string): {
    pending: number;
    unfilled: { row: number; column: string } | undefined;
    rows: RowFacts;
  } {
    const st = this.S.state(surface);
    const f = this.facts(surface);
    const row = st.selectedRow;
    const buffer = this.S.buffer(surface);
    const noResult = st.columns.length === 0 ? { key: "ctx.reason.noResult" } : undefined;
    let remove = noResult ?? deleteRefusal(f);
    if (!remove && row === undefined) remove = { key: "edit.row.noneSelected" };
    if (!remove && row !== undefined && buffer.isGone(row)) remove = { key: "ctx.reason.gone" };
    if (row !== undefined && buffer.isDraft(row)) remove = undefined;
    return {
      pending: this.pendingCount(surface),
      unfilled: this.unfilled(surface),
      rows: {
        insert: noResult ?? insertRefusal(f),
        remove,
        marked: row !== undefined && this.S.pending(surface).isRemoved(row),
      },
    };
  }

  /** The handlers of the command table and the cell menu; a cell names its surface, else the one in front. */
  handlers(): Record<string, (arg?: unknown) => void> {
    type Target = { kind?: string; surface?: string; row?: number; column?: string; columnIndex?: number };
    const target = (c: unknown): Target => (c && typeof c === "object" ? (c as Target) : {});
    const surfaceOf = (c: unknown) => target(c).surface ?? this.d.active();
    const onCell = (f: (surface: string, row: number, column: number) => void) => (c?: unknown) => {
      const x = target(c);
      const surface = surfaceOf(c);
      const column = x.columnIndex ?? this.names(surface).indexOf(x.column ?? "");
      if (x.kind === "cell" && x.row !== undefined && column >= 0) f(surface, x.row, column);
    };
    return {
      editCell: onCell((s, r, c) => this.startEdit(s, r, c)),
      setCellNull: onCell((s, r, c) => void this.edit(s, r, c, null)),
      setCellEmpty: onCell((s, r, c) => void this.edit(s, r, c, "")),
      addRow: (c) => this.addRow(surfaceOf(c)),
      deleteRow: (c) => {
        const surface = surfaceOf(c);
        this.deleteRow(surface, target(c).kind === "cell" ? target(c).row : this.S.state(surface).selectedRow);
      },
      applyEdits: (c) => void this.apply(surfaceOf(c)),
      revertEdits: (c) => this.revert(surfaceOf(c)),
    };
  }

  /**
   * Asks whether each surface's result may be edited once its statement has
   * finished (again after every run), and forgets the answer when the
   * statement or session behind the rows changes.
   */
  watch(): () => void {
    const asked = new Map<string, unknown>();
    const answeredFor = new Map<string, string>();
    const running = new Map<string, string | undefined>();
    let queued = false;
    const check = () => {
      queued = false;
      for (const id of this.S.ids()) {
        const st = this.S.state(id);
        const key = `${st.session ?? ""}\u0000${st.sql ?? ""}`;
        if (st.running && running.get(id) !== st.running) {
          running.set(id, st.running);
          // Only when one is set: an update that changes nothing still
          // draws the whole window again, just as the run begins.
          if (LEFT_BY_EDITS.some((k) => st[k] !== undefined)) {
            this.S.update(id, Object.fromEntries(LEFT_BY_EDITS.map((k) => [k, undefined])));
          }
        }
        if (st.editability && answeredFor.get(id) !== key) this.S.update(id, { editability: undefined });
        if (st.running || st.status !== "done" || !st.session || !st.sql || asked.get(id) === st.outcome) continue;
        asked.set(id, st.outcome);
        const s = this.d.session(st.session);
        if (!s.open || s.readOnly || !s.canEdit) continue;
        void this.d.commands.resultEditability({ sessionId: st.session, sql: st.sql }).then((r) => {
          const now = this.S.state(id);
          if (!this.S.has(id) || `${now.session ?? ""}\u0000${now.sql ?? ""}` !== key) return;
          answeredFor.set(id, key);
          this.S.update(id, { editability: r.ok ? r.value : undefined });
        });
      }
    };
    return this.S.subscribe(() => {
      if (!queued) ((queued = true), queueMicrotask(check));
    });
  }
}
