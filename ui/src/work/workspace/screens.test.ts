import { describe, expect, it } from "vitest";
import type { Bookmark, ConnectionDraft, DbKind, Project, SessionInfo, TreeNode } from "../../bindings/types";
import {
  newDraft,
  pagesOf,
  probeFor,
  problems,
  secretsFor,
  tlsBlock,
  withAuth,
  withJump,
  withTls,
  type KeyProbe,
  type TlsChoice,
} from "../connections/draft";
import { buildRows, DEFAULT_KEYS, editorKeys, EMPTY_STATE, refuseUnbuilt, type WindowState } from "../../ui/commands";
import { cellCopyText } from "../results/grid";
import { makeBookmarks, type BookmarkState } from "../tree/bookmarks";
import { cellRows, connectionRows, gather, keyOfRowId, nodeContext, nodeRows, type CellContext } from "../tree/menus";
import { rowId } from "../tree/tree";
import { chordMatches, filterRows, firstRunnable, fitted, shortcutRow, typedElsewhere, type KeyPress } from "./palette";
import { badge, makeProjects, type ProjectsState } from "../connections/projects";
import type { Caller } from "../run/run";
import { treeNode } from "../testing";

type Reply = { ok: true; value: unknown } | { ok: false; error: { message: string } };
/** A caller that records every call and answers from a table (a function of the arguments, or a fixed reply). */
function fakeCaller(replies: Record<string, Reply | ((args: Record<string, unknown>) => Reply)>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const call = (async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([cmd, args]);
    const r = replies[cmd] ?? { ok: true, value: null };
    return typeof r === "function" ? r(args) : r;
  }) as unknown as Caller;
  return { call, calls, names: () => calls.map((c) => c[0]) };
}
const fail = (message: string): Reply => ({ ok: false, error: { message } });
const ok = (value: unknown): Reply => ({ ok: true, value });

const node = treeNode;
const table = node("table", ["db", "public", "tables", "orders"], { qualified: '"public"."orders"' });
const live: WindowState = {
  ...EMPTY_STATE,
  session: true,
  duties: ["ddl", "dump", "load", "diagram", "snapshot", "edit"],
};
const selectedTable = nodeContext(table, false);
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
});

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

describe("palette and shortcuts", () => {
  const rows = [
    { id: "query.run", label: "Run the statement under the cursor", reason: "no session" },
    { id: "tree.show", label: "Database panel" },
    { id: "result.value", label: "Show the cell value" },
    { id: "tx.commit", label: "Commit", reason: "no session" },
  ];
  it.each([
    ["", 4],
    ["RUN statement", 1],
    ["panel tree", 1],
    ["run panel", 0],
    ["  commit  ", 1],
  ])("%j shows %i rows", (typed, n) => expect(filterRows(rows, typed, (r) => r.label)).toHaveLength(n));
  it("highlights the first runnable row, none when every shown row is refused", () => {
    expect(firstRunnable(rows)).toBe(1);
    expect(firstRunnable(filterRows(rows, "commit", (r) => r.label))).toBe(-1);
  });
  const press = (code: string, over: Partial<KeyPress> = {}): KeyPress => ({
    code,
    key: code.replace(/^Key/, "").toLowerCase(),
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    altKey: false,
    ...over,
  });
  it.each([
    ["$mod+KeyP", press("KeyP", { ctrlKey: true }), false, true],
    ["$mod+KeyP", press("KeyP", { metaKey: true }), true, true],
    ["$mod+KeyP", press("KeyP", { ctrlKey: true }), true, false],
    ["$mod+KeyP", press("KeyP", { ctrlKey: true, shiftKey: true }), false, false],
    ["$mod+Shift+KeyB", press("KeyB", { ctrlKey: true, shiftKey: true }), false, true],
    ["F5", press("F5"), false, true],
    ["Alt+F7", press("F7"), false, false],
  ])("%s against a press (mac %s)", (chord, e, mac, want) => expect(chordMatches(chord, e, mac)).toBe(want));
  it("another layout's AltGr letter is not the chord of its physical key", () => {
    expect(typedElsewhere(press("KeyQ", { key: "@", altGraph: true }))).toBe(true);
    expect(typedElsewhere(press("KeyQ", { key: "q", altGraph: true }))).toBe(false);
    expect(typedElsewhere(press("KeyQ", { key: "@" }))).toBe(false);
  });
  const keys = { "tree.show": "$mod+Shift+KeyB", "result.value": "$mod+Shift+KeyV", "tx.commit": "$mod+Alt+KeyK" };
  const at = { dialogOpen: false, editable: false, mac: false };
  it.each([
    ["the tree chord runs its row", press("KeyB", { ctrlKey: true, shiftKey: true }), at, "tree.show"],
    [
      "nothing while a dialog is open",
      press("KeyB", { ctrlKey: true, shiftKey: true }),
      { ...at, dialogOpen: true },
      undefined,
    ],
    ["paste chord outside a field runs", press("KeyV", { ctrlKey: true, shiftKey: true }), at, "result.value"],
    [
      "paste chord in a field pastes",
      press("KeyV", { ctrlKey: true, shiftKey: true }),
      { ...at, editable: true },
      undefined,
    ],
    ["a refused row does not run", press("KeyK", { ctrlKey: true, altKey: true }), at, undefined],
  ])("%s", (_, e, where, want) => expect(shortcutRow(e, keys, rows, where)?.id).toBe(want));
  // The window's shortcut handler against the console editor: a key is taken
  // only for a row that has a handler and may run now; every other key is left
  // to the editor (its own find, undo, run and line commands).
  describe("which keys reach the console editor", () => {
    const served = {
      findInConsole: noop,
      replaceInConsole: noop,
      toggleFilterRow: noop,
      refreshNode: noop,
      openSettings: noop,
      zoomIn: noop,
      runStatement: noop,
      exportResult: noop,
    };
    const table = (s: Partial<WindowState>) =>
      refuseUnbuilt(buildRows({ ...EMPTY_STATE, session: true, ...s }, served, noop), served);
    const inEditor = { dialogOpen: false, editable: true, mac: false };
    const ctrl = (code: string, over: Partial<KeyPress> = {}) => press(code, { ctrlKey: true, ...over });
    it.each([
      ["Ctrl+F opens the console's find", ctrl("KeyF"), {}, "console.find"],
      ["Ctrl+R opens find and replace", ctrl("KeyR"), {}, "console.replace"],
      ["Ctrl+, opens the settings", ctrl("Comma", { key: "," }), {}, "settings.open"],
      ["F5 refreshes the selected node", press("F5"), { selected: selectedTable }, "catalog.refresh"],
      ["F5 with nothing selected reaches the editor", press("F5"), {}, undefined],
      ["Ctrl+S: saving scripts is not built", ctrl("KeyS"), {}, undefined],
      ["Ctrl+N: new scripts are not built", ctrl("KeyN"), {}, undefined],
      [
        "Ctrl+Shift+E opens the export",
        ctrl("KeyE", { shiftKey: true }),
        { result: true, resultSql: true },
        "result.export",
      ],
      [
        "Ctrl+Shift+E without a statement behind the result reaches the editor",
        ctrl("KeyE", { shiftKey: true }),
        { result: true },
        undefined,
      ],
      [
        "Ctrl+Alt+K: commit is not built",
        ctrl("KeyK", { altKey: true }),
        { state: "open" as WindowState["state"] },
        undefined,
      ],
      ["Ctrl+PageDown: tab stepping is not built", ctrl("PageDown", { key: "PageDown" }), {}, undefined],
      ["Ctrl+Z is the editor's undo", ctrl("KeyZ"), {}, undefined],
      ["Ctrl+Enter is the editor's run", ctrl("Enter", { key: "Enter" }), {}, undefined],
      ["Ctrl+/ is the editor's comment", ctrl("Slash", { key: "/" }), {}, undefined],
      ["Ctrl+Shift+V pastes in the editor", ctrl("KeyV", { shiftKey: true }), { result: true }, undefined],
    ])("%s", (_, e, s, want) => expect(shortcutRow(e, DEFAULT_KEYS, table(s), inEditor)?.id).toBe(want));
    it("no key of the editor is a window chord", () => {
      const window = new Set(Object.values(DEFAULT_KEYS));
      for (const p of ["linux", "mac"] as const)
        expect(Object.values(editorKeys(p)).filter((c) => window.has(c))).toEqual([]);
    });
    it("a row's own refusal stands before the not-built one", () => {
      const rows = refuseUnbuilt(buildRows({ ...EMPTY_STATE }, {}, noop), {});
      expect(rows.find((r) => r.id === "query.run")?.reason?.key).toBe("menu.reason.noSession");
      expect(rows.find((r) => r.id === "script.new")?.reason?.key).toBe("menu.reason.notBuilt");
    });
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

describe("projects", () => {
  const session = (id: string) => ({ id, connectionId: "c" + id }) as SessionInfo;
  function harness(open: SessionInfo[], replies: Parameters<typeof fakeCaller>[0] = {}, mayClose = true) {
    const f = fakeCaller({ list_projects: ok([{ id: "default", name: "Default" }]), ...replies });
    let state: ProjectsState = { dialogOpen: false };
    const log: string[] = [];
    let sessions = open;
    let projects: Project[] = [];
    let current = "default";
    const p = makeProjects({
      call: f.call,
      get: () => state,
      set: (x) => (state = { ...state, ...x }),
      setProjects: (l) => (projects = l),
      openProject: () => current,
      sessions: () => sessions,
      mayCloseSessions: async (l) => (log.push(`ask ${l.length}`), mayClose),
      flushLayout: async () => void log.push("flush"),
      clearSessions: () => ((sessions = []), log.push("clear")),
      forgetWorkspace: () => log.push("forget"),
      takeLayout: (pr, text) => log.push(`layout ${pr} ${text}`),
      setOpenProject: (pr) => ((current = pr), log.push(`open ${pr}`)),
    });
    return { p, f, log, state: () => state, projects: () => projects, current: () => current };
  }
  it("switches at once with no open session, in order, and tells the program last", async () => {
    const h = harness([], { get_layout: ok("L") });
    await h.p.askSwitch("p2");
    expect(h.log).toEqual(["ask 0", "flush", "clear", "forget", "layout p2 L", "open p2"]);
    expect(h.f.names()).toEqual(["get_layout", "set_open_project"]);
    expect(h.state().question).toBeUndefined();
  });
  it("asks first with two open sessions; keeping leaves everything, confirming closes both even when one close fails", async () => {
    const h = harness([session("1"), session("2")], {
      close_session: (a) => (a.sessionId === "1" ? fail("gone") : ok(null)),
      get_layout: fail("no store"),
    });
    await h.p.askSwitch("p2");
    expect(h.state()).toMatchObject({ dialogOpen: true, question: { project: "p2", sessions: 2 } });
    h.p.keep();
    expect(h.state().question).toBeUndefined();
    expect(h.log).toEqual([]);
    await h.p.askSwitch("p2");
    await h.p.confirmSwitch();
    expect(h.f.names()).toEqual(["close_session", "close_session", "get_layout", "set_open_project"]);
    expect(h.log).toContain("layout p2 undefined");
    expect(h.current()).toBe("p2");
  });
  it("a transaction kept open keeps the project: no session closes, the open project and its layout stay", async () => {
    const h = harness([session("1")], {}, false);
    await h.p.askSwitch("p2");
    await h.p.confirmSwitch();
    expect(h.log).toEqual(["ask 1"]);
    expect(h.f.names()).toEqual([]);
    expect(h.current()).toBe("default");
    // Deleting the open project asks before anything is deleted.
    const g = harness([session("1")], {}, false);
    await g.p.remove("default");
    expect(g.f.names()).toEqual([]);
  });
  it("a failed set_open_project is the problem; deleting the open project switches to default then reloads", async () => {
    const h = harness([], { set_open_project: fail("disk full") });
    await h.p.switchTo("p2");
    expect(h.state().problem).toBe("disk full");
    const g = harness([]);
    await g.p.switchTo("p3");
    await g.p.remove("p3");
    expect(g.f.names().slice(-4)).toEqual(["delete_project", "get_layout", "set_open_project", "list_projects"]);
    expect(g.current()).toBe("default");
  });
  it("a failed save or delete sets the problem and changes nothing else", async () => {
    const h = harness([], { save_project: fail("no"), delete_project: fail("nope") });
    await h.p.save({ id: "", name: "x" });
    expect(h.state().problem).toBe("no");
    await h.p.remove("default");
    expect(h.state().problem).toBe("nope");
    expect(h.f.names()).toEqual(["save_project", "delete_project"]);
  });
  it.each([
    ["default", undefined, "project.badgeName", { name: "Default" }],
    ["gone", undefined, "project.badgeName", { name: "gone" }],
    ["default", "a.sql", "project.badgeWithFile", { name: "Default", file: "a.sql" }],
  ])("the picker of %s with file %s", (open, file, key, params) => {
    expect(badge([{ id: "default", name: "Default" }], open, file)).toEqual({ key, params });
  });
});

describe("bookmarks", () => {
  const b = (connectionId: string, path: string[]): Bookmark => ({ connectionId, path, label: path[path.length - 1] });
  function harness(replies: Parameters<typeof fakeCaller>[0], sessions: SessionInfo[] = []) {
    const f = fakeCaller(replies);
    let state: BookmarkState = { list: [] };
    const opened: Array<[string, string[], string | null]> = [];
    const connected: string[] = [];
    const m = makeBookmarks({
      call: f.call,
      get: () => state,
      set: (x) => (state = { ...state, ...x }),
      connect: async (id) => void connected.push(id),
      sessions: () => sessions,
      openRows: async (s, p, r) => void opened.push([s, p, r]),
    });
    return { m, f, state: () => state, opened, connected };
  }
  it("toggling twice removes it; the same path of another connection is another bookmark", async () => {
    const h = harness({ read_bookmarks: ok([]) });
    await h.m.toggle("default", b("c1", ["db", "t"]));
    await h.m.toggle("default", b("c2", ["db", "t"]));
    expect(h.state().list).toHaveLength(2);
    await h.m.toggle("default", b("c1", ["db", "t"]));
    expect(h.state().list).toEqual([b("c2", ["db", "t"])]);
    expect(h.f.names()).toEqual(["read_bookmarks", "write_bookmarks", "write_bookmarks", "write_bookmarks"]);
    expect(h.f.calls[3][1]).toEqual({ projectId: "default", bookmarks: [b("c2", ["db", "t"])] });
  });
  it("a failed write restores the list and says why", async () => {
    const h = harness({ read_bookmarks: ok([b("c1", ["x"])]), write_bookmarks: fail("disk full") });
    await h.m.toggle("default", b("c1", ["y"]));
    expect(h.state().list).toEqual([b("c1", ["x"])]);
    expect(h.state().problem).toEqual({ key: "bookmark.unwritten", reason: "disk full" });
  });
  it("a failed read leaves no list and nothing can be toggled", async () => {
    const h = harness({ read_bookmarks: fail("locked") });
    await h.m.toggle("default", b("c1", ["y"]));
    await h.m.toggle("default", b("c1", ["y"]));
    expect(h.state()).toMatchObject({
      list: [],
      project: undefined,
      problem: { key: "bookmark.unread", reason: "locked" },
    });
    expect(h.f.names()).toEqual(["read_bookmarks", "read_bookmarks"]);
  });
  it.each([
    ["a known relation opens by its name", ok([table]), '"public"."orders"'],
    ["a dropped table opens by path", ok([]), null],
    ["a failed read opens by path", fail("closed"), null],
  ])("%s", async (_, kids, relation) => {
    const h = harness({ read_bookmarks: ok([b("c1", table.path)]), tree_children: kids }, [
      { id: "s1", connectionId: "c1" } as SessionInfo,
    ]);
    await h.m.load("default");
    await h.m.open(0);
    await h.m.open(5);
    expect(h.connected).toEqual(["c1"]);
    expect(h.f.calls.find((c) => c[0] === "tree_children")?.[1]).toEqual({
      sessionId: "s1",
      path: table.path.slice(0, -1),
    });
    expect(h.opened).toEqual([["s1", table.path, relation]]);
  });
  it("a connection that did not open stops there", async () => {
    const h = harness({ read_bookmarks: ok([b("c1", ["t"])]) });
    await h.m.load("default");
    await h.m.open(0);
    expect(h.opened).toEqual([]);
    expect(h.f.names()).toEqual(["read_bookmarks"]);
  });
});

describe("connection form pages", () => {
  it("the jump host starts at port 22 with the agent each time it is turned on, and turning it off drops the pinned key", () => {
    const d = { ...newDraft(), hostKey: { algorithm: "ed25519", fingerprint: "x" } } as unknown as ConnectionDraft;
    const on = withAuth(withJump(d, true), "keyFile");
    expect(on.tunnel?.auth).toEqual({ method: "keyFile", data: { path: "" } });
    expect(pagesOf(on)).toEqual(["general", "tunnel", "options"]);
    const off = withJump({ ...on, tunnel: { ...on.tunnel!, port: 2200 } }, false);
    expect([off.tunnel, off.hostKey, pagesOf(off)]).toEqual([null, null, ["general", "options"]]);
    expect(withJump(off, true).tunnel).toEqual({ host: "", port: 22, username: "", auth: { method: "agent" } });
  });
  it("a key passphrase typed before switching to the agent is not sent", () => {
    const d = withAuth(withAuth(withJump({ ...newDraft(), name: "n" }, true), "keyFile"), "agent");
    expect(secretsFor(d, { password: "", keyPassphrase: "secret", tunnelPassword: "x" })).toEqual({
      password: null,
      keyPassphrase: null,
      tunnelPassword: null,
    });
  });
  it.each([
    ["verify adds an empty CA file", newDraft(), "verify", { mode: "verify", data: { caFile: null } }],
    [
      "the same mode changes nothing",
      withTls(newDraft(), "verify"),
      "verify",
      { mode: "verify", data: { caFile: null } },
    ],
    ["encrypt", newDraft(), "encrypt", { mode: "encrypt" }],
  ])("%s", (_, d, mode, want) => expect(withTls({ ...d, tls: d.tls }, mode as TlsChoice).tls).toEqual(want));
  it.each([
    ["postgres", "off", "choice"],
    ["odbc", "off", "odbcNote"],
    ["sqlite", "off", "none"],
    ["sqlite", "encrypt", "choice"],
  ])("%s with %s shows %s", (kind, mode, want) => {
    expect(tlsBlock({ ...newDraft(), kind: kind as DbKind, tls: { mode } as ConnectionDraft["tls"] })).toBe(want);
  });
  it("a stored draft of a kind without encryption but a mode set reports it until the mode is off", () => {
    const d = {
      ...newDraft(),
      kind: "sqlite" as DbKind,
      database: "/x.db",
      name: "x",
      tls: { mode: "encrypt" },
    } as ConnectionDraft;
    expect(problems(d).tls).toBe("form.problem.tls");
    expect(problems(withTls(d, "off")).tls).toBeUndefined();
    expect(problems(withTls({ ...newDraft(), name: "n", database: "d", username: "u" }, "verify"))).toEqual({});
  });
  it("a key probe belongs to the path it read", () => {
    const p: KeyProbe = { state: "encrypted", path: "/k" };
    expect(probeFor(p, "/k")).toBe(p);
    expect(probeFor(p, "/other")).toEqual({ state: "unread" });
  });
});

describe("a context menu's place", () => {
  const view = { width: 1000, height: 700 };
  it.each([
    ["room enough: at the pointer", { x: 100, y: 100 }, { x: 100, y: 100 }],
    ["near the bottom: moved up", { x: 100, y: 650 }, { x: 100, y: 400 }],
    ["near the right edge: moved left", { x: 900, y: 100 }, { x: 800, y: 100 }],
    ["in the corner: both", { x: 990, y: 690 }, { x: 800, y: 400 }],
  ])("%s", (_, at, want) => expect(fitted(at, { width: 200, height: 300 }, view)).toEqual(want));
  it("a menu taller than the window starts at its top", () =>
    expect(fitted({ x: 10, y: 500 }, { width: 200, height: 900 }, view)).toEqual({ x: 10, y: 0 }));
});
