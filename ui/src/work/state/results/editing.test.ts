import { commandsOver } from "../../../core/ipc";
import { describe, expect, it } from "vitest";
import type { EditableResult, EditReport, Editability, EditSet } from "../../../bindings/types";
import { buildRows, EMPTY_STATE } from "../../../ui/commands";
import { PendingEdits, RowBuffer, Surfaces } from "./buffers";
import {
  applyReport,
  buildSet,
  cellRefusal,
  Editing,
  failureSaid,
  pendingCount,
  revertAll,
  setCell,
  toggleDelete,
  unfilled,
  type EditFacts,
} from "./editing";
import { fakeProgram } from "../../testing";

const names = ["id", "name", "note"];
const editable = (over: Partial<EditableResult> = {}): EditableResult => ({
  relation: '"public"."orders"',
  rowSecurity: false,
  key: [0],
  required: [1],
  insertRefusal: null,
  deleteRefusal: null,
  columns: names.map((name, index) => ({ index, attnum: index + 1, name, writable: true, reason: null })),
  ...over,
});
function fixture(
  rows: Array<Array<string | null>> = [
    ["1", "Ada", null],
    ["2", "Bob", "x"],
    ["3", "Cy", null],
  ],
) {
  const buffer = new RowBuffer();
  buffer.append({ rows: rows.map((r) => [...r]), truncated: [] } as never);
  return { buffer, pending: new PendingEdits() };
}

describe("the edit set", () => {
  it("holds updates keyed by the key columns, deletions without cells and inserts without a key, in row order", () => {
    const { buffer, pending } = fixture();
    const draft = buffer.addDraft(3);
    setCell(pending, draft, 1, "Dee", null);
    setCell(pending, 2, 2, "first", null);
    setCell(pending, 2, 2, "second", "first");
    setCell(pending, 0, 1, "now()", "Ada", true);
    pending.remove(1);
    setCell(pending, 1, 1, "ignored", "Bob");
    const set = buildSet(buffer, pending, editable(), names, new Set([2]))!;
    expect(set.rows).toEqual([
      {
        row: 0,
        action: "update",
        key: ["1"],
        cells: [{ column: 1, value: "now()", old: "Ada", compare: true, expression: true }],
      },
      { row: 1, action: "delete", key: ["2"], cells: [] },
      {
        row: 2,
        action: "update",
        key: ["3"],
        cells: [{ column: 2, value: "second", old: null, compare: false, expression: false }],
      },
      {
        row: 3,
        action: "insert",
        key: [],
        cells: [{ column: 1, value: "Dee", old: null, compare: true, expression: false }],
      },
    ]);
  });
  it("a value put back to what the server holds is no edit at all", () => {
    const { pending } = fixture();
    setCell(pending, 0, 1, "Ann", "Ada");
    setCell(pending, 0, 1, "Ada", "Ada");
    setCell(pending, 1, 1, "Bob", "Bob");
    expect(pending.count()).toBe(0);
  });
  it.each([
    ["no cell edit", () => {}],
    ["a null value", (p: PendingEdits, d: number) => setCell(p, d, 1, null, null, true)],
  ])("a draft whose required column has %s stops the set and is named", (_, fill) => {
    const { buffer, pending } = fixture();
    const first = buffer.addDraft(3);
    const second = buffer.addDraft(3);
    setCell(pending, first, 1, "Dee", null);
    fill(pending, second);
    expect(unfilled(buffer, pending, [1], names)).toEqual({ row: second, column: "name" });
    expect(buildSet(buffer, pending, editable(), names)).toBeUndefined();
  });
  it("a draft marked for deletion is never sent and needs no value", () => {
    const { buffer, pending } = fixture();
    const d = buffer.addDraft(3);
    buffer.addDraft(3);
    toggleDelete(buffer, pending, d);
    toggleDelete(buffer, pending, d + 1);
    expect(buffer.rowCount()).toBe(3);
    expect(buildSet(buffer, pending, editable(), names)).toBeUndefined();
  });
  it("nothing pending builds no set", () => {
    const { buffer, pending } = fixture();
    expect(buildSet(buffer, pending, editable(), names)).toBeUndefined();
  });
});

describe("deleting and reverting", () => {
  it("toggles a row's mark, leaves a gone row alone, and marks a draft that is not last so it is never sent", () => {
    const { buffer, pending } = fixture();
    toggleDelete(buffer, pending, 0);
    expect(pending.isRemoved(0)).toBe(true);
    toggleDelete(buffer, pending, 0);
    expect(pending.isRemoved(0)).toBe(false);
    buffer.markGone(1);
    toggleDelete(buffer, pending, 1);
    expect(pending.isRemoved(1)).toBe(false);
    const a = buffer.addDraft(3);
    buffer.addDraft(3);
    setCell(pending, a, 1, "Dee", null);
    toggleDelete(buffer, pending, a);
    expect([buffer.isDraft(a), pending.isRemoved(a), pending.at(a, 1)]).toEqual([true, true, undefined]);
    expect(pendingCount(buffer, pending)).toBe(2);
  });
  it("dropping the last draft takes the marked drafts before it too", () => {
    const { buffer, pending } = fixture();
    const a = buffer.addDraft(3);
    const b = buffer.addDraft(3);
    toggleDelete(buffer, pending, a);
    toggleDelete(buffer, pending, b);
    expect([buffer.rowCount(), pending.count()]).toEqual([3, 0]);
  });
  it("counts cell edits, marks and drafts without edits; revert drops every draft and edit", () => {
    const { buffer, pending } = fixture();
    setCell(pending, 0, 1, "Ann", "Ada");
    pending.remove(2);
    const d = buffer.addDraft(3);
    buffer.addDraft(3);
    setCell(pending, d, 1, "Dee", null);
    expect(pendingCount(buffer, pending)).toBe(4);
    revertAll(buffer, pending);
    expect([buffer.rowCount(), buffer.listDrafts(), pending.count()]).toEqual([3, [], 0]);
  });
});

describe("applying a report", () => {
  it("writes the server's values, settles drafts, marks deleted rows gone and keeps failed rows pending", () => {
    const { buffer, pending } = fixture();
    setCell(pending, 0, 1, "Ann", "Ada");
    setCell(pending, 2, 1, "Cyd", "Cy");
    pending.remove(1);
    const d = buffer.addDraft(3);
    setCell(pending, d, 1, "Dee", null);
    const report: EditReport = {
      applied: [
        { row: 0, columns: [1], values: ["Ann"] },
        { row: d, columns: [0, 1, 2], values: ["4", "Dee", "default"] },
      ],
      deleted: [1],
      failed: [{ row: 2, kind: "rowChanged", sqlstate: null, message: "changed" }],
    };
    expect(applyReport(buffer, pending, report)).toBe(3);
    expect(buffer.rowAt(0)).toEqual(["1", "Ann", null]);
    expect(buffer.rowAt(d)).toEqual(["4", "Dee", "default"]);
    expect([buffer.isDraft(d), buffer.isGone(1), pending.isRemoved(1)]).toEqual([false, true, false]);
    expect(pending.editedRows()).toEqual([2]);
  });
  it.each([
    ["rejected", "edit.failure.rejected"],
    ["rowChanged", "edit.failure.rowChanged"],
  ] as const)("words a %s failure with its row from 1", (kind, key) => {
    expect(failureSaid({ row: 4, kind, sqlstate: "23505", message: "duplicate key" })).toEqual({
      row: 5,
      reason: { key, params: { reason: "duplicate key" } },
    });
  });
});

describe("why a cell may not be edited", () => {
  const ok: EditFacts = {
    sql: true,
    readOnly: false,
    canEdit: true,
    editability: { state: "editable", data: editable() },
  };
  const withColumn = editable({ columns: [{ index: 0, attnum: 1, name: "id", writable: false, reason: "generated" }] });
  it.each([
    ["opened from the tree", { ...ok, sql: false, readOnly: true }, false, "edit.cell.fromTree"],
    ["a read-only connection", { ...ok, readOnly: true, canEdit: false }, false, "menu.reason.readOnly"],
    ["a driver that cannot say", { ...ok, canEdit: false, editability: undefined }, false, "driver.cannot.edit"],
    ["no answer yet", { ...ok, editability: undefined }, true, "edit.cell.notKnown"],
    [
      "a read-only result",
      { ...ok, editability: { state: "readOnly", data: { code: "hasJoin", detail: null } } as Editability },
      true,
      "edit.refusal.hasJoin",
    ],
    [
      "a column not writable",
      { ...ok, editability: { state: "editable", data: withColumn } as Editability },
      true,
      "edit.refusal.generated",
    ],
    ["a cut cell", ok, true, "edit.cell.cut"],
    ["nothing against it", ok, false, undefined],
  ])("%s", (_, facts, cut, key) => expect(cellRefusal(facts as EditFacts, 0, "id", cut)?.key).toBe(key));
  it("names the column in a column's refusal and a cut cell's", () => {
    const f = { ...ok, editability: { state: "editable", data: withColumn } as Editability };
    expect(cellRefusal(f, 0, "id", false)?.params).toEqual({ detail: "id" });
    expect(cellRefusal(ok, 0, "id", true)?.params).toEqual({ column: "id" });
  });
});

describe("the palette's editing rows", () => {
  const live = { ...EMPTY_STATE, session: true, duties: ["edit"], result: true };
  const find = (s: typeof live, id: string) => buildRows(s, {}, () => {}).find((r) => r.id === id)!;
  it("Delete row reads Keep row while the selected row is marked, and carries the window's refusals", () => {
    expect(find({ ...live, rows: { insert: undefined, remove: undefined, marked: true } }, "row.delete").labelKey).toBe(
      "menu.entry.row.keep",
    );
    expect(
      find({ ...live, rows: { insert: { key: "x" }, remove: undefined, marked: false } }, "row.add").reason,
    ).toEqual({ key: "x" });
    expect(find({ ...live, result: false }, "result.value").reason?.key).toBe("ctx.reason.noResult");
  });
  it.each([
    ["nothing pending", { pending: 0 }, "ctx.reason.nothingPending"],
    ["no session", { pending: 1, session: false }, "menu.reason.noSession"],
    ["a driver without edits", { pending: 1, duties: [] }, "driver.cannot.edit"],
    ["a draft lacking a value", { pending: 1, unfilled: { row: 0, column: "name" } }, "ctx.reason.unfilled"],
  ])("Apply is refused with %s", (_, over, key) =>
    expect(find({ ...live, ...over }, "edit.apply").reason?.key).toBe(key),
  );
});

// ---- the surface's operations against a fake program ----------------------------

function harness(handlers: Record<string, (a: Record<string, unknown>) => unknown>) {
  const { call, calls } = fakeProgram(handlers);
  const S = new Surfaces();
  let active = "t";
  const e = new Editing({
    commands: commandsOver(call),
    surfaces: S,
    active: () => active,
    changed: () => {},
    session: (id) => ({ open: id === "s1", readOnly: false, canEdit: true }),
  });
  const stop = e.watch();
  const settle = () => new Promise((ok) => setTimeout(ok, 0));
  /** A finished statement with three rows on surface "t". */
  const run = async (sql = "select * from orders") => {
    S.buffer("t").reset();
    S.buffer("t").append({
      rows: [
        ["1", "Ada", null],
        ["2", "Bob", "x"],
        ["3", "Cy", null],
      ],
      truncated: [],
    } as never);
    S.update("t", {
      session: "s1",
      sql,
      running: "r",
      status: "running",
      columns: names.map((name) => ({ name, typeName: "text", class: "text" })) as never,
    });
    await settle();
    S.update("t", { running: undefined, status: "done", outcome: { rows: 3 } as never });
    await settle();
  };
  return {
    S,
    e,
    calls,
    run,
    settle,
    stop,
    setActive: (id: string) => (active = id),
    sent: (cmd: string) => calls.filter((c) => c[0] === cmd).map((c) => c[1]),
  };
}
const editableReply = () => ({ state: "editable", data: editable() });
/** An answer the test gives later. */
function later() {
  const waiting: Array<(v: unknown) => void> = [];
  return {
    ask: () => new Promise((ok) => waiting.push(ok)),
    answer: (v: unknown, i = waiting.length - 1) => waiting[i](v),
  };
}

describe("a surface's editing", () => {
  it("asks once a run has finished, and an edit tried before the answer is refused as not known yet", async () => {
    const l = later();
    const h = harness({ result_editability: l.ask });
    await h.run();
    expect(h.sent("result_editability")).toEqual([{ sessionId: "s1", sql: "select * from orders" }]);
    expect(h.e.edit("t", 0, 1, "Ann")).toBe(false);
    expect(h.S.state("t").refusedColumn?.key).toBe("edit.cell.notKnown");
    l.answer(editableReply());
    await h.settle();
    expect(h.e.edit("t", 0, 1, "Ann")).toBe(true);
    expect(h.S.state("t").refusedColumn).toBeUndefined();
    h.stop();
  });
  it("drops an answer for a statement that has since been replaced", async () => {
    const l = later();
    const h = harness({ result_editability: l.ask });
    await h.run("select * from orders");
    await h.run("select * from orders where id > 1");
    l.answer(editableReply(), 0);
    await h.settle();
    expect(h.S.state("t").editability).toBeUndefined();
    l.answer(editableReply(), 1);
    await h.settle();
    expect(h.S.state("t").editability?.state).toBe("editable");
  });
  it("applies, writes the count, and on a row somebody changed writes anyway without comparing that row", async () => {
    const applied: EditSet[] = [];
    const h = harness({
      result_editability: editableReply,
      apply_edits: (a) => {
        const set = a.set as EditSet;
        applied.push(set);
        const changed = set.rows.filter((r) => r.row === 2 && r.cells.every((c) => c.compare));
        return {
          applied: set.rows
            .filter((r) => !changed.includes(r))
            .map((r) => ({ row: r.row, columns: r.cells.map((c) => c.column), values: r.cells.map((c) => c.value) })),
          deleted: [],
          failed: changed.map((r) => ({ row: r.row, kind: "rowChanged", sqlstate: null, message: "" })),
        };
      },
    });
    await h.run();
    h.e.edit("t", 0, 1, "Ann");
    h.e.edit("t", 2, 1, "Cyd");
    await h.e.apply("t");
    expect(h.S.state("t")).toMatchObject({
      editApplied: 1,
      applying: false,
      editFailures: [{ row: 2, kind: "rowChanged" }],
    });
    expect(h.S.buffer("t").rowAt(0)?.[1]).toBe("Ann");
    await h.e.writeAnyway("t");
    expect(applied[1].rows).toEqual([
      {
        row: 2,
        action: "update",
        key: ["3"],
        cells: [{ column: 1, value: "Cyd", old: "Cy", compare: false, expression: false }],
      },
    ]);
    expect(h.S.state("t")).toMatchObject({ editApplied: 1, editFailures: [] });
    expect(h.e.pendingCount("t")).toBe(0);
  });
  it("a failure of the whole command is said and changes nothing else", async () => {
    const h = harness({
      result_editability: editableReply,
      apply_edits: () => {
        throw new Error("permission denied");
      },
    });
    await h.run();
    h.e.edit("t", 0, 1, "Ann");
    await h.e.apply("t");
    expect(h.S.state("t")).toMatchObject({ editError: "permission denied", applying: false, editApplied: undefined });
    expect([h.e.pendingCount("t"), h.S.buffer("t").rowAt(0)?.[1]]).toEqual([1, "Ada"]);
  });
  it("keeps Apply from sending while the session is gone or a new row lacks a value", async () => {
    const h = harness({ result_editability: editableReply });
    await h.run();
    h.e.addRow("t");
    expect(h.e.blocked("t")).toBe(true);
    expect(h.e.windowFacts("t").unfilled).toEqual({ row: 3, column: "name" });
    await h.e.apply("t");
    h.e.edit("t", 3, 1, "Dee");
    expect(h.e.blocked("t")).toBe(false);
    h.S.update("t", { session: "s2" });
    expect(h.e.blocked("t")).toBe(true);
    await h.e.apply("t");
    expect(h.sent("apply_edits")).toEqual([]);
  });
  it("drops a preview that comes back after another surface came to the front", async () => {
    const l = later();
    const h = harness({ result_editability: editableReply, preview_edits: l.ask });
    await h.run();
    h.e.edit("t", 0, 1, "Ann");
    const asked = h.e.showPreview("t");
    h.setActive("console-1");
    l.answer(["update …"]);
    await asked;
    expect(h.e.preview).toBeUndefined();
    h.setActive("t");
    const again = h.e.showPreview("t");
    l.answer(["update …"]);
    await again;
    expect(h.e.preview).toEqual({ surface: "t", texts: ["update …"] });
  });
  // Preview pressed, an edit made, Preview pressed again: the first answer comes last.
  it("shows the statements of the latest preview over a late answer of the one before", async () => {
    const l = later();
    const h = harness({ result_editability: editableReply, preview_edits: l.ask });
    await h.run();
    h.e.edit("t", 0, 1, "Ann");
    const first = h.e.showPreview("t");
    h.e.edit("t", 2, 1, "Cyd");
    const second = h.e.showPreview("t");
    l.answer(["update … Ann", "update … Cyd"], 1);
    await second;
    l.answer(["update … Ann"], 0);
    await first;
    expect(h.e.preview).toEqual({ surface: "t", texts: ["update … Ann", "update … Cyd"] });
  });

  it("a new run clears what the last one's edits left, and where nothing is left it changes nothing", async () => {
    const h = harness({ result_editability: editableReply });
    await h.run();
    h.S.update("t", { editApplied: 2, editError: "refused", editingCell: { row: 0, column: 1 } });
    let changes = 0;
    const off = h.S.subscribe(() => changes++);
    h.S.update("t", { running: "r2", status: "running" });
    await h.settle();
    expect(h.S.state("t")).toMatchObject({ editApplied: undefined, editError: undefined, editingCell: undefined });
    // The run's own change, then the clearing.
    expect(changes).toBe(2);
    h.S.update("t", { running: undefined, status: "done" });
    await h.settle();
    changes = 0;
    // Nothing to clear: the run's own change is the only one, so the
    // window draws once as the run begins, not twice.
    h.S.update("t", { running: "r3", status: "running" });
    await h.settle();
    expect(changes).toBe(1);
    off();
  });

  it("a new reading of the rows forgets the edits that named the old ones", async () => {
    const h = harness({ result_editability: editableReply });
    await h.run();
    h.e.edit("t", 0, 1, "Ann");
    h.S.buffer("t").reset();
    expect(h.e.pendingCount("t")).toBe(0);
  });
});
