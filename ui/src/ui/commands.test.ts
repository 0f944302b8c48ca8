import { describe, expect, it } from "vitest";
import { buildRows, EMPTY_STATE, type WindowState } from "./commands";
import { nodeContext } from "../work/tree";
import { treeNode } from "../work/testing";

const node = treeNode;
const table = node("table", ["db", "public", "tables", "orders"], { qualified: '"public"."orders"' });
const live: WindowState = {
  ...EMPTY_STATE,
  session: true,
  duties: ["ddl", "dump", "load", "diagram", "snapshot", "edit"],
};
const noop = () => {};

describe("the Tools menu", () => {
  const schema = node("schema", ["db", "public"]);
  const view = node("view", ["db", "public", "views", "v"], { qualified: '"public"."v"' });
  const tools = (s: WindowState, h: Record<string, (arg?: unknown) => void> = {}) =>
    Object.fromEntries(
      buildRows(s, h, noop)
        .filter((r) => r.id.startsWith("catalog."))
        .map((r) => [r.id, r]),
    );
  it.each([
    [
      "nothing selected",
      undefined,
      live,
      {
        "catalog.diagram": "noSchema",
        "catalog.refresh": "nothingSelected",
        "catalog.dump": "noDumpable",
        "catalog.load": "noTable",
        "catalog.copy": "noTable",
        "catalog.alter": "notAlterable",
        "catalog.usages": "noUsable",
      },
    ],
    [
      "a table",
      table,
      live,
      {
        "catalog.diagram": "noSchema",
        "catalog.refresh": undefined,
        "catalog.dump": undefined,
        "catalog.load": undefined,
        "catalog.copy": undefined,
        "catalog.alter": undefined,
        "catalog.usages": undefined,
      },
    ],
    [
      "a table of a read-only connection",
      table,
      { ...live, readOnly: true },
      { "catalog.load": "readOnly", "catalog.alter": "readOnly", "catalog.dump": undefined },
    ],
    [
      "a view",
      view,
      live,
      {
        "catalog.dump": "noDumpable",
        "catalog.load": "noTable",
        "catalog.alter": "notAlterable",
        "catalog.usages": undefined,
      },
    ],
    [
      "a schema",
      schema,
      { ...live, duties: ["dump"] },
      { "catalog.diagram": "driver.cannot.diagram", "catalog.dump": undefined, "catalog.load": "noTable" },
    ],
  ])("with %s selected", (_, n, s, want) => {
    const rows = tools({ ...s, selected: n && nodeContext(n, false) });
    for (const [id, key] of Object.entries(want))
      expect(rows[id].reason?.key).toBe(key === undefined ? undefined : key.includes(".") ? key : `menu.reason.${key}`);
  });
  it("judges the selected node by the session it was read from, not by the console's", () => {
    // The console on a read-write session that writes schema statements; the node read from a read-only one that writes none.
    const own = { session: true, duties: ["dump"], readOnly: true, running: false };
    const rows = tools({ ...live, selected: { ...nodeContext(table, false), facts: own } });
    expect(rows["catalog.alter"].reason?.key).toBe("menu.reason.readOnly");
    expect(rows["catalog.load"].reason?.key).toBe("menu.reason.readOnly");
    expect(rows["catalog.dump"].reason).toBeUndefined();
    const busy = tools({ ...live, selected: { ...nodeContext(table, false), facts: { ...own, running: true } } });
    expect(busy["catalog.dump"].reason?.key).toBe("menu.reason.running");
  });
  it("every entry hands the selected node to the tree handler it calls", () => {
    const got: Array<[string, unknown]> = [];
    const names = [
      "diagramNode",
      "refreshNode",
      "dumpNode",
      "loadIntoNode",
      "copyFromNode",
      "alterNode",
      "usagesOfNode",
    ];
    const h = Object.fromEntries(names.map((n) => [n, (arg?: unknown) => void got.push([n, arg])]));
    const selected = nodeContext(table, false);
    for (const r of Object.values(tools({ ...live, selected }, h))) r.run();
    expect(got.map((g) => g[0])).toEqual(names);
    expect(got.every((g) => g[1] === selected)).toBe(true);
  });
});
