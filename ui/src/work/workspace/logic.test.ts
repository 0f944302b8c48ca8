import { commandsOver } from "../../core/ipc";
import { describe, expect, it } from "vitest";
import type { ColumnMeta, TreeNode } from "../../bindings/types";
import {
  RowBuffer,
  PendingEdits,
  Surfaces,
  remember,
  columnWidths,
  runLabel,
  documentOffset,
  cellText,
  viewOrder,
  nextSort,
  summarise,
  copyText,
} from "../state/results";
import {
  DATE_FIELDS,
  TIME_FIELDS,
  checkPattern,
  drawCell,
  parsePattern,
  render,
  readTemporal,
  drawSettings,
} from "../results";
import { approxRows, groupLevel, prefixOf, rowId, siblingPositions, TreeStore, catalogueRows } from "../state/tree";
import { changeKind, fileConnectionName, newDraft, problems, secretsFor, deleteNote } from "../connections";
import { acceptLayout } from "./layout";
import { tableTab } from "../state/tabs";
import { filterRows, firstRunnable } from "./palette";
import { toggleBookmark } from "../tree";
import { treeNode } from "../testing";

const pieces = (p: string, f = DATE_FIELDS) => {
  const r = parsePattern(p, f);
  if (!r.ok) throw new Error(r.token);
  return r.pieces;
};

describe("date and time patterns", () => {
  const v = {
    date: { year: 2024, month: 3, day: 2 },
    time: { hour: 0, minute: 5, second: 7, milli: 120, micro: 0, nano: 0 },
    offset: "+05:00",
  };
  it.each([
    ["dd.MM.yyyy", DATE_FIELDS, "02.03.2024"],
    ["d/M/yy", DATE_FIELDS, "2/3/24"],
    ["hh:mm a", TIME_FIELDS, "12:05 AM"],
    ["HH:mm:ss.f", TIME_FIELDS, "00:05:07..12"],
    ["HH:mm:ssf", TIME_FIELDS, "00:05:07.12"],
    ["yyyy'T'dd", DATE_FIELDS, "2024T02"],
    ["dd''MM", DATE_FIELDS, "02'03"],
    ["'it''s' d", DATE_FIELDS, "it's 2"],
    ["HH X", TIME_FIELDS, "00 +05"],
    ["HH XXX", TIME_FIELDS, "00 +05:00"],
  ])("%s draws", (p, f, want) => expect(render(v, pieces(p, f))).toBe(want));
  it.each([
    ["yyy", DATE_FIELDS, "yyy"],
    ["dd 'x", DATE_FIELDS, "'"],
    ["HH:mm", DATE_FIELDS, "HH"],
    ["XX", TIME_FIELDS, "XX"],
  ])("%s is refused with its token", (p, f, token) => expect(parsePattern(p, f)).toEqual({ ok: false, token }));
  it("an empty pattern has no pieces; a whole second draws no fraction", () => {
    expect(parsePattern("", DATE_FIELDS)).toEqual({ ok: true, pieces: [] });
    expect(
      render(
        { time: { hour: 1, minute: 2, second: 3, milli: 0, micro: 0, nano: 0 } },
        pieces("HH:mm:ssf", TIME_FIELDS),
      ),
    ).toBe("01:02:03");
  });
  it("draws temporal cells in the zone and patterns in force", () => {
    const utc = drawSettings({ timeZone: "UTC", dateFormat: "", timeFormat: "HH:mmX" }, "UTC");
    expect(drawCell("2024-03-02 10:15:00+00:00", "temporal", utc)).toBe("2024-03-02 10:15Z");
    expect(drawCell("2024-03-02T10:15:00+02:00", "temporal", utc)).toBe("2024-03-02 08:15Z");
    expect(drawCell("yesterday", "temporal", utc)).toBe("yesterday");
    expect(drawCell(null, "temporal", utc)).toBeNull();
    expect(drawCell("2024-03-02 10:15", "text", utc)).toBe("2024-03-02 10:15");
    const plain = drawSettings({ timeZone: "UTC", dateFormat: "yyy", timeFormat: "" }, "UTC");
    expect(plain.datePieces).toEqual([]);
    expect(drawCell("2024-03-02", "temporal", plain)).toBe("2024-03-02");
    expect(drawCell("10:15:00.5+0530", "temporal", plain)).toBe("10:15:00.5+05:30");
    expect(readTemporal("10:15-03", "UTC")?.offset).toBe("-03:00");
    expect(drawCell("0050-06-01 12:00:00+00", "temporal", utc)).toBe("0050-06-01 12:00Z");
  });
  it.each([
    // PostgreSQL writes the era after the whole value, DuckDB after the date.
    ["0044-03-15 12:00:00+00 BC", "UTC", "", "", "0044-03-15 12:00:00+00:00 BC"],
    ["0044-03-15 BC", "UTC", "", "", "0044-03-15 BC"],
    ["0044-03-15 12:00:00 BC", "UTC", "", "", "0044-03-15 12:00:00 BC"],
    ["0044-03-15 (BC)", "UTC", "", "", "0044-03-15 BC"],
    ["0044-03-15 (BC) 12:00:00", "UTC", "", "", "0044-03-15 12:00:00 BC"],
    ["0044-03-15 (BC) 12:00:00+00", "UTC", "dd.MM.yyyy", "HH:mm X", "15.03.0044 12:00 Z BC"],
    // An instant moved into another zone may cross into another year, and out of the era.
    ["0001-01-01 00:30:00+01 BC", "UTC", "", "", "0002-12-31 23:30:00+00:00 BC"],
    ["0001-12-31 23:30:00+00 BC", "Asia/Tokyo", "", "HH:mm", "0001-01-01 08:48"],
    // A zone's local mean time has seconds in its offset.
    ["0044-03-15 12:53:28+00:53:28 BC", "UTC", "", "", "0044-03-15 12:00:00+00:00 BC"],
  ])("draws %s in %s with its era", (text, zone, date, time, want) =>
    expect(drawCell(text, "temporal", drawSettings({ timeZone: zone, dateFormat: date, timeFormat: time }, zone))).toBe(
      want,
    ),
  );
  it.each([
    ["yyyy-MM-dd", "date", { ok: true, sample: "2024-03-02" }],
    ["HH:mm:ss.f X", "time", { ok: true, sample: "23:59:58..25 Z" }],
    ["hh a", "time", { ok: true, sample: "11 PM" }],
    ["", "date", { ok: true, sample: undefined }],
    ["yyyy-mm", "date", { ok: false, key: "pattern.notDateField", token: "mm" }],
    ["HH 'h", "time", { ok: false, key: "pattern.notTimeField", token: "'" }],
  ])("the settings check of %j as a %s pattern", (p, which, want) => {
    expect(checkPattern(p, which as "date" | "time", new Date(Date.UTC(2024, 2, 2, 23, 59, 58, 999)), "UTC")).toEqual(
      want,
    );
  });
});

describe("row buffers and pending edits", () => {
  it("appends chunks, records cut cells by buffer row and estimates bytes", () => {
    const b = new RowBuffer();
    b.append({ shape: "rows", data: { requestId: "r", seq: 0, columns: null, rows: [["ab", null]], truncated: [] } });
    b.append({
      shape: "rows",
      data: {
        requestId: "r",
        seq: 1,
        columns: null,
        rows: [
          ["x", "y"],
          ["long", "z"],
        ],
        truncated: [{ row: 1, column: 0, bytes: 9000 }],
      },
    });
    expect(b.rowCount()).toBe(3);
    expect(b.truncatedAt(2, 0)).toBe(9000);
    expect(b.bytes).toBe(32 * 6 + 2 + 1 + 1 + 4 + 1);
  });
  it("drafts: only the last drops; marking gone stops being a draft", () => {
    const b = new RowBuffer();
    const a = b.addDraft(2);
    const c = b.addDraft(2);
    b.dropDraft(a);
    expect(b.rowCount()).toBe(2);
    b.markGone(c);
    expect(b.isDraft(c)).toBe(false);
    expect(b.isGone(c)).toBe(true);
  });
  it("keeps the first old value of a cell edited twice", () => {
    const e = new PendingEdits();
    e.set({ row: 0, column: 1, value: "b", old: "a" });
    e.set({ row: 0, column: 1, value: "c", old: "b" });
    e.remove(3);
    const set = e.buildEditSet([0, 3], (r) => ({ action: r === 3 ? "delete" : "update", key: [r] })) as unknown as {
      rows: Array<{ cells: unknown[] }>;
    };
    expect(set.rows[0].cells).toEqual([{ column: 1, value: "c", old: "a", compare: true, expression: false }]);
    expect(set.rows[1].cells).toEqual([]);
    expect(e.count()).toBe(2);
  });
  it("evicts the least recently used other buffers over the bound, never the current", () => {
    const s = new Surfaces();
    const fill = (id: string) => (s.buffer(id).bytes = 40);
    fill("a");
    fill("b");
    fill("c");
    s.pending("a").set({ row: 0, column: 0, value: "x", old: null });
    s.current = "c";
    expect(s.evict(100)).toEqual(["a"]);
    expect(s.pending("a").count()).toBe(0);
  });
  it.each([
    ["the current one", "console-3"],
    ["a second while a third is current", "console-2"],
  ])("closing %s makes console-1 current", (_, closed) => {
    const s = new Surfaces();
    s.state("console-2");
    s.state("console-3");
    s.makeCurrent("console-3");
    s.close(closed);
    expect(s.current).toBe("console-1");
  });
  it("keeps twenty run-log entries and only the newest is live", () => {
    let log: ReturnType<typeof remember> = [];
    for (let i = 0; i < 21; i++) log = remember(log, { requestId: String(i), text: "select " + i });
    expect(log).toHaveLength(20);
    expect(log[0].requestId).toBe("1");
    expect(log.filter((e) => e.live).map((e) => e.requestId)).toEqual(["20"]);
    expect(runLabel(0, "select\n   *   from  a_very_long_table_name_that_goes_on_and_on")).toBe(
      "1. select * from a_very_long_table_name_tha…",
    );
  });
  it("lays out column widths by class, header and samples", () => {
    const col = (name: string, typeName: string, cls: ColumnMeta["class"]): ColumnMeta => ({
      name,
      typeName,
      typeOid: 0,
      class: cls,
      origin: null,
    });
    const [id, long, num] = columnWidths(
      [col("id", "int4", "number"), col("x".repeat(80), "text", "text"), col("n", "numeric", "number")],
      [[null, null, "123456789012345678901234567890"]],
    );
    expect(id.width).toBe(120);
    expect(id.align).toBe("right");
    expect(long.width).toBe(300);
    expect(num.width).toBe(Math.ceil(30 * 7.2) + 17);
    expect(documentOffset(10, "select ä", 8)).toBe(17);
  });
});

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

describe("connection draft", () => {
  it("keeps or empties the database when the kind changes", () => {
    const pg = { ...newDraft(), database: "shop", username: "me" };
    const my = changeKind(pg, "mysql");
    expect(my).toMatchObject({ database: "shop", port: 3306, host: "127.0.0.1" });
    const lite = changeKind(my, "sqlite");
    expect(lite).toMatchObject({ database: "", host: "", port: 0 });
    expect(changeKind(lite, "postgres")).toMatchObject({ host: "127.0.0.1", port: 5432 });
    expect(changeKind({ ...pg, tls: { mode: "encrypt" } }, "odbc").tls).toEqual({ mode: "off" });
  });
  it("checks fields by kind", () => {
    expect(Object.keys(problems(newDraft())).sort()).toEqual(["database", "name", "username"]);
    expect(problems({ ...newDraft(), kind: "redis", name: "r", port: 6379 })).toEqual({});
    expect(problems({ ...newDraft(), name: "x", database: "d", username: "u", port: 0 })).toEqual({
      port: "form.problem.port",
    });
    expect(
      problems({
        ...newDraft(),
        kind: "sqlite",
        name: "x",
        database: "/a.db",
        host: "",
        port: 0,
        tls: { mode: "encrypt" },
      }),
    ).toEqual({ tls: "form.problem.tls" });
    expect(
      problems({
        ...newDraft(),
        name: "x",
        database: "d",
        username: "u",
        tls: { mode: "verify", data: { caFile: null } },
      }),
    ).toEqual({});
  });
  it("sends typed secrets only, null when empty", () => {
    const d = { ...newDraft(), tunnel: { host: "j", port: 22, username: "u", auth: { method: "agent" } } } as never;
    expect(secretsFor(d, { password: "", keyPassphrase: "k", tunnelPassword: "t" })).toEqual({
      password: null,
      keyPassphrase: null,
      tunnelPassword: null,
    });
  });
  it.each([
    ["C:\\data\\.env", ".env"],
    ["C:\\data\\shop.db", "shop"],
    ["C:\\data\\archive.tar.db", "archive.tar"],
    ["/tmp/x/", "/tmp/x/"],
  ])("names a file connection from %s", (p, want) => expect(fileConnectionName(p)).toBe(want));
  it("says which secrets a delete removes", () => {
    expect(deleteNote({ kind: "sqlite", tunnel: null })).toBeUndefined();
    expect(deleteNote({ kind: "postgres", tunnel: null })).toBe("conns.delete.password");
  });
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
