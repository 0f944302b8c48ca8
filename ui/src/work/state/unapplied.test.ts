// @vitest-environment happy-dom
// Edits in a result grid not applied yet are work the exit would drop: the
// exit guard's count and the exit question carry them with the console's.
import { describe, expect, it } from "vitest";
import { answerCalls } from "../../core/ipc";
import { makePageStore } from "../../core/state/store";
import type { EditableResult } from "../../bindings/types";
import { Work } from "./controller";
import { unappliedEditsAtom } from "./console";

const sent: Array<[string, Record<string, unknown>]> = [];
answerCalls(async (cmd, args) => {
  sent.push([cmd, args]);
  return null;
});
const counts = () => sent.filter(([c]) => c === "mark_unsaved").map(([, a]) => a.count);
const settle = () => new Promise((ok) => setTimeout(ok, 0));

const editable: EditableResult = {
  relation: '"public"."orders"',
  rowSecurity: false,
  key: [0],
  required: [],
  insertRefusal: null,
  deleteRefusal: null,
  columns: ["id", "name"].map((name, index) => ({ index, attnum: index + 1, name, writable: true, reason: null })),
};

describe("edits not applied yet, at the exit", () => {
  it("are counted for the exit guard with the console's text, and no longer once reverted", async () => {
    const store = makePageStore();
    const w = new Work(store);
    const s = "console-1";
    w.surfaces.buffer(s).append({ rows: [["1", "Ada"]], truncated: [] } as never);
    w.surfaces.update(s, {
      sql: "select * from orders",
      columns: [
        { name: "id", typeName: "int4", class: "integer" },
        { name: "name", typeName: "text", class: "text" },
      ] as never,
      status: "done",
      outcome: { rows: 1 } as never,
      editability: { state: "editable", data: editable } as never,
    });
    expect(w.editing.edit(s, 0, 1, "Ann")).toBe(true);
    w.editing.addRow(s);
    await settle();
    expect(store.get(unappliedEditsAtom)).toBe(2);
    expect(counts()).toEqual([1, 2]);
    w.console.editor.load("select 1");
    w.script.changed();
    await settle();
    expect(counts()).toEqual([1, 2, 3]);
    w.editing.revert(s);
    await settle();
    expect(store.get(unappliedEditsAtom)).toBe(0);
    expect(counts()).toEqual([1, 2, 3, 1]);
  });
});
