import { afterEach, describe, expect, it, vi } from "vitest";
import { makeLayoutStore } from "../../core/state/store";
import {
  acceptLayout,
  BUILD_KINDS,
  FIRST_RUN_ORDER,
  firstRunKinds,
  placeDataTab,
  placeZone,
  restoreLayout,
  topicTitles,
  type DockOps,
  type PanelFact,
  type SavedLayout,
  tabStep,
  type GroupFact,
} from "./layout";
import { parseTopicId } from "../state/tabs";

const grid = (...ids: string[]): PanelFact[] => ids.map((id) => ({ id, inEdge: id === "tree" }));
const layoutOf = (...components: string[]) =>
  JSON.stringify({
    grid: { root: {} },
    panels: Object.fromEntries(components.map((c, i) => [`${c}:${i}`, { contentComponent: c }])),
  });

/** A dock that records what restoring did to it. */
function fakeDock(loaded: string[] | Error) {
  let panels: string[] = [];
  const log: string[] = [];
  const announcing: boolean[] = [];
  const ops: DockOps = {
    load: (saved: SavedLayout) => {
      log.push("load");
      if (loaded instanceof Error) {
        panels = Object.keys(saved.panels).slice(0, 1);
        throw loaded;
      }
      panels = [...loaded];
    },
    clear: () => (log.push("clear"), (panels = [])),
    panelIds: () => [...panels],
    close: (id) => (log.push(`close ${id}`), (panels = panels.filter((p) => p !== id))),
    buildDefault: () => (log.push("default"), (panels = ["tree", "console"])),
    treeIntoEdge: () => void log.push("edge"),
    announcing: (on) => void announcing.push(on),
  };
  return { ops, log, announcing, panels: () => panels };
}

describe("restoring a saved arrangement", () => {
  const saved = layoutOf("tree", "console", "table", "table", "table", "topic");

  it("comes back with the zones only, announcements off meanwhile, the tree put into the edge group", () => {
    const d = fakeDock(["tree", "console", "table:a", "table:b", "table:c", "topic:k:tail orders", "history"]);
    expect(restoreLayout(d.ops, saved)).toBe("saved");
    expect(d.panels()).toEqual(["tree", "console", "history"]);
    expect(d.log).toEqual([
      "load",
      "close table:a",
      "close table:b",
      "close table:c",
      "close topic:k:tail orders",
      "edge",
    ]);
    expect(d.announcing).toEqual([false, true]);
  });

  it.each([
    ["not JSON", "{"],
    ["no grid", JSON.stringify({ panels: {} })],
    ["panels not an object", JSON.stringify({ grid: {}, panels: [] })],
    ["an unknown component", layoutOf("tree", "console", "spreadsheet")],
    ["nothing stored", ""],
  ])("builds the default layout for %s", (_what, text) => {
    const d = fakeDock(["tree"]);
    expect(restoreLayout(d.ops, text)).toBe("default");
    expect(d.log).toEqual(["default", "edge"]);
    expect(d.announcing).toEqual([false, true]);
  });

  it("builds the default layout when only data tabs were saved", () => {
    const d = fakeDock(["table:a", "diagram:s"]);
    expect(restoreLayout(d.ops, layoutOf("table", "diagram"))).toBe("default");
    expect(d.log).toEqual(["load", "close table:a", "close diagram:s", "default", "edge"]);
  });

  it("clears the dock first when loading fails, and switches announcements back on", () => {
    const d = fakeDock(new Error("the grid does not fit"));
    expect(restoreLayout(d.ops, saved)).toBe("default");
    expect(d.log).toEqual(["load", "clear", "default", "edge"]);
    expect(d.announcing).toEqual([false, true]);
  });

  it("switches announcements back on even when building the default layout throws", () => {
    const d = fakeDock(["tree"]);
    d.ops.buildDefault = () => {
      throw new Error("no room");
    };
    expect(() => restoreLayout(d.ops, "")).toThrow("no room");
    expect(d.announcing).toEqual([false, true]);
  });

  it("accepts an arrangement with a panel of every zone and data tab kind", () => {
    const all = layoutOf(
      "tree",
      "console",
      "result",
      "history",
      "diagnostics",
      "sessions",
      "table",
      "topic",
      "compare",
      "rows",
      "diagram",
      "usages",
    );
    expect(acceptLayout(all)).toBeTruthy();
    expect(acceptLayout(JSON.stringify({ grid: {}, panels: { a: null } }))).toBeUndefined();
    expect(acceptLayout("[]")).toBeUndefined();
  });
});

describe("placing panels", () => {
  it.each<[string, string, PanelFact[], ReturnType<typeof placeDataTab>]>([
    ["an open tab is activated", "table:t", grid("tree", "console", "table:t"), { kind: "activate" }],
    [
      "a table tab joins another table tab",
      "table:u",
      grid("tree", "console", "result", "table:t"),
      { kind: "within", reference: "result" },
    ],
    [
      "a diagram joins a table tab",
      "diagram:s",
      grid("tree", "console", "table:t"),
      { kind: "within", reference: "table:t" },
    ],
    [
      "without a table tab or result, above the console",
      "usages:x",
      grid("tree", "console"),
      { kind: "beside", reference: "console", direction: "above" },
    ],
    ["nothing in the grid: right of everything", "table:t", grid("tree"), { kind: "outer", direction: "right" }],
    [
      "the result zone in the edge group is no host",
      "table:t",
      [{ id: "result", inEdge: true }],
      { kind: "outer", direction: "right" },
    ],
    [
      "a topic tab joins another topic tab",
      "topic:b:tail x",
      grid("console", "table:t", "topic:a:tail y"),
      { kind: "within", reference: "topic:a:tail y" },
    ],
    ["a topic tab never joins a table tab", "topic:b:tail x", grid("table:t"), { kind: "outer", direction: "right" }],
  ])("%s", (_what, id, panels, want) => {
    expect(placeDataTab(id, panels, 900)).toEqual(want);
  });

  it.each([
    [900, 570],
    [500, 250],
    [661, 331],
  ])("a first topic tab opens right of a console %i pixels wide, %i wide", (width, want) => {
    expect(placeDataTab("topic:b:tail x", grid("tree", "console"), width)).toEqual({
      kind: "beside",
      reference: "console",
      direction: "right",
      initialWidth: want,
    });
  });

  it.each<[Parameters<typeof placeZone>[0], PanelFact[], ReturnType<typeof placeZone>]>([
    ["console", grid("tree", "result"), { kind: "beside", reference: "result", direction: "above" }],
    ["console", grid("tree"), { kind: "outer", direction: "below" }],
    ["result", grid("tree", "console", "table:t"), { kind: "within", reference: "table:t" }],
    ["result", grid("tree", "console"), { kind: "beside", reference: "console", direction: "below" }],
    ["result", grid("tree"), { kind: "outer", direction: "right" }],
    ["history", grid("console", "result"), { kind: "beside", reference: "result", direction: "right" }],
    [
      "sessions",
      [
        { id: "console", inEdge: false },
        { id: "result", inEdge: true },
      ],
      { kind: "beside", reference: "console", direction: "above" },
    ],
    ["diagnostics", grid("tree"), { kind: "outer", direction: "right" }],
    ["history", grid("history"), { kind: "activate" }],
  ])("the %s zone opens at its place", (zone, panels, want) => {
    expect(placeZone(zone, panels)).toEqual(want);
  });

  it("rows opened over or under a console of a known height take three fifths of its column", () => {
    const want = { kind: "beside", reference: "console", initialHeight: 300 };
    expect(placeZone("result", grid("tree", "console"), 500)).toEqual({ ...want, direction: "below" });
    expect(placeDataTab("table:t", grid("tree", "console"), 900, 500)).toEqual({ ...want, direction: "above" });
    // Another zone over the console takes what the dock gives it.
    expect(placeZone("history", grid("tree", "console"), 500)).toEqual({
      kind: "beside",
      reference: "console",
      direction: "above",
    });
  });
});

describe("topic tab titles", () => {
  const name = (id: string) => ({ k1: "events @ east", k2: "events @ west" })[id] ?? id;
  const tabs = (...ids: string[]) => ids.map((id) => parseTopicId(id)!);

  it("reads the connection and the line from the id, a one-shot line's counter left out", () => {
    expect(parseTopicId("topic:k1:tail orders --from 5")).toEqual({
      id: "topic:k1:tail orders --from 5",
      connectionId: "k1",
      line: "tail orders --from 5",
    });
    expect(parseTopicId("topic:k1#3:get orders")?.connectionId).toBe("k1");
    expect(parseTopicId("table:public.orders")).toBeUndefined();
  });

  it.each<[string, string[], string[]]>([
    ["a lone tab is its source", ["topic:k1:tail orders --from 5"], ["orders"]],
    ["a one-word line is the whole line", ["topic:k1:orders"], ["orders"]],
    [
      "one topic on two connections adds each connection's name",
      ["topic:k1:tail orders", "topic:k2:tail orders"],
      ["orders · events @ east", "orders · events @ west"],
    ],
    [
      "one topic twice on one connection adds the options",
      ["topic:k1:tail orders --from 5", "topic:k1#1:get orders --peek"],
      ["orders · --from 5", "orders · --peek"],
    ],
    ["other topics change nothing", ["topic:k1:tail orders", "topic:k2:tail payments"], ["orders", "payments"]],
  ])("%s", (_what, ids, want) => {
    const titles = topicTitles(tabs(...ids), name);
    expect(ids.map((id) => titles.get(id))).toEqual(want);
  });
});

describe("stepping tabs", () => {
  const edge: GroupFact = { id: "edge", inEdge: true, panels: ["tree"], active: "tree" };
  const main: GroupFact = { id: "g1", inEdge: false, panels: ["console", "table:a", "table:b"], active: "table:a" };
  const side: GroupFact = { id: "g2", inEdge: false, panels: ["history", "sessions"], active: "history" };
  const lone: GroupFact = { id: "g3", inEdge: false, panels: ["result"], active: "result" };
  it.each<[string, GroupFact[], string | undefined, string | undefined, "next" | "previous", string | undefined]>([
    ["next in the active group", [edge, main, side], "g1", undefined, "next", "table:b"],
    ["previous in the active group", [edge, main, side], "g1", undefined, "previous", "console"],
    ["next wraps to the first", [edge, { ...main, active: "table:b" }], "g1", undefined, "next", "console"],
    ["previous wraps to the last", [edge, { ...main, active: "console" }], "g1", undefined, "previous", "table:b"],
    ["from the tree, the group active before it", [edge, main, side], "edge", "g2", "next", "sessions"],
    [
      "from the tree with no group before, the first with two panels",
      [edge, lone, side],
      "edge",
      undefined,
      "next",
      "sessions",
    ],
    ["a group of one panel stays", [edge, lone], "g3", undefined, "next", undefined],
    ["a group that is gone is not stepped in", [edge, lone], "edge", "g9", "next", undefined],
  ])("%s", (_, groups, active, last, step, want) => {
    expect(tabStep(groups, active, last, step)).toBe(want);
  });
});

describe("the first-run page's kinds", () => {
  it("lists every kind of the build once: the fixed order's kinds first in its order, then the rest in the build's order", () => {
    const kinds = firstRunKinds(BUILD_KINDS);
    expect([...kinds].sort()).toEqual([...BUILD_KINDS].sort());
    const fixed = kinds.filter((k) => FIRST_RUN_ORDER.includes(k));
    expect(fixed).toEqual(FIRST_RUN_ORDER.filter((k) => (BUILD_KINDS as readonly string[]).includes(k)));
    expect(kinds.slice(0, fixed.length)).toEqual(fixed);
    expect(kinds.slice(fixed.length)).toEqual(BUILD_KINDS.filter((k) => !FIRST_RUN_ORDER.includes(k)));
    // Every kind the fixed order names is one this build has, and only ODBC is left to the end.
    expect(fixed).toHaveLength(FIRST_RUN_ORDER.length);
    expect(kinds.slice(fixed.length)).toEqual(["odbc"]);
  });

  it("leaves out kinds the build lacks and keeps the build's order for the rest", () => {
    expect(firstRunKinds(["sqlite", "zeta", "postgres", "alpha"])).toEqual(["postgres", "sqlite", "zeta", "alpha"]);
  });
});

describe("the layout store", () => {
  afterEach(() => void vi.useRealTimers());

  it("empties the stored layout on reset and drops a write still waiting", async () => {
    vi.useFakeTimers();
    const saved: string[] = [];
    const s = makeLayoutStore(async (_p, text) => void saved.push(text));
    s.hand("a");
    await s.reset();
    vi.advanceTimersByTime(1000);
    expect(saved).toEqual([""]);
  });
});
