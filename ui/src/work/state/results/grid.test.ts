import { describe, expect, it } from "vitest";
import type { ValueClass } from "../../../bindings/types";
import {
  cellText,
  viewOrder,
  nextSort,
  summarise,
  copyText,
  builderNote,
  builderRules,
  chartModel,
  clauseRefusal,
  findHits,
  moveSelection,
  nextCell,
  pageSizes,
  rangeValues,
  selectionRange,
  type BuilderRow,
  type Selection,
} from "./grid";

describe("grid rules", () => {
  it.each([
    ["-1234567.891", true, true, "-1\u202f234\u202f567.891"],
    ["1234", true, true, "1234"],
    ["12345", true, true, "12\u202f345"],
    ["12a45", true, true, "12a45"],
    ["123456", false, true, "123456"],
    ["123456", true, false, "123456"],
    [null, true, true, "NULL"],
  ])("%s with numeric %s and groups %s", (v, numeric, groups, want) =>
    expect(cellText(v as string | null, numeric, groups, "NULL")).toBe(want),
  );
  it("sorts nulls last ascending and first descending, numbers numerically, drafts last", () => {
    const rows = [["10"], [null], ["9"], ["new"]];
    const draft = (i: number) => i === 3;
    expect(viewOrder(rows, { column: 0, dir: "asc" }, {}, draft)).toEqual([2, 0, 1, 3]);
    expect(viewOrder(rows, { column: 0, dir: "desc" }, {}, draft)).toEqual([1, 0, 2, 3]);
    expect(viewOrder(rows, undefined, {})).toBeUndefined();
    expect(viewOrder([["Abc"], ["xabc"], [null]], undefined, { 0: "AB" })).toEqual([0, 1]);
    const big = [["12345678901234567891"], ["12345678901234567890"]];
    expect(viewOrder(big, { column: 0, dir: "asc" }, {})).toEqual([1, 0]);
  });
  // Texts that a double cannot tell apart or orders wrongly: each pair is
  // sorted ascending, the smaller given second.
  it.each([
    ["numerics of 40 digits", "1.00000000000000000000000000000000000002", "1.00000000000000000000000000000000000001"],
    ["bigints past 2^53 with a fraction", "9007199254740993.5", "9007199254740993.25"],
    ["the 17th significant digit", "0.30000000000000004", "0.3"],
    ["trailing zeros do not count", "1.101", "1.1000"],
    ["past a double's range", "1e400", "1e399"],
    ["past a double's range, negative", "-1e399", "-1e400"],
    ["a denormal and zero", "4.9e-324", "0"],
    ["a leading dot", ".5", "0.25"],
    ["one digit against more of the same power", "2", "1.99"],
    ["integers whose digits sort the other way as text", "1000", "999"],
  ])("sorts %s by their exact value", (_, big, small) => {
    expect(viewOrder([[big], [small]], { column: 0, dir: "asc" }, {})).toEqual([1, 0]);
    expect(summarise([big, small])).toMatchObject({ min: small, max: big });
  });
  it("sorts -0, 0 and 0.00 as equal, keeping their order", () => {
    expect(viewOrder([["0.00"], ["-0"], ["0"], ["-0.1"]], { column: 0, dir: "asc" }, {})).toEqual([3, 0, 1, 2]);
  });
  it("cycles a header's sort", () => {
    expect(nextSort(undefined, 1)).toEqual({ column: 1, dir: "asc" });
    expect(nextSort({ column: 1, dir: "asc" }, 1)).toEqual({ column: 1, dir: "desc" });
    expect(nextSort({ column: 1, dir: "desc" }, 1)).toBeUndefined();
    expect(nextSort({ column: 1, dir: "desc" }, 2)).toEqual({ column: 2, dir: "asc" });
  });
  it("adds up exactly for integers and approximately otherwise", () => {
    expect(summarise(["1", "2", "3"])).toMatchObject({ sum: "6", min: "1", max: "3" });
    expect(summarise(["1.5", "2"])).toMatchObject({ sum: "≈3.5" });
    expect(summarise(["1"])).toBeUndefined();
    expect(summarise(new Array(10_001).fill("1"))).toEqual({ kind: "tooMany", cells: 10_001 });
  });
  it("copies a range with tabs, line feeds, the null text and cut marks", () => {
    expect(
      copyText(
        [
          ["a", null],
          ["b", "c"],
        ],
        undefined,
        { r0: 1, c0: 1, r1: 0, c1: 0 },
        "NULL",
        (r, c) => r === 1 && c === 1,
      ),
    ).toBe("a\tNULL\nb\tc…");
  });
  it("quotes values a spreadsheet would split, in a range only", () => {
    const rows = [["two\nlines", "a\ttab", 'say "hi"', "plain"]];
    expect(copyText(rows, undefined, { r0: 0, c0: 0, r1: 0, c1: 3 }, "NULL")).toBe(
      '"two\nlines"\t"a\ttab"\t"say ""hi"""\tplain',
    );
    expect(copyText(rows, undefined, { r0: 0, c0: 0, r1: 0, c1: 0 }, "NULL")).toBe("two\nlines");
  });
});

const sel = (r0: number, c0: number, r1 = r0, c1 = c0): Selection => ({
  anchor: { row: r0, column: c0 },
  head: { row: r1, column: c1 },
});

describe("grid selection", () => {
  it.each([
    ["first arrow selects the top-left cell", undefined, "ArrowRight", false, sel(0, 0)],
    ["moves both ends without Shift", sel(1, 1), "ArrowDown", false, sel(2, 1)],
    ["extends from the anchor with Shift", sel(1, 1), "ArrowRight", true, sel(1, 1, 1, 2)],
    ["stops at the last row", sel(4, 0), "ArrowDown", false, sel(4, 0)],
    ["stops at the first column", sel(2, 0), "ArrowLeft", true, sel(2, 0)],
    ["ignores other keys", sel(1, 1), "Enter", false, undefined],
  ])("%s", (_, from, key, shift, want) => expect(moveSelection(from, key, shift, 5, 3)).toEqual(want));
  it("has nothing to select in an empty grid", () =>
    expect(moveSelection(undefined, "ArrowDown", false, 0, 3)).toBeUndefined());
  // Tab from a committed cell in a grid of 5 rows and 3 columns.
  it.each([
    ["moves right", 1, 0, false, { row: 1, column: 1 }],
    ["goes on to the next row from the last column", 1, 2, false, { row: 2, column: 0 }],
    ["Shift moves left", 1, 1, true, { row: 1, column: 0 }],
    ["Shift goes back to the previous row from the first column", 1, 0, true, { row: 0, column: 2 }],
    ["stays on the last cell", 4, 2, false, { row: 4, column: 2 }],
    ["stays on the first cell", 0, 0, true, { row: 0, column: 0 }],
    ["nowhere from a row not shown", -1, 0, false, undefined],
  ])("Tab %s", (_, row, column, back, want) => expect(nextCell(row, column, back, 5, 3)).toEqual(want));
  it("reads a range in the order shown, whichever way it was drawn", () => {
    const rows = [
      ["a", "1"],
      ["b", null],
      ["c", "3"],
    ];
    const range = selectionRange(sel(2, 1, 1, 0));
    expect(range).toEqual({ r0: 1, c0: 0, r1: 2, c1: 1 });
    expect(rangeValues(rows, [2, 1, 0], range)).toEqual(["b", null, "a", "1"]);
  });
});

describe("WHERE and ORDER BY fields", () => {
  const ready = {
    hasSession: true,
    sessionOpen: true,
    hasResult: true,
    running: false,
    filterable: true,
    sortable: true,
  };
  it.each([
    ["both open", {}, { where: undefined, order: undefined }],
    ["no session", { hasSession: false }, { where: "result.where.noSession", order: "result.where.noSession" }],
    ["closed session", { sessionOpen: false }, { where: "result.where.closed", order: "result.where.closed" }],
    ["no result", { hasResult: false }, { where: "result.tool.noColumns", order: "result.tool.noColumns" }],
    ["running", { running: true }, { where: "result.where.running", order: "result.where.running" }],
    [
      "not filterable",
      { filterable: false, sortable: false },
      { where: "result.tool.notFilterable", order: "result.tool.notFilterable" },
    ],
    ["ordered by the statement", { sortable: false }, { where: undefined, order: "result.order.fixed" }],
  ])("%s", (_, over, want) => expect(clauseRefusal({ ...ready, ...over })).toEqual(want));
});

describe("page sizes", () => {
  it.each([
    [500, [100, 500, 1000, 5000]],
    [250, [100, 250, 500, 1000, 5000]],
    [10000, [100, 500, 1000, 5000, 10000]],
  ])("offers %i", (current, want) => expect(pageSizes(current)).toEqual(want));
});

describe("find in result and the chart", () => {
  it("finds every loaded cell in the order shown, ignoring case", () => {
    const rows = [
      ["Apple", null],
      ["pear", "APPLE pie"],
      ["plum", "x"],
    ];
    expect(findHits(rows, [1, 0, 2], "apple")).toEqual([
      { row: 0, column: 1 },
      { row: 1, column: 0 },
    ]);
    expect(findHits(rows, undefined, "")).toEqual([]);
  });
  it.each([
    ["no rows", [], 2, { kind: "noRows" }],
    ["no numeric column", [["a", "b"]], 2, { kind: "noNumbers" }],
  ])("refuses to draw with %s", (_, rows, cols, want) => expect(chartModel(rows, cols)).toEqual(want));
  it("measures the last numeric column against the first column of words, from a zero axis", () => {
    const c = chartModel(
      [
        ["a", "1", "-1"],
        ["b", "2", "3"],
        ["c", "", " "],
      ],
      3,
    );
    expect(c).toMatchObject({ kind: "bars", measure: 2, label: 0, axis: 0.25, rest: 0 });
    if (c.kind !== "bars") throw new Error();
    expect(c.bars).toEqual([
      { label: "a", value: -1, from: 0, length: 0.25 },
      { label: "b", value: 3, from: 0.25, length: 0.75 },
    ]);
  });
  it("labels by the first other column when every column is numeric, and counts rows past 200", () => {
    const rows = Array.from({ length: 203 }, (_, i) => [String(i), String(i * 2)]);
    expect(chartModel(rows, 2)).toMatchObject({ kind: "bars", measure: 1, label: 0, axis: 0, rest: 3 });
  });
});

describe("condition builder", () => {
  const row = (over: Partial<BuilderRow> = {}): BuilderRow => ({
    join: "and",
    column: "id",
    op: "equals",
    value: "7",
    ...over,
  });
  it("sends a rule per row with the column's class, text when unknown, and no value for the null tests", () => {
    const classes = new Map<string, ValueClass>([["id", "number"]]);
    expect(builderRules([row(), row({ column: "name", op: "isNull", join: "or" })], classes)).toEqual([
      { column: "id", class: "number", op: { op: "equals", value: "7" }, join: "and" },
      { column: "name", class: "text", op: { op: "isNull" }, join: "or" },
    ]);
  });
  it.each([
    [[row()], undefined],
    [[row({ join: "or" }), row()], "builder.allAnd"],
    [[row(), row(), row({ join: "or" })], "builder.groups"],
  ])("notes %#", (rows, want) => expect(builderNote(rows as BuilderRow[])).toBe(want));
});
