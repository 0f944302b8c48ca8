import { commandsOver } from "../../../core/ipc";
import { describe, expect, it } from "vitest";
import type { TreeNode } from "../../../bindings/types";
import {
  approxRows,
  groupLevel,
  prefixOf,
  rowId,
  siblingPositions,
  TreeStore,
  catalogueRows,
  searchStep,
  treeKey,
  typeAhead,
  type TreeRowModel,
} from "./tree";
import { treeNode } from "../../testing";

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

describe("object tree", () => {
  const n = (name: string, kind = "table", path = ["db", name]): TreeNode =>
    treeNode(kind, path, { name, qualified: kind === "table" ? name : null });
  it("groups by prefix at the threshold", () => {
    const level = [n("a_x"), n("a_y"), n("a_z"), n("b_x"), n("c")];
    const g = groupLevel(level, 3);
    expect(g.map((i) => ("group" in i ? `[${i.group}:${i.members.length}]` : i.node.name))).toEqual([
      "[a_:3]",
      "b_x",
      "c",
    ]);
    expect(groupLevel(level, 4).every((i) => "node" in i)).toBe(true);
    expect(prefixOf("_tmp")).toBeUndefined();
  });
  it.each([
    ["999.6", "tree.rows.plain", 1000],
    ["1", "tree.rows.one", 1],
    ["1249999", "tree.rows.m", "1.2"],
    ["45500", "tree.rows.k", 46],
    ["-1", undefined, undefined],
  ])("approximate rows %s", (t, key, count) => {
    expect(approxRows(t)?.key).toBe(key);
    expect(approxRows(t)?.count).toBe(count);
  });
  it("escapes row ids", () => expect(rowId("a\u0000b%c d")).toBe("tree-row-a%00b%25c%20d"));
  it("loads levels, drops stale answers and shows message rows", async () => {
    const s = new TreeStore();
    s.reset("s1");
    let release: (v: unknown) => void = () => {};
    const slow = new Promise((ok) => (release = ok));
    const call = (async (cmd: string, args: { path: string[] }) => {
      if (args.path.length === 0) return { ok: true, value: [n("db", "database", ["db"])] };
      if (args.path.join("/") === "db") {
        await slow;
        return { ok: true, value: [n("t1"), n("t2")] };
      }
      return { ok: false, error: new Error("no " + cmd) };
    }) as never;
    await s.load(commandsOver(call), []);
    const pending = s.expand(commandsOver(call), ["db"]);
    expect(catalogueRows(s, { groupAt: 0, byName: false, filter: "" }).map((r) => r.type)).toEqual(["node", "message"]);
    release(null);
    await pending;
    const rows = catalogueRows(s, { groupAt: 0, byName: false, filter: "" });
    expect(rows.map((r) => (r.type === "node" ? r.node.name : r.type))).toEqual(["db", "t1", "t2"]);
    expect(
      catalogueRows(s, { groupAt: 0, byName: false, filter: "T2" }).map((r) =>
        r.type === "node" ? r.node.name : r.type,
      ),
    ).toEqual(["db", "t2"]);
    await s.expand(commandsOver(call), ["db", "t1"]);
    expect(catalogueRows(s, { groupAt: 0, byName: false, filter: "" })[2]).toMatchObject({
      type: "message",
      state: "failed",
    });
    s.reset("s2");
    expect(s.nodes.size).toBe(0);
  });
  it("filters groups by the members they keep and counts siblings over what is shown", async () => {
    const s = new TreeStore();
    s.reset("s");
    const level = [n("a_x"), n("a_y"), n("a_z"), n("b_x"), n("c")];
    await s.load(
      commandsOver(async () => ({ ok: true, value: level })),
      [],
    );
    s.expanded.add("\u0000a_");
    const shown = (filter: string) =>
      catalogueRows(s, { groupAt: 3, byName: false, filter }).map((r) =>
        r.type === "node" ? r.node.name : r.type === "group" ? `[${r.label}]` : r.type,
      );
    expect(shown("")).toEqual(["[a_]", "a_x", "a_y", "a_z", "b_x", "c"]);
    expect(shown("y")).toEqual(["[a_]", "a_y"]);
    expect(shown("c")).toEqual(["c"]);
    const rows = catalogueRows(s, { groupAt: 3, byName: false, filter: "x" });
    expect(siblingPositions(rows)).toEqual([
      { pos: 1, size: 2 },
      { pos: 1, size: 1 },
      { pos: 2, size: 2 },
    ]);
  });
  it("re-reads the outline, warming the default, the expanded and the schemas that had relations", async () => {
    const schema = (name: string, def = false, relations = 0) => ({
      name,
      path: ["db", name],
      paths: [["db", name]],
      default: def,
      relations: Array.from({ length: relations }, () => ({ name: "t", kind: "table", columns: [] })),
    });
    const warmed: string[] = [];
    const call = (async (cmd: string, a: { warm: string[] | null; path: string[] }) => {
      if (cmd !== "schema_outline") return { ok: true, value: [] };
      warmed.push(a.warm ? a.warm.join("/") : "whole");
      return {
        ok: true,
        value: { schemas: [schema("public", true), schema("audit"), schema("sales"), schema("idle")] },
      };
    }) as never;
    const s = new TreeStore();
    s.reset("s");
    Object.assign(s, { outline: { schemas: [schema("audit", false, 2), schema("idle")] } });
    s.expanded.add("db\u0000sales");
    await s.refreshOutline(commandsOver(call));
    expect(warmed).toEqual(["whole", "db/public", "db/audit", "db/sales"]);
    expect(s.outline?.schemas.map((x) => x.name)).toEqual(["public", "audit", "sales", "idle"]);
  });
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

describe("a source that has a level less", () => {
  // An ODBC source answers its relations a level up, their paths keeping
  // the missing level's empty segment: SQLite's at the top, MariaDB's under
  // each database.
  const children: Record<string, TreeNode[]> = {
    "": [node(["", "", "parent"]), node(["shop"], "database")],
    shop: [node(["shop", "", "orders"])],
    "\u0000\u0000parent": [node(["", "", "parent", "id"], "column", false)],
    "shop\u0000\u0000orders": [node(["shop", "", "orders", "id"], "column", false)],
  };
  const call = (async (_cmd: string, a: { path: string[] }) => ({
    ok: true,
    value: children[a.path.join("\u0000")] ?? [],
  })) as never;
  it("finds such a node where it was listed, and restores and keeps it expanded", async () => {
    const s = new TreeStore();
    s.reset("s");
    await s.load(commandsOver(call), []);
    await s.restore(commandsOver(call), [["shop", "", "orders"], ["shop"], ["", "", "parent"]]);
    expect(s.find(["", "", "parent"])?.path).toEqual(["", "", "parent"]);
    expect(s.find(["shop", "", "orders"])?.path).toEqual(["shop", "", "orders"]);
    expect(s.find(["shop", "x", "orders"])).toBeUndefined();
    expect(s.expanded.has("shop\u0000\u0000orders")).toBe(true);
    const rows = catalogueRows(s, { groupAt: 0, byName: false, filter: "" });
    expect(rows.map((r) => (r.type === "node" ? r.node.path.join("/") : r.type))).toEqual([
      "//parent",
      "//parent/id",
      "shop",
      "shop//orders",
      "shop//orders/id",
    ]);
    await s.refreshKeepingPlace(commandsOver(call), []);
    expect(s.expanded.has("\u0000\u0000parent")).toBe(true);
    expect(s.nodes.get("shop\u0000\u0000orders")?.length).toBe(1);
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

describe("catalogue search box", () => {
  it.each([
    ["", ["search"], "none"],
    ["  ", [], "none"],
    ["ab", ["search"], "short"],
    [" abc ", ["search"], "search"],
    ["abc", ["cancel"], "refused"],
  ])("%j with duties %j", (text, duties, want) => expect(searchStep(text, duties)).toBe(want));
});
