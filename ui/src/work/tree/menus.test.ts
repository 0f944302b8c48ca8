import { describe, expect, it } from "vitest";
import type { TreeNode } from "../../bindings/types";
import { EMPTY_STATE, refuseUnbuilt, type WindowState } from "../../ui/commands";
import { cellCopyText } from "../state/results";
import { cellRows, connectionRows, gather, keyOfRowId, nodeContext, nodeRows, type CellContext } from "./menus";
import { rowId } from "../state/tree";
import { treeNode } from "../testing";

const node = treeNode;
const table = node("table", ["db", "public", "tables", "orders"], { qualified: '"public"."orders"' });
const live: WindowState = {
  ...EMPTY_STATE,
  session: true,
  duties: ["ddl", "dump", "load", "diagram", "snapshot", "edit"],
};
const ids = (rows: Array<{ id: string }>) => rows.map((r) => r.id);
const noop = () => {};

describe("node context menus", () => {
  it("a table of a read-only connection refuses structure changes with the read-only sentence but opens and copies", () => {
    const rows = nodeRows(nodeContext(table, false), { ...live, readOnly: true }, {}, noop);
    const why = (id: string) => rows.find((r) => r.id === id)?.reason?.key;
    for (const id of ["node.indexNew", "node.rename", "node.remove"]) expect(why(id)).toBe("menu.reason.readOnly");
    expect(why("node.open")).toBeUndefined();
    expect(why("node.copyName")).toBeUndefined();
    expect(why("node.load")).toBe("menu.reason.readOnly");
  });
  it.each([
    ["no session", EMPTY_STATE, "menu.reason.noSession"],
    ["a statement running", { ...live, running: true }, "menu.reason.running"],
    ["no dump duty", { ...live, duties: ["ddl"] }, "driver.cannot.dump"],
  ])("dump is refused with %s", (_, state, key) => {
    const rows = nodeRows(nodeContext(table, false), state as WindowState, {}, noop);
    expect(rows.find((r) => r.id === "node.dump")?.reason?.key).toBe(key);
  });
  it.each([
    ["identity", ["node.identitySet", "node.identityDrop"], ["node.identityAdd", "node.generatedDrop"]],
    ["generated", ["node.generatedDrop"], ["node.identityAdd", "node.identitySet"]],
    [undefined, ["node.identityAdd"], ["node.identitySet", "node.identityDrop"]],
  ])("a column marked %s offers its numbering entries only", (badge, offered, absent) => {
    const col = node("column", ["db", "public", "tables", "orders", "columns", "id"], {
      hasChildren: false,
      badges: badge ? [badge] : [],
    } as Partial<TreeNode>);
    const got = ids(nodeRows(nodeContext(col, false), live, {}, noop));
    for (const id of offered) expect(got).toContain(id);
    for (const id of absent) expect(got).not.toContain(id);
    expect(got).not.toContain("node.open");
  });
  it.each([
    ["a grant that may be passed on", ["grantable"], ["node.grantOptionRevoke", "node.grantRevoke"]],
    ["a plain grant", [], ["node.grantRevoke"]],
  ])("%s is revoked by what its row names, read from separate columns", (_, badges, offered) => {
    const folder = ["db", "roles", "r", "grants"];
    const grant = { schema: "a.b", table: "c", privilege: "SELECT", role: "r", folder };
    const row = node("grants", [...folder, "a.b.c.SELECT"], {
      name: "a.b.c",
      detail: "SELECT",
      hasChildren: false,
      badges,
      grant,
    } as Partial<TreeNode>);
    const c = nodeContext(row, false);
    expect(c.grant).toEqual(grant);
    expect(c.passedOn).toEqual(badges.length ? grant : null);
    const rows = nodeRows(c, live, {}, noop).filter((r) => r.id.startsWith("node.grant"));
    expect(ids(rows)).toEqual(offered);
    expect(
      nodeRows(c, { ...live, readOnly: true }, {}, noop).find((r) => r.id === "node.grantRevoke")?.reason?.key,
    ).toBe("menu.reason.readOnly");
    // Nothing else is a grant, whatever its path says.
    expect(nodeContext(node("role", ["db", "roles", "grants"]), false).grant).toBeNull();
  });
  it("gathers two or more rows of a branch into a submenu where the first stood, and leaves a lone one in place", () => {
    const rows = nodeRows(nodeContext(table, false), live, {}, noop);
    const g = gather(rows);
    const create = g.find((x) => "branch" in x && x.branch === "create");
    expect(create && "rows" in create && ids(create.rows)).toEqual([
      "node.indexNew",
      "node.constraintNew",
      "node.grantNew",
    ]);
    const seq = nodeRows(
      nodeContext(node("sequences", ["db", "public", "sequences"], { name: "" }), false),
      live,
      {},
      noop,
    );
    const lone = gather(seq);
    expect(lone.some((x) => "row" in x && x.row.id === "node.sequenceNew")).toBe(true);
    expect(lone.some((x) => "branch" in x)).toBe(false);
  });
  it("expand or collapse follows the node; running an entry notes it and hands the context to its handler", () => {
    const seen: unknown[] = [];
    const noted: string[] = [];
    const open = nodeRows(nodeContext(table, true), live, { collapseNode: (c) => seen.push(c) }, (id) =>
      noted.push(id),
    );
    expect(ids(open)).toContain("node.collapse");
    expect(ids(open)).not.toContain("node.expand");
    open.find((r) => r.id === "node.collapse")!.run();
    expect(noted).toEqual(["node.collapse"]);
    expect((seen[0] as { path: string[] }).path).toEqual(table.path);
  });
  it("a schema is diagrammable and dumpable, and refused the diagram by a driver without it", () => {
    const schema = node("schema", ["db", "public"]);
    const rows = nodeRows(nodeContext(schema, false), { ...live, duties: ["dump"] }, {}, noop);
    expect(rows.find((r) => r.id === "node.diagram")?.reason?.key).toBe("driver.cannot.diagram");
    expect(ids(rows)).toContain("node.dump");
    expect(ids(rows)).not.toContain("node.copyQualified");
  });
  const t = ["db", "public", "tables", "orders"];
  it.each([
    [
      "a tablespace is dropped, renamed and commented",
      node("tablespace", ["db", "tablespaces", "fast"]),
      ["node.comment", "node.rename", "node.remove"],
      [],
    ],
    [
      "a foreign server is dropped, renamed and commented",
      node("foreignServer", ["db", "foreignServers", "far"]),
      ["node.comment", "node.rename", "node.remove"],
      [],
    ],
    [
      "an index takes a comment",
      node("index", [...t, "indexes", "orders_pkey"]),
      ["node.comment", "node.indexRename"],
      ["node.remove"],
    ],
    [
      "a constraint takes a comment",
      node("constraint", [...t, "constraints", "orders_pkey"]),
      ["node.comment", "node.constraintRename"],
      ["node.remove"],
    ],
    [
      "a table's indexes folder makes a new index",
      node("indexes", [...t, "indexes"], { name: "" }),
      ["node.indexNew"],
      ["node.constraintNew"],
    ],
    [
      "a table's constraints folder makes a new constraint or grant",
      node("constraints", [...t, "constraints"], { name: "" }),
      ["node.constraintNew", "node.grantNew"],
      ["node.indexNew"],
    ],
    [
      "a materialised view takes a new index",
      node("materializedView", ["db", "public", "views", "mv"], { qualified: '"public"."mv"' }),
      ["node.indexNew"],
      ["node.constraintNew"],
    ],
    [
      "a partitioned table is a table to change",
      node("partitionedTable", ["db", "public", "tables", "p"], { qualified: '"public"."p"' }),
      ["node.tableState", "node.remove"],
      [],
    ],
    [
      "a partition is detached rather than dropped",
      node("partition", [...t, "partitions", "p1"], { qualified: '"public"."p1"' }),
      ["node.partitionDetach"],
      ["node.remove", "node.rename", "node.indexNew"],
    ],
    [
      "a view's column is not numbered",
      node("column", ["db", "public", "views", "v", "columns", "id"], { hasChildren: false }),
      ["node.usages"],
      ["node.identityAdd"],
    ],
  ])("%s", (_, n, offered, absent) => {
    const got = ids(nodeRows(nodeContext(n, false), live, {}, noop));
    for (const id of offered) expect(got).toContain(id);
    for (const id of absent) expect(got).not.toContain(id);
  });
  it("a folder's new constraint and an index's table are the table's path", () => {
    expect(nodeContext(node("constraints", [...t, "constraints"], { name: "" }), false).constraint).toEqual({
      on: "table",
      path: t,
    });
    expect(nodeContext(node("indexes", [...t, "indexes"], { name: "" }), false).index).toEqual({
      on: "table",
      path: t,
    });
  });
  it("a database that the outline holds as a schema (a kind without schemas) is drawn and compared", () => {
    const main = node("database", ["main"]);
    const outline = { schemas: [{ name: "main", path: ["main"], paths: [["main"]], default: true, relations: [] }] };
    expect(ids(nodeRows(nodeContext(main, false, "s", outline as never), live, {}, noop))).toEqual(
      expect.arrayContaining(["node.diagram", "node.compare"]),
    );
    expect(ids(nodeRows(nodeContext(main, false, "s"), live, {}, noop))).not.toContain("node.diagram");
  });
});

describe("connection and cell menus", () => {
  it.each([["root:c1"], ["db\u0000public\u0000tables\u0000or%ders 1"], ["a\u007fb"]])(
    "a tree row's id gives back its key %j",
    (key) => {
      expect(keyOfRowId(rowId(key))).toBe(key);
      expect(keyOfRowId("other")).toBeUndefined();
    },
  );
  it.each([
    [true, ["connection.disconnect", "connection.refresh", "connection.edit", "connection.delete"]],
    [false, ["connection.connect", "connection.edit", "connection.delete"]],
  ])("connected %s", (connected, want) => {
    expect(ids(connectionRows({ kind: "connection", connectionId: "c", connected }, {}, noop))).toEqual(want);
  });
  const cell: CellContext = {
    kind: "cell",
    row: 0,
    column: "name",
    text: "x",
    truncated: false,
    gone: false,
    removed: false,
  };
  it.each([
    ["nothing pending", { pending: false, session: true, editable: true }, "ctx.reason.nothingPending", undefined],
    ["no session", { pending: true, session: false, editable: true }, "menu.reason.noSession", undefined],
    ["a driver that cannot edit", { pending: true, session: true, editable: false }, "driver.cannot.edit", undefined],
    [
      "a new row lacking a value",
      { pending: true, session: true, editable: true, unfilled: { row: 0, column: "name" } },
      "ctx.reason.unfilled",
      { row: 1, column: "name" },
    ],
  ])("apply is refused for %s", (_, e, key, params) => {
    const apply = cellRows(cell, e, undefined, {}, noop).find((r) => r.id === "edit.apply")!;
    expect(apply.reason?.key).toBe(key);
    if (params) expect(apply.reason?.params).toEqual(params);
  });
  it("a gone row cannot be deleted and a marked one offers to keep it", () => {
    const gone = cellRows(
      { ...cell, gone: true },
      { pending: false, session: true, editable: true },
      undefined,
      {},
      noop,
    );
    expect(gone.find((r) => r.id === "row.delete")?.reason?.key).toBe("ctx.reason.gone");
    const marked = cellRows(
      { ...cell, removed: true },
      { pending: true, session: true, editable: true },
      undefined,
      {},
      noop,
    );
    expect(marked.find((r) => r.id === "row.delete")?.labelKey).toBe("ctx.row.keep");
    expect(
      ids(
        cellRows(
          { kind: "column", column: "name" },
          { pending: false, session: true, editable: true },
          undefined,
          {},
          noop,
        ),
      ),
    ).toEqual(["result.export", "edit.apply", "edit.revert"]);
  });
});

describe("result cell menu", () => {
  const cell: CellContext = {
    kind: "cell",
    row: 0,
    column: "name",
    text: "Ada",
    truncated: false,
    gone: false,
    removed: false,
  };
  it.each([
    ["a value", cell, "Ada"],
    ["a null as the null text", { ...cell, text: null }, "∅"],
    ["a cut value marked as cut", { ...cell, text: "Lon", truncated: true }, "Lon…"],
  ])("copies %s", (_, c, want) => expect(cellCopyText(c, "∅")).toBe(want));
  it("editing entries and the export run through their handlers", () => {
    const seen: string[] = [];
    const ids = [
      "copyCell",
      "editCell",
      "setCellNull",
      "setCellEmpty",
      "addRow",
      "deleteRow",
      "exportResult",
      "showCellValue",
    ];
    const h = Object.fromEntries(ids.map((id) => [id, () => void seen.push(id)]));
    const rows = refuseUnbuilt(
      cellRows(cell, { pending: false, session: true, editable: true }, undefined, h, noop),
      h,
    );
    const why = Object.fromEntries(rows.map((r) => [r.id, r.reason?.key]));
    expect(why).toEqual({
      "cell.copy": undefined,
      "cell.edit": undefined,
      "cell.setNull": undefined,
      "cell.setEmpty": undefined,
      "row.add": undefined,
      "row.delete": undefined,
      "result.export": undefined,
      "result.value": undefined,
      "edit.apply": "ctx.reason.nothingPending",
      "edit.revert": "ctx.reason.nothingPending",
    });
    rows.filter((r) => !r.reason).forEach((r) => r.run());
    expect(seen).toEqual(ids);
  });
  it.each([
    ["a cut cell", { ...cell, cellRefusal: "cut short" }, "cell.edit", "cut short"],
    ["a gone row", { ...cell, gone: true, deleteRefusal: "no rule" }, "row.delete", "ctx.reason.gone"],
    ["a refused deletion", { ...cell, deleteRefusal: "no rule" }, "row.delete", "no rule"],
    ["a refused insert", { ...cell, insertRefusal: "no privilege" }, "row.add", "no privilege"],
  ])("%s carries its refusal", (_, c, id, want) => {
    const r = cellRows(c, { pending: true, session: true, editable: true }, undefined, {}, noop).find(
      (x) => x.id === id,
    )!;
    expect(r.reason?.key === "ctx.reason.text" ? r.reason.params?.text : r.reason?.key).toBe(want);
  });
  it("a row marked for deletion offers Keep row; Apply names the first new row lacking a value from 1", () => {
    const rows = cellRows(
      { ...cell, removed: true },
      { pending: true, session: true, editable: true, unfilled: { row: 4, column: "name" } },
      undefined,
      {},
      noop,
    );
    expect(rows.find((r) => r.id === "row.delete")?.labelKey).toBe("ctx.row.keep");
    expect(rows.find((r) => r.id === "edit.apply")?.reason).toEqual({
      key: "ctx.reason.unfilled",
      params: { row: 5, column: "name" },
    });
  });
});
