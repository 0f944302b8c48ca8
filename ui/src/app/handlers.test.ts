// @vitest-environment happy-dom
// Every entry the main window offers (the command table, the tree's and the
// result's context menus) calls a handler this window serves: none is left
// to answer that it is not built; and the transaction's rows refuse what a
// press would be refused.
import { describe, expect, it } from "vitest";
import { answerCalls } from "../core/ipc";
import { chosenConnectionAtom, makePageStore, sessionsAtom } from "../core/state/store";
import { DEFINITIONS, EMPTY_STATE, buildRows, refuseUnbuilt, type Handlers } from "../ui/commands";
import type { SessionInfo } from "../bindings/types";
import { Work } from "../work/state";
import { cellRows, connectionRows, NODE_ENTRIES } from "../work/tree";
import { subscribeFacts, windowHandlers, workFacts } from "./main";

const sent: Array<[string, Record<string, unknown>]> = [];
answerCalls(async (cmd, args) => {
  sent.push([cmd, args]);
  if (cmd === "begin_query") return `r${sent.length}`;
  if (cmd === "statement_parameters" || cmd === "tree_children" || cmd === "read_open_nodes") return [];
  if (cmd === "execute_query")
    return {
      rows: 0,
      affected: null,
      elapsedMs: 1,
      more: null,
      limit: null,
      filterable: true,
      sortable: true,
      countable: true,
      changesSchema: false,
    };
  return null;
});

function handlers(): Handlers {
  const store = makePageStore();
  const work = new Work(store);
  return windowHandlers({ settings: undefined, write: async () => {}, t: (k) => k, work, store, screens: {} as never });
}

describe("the main window's handlers", () => {
  it("serve every handler an entry names", () => {
    const h = handlers();
    const none = () => {};
    const cell = {
      kind: "cell",
      row: 0,
      column: "a",
      text: "x",
      truncated: false,
      gone: false,
      removed: false,
    } as const;
    const edits = { pending: false, session: true, editable: true };
    const named = [
      ...DEFINITIONS.map((d) => d.handler),
      ...NODE_ENTRIES.map((e) => e.handler),
      ...[true, false].flatMap((connected) =>
        connectionRows({ kind: "connection", connectionId: "c", connected }, {}, none).map((r) => r.handler),
      ),
      ...cellRows(cell, edits, undefined, {}, none).map((r) => r.handler),
      ...cellRows({ kind: "column", column: "a" }, edits, undefined, {}, none).map((r) => r.handler),
      // Rows the table makes per recent connection, recent script, bookmark and colour scheme.
      "openRecent",
      "openRecentScript",
      "openBookmark",
      "setScheme",
    ];
    const missing = [...new Set(named)].filter((name) => typeof h[name as string] !== "function");
    expect(missing).toEqual([]);
  });

  it("leave no row of the palette refused as not built", () => {
    const h = handlers();
    const rows = refuseUnbuilt(
      buildRows({ ...EMPTY_STATE, session: true, appInfo: true }, h, () => {}),
      h,
    );
    expect(rows.filter((r) => r.reason?.key === "menu.reason.notBuilt").map((r) => r.id)).toEqual([]);
  });
});

describe("reading the panel in front again", () => {
  const session = {
    id: "s1",
    connectionId: "c1",
    commitMode: "auto",
    access: "readWrite",
    production: false,
    capabilities: { duties: ["edit"], transactions: true },
  };
  /** A table tab read once over session s1, in front. */
  const setup = async (open: boolean) => {
    const store = makePageStore();
    const work = new Work(store);
    store.set(sessionsAtom, [session as never]);
    store.set(chosenConnectionAtom, "c1");
    await work.openNode(["db", "t"], "t");
    const id = work.activeSurface;
    work.surfaces.update(id, { whereClause: "id > 2", orderClause: "id desc" });
    if (!open) store.set(sessionsAtom, []);
    work.panels.panelInFront = id;
    return { work, id };
  };
  it("reads a table tab again with its filter and order", async () => {
    const { work } = await setup(true);
    expect(work.windowFacts()).toMatchObject({ readable: true, rereadDrops: 0 });
    sent.length = 0;
    work.panels.readPanelAgain();
    await new Promise((r) => setTimeout(r, 0));
    expect(sent.find(([c]) => c === "execute_query")?.[1]).toMatchObject({
      sessionId: "s1",
      sql: "select * from t",
      wanted: { offset: 0, filter: "id > 2", sort: "id desc" },
    });
  });
  it("offers nothing over a closed session, and counts the edits a reading would drop", async () => {
    expect((await setup(false)).work.windowFacts()).toMatchObject({ readable: false });
    const { work, id } = await setup(true);
    work.surfaces.pending(id).set({ row: 0, column: 1, value: "x", old: "y" });
    expect(work.windowFacts()).toMatchObject({ readable: true, rereadDrops: 1 });
  });
  it("reads another panel through the reading it offered", async () => {
    const { work } = await setup(true);
    let read = 0;
    work.panels.readAgain.set("sessions", () => read++);
    work.panels.panelInFront = "sessions";
    expect(work.windowFacts().readable).toBe(true);
    work.panels.readPanelAgain();
    expect(read).toBe(1);
  });
});

describe("the transaction's rows while Run's press has not started a statement yet", () => {
  const session = {
    id: "s",
    connectionId: "c",
    connectionName: "Shop",
    commitMode: "manual",
    access: "readWrite",
    production: false,
    capabilities: { transactions: true, duties: [], cancelDiscardsTransaction: false, shapes: ["rows"] },
  } as unknown as SessionInfo;
  function onSession(state: "open" | "failed" | "idle") {
    const store = makePageStore();
    store.set(sessionsAtom, [session]);
    store.set(chosenConnectionAtom, "c");
    const work = new Work(store);
    work.tx.keeper.take("s", { state, ageMs: "0" });
    let told = 0;
    subscribeFacts(work, () => told++);
    const reasons = () => {
      const rows = buildRows({ ...EMPTY_STATE, ...workFacts(work) }, {}, () => {});
      return ["tx.commit", "tx.rollback"].map((id) => rows.find((r) => r.id === id)?.reason?.key);
    };
    return { work, reasons, told: () => told };
  }

  // No surface runs yet: only the press is known, as the toolbar's buttons know it.
  it.each(["open", "failed"] as const)(
    "with a transaction %s, Commit and Roll back are refused from the press",
    (state) => {
      const { work, reasons, told } = onSession(state);
      expect(reasons()).toEqual([undefined, undefined]);
      const ended = work.tx.runAsked("s");
      expect(told()).toBe(1);
      expect(reasons()).toEqual(["menu.reason.txRunning", "menu.reason.txRunning"]);
      ended();
      expect(told()).toBe(2);
      expect(reasons()).toEqual([undefined, undefined]);
    },
  );

  it("a press with no transaction open asks for no redraw of the table", () => {
    const { work, told } = onSession("idle");
    work.tx.runAsked("s")();
    expect(told()).toBe(0);
  });
});
