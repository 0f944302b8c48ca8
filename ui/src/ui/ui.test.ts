import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";
import { buildRows, EMPTY_STATE, keymapInForce, menuGroups, rowChord, showChord } from "./commands";
import { suppressKey } from "./guard";
import { fitGlyph, previewTokens, progressPercent } from "./sql-preview";
import { groupsThatFit, hintPlace, listPlace } from "./place";
import { markFit, markOf } from "./kind-marks";
import type { BrokerKind, DbKind } from "../bindings/types";
import { setupI18n, switchLanguage } from "../core/i18n/index";
import { clearServed, makeLayoutStore, pickCurrentSession, refusalKey, secretsLine } from "../core/state/store";

describe("command table", () => {
  const rows = (s = {}) => buildRows({ ...EMPTY_STATE, ...s }, {}, () => {});
  const reason = (id: string, s = {}) => rows(s).find((r) => r.id === id)?.reason?.key;

  it("refuses with the sentence that says why", () => {
    expect(reason("query.run")).toBe("menu.reason.noSession");
    expect(reason("tx.commit")).toBe("menu.reason.noSession");
    expect(reason("tx.begin", { session: true, state: "open" })).toBe("menu.reason.txOpen");
    // A driver that opens no transaction itself still ends one the person opened.
    expect(reason("tx.begin", { session: true, state: "idle", beginnable: false })).toBe("menu.reason.txNoBegin");
    expect(reason("tx.commit", { session: true, state: "open", beginnable: false })).toBeUndefined();
    expect(reason("tx.commit", { session: true, state: "open" })).toBeUndefined();
    expect(reason("tx.commit", { session: true, state: "unknown" })).toBe("menu.reason.txUnknown");
    expect(reason("query.cancel", { session: true, running: true, duties: [] })).toBe("driver.cannot.cancel");
    expect(reason("panel.readAgain", { readable: true, rereadDrops: 3 })).toBe("menu.reason.rereadDrops");
    expect(reason("help.copyInfo", { appInfo: true })).toBeUndefined();
  });

  it("groups the application menu in its order and checks open panels", () => {
    const groups = menuGroups(rows({ openZones: ["tree"] }));
    expect(groups.map((g) => g.group)).toEqual([
      "file",
      "edit",
      "view",
      "navigate",
      "database",
      "run",
      "tools",
      "window",
      "help",
    ]);
    const view = groups.find((g) => g.group === "view")!.rows;
    expect(view.find((r) => r.id === "tree.show")?.checked).toBe(true);
    expect(view.find((r) => r.id === "history.open")?.checked).toBe(false);
    expect(groups.find((g) => g.group === "help")!.rows[0].id).toBe("diagnostics.open");
    expect(groups.find((g) => g.group === "window")!.rows.map((r) => r.id)).toEqual([
      "settings.open",
      "connections.open",
      "brokers.open",
      "notices.open",
      "window.nextTab",
      "window.previousTab",
    ]);
    expect(groups.find((g) => g.group === "tools")!.rows[0].id).toBe("settings.open");
    expect(groups.find((g) => g.group === "database")!.rows[0].id).toBe("connections.open");
  });

  it("notes the command before it acts", () => {
    const order: string[] = [];
    const r = buildRows(EMPTY_STATE, { openSettings: () => order.push("acted") }, (id) => order.push(`noted ${id}`));
    r.find((x) => x.id === "settings.open")!.run();
    expect(order).toEqual(["noted settings.open", "acted"]);
  });

  it("notes every entry under a name the usage counts can carry, recent items and bookmarks by their kind", () => {
    const noted: string[] = [];
    const state = {
      ...EMPTY_STATE,
      recent: [{ id: "0f6c1a52-93d4-4b1e-9d1a-2f6b6f1b2c3d", name: "Shop" }],
      recentScripts: [{ name: "a.sql", path: "/tmp/a.sql" }],
      bookmarks: [{ label: "orders" }],
    };
    for (const r of buildRows(state, {}, (id) => noted.push(id))) r.run();
    const odd = noted.filter((id) => id.length > 40 || !/^[a-z][A-Za-z]*(\.[a-z][A-Za-z]*)*$/.test(id));
    expect(odd).toEqual([]);
    expect(noted).toEqual(expect.arrayContaining(["recent", "script.recent", "bookmark"]));
  });

  it.each([
    ["$mod+KeyP", "mac", "⌘P"],
    ["$mod+KeyP", "windows", "Ctrl+P"],
    ["$mod+Alt+ArrowLeft", "linux", "Ctrl+Alt+←"],
    ["$mod+Shift+Enter", "mac", "⌘⇧↵"],
    ["$mod+Digit0", "linux", "Ctrl+0"],
    ["$mod+PageDown", "windows", "Ctrl+PgDn"],
    ["F5", "linux", "F5"],
  ] as const)("shows %s on %s as %s", (chord, p, want) => expect(showChord(chord, p)).toBe(want));

  it("lays the keymap over the defaults and falls back to the editor's keys", () => {
    const keys = keymapInForce({ "catalog.refresh": "", "script.new": "$mod+KeyM" });
    expect(rowChord("catalog.refresh", keys, "linux")).toBeUndefined();
    expect(rowChord("script.new", keys, "linux")).toBe("Ctrl+M");
    expect(rowChord("edit.redo", keys, "mac")).toBe("⌘⇧Z");
    expect(rowChord("edit.redo", keys, "windows")).toBe("Ctrl+Y");
  });
});

describe("small rules", () => {
  it("suppresses the webview's own keys", () => {
    const k = (o: Partial<KeyboardEvent>) =>
      suppressKey({ key: "", code: "", altKey: false, ctrlKey: false, metaKey: false, target: null, ...o });
    expect(k({ key: "F5" })).toBe(true);
    expect(k({ key: "r", code: "KeyR", ctrlKey: true })).toBe(true);
    expect(k({ key: "ArrowLeft", altKey: true })).toBe(true);
    expect(k({ key: "ArrowLeft", altKey: true, target: { tagName: "INPUT" } as unknown as EventTarget })).toBe(false);
    expect(k({ key: "c", code: "KeyC", ctrlKey: true })).toBe(false);
  });

  it("tokenises a preview", () => {
    const toks = previewTokens("select 'it''s', 1.5 -- x\nfrom t where a = :limit and b = :other", ["limit"]);
    const kinds = toks.filter((t) => t.kind !== "text").map((t) => `${t.kind}:${t.text}`);
    expect(kinds).toEqual([
      "keyword:select",
      "string:'it''s'",
      "number:1.5",
      "comment:-- x",
      "keyword:from",
      "keyword:where",
      "parameter::limit",
      "keyword:and",
    ]);
    expect(previewTokens("'open").map((t) => t.kind)).toEqual(["string"]);
  });

  it("bounds progress and fits glyphs", () => {
    expect(progressPercent(1.7)).toBe(100);
    expect(progressPercent(0.424)).toBe(42);
    expect(progressPercent(undefined)).toBeUndefined();
    expect(fitGlyph(0, 0, 24, 24)).toEqual({ scale: 0.833, dx: 2, dy: 2 });
  });

  it("picks the current session and clears only the served request", () => {
    const a = { id: "sa", connectionId: "A" } as never;
    const b = { id: "sb", connectionId: "B" } as never;
    expect(pickCurrentSession([a, b], "B")).toBe(b);
    // Another open session never stands in for the chosen one, nor for no choice.
    expect(pickCurrentSession([a], "B")).toBeUndefined();
    expect(pickCurrentSession([a, b], undefined)).toBeUndefined();
    expect(pickCurrentSession([], "B")).toBeUndefined();
    expect(clearServed("history", "tree")).toBe(false);
    expect(refusalKey(undefined, "dump")).toBeUndefined();
    expect(refusalKey({ duties: ["dump"] }, "load")).toBe("driver.cannot.load");
    expect(secretsLine(undefined).key).toBe("secrets.unknown");
    expect(
      secretsLine({ kind: "operatingSystem", vendor: "keyring", persistent: false, reason: null, vaultExists: false })
        .key,
    ).toBe("secrets.volatile");
  });

  it.each([
    [
      "the platform secret store is unavailable: there is no session bus",
      "secrets.lockedNoStore",
      "there is no session bus",
    ],
    [
      "the platform secret store is unavailable: no Secret Service runs on the session bus",
      "secrets.lockedNoStore",
      "no Secret Service runs on the session bus",
    ],
    [
      "the encrypted file is the chosen store and no master password has been given yet",
      "secrets.lockedNoPassword",
      undefined,
    ],
    ["the secrets were locked after the time set for an idle vault", "secrets.lockedIdle", undefined],
    ["the secrets were locked from the settings window", "secrets.lockedByPerson", undefined],
    ["something a newer program says", "secrets.locked", undefined],
  ])("words a vault locked because %s in plain words, the system's own on the side", (reason, key, detail) => {
    const line = secretsLine({ kind: "locked", vendor: "", persistent: false, reason, vaultExists: false });
    expect(line).toMatchObject({ key, tone: "warning" });
    expect(line.detail).toBe(detail);
    if (key === "secrets.locked") expect(line.params).toEqual({ reason });
  });

  // Why the vault is locked is the program's own sentence, so a Russian page says it in Russian.
  it.each([
    ["the platform secret store is unavailable: there is no session bus", "detail", "сеансовой шины нет"],
    [
      "secrets are locked: the default keyring is locked",
      "reason",
      "секреты заперты: связка ключей по умолчанию заперта",
    ],
  ])("in Russian, a vault locked because %s says so in Russian", async (reason, where, russian) => {
    await setupI18n("ru");
    try {
      const line = secretsLine({ kind: "locked", vendor: "", persistent: false, reason, vaultExists: false });
      expect(where === "detail" ? line.detail : line.params.reason).toBe(russian);
    } finally {
      await switchLanguage("en");
    }
  });

  it("writes a burst of layouts once, the last one", async () => {
    vi.useFakeTimers();
    const saved: string[] = [];
    const s = makeLayoutStore(async (_p, text) => void saved.push(text));
    s.hand("a");
    vi.advanceTimersByTime(100);
    s.hand("b");
    vi.advanceTimersByTime(100);
    s.hand("c");
    vi.advanceTimersByTime(499);
    expect(saved).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(saved).toEqual(["c"]);
    s.hand("d");
    await s.flush();
    expect(saved).toEqual(["c", "d"]);
    vi.useRealTimers();
  });
});

describe("server data is drawn as text", () => {
  it("uses no innerHTML anywhere in the pages' sources", () => {
    const hits: string[] = [];
    const walk = (dir: string) => {
      for (const f of readdirSync(dir)) {
        const p = join(dir, f);
        if (statSync(p).isDirectory()) walk(p);
        else if (
          /\.(ts|tsx)$/.test(f) &&
          !f.endsWith(".test.ts") &&
          /innerHTML|dangerouslySetInnerHTML|outerHTML|insertAdjacentHTML/.test(readFileSync(p, "utf8"))
        )
          hits.push(p);
      }
    };
    walk(join(import.meta.dirname, ".."));
    expect(hits).toEqual([]);
  });
});

describe("a select's list", () => {
  const view = { width: 1024, height: 640 };
  it.each([
    [
      "opens under its button",
      { left: 100, top: 100, bottom: 120, width: 80 },
      { width: 90, height: 200 },
      { left: 100, top: 122, maxHeight: 516 },
    ],
    [
      "opens above when the room is there",
      { left: 100, top: 560, bottom: 580, width: 80 },
      { width: 90, height: 200 },
      { left: 100, top: 358, maxHeight: 556 },
    ],
    [
      "moves left to stay in the window",
      { left: 980, top: 100, bottom: 120, width: 40 },
      { width: 120, height: 50 },
      { left: 904, top: 122, maxHeight: 516 },
    ],
    [
      "scrolls when neither side has the room",
      { left: 0, top: 300, bottom: 320, width: 80 },
      { width: 90, height: 900 },
      { left: 0, top: 322, maxHeight: 316 },
    ],
  ])("%s", (_, button, list, want) => expect(listPlace(button, list, view)).toEqual(want));
});

describe("a hint", () => {
  const view = { width: 1024, height: 640 };
  const hint = { width: 300, height: 60 };
  it.each([
    [
      "stands 4 pixels under its trigger",
      { left: 100, top: 100, right: 120, bottom: 120 },
      "below",
      { left: 100, top: 124 },
    ],
    [
      "goes above a trigger at the window's foot",
      { left: 100, top: 600, right: 120, bottom: 620 },
      "below",
      { left: 100, top: 536 },
    ],
    [
      "moves left to stay in the window",
      { left: 900, top: 100, right: 920, bottom: 120 },
      "below",
      { left: 724, top: 124 },
    ],
    [
      "stands 4 pixels right of its trigger",
      { left: 100, top: 100, right: 200, bottom: 120 },
      "right",
      { left: 204, top: 100 },
    ],
    [
      "goes left of a trigger at the window's edge",
      { left: 800, top: 100, right: 900, bottom: 120 },
      "right",
      { left: 496, top: 100 },
    ],
    [
      "keeps its top inside the window",
      { left: 100, top: 620, right: 200, bottom: 636 },
      "right",
      { left: 204, top: 580 },
    ],
  ] as const)("%s", (_, trigger, placement, want) => expect(hintPlace(trigger, hint, placement, view)).toEqual(want));
});

describe("a kind's mark", () => {
  // Every kind, so that a kind added later is given its mark or named here as having none.
  const every: Record<DbKind | BrokerKind, true> = {
    postgres: true,
    sqlite: true,
    mysql: true,
    mssql: true,
    cassandra: true,
    redis: true,
    mongo: true,
    duckdb: true,
    clickhouse: true,
    odbc: true,
    flightsql: true,
    trino: true,
    elasticsearch: true,
    hana: true,
    snowflake: true,
    oracle: true,
    kafka: true,
    rabbit: true,
    nats: true,
  };
  it("is the product's own for every kind but ODBC, and no two kinds share one", () => {
    const kinds = Object.keys(every);
    expect(kinds.filter((k) => !markOf(k))).toEqual(["odbc"]);
    const drawn = kinds.filter((k) => markOf(k));
    expect(new Set(drawn.map((k) => markOf(k)!.path)).size).toBe(drawn.length);
    expect(markOf("sqlServer")).toBe(markOf("mssql"));
  });
  it.each([
    ["a wide mark fills the width and is centred down", 24, [0, 6.064, 24, 11.872], { scale: 1, dx: 0, dy: 0 }],
    [
      "a mark of the 128 grid fills the box as its 24-grid equal would",
      128,
      [0, 0, 128, 128],
      { scale: 0.156, dx: 2, dy: 2 },
    ],
    ["a wide mark of the 128 grid", 128, [0.937, 55.802, 126.126, 16.397], { scale: 0.19, dx: -0.178, dy: -0.178 }],
  ] as const)("%s", (_, grid, box, want) => expect(markFit({ grid, box })).toEqual(want));
});

describe("the menu bar's fold", () => {
  // Groups 60, 50 and 70 wide with 2 between them; the fold's button 30.
  const widths = [60, 50, 70];
  it.each([
    ["keeps every group when all fit without the fold", 184, 3],
    ["folds the last group when one pixel is missing", 183, 2],
    ["keeps two beside the fold when they fit exactly", 144, 2],
    ["counts the fold's button: two groups that fit alone do not fit beside it", 143, 1],
    ["keeps only the fold's button when no group fits beside it", 91, 0],
    ["keeps the fold's button even in less room than it takes", 10, 0],
  ])("%s", (_, room, shown) => expect(groupsThatFit(widths, 30, 2, room)).toBe(shown));
});
