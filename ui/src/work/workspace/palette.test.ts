import { describe, expect, it } from "vitest";
import { buildRows, DEFAULT_KEYS, editorKeys, EMPTY_STATE, refuseUnbuilt, type WindowState } from "../../ui/commands";
import { nodeContext, toggleBookmark } from "../tree";
import { filterRows, firstRunnable, fitted } from "./palette";
import { chordMatches, shortcutRow, typedElsewhere, type KeyPress } from "../../ui/keys";
import { treeNode } from "../testing";
import { acceptLayout } from "./layout";
import { tableTab } from "../state/tabs";

const node = treeNode;
const table = node("table", ["db", "public", "tables", "orders"], { qualified: '"public"."orders"' });
const selectedTable = nodeContext(table, false);
const noop = () => {};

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

describe("layout, palette and bookmarks", () => {
  it("accepts only layouts with a grid, panels and known components", () => {
    expect(acceptLayout('{"grid":{},"panels":{"a":{"contentComponent":"tree"}}}')).toBeTruthy();
    expect(acceptLayout('{"grid":{},"panels":{"a":{"contentComponent":"nope"}}}')).toBeUndefined();
    expect(acceptLayout("{")).toBeUndefined();
    expect(acceptLayout('{"panels":{}}')).toBeUndefined();
    expect(tableTab(null, ["k", "v"])).toEqual({ id: "table:k\u0000v", title: "v" });
  });
  it("filters palette rows by every word in label or id", () => {
    const rows = [
      { id: "query.run", l: "Run the statement" },
      { id: "query.cancel", l: "Cancel" },
      { id: "x", l: "Other", reason: 1 },
    ];
    expect(filterRows(rows, "RUN stat", (r) => r.l).map((r) => r.id)).toEqual(["query.run"]);
    expect(filterRows(rows, "query", (r) => r.l)).toHaveLength(2);
    expect(firstRunnable([rows[2]])).toBe(-1);
  });
  it("toggles a bookmark by connection and path", () => {
    const b = { connectionId: "c", path: ["a", "b"], label: "b" };
    const once = toggleBookmark([], b);
    expect(toggleBookmark(once, { ...b, connectionId: "d" })).toHaveLength(2);
    expect(toggleBookmark(once, { ...b })).toEqual([]);
  });
});
