import { commandsOver } from "../../core/ipc";
import { describe, expect, it } from "vitest";
import type { TreeNode, ValueClass } from "../../bindings/types";
import {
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
} from "../state/results";
import { searchStep, TreeStore, treeKey, typeAhead, type TreeRowModel } from "../state/tree";
import { fromSources, functionCalls, unresolvedNames, CaretHistory } from "../state/console";
import { treeNode } from "../testing";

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

const node = (path: string[], kind = "table", hasChildren = true) => treeNode(kind, path, { hasChildren });
const nodeRow = (name: string, depth: number, branch: boolean, expanded = false): TreeRowModel => ({
  type: "node",
  key: name,
  depth,
  node: node([name]),
  expanded,
  branch,
  loading: false,
});

describe("tree keyboard", () => {
  const rows = [
    nodeRow("db", 1, true, true),
    nodeRow("public", 2, true, true),
    nodeRow("orders", 3, true),
    nodeRow("items", 3, false),
    nodeRow("other", 1, true),
  ];
  it.each([
    ["Down moves", 0, "ArrowDown", { move: 1 }],
    ["Up stops at the top", 0, "ArrowUp", { move: 0 }],
    ["Page Down moves by the rows in view less one", 0, "PageDown", { move: 2 }],
    ["Page Up moves back by the rows in view less one", 3, "PageUp", { move: 1 }],
    ["Page Up stops at the top", 1, "PageUp", { move: 0 }],
    ["Home", 3, "Home", { move: 0 }],
    ["End", 0, "End", { move: 4 }],
    ["Right expands a closed branch", 2, "ArrowRight", { expand: 2 }],
    ["Right goes into an open branch", 1, "ArrowRight", { move: 2 }],
    ["Right does nothing on a leaf", 3, "ArrowRight", undefined],
    ["Left collapses an open branch", 1, "ArrowLeft", { collapse: 1 }],
    ["Left goes to the parent", 3, "ArrowLeft", { move: 1 }],
    ["Enter activates", 3, "Enter", { activate: 3 }],
    ["Space toggles a branch", 2, " ", { toggle: 2 }],
    ["Space does nothing on a leaf", 3, " ", undefined],
  ])("%s", (_, at, key, want) => expect(treeKey(rows, at, key, 3)).toEqual(want));
  it.each([
    ["the next match after the current row", 0, "o", 2],
    ["wrapping past the end", 4, "d", 0],
    ["longer typed text", 0, "ot", 4],
    ["nothing when no label starts so", 0, "z", undefined],
  ])("type-ahead finds %s", (_, at, typed, want) =>
    expect(typeAhead(["db", "public", "orders", "items", "other"], at, typed)).toBe(want),
  );
});

describe("open-node memory", () => {
  const children: Record<string, TreeNode[]> = {
    "": [node(["db"], "database")],
    db: [node(["db", "public"], "schema")],
    "db\u0000public": [node(["db", "public", "orders"])],
    "db\u0000public\u0000orders": [],
  };
  const program = () => {
    const calls: string[] = [];
    const call = (async (cmd: string, a: { path: string[] }) => {
      calls.push(`${cmd} ${a.path.join("/")}`);
      return { ok: true, value: children[a.path.join("\u0000")] ?? [] };
    }) as never;
    return { call, calls };
  };
  it("restores remembered paths shortest first, skipping those that no longer exist, and writes after each change", async () => {
    const { call, calls } = program();
    const s = new TreeStore();
    s.reset("s");
    const written: string[][][] = [];
    s.writeMemory = (p) => written.push(p);
    await s.load(commandsOver(call), []);
    await s.restore(commandsOver(call), [["db", "public", "orders"], ["db"], ["db", "gone", "t"], ["db", "public"]]);
    expect(calls).toEqual([
      "tree_children ",
      "tree_children db",
      "tree_children db/public",
      "tree_children db/public/orders",
    ]);
    expect(written).toEqual([]);
    s.collapse(["db", "public"]);
    expect(written.pop()).toEqual([["db"]]);
    await s.expand(commandsOver(call), ["db", "public"]);
    expect(written.pop()).toEqual([["db"], ["db", "public"]]);
    s.collapseAll();
    expect(written.pop()).toEqual([]);
  });
  it("writes nothing until the next attach when the memory could not be read", async () => {
    const { call } = program();
    const s = new TreeStore();
    s.reset("s");
    const written: unknown[] = [];
    s.writeMemory = (p) => written.push(p);
    await s.load(commandsOver(call), []);
    await s.restore(commandsOver(call), null);
    await s.expand(commandsOver(call), ["db"]);
    expect(written).toEqual([]);
  });
});

describe("refresh that keeps the place", () => {
  it("reloads expanded tables that still exist and forgets a dropped one", async () => {
    let dropped = false;
    const calls: string[] = [];
    const call = (async (cmd: string, a: { path: string[] }) => {
      calls.push(`${cmd} ${a.path.join("/")}`);
      const k = a.path.join("/");
      if (k === "") return { ok: true, value: [node(["s"], "schema")] };
      if (k === "s") return { ok: true, value: dropped ? [node(["s", "a"])] : [node(["s", "a"]), node(["s", "b"])] };
      return { ok: true, value: [node([...a.path, "id"], "column", false)] };
    }) as never;
    const s = new TreeStore();
    s.reset("x");
    await s.load(commandsOver(call), []);
    await s.restore(commandsOver(call), []);
    for (const p of [["s"], ["s", "a"], ["s", "b"]]) await s.expand(commandsOver(call), p);
    dropped = true;
    calls.length = 0;
    await s.refreshKeepingPlace(commandsOver(call), ["s"]);
    expect(calls).toEqual(["tree_refresh s", "tree_children s/a"]);
    expect(s.expanded.has("s\u0000a")).toBe(true);
    expect(s.expanded.has("s\u0000b")).toBe(false);
    expect(s.nodes.has("s\u0000b")).toBe(false);
  });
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

describe("catalogue search box", () => {
  it.each([
    ["", ["search"], "none"],
    ["  ", [], "none"],
    ["ab", ["search"], "short"],
    [" abc ", ["search"], "search"],
    ["abc", ["cancel"], "refused"],
  ])("%j with duties %j", (text, duties, want) => expect(searchStep(text, duties)).toBe(want));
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

describe("caret history", () => {
  it("records jumps, moves back and forward, and drops what lay ahead on a new jump", () => {
    const h = new CaretHistory();
    expect([h.canBack(), h.canForward()]).toEqual([false, false]);
    h.jump(5, 5);
    expect(h.places).toEqual([]);
    h.jump(0, 40);
    h.jump(40, 90);
    expect(h.places).toEqual([0, 40, 90]);
    expect([h.back(), h.back(), h.back()]).toEqual([40, 0, undefined]);
    expect(h.forward()).toBe(40);
    h.jump(40, 7);
    expect(h.places).toEqual([0, 40, 7]);
    expect(h.canForward()).toBe(false);
    // The caret moved by hand from 7 to 60: back from the next jump returns to 60.
    h.jump(60, 3);
    expect(h.places).toEqual([0, 40, 7, 60, 3]);
    expect(h.back()).toBe(60);
  });
});

describe("FROM sources for completion", () => {
  it.each([
    ["select * from orders", ["orders"]],
    ["select * from public.orders o join items i on i.order_id = o.id where x", ["public.orders", "items"]],
    ['select * from "My Table" as t, b group by 1', ["My Table", "b"]],
    ["select * from (select 1) s, c", ["c"]],
    ["select 1", []],
    ["select * from a limit 3", ["a"]],
  ])("%s", (sql, want) => expect(fromSources(sql)).toEqual(want));
});

describe("unresolved names", () => {
  const outline = {
    schemas: [
      {
        name: "public",
        default: true,
        relations: [
          { name: "orders", columns: [{ name: "id" }, { name: "Total" }] },
          { name: "items", columns: [] },
        ],
      },
      { name: "empty", default: false, relations: [] },
    ],
  };
  const marked = (sql: string, kind = "postgres") =>
    unresolvedNames(sql, outline, kind).map((r) => sql.slice(r.from, r.to));
  it.each([
    ["select * from pg_class", []],
    ["select * from ordrs", ["ordrs"]],
    ["select * from Orders", []],
    ['select * from "Orders"', ['"Orders"']],
    ["select * from public.nope join items i on i.x = 1", ["nope"]],
    ["select * from empty.anything", []],
    ["select t.nope, t.id, t.total from orders t", ["nope"]],
    ['select t."total" from orders as t', ['"total"']],
    ["with w as (select 1) select * from w", []],
    ["select count(*) from orders; delete from gone where id = 1", ["gone"]],
    ["insert into t (a) values (1)", ["t"]],
    ["update nope set a = 1", ["nope"]],
    ["select * from generate_series(1, 3) g", []],
  ])("%s", (sql, want) => expect(marked(sql)).toEqual(want));
  it("compares exactly on kinds that keep case", () =>
    expect(marked("select * from Orders", "clickhouse")).toEqual(["Orders"]));
  it("marks nothing without an outline", () =>
    expect(unresolvedNames("select * from x", undefined, "postgres")).toEqual([]));
});

describe("function calls", () => {
  const calls = (sql: string) => functionCalls(sql).map((r) => sql.slice(r.from, r.to));
  it.each([
    ["select count(*), pg_catalog.now() from t", ["count", "now"]],
    ["insert into t(a) values (1)", []],
    ["select * from t where exists(select 1) and x in(1)", []],
    ["create table t(a int) references r(a)", []],
    ["select f (1)", []],
  ])("%s", (sql, want) => expect(calls(sql)).toEqual(want));
});
