import { describe, expect, it } from "vitest";
import type { ColumnMeta } from "../../../bindings/types";
import { RowBuffer, PendingEdits, Surfaces, remember, columnWidths, runLabel, documentOffset } from "./buffers";

describe("row buffers and pending edits", () => {
  it("appends chunks, records cut cells by buffer row and estimates bytes", () => {
    const b = new RowBuffer();
    b.append({ shape: "rows", data: { requestId: "r", seq: 0, columns: null, rows: [["ab", null]], truncated: [] } });
    b.append({
      shape: "rows",
      data: {
        requestId: "r",
        seq: 1,
        columns: null,
        rows: [
          ["x", "y"],
          ["long", "z"],
        ],
        truncated: [{ row: 1, column: 0, bytes: 9000 }],
      },
    });
    expect(b.rowCount()).toBe(3);
    expect(b.truncatedAt(2, 0)).toBe(9000);
    expect(b.bytes).toBe(32 * 6 + 2 + 1 + 1 + 4 + 1);
  });
  it("drafts: only the last drops; marking gone stops being a draft", () => {
    const b = new RowBuffer();
    const a = b.addDraft(2);
    const c = b.addDraft(2);
    b.dropDraft(a);
    expect(b.rowCount()).toBe(2);
    b.markGone(c);
    expect(b.isDraft(c)).toBe(false);
    expect(b.isGone(c)).toBe(true);
  });
  it("keeps the first old value of a cell edited twice", () => {
    const e = new PendingEdits();
    e.set({ row: 0, column: 1, value: "b", old: "a" });
    e.set({ row: 0, column: 1, value: "c", old: "b" });
    e.remove(3);
    const set = e.buildEditSet([0, 3], (r) => ({ action: r === 3 ? "delete" : "update", key: [r] })) as unknown as {
      rows: Array<{ cells: unknown[] }>;
    };
    expect(set.rows[0].cells).toEqual([{ column: 1, value: "c", old: "a", compare: true, expression: false }]);
    expect(set.rows[1].cells).toEqual([]);
    expect(e.count()).toBe(2);
  });
  it("evicts the least recently used other buffers over the bound, never the current nor one holding edits", () => {
    const s = new Surfaces();
    const fill = (id: string) => (s.buffer(id).bytes = 40);
    fill("a");
    fill("b");
    fill("c");
    fill("d");
    fill("e");
    s.pending("a").set({ row: 0, column: 0, value: "x", old: null });
    s.buffer("b").addDraft(1);
    s.current = "e";
    expect(s.evict(100)).toEqual(["c", "d"]);
    expect(s.pending("a").count()).toBe(1);
    expect(s.buffer("b").listDrafts()).toEqual([0]);
    // Once applied or reverted, the buffer may go.
    s.pending("a").clear();
    expect(s.evict(100)).toEqual(["a"]);
  });
  it.each([
    ["the current one", "console-3"],
    ["a second while a third is current", "console-2"],
  ])("closing %s makes console-1 current", (_, closed) => {
    const s = new Surfaces();
    s.state("console-2");
    s.state("console-3");
    s.makeCurrent("console-3");
    s.close(closed);
    expect(s.current).toBe("console-1");
  });
  it("keeps twenty run-log entries and only the newest is live", () => {
    let log: ReturnType<typeof remember> = [];
    for (let i = 0; i < 21; i++) log = remember(log, { requestId: String(i), text: "select " + i });
    expect(log).toHaveLength(20);
    expect(log[0].requestId).toBe("1");
    expect(log.filter((e) => e.live).map((e) => e.requestId)).toEqual(["20"]);
    expect(runLabel(0, "select\n   *   from  a_very_long_table_name_that_goes_on_and_on")).toBe(
      "1. select * from a_very_long_table_name_tha…",
    );
  });
  it("lays out column widths by class, header and samples", () => {
    const col = (name: string, typeName: string, cls: ColumnMeta["class"]): ColumnMeta => ({
      name,
      typeName,
      typeOid: 0,
      class: cls,
      origin: null,
    });
    const [id, long, num] = columnWidths(
      [col("id", "int4", "number"), col("x".repeat(80), "text", "text"), col("n", "numeric", "number")],
      [[null, null, "123456789012345678901234567890"]],
    );
    expect(id.width).toBe(120);
    expect(id.align).toBe("right");
    expect(long.width).toBe(300);
    expect(num.width).toBe(Math.ceil(30 * 7.2) + 17);
    expect(documentOffset(10, "select ä", 8)).toBe(17);
  });
  it("grows every width with the type size: the class's base, the header with its cap, the sample with its cap", () => {
    const col = (name: string, typeName: string, cls: ColumnMeta["class"]): ColumnMeta => ({
      name,
      typeName,
      typeOid: 0,
      class: cls,
      origin: null,
    });
    const columns = [
      col("total", "numeric", "number"), // the base, 120
      col("customer_id", "int4", "number"), // the header, 129
      col("x".repeat(80), "text", "text"), // the header's cap, 300
      col("n", "numeric", "number"), // a sample of 30 characters, 233
      col("m", "text", "other"), // the sample's cap, 400
    ];
    const samples = [[null, null, null, "1".repeat(30), "y".repeat(90)]];
    const at100 = columnWidths(columns, samples).map((c) => c.width);
    expect(at100).toEqual([120, 129, 300, 233, 400]);
    for (const [scale, want] of [
      [1.5, [180, 194, 450, 350, 600]],
      [2, [240, 258, 600, 466, 800]],
      [0.75, [90, 97, 225, 175, 300]],
    ] as const)
      expect(columnWidths(columns, samples, scale).map((c) => c.width)).toEqual(want);
  });
});
