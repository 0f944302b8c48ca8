import { describe, expect, it } from "vitest";
import { apart, findAll, foldCase, keepInRange, step } from "./console-find";
import { aliasesOf, fromColumnOptions, outlineOptions, quoteName, type NameOutline } from "../state/console";
import { answerCalls, commands } from "../../core/ipc";
import { treeNode } from "../testing";
import { catalogueRows } from "../state/tree";
import { makePageStore } from "../../core/state/store";
import { Work } from "../state";

describe("find in the console", () => {
  const texts = (text: string, needle: string) => findAll(text, needle).map((h) => `${h.from}-${h.to}`);
  it.each([
    ["every occurrence, overlapping ones too", "aaaa", "aa", ["0-2", "1-3", "2-4"]],
    ["ignores case", "Select SELECT select", "select", ["0-6", "7-13", "14-20"]],
    ["a lower-case i does not hit the dotted capital İ, whose lower case is longer", "İi", "i", ["1-2"]],
    ["offsets stay those of the text after a longer-lowering character", "İ Ab ab", "ab", ["2-4", "5-7"]],
    ["an empty needle hits nothing", "abc", "", []],
  ])("%s", (_, text, needle, want) => expect(texts(text, needle)).toEqual(want));
  it("folds to the same length as the text", () => {
    const s = "İSTANBUL ǅ ß";
    expect(foldCase(s).length).toBe(s.length);
  });
  it("replace all swaps hits that do not overlap, from the start", () => {
    expect(apart(findAll("aaaaa", "aa")).map((h) => h.from)).toEqual([0, 2]);
  });
  it.each([
    ["next from none: the first at or after the caret", -1, 1, 5, 1],
    ["next from none past the last hit wraps to the first", -1, 1, 99, 0],
    ["previous from none: the last before the caret", -1, -1, 5, 0],
    ["next wraps", 2, 1, 0, 0],
    ["previous wraps", 0, -1, 0, 2],
  ])("%s", (_, current, by, caret, want) => {
    const hits = [
      { from: 0, to: 1 },
      { from: 5, to: 6 },
      { from: 9, to: 10 },
    ];
    expect(step(hits, current, by as 1 | -1, caret)).toBe(want);
  });
  it("keeps the current hit in range when hits disappear", () => {
    expect(keepInRange(4, 2)).toBe(1);
    expect(keepInRange(1, 0)).toBe(-1);
  });
});

describe("completion names", () => {
  const outline: NameOutline = {
    schemas: [
      {
        name: "public",
        default: true,
        relations: [
          {
            name: "orders",
            kind: "table",
            columns: [
              { name: "id", typeName: "int4" },
              { name: "Placed At", typeName: "timestamptz" },
            ],
          },
        ],
      },
      {
        name: "audit",
        default: false,
        relations: [{ name: "Log", kind: "view", columns: [{ name: "at", typeName: "timestamptz" }] }],
      },
      {
        name: "HR",
        default: false,
        relations: [{ name: "STAFF", kind: "table", columns: [{ name: "NAME", typeName: "varchar2" }] }],
      },
    ],
  };
  const describe_ = { schema: "schema", relation: (k: string, s: string) => `${k} · ${s}` };
  it.each([
    ["plain", "orders", "postgres", "orders"],
    ["upper case is quoted", "Orders", "postgres", '"Orders"'],
    ["a leading digit is quoted", "1st", "postgres", '"1st"'],
    ["the quote is doubled inside", 'a"b', "postgres", '"a""b"'],
    ["backticks on MySQL", "Placed At", "mysql", "`Placed At`"],
    ["no quote on MongoDB", "Placed At", "mongo", "Placed At"],
  ])("%s", (_, name, kind, want) => expect(quoteName(name, kind)).toBe(want));
  it("offers schemas and relations, the default schema's also unqualified", () => {
    const got = outlineOptions(outline, "postgres", [], "", describe_).map((o) => [o.label, o.apply, o.detail]);
    expect(got).toContainEqual(["public", "public", "schema"]);
    expect(got).toContainEqual(["orders", "orders", "table · public"]);
    expect(got).toContainEqual(["audit.Log", 'audit."Log"', "view · audit"]);
    expect(got.some(([l]) => l === "Log")).toBe(false);
  });
  it.each([
    ["a schema's relations", ["audit"], "", ["Log"]],
    ["a relation's columns", ["orders"], "", ["id", "Placed At"]],
    ["a qualified relation's columns", ["audit", "Log"], "", ["at"]],
    ["an alias's relation", ["o"], "select o. from orders as o", ["id", "Placed At"]],
    ["an unknown qualifier", ["nope"], "", []],
  ])("after a qualifier: %s", (_, qualifier, statement, want) => {
    expect(outlineOptions(outline, "postgres", qualifier, statement, describe_).map((o) => o.label)).toEqual(want);
  });
  it.each([
    ["upper case on kinds that fold to it", "oracle", ["hr"], ["STAFF"]],
    ["lower case elsewhere", "postgres", ["ORDERS"], ["id", "Placed At"]],
    ["not upper case elsewhere", "postgres", ["hr"], []],
  ])("folds an unknown qualifier: %s", (_, kind, qualifier, want) => {
    expect(outlineOptions(outline, kind, qualifier, "", describe_).map((o) => o.label)).toEqual(want);
  });
  it("offers the FROM relations' columns first, each name once, ranked above the rest", () => {
    const got = fromColumnOptions(outline, "select  from orders o join public.orders p on o.id = p.id", "postgres");
    expect(got.map((o) => [o.label, o.apply, o.boost])).toEqual([
      ["id", "id", 1],
      ["Placed At", '"Placed At"', 1],
    ]);
  });
  it("reads aliases after FROM, JOIN and commas, with or without AS", () => {
    expect([...aliasesOf("select * from orders o join audit.log as l on true, x y where 1 = 1")]).toEqual([
      ["o", "orders"],
      ["l", "audit.log"],
      ["y", "x"],
    ]);
  });
});

describe("formatting the console", () => {
  const setup = (answer: (sql: string, w: Work) => Promise<string>) => {
    answerCalls(async (cmd, args) => {
      if (cmd === "format_sql") return answer(String(args.sql), w);
      if (cmd === "statement_at")
        return { text: "select  2", span: { start: 11, end: 20 }, class: "read", changesSchema: false };
      return null;
    });
    const w = new Work(makePageStore());
    const replaced: Array<[number, number, string]> = [];
    w.console.editor.replaceRange = (from, to, text) => void replaced.push([from, to, text]);
    w.console.text = "SELECT  1; select  2";
    return { w, replaced };
  };
  it("formats only the selection, else the statement under the caret", async () => {
    const { w, replaced } = setup(async (sql) => sql.replace(/\s+/g, " ").toLowerCase());
    w.console.editor.selectedRange = () => ({ from: 0, to: 9 });
    await w.console.format();
    w.console.editor.selectedRange = () => undefined;
    await w.console.format();
    expect(replaced).toEqual([
      [0, 9, "select 1"],
      [11, 20, "select 2"],
    ]);
  });
  it("drops an answer that comes back after the text changed, and one that changes nothing", async () => {
    const { w, replaced } = setup(async (sql, work) => ((work.console.text += " "), sql.toLowerCase()));
    w.console.editor.selectedRange = () => ({ from: 0, to: 9 });
    await w.console.format();
    const same = setup(async (sql) => sql);
    same.w.console.editor.selectedRange = () => ({ from: 0, to: 9 });
    await same.w.console.format();
    expect([...replaced, ...same.replaced]).toEqual([]);
  });
});

describe("the statement under the caret", () => {
  it("is asked once for the same text and caret, and again after either changes or another read held one", async () => {
    const asked: Array<[string, number]> = [];
    answerCalls(async (cmd, args) => {
      if (cmd !== "statement_at") return null;
      asked.push([String(args.sql), Number(args.caret)]);
      return {
        text: String(args.sql),
        span: { start: 0, end: String(args.sql).length },
        class: "read",
        changesSchema: false,
      };
    });
    const c = new Work(makePageStore()).console;
    c.setText("select 1", 3);
    c.stopReading();
    // The pause's read, then a run's: one question.
    const first = await c.readStatement();
    expect(await c.readStatement(false)).toBe(first);
    c.setText("select 1", 5);
    await c.readStatement(false);
    c.setText("select 2", 5);
    const changed = await c.readStatement(false);
    expect(changed?.text).toBe("select 2");
    c.holdStatement(null);
    await c.readStatement(false);
    c.stopReading();
    expect(asked).toEqual([
      ["select 1", 3],
      ["select 1", 5],
      ["select 2", 5],
      ["select 2", 5],
    ]);
  });
});

describe("the console's text while no editor draws it", () => {
  it("takes a format's edit, and the ranges of one edit, into the kept text", async () => {
    answerCalls(async (cmd, args) => {
      if (cmd === "format_sql") return String(args.sql).replace(/\s+/g, " ");
      if (cmd === "statement_at")
        return { text: "select  2", span: { start: 11, end: 20 }, class: "read", changesSchema: false };
      return null;
    });
    const c = new Work(makePageStore()).console;
    c.setText("SELECT  1; select  2", 20);
    await c.format();
    expect([c.text, c.caret]).toEqual(["SELECT  1; select 2", 19]);
    c.setText("ab ab ab", 4);
    c.editor.replaceRanges([
      { from: 6, to: 8, insert: "xyz" },
      { from: 0, to: 2, insert: "xyz" },
    ]);
    c.stopReading();
    expect([c.text, c.caret]).toEqual(["xyz ab xyz", 5]);
  });
});

describe("selecting a search hit in the tree", () => {
  it("opens each ancestor and the prefix groups on the way, so the node is shown", async () => {
    const node = (path: string[], kind = "table") => treeNode(kind, path);
    const children: Record<string, unknown[]> = {
      "": [node(["db"], "database")],
      db: [node(["db", "app_one"], "schema"), node(["db", "app_two"], "schema")],
      "db\u0000app_two": [
        node(["db", "app_two", "t_a"]),
        node(["db", "app_two", "t_b"]),
        node(["db", "app_two", "other"]),
      ],
    };
    answerCalls(async (cmd, args) =>
      cmd === "tree_children" ? (children[(args.path as string[]).join("\u0000")] ?? []) : null,
    );
    const w = new Work(makePageStore());
    w.tree.reset("s");
    await w.tree.load(commands, []);
    await w.catalogue.selectPath(["db", "app_two", "t_b"]);
    const shown = catalogueRows(w.tree, { groupAt: 2, byName: false, filter: "" }).map((r) =>
      r.key.split("\u0000").pop(),
    );
    expect(shown).toEqual(["db", "app_", "app_one", "app_two", "t_", "t_a", "t_b", "other"]);
    expect(w.catalogue.selected).toBe("db\u0000app_two\u0000t_b");
  });
  it("passes over the level a source does not have, whose empty segment the hit's path keeps", async () => {
    // A MariaDB database through ODBC lists its tables itself.
    const asked: string[] = [];
    const children: Record<string, unknown[]> = {
      "": [treeNode("database", ["shop"])],
      shop: [treeNode("table", ["shop", "", "orders"])],
    };
    answerCalls(async (cmd, args) => {
      if (cmd !== "tree_children") return null;
      asked.push((args.path as string[]).join("/"));
      return children[(args.path as string[]).join("\u0000")] ?? [];
    });
    const w = new Work(makePageStore());
    w.tree.reset("s");
    await w.tree.load(commands, []);
    await w.catalogue.selectPath(["shop", "", "orders"]);
    expect(asked).toEqual(["", "shop"]);
    const shown = catalogueRows(w.tree, { groupAt: 0, byName: false, filter: "" }).map((r) => r.key);
    expect(shown).toEqual(["shop", "shop\u0000\u0000orders"]);
    expect(w.catalogue.selected).toBe("shop\u0000\u0000orders");
  });
  it("reads the level holding a hit again when the tree was read before the hit was made", async () => {
    // The search asks the server, which knows a table made after the tree
    // read its level: the level is read afresh, so the hit is shown.
    let made = false;
    const asked: string[] = [];
    answerCalls(async (cmd, args) => {
      if (cmd !== "tree_children" && cmd !== "tree_refresh") return null;
      const key = (args.path as string[]).join("\u0000");
      asked.push(`${cmd} ${(args.path as string[]).join("/")}`);
      if (key === "") return [treeNode("database", ["shop"])];
      if (key === "shop")
        return [...(made ? [treeNode("table", ["shop", "", "later"])] : []), treeNode("table", ["shop", "", "orders"])];
      return [];
    });
    const w = new Work(makePageStore());
    w.tree.reset("s");
    await w.tree.load(commands, []);
    await w.catalogue.selectPath(["shop", "", "orders"]);
    made = true;
    asked.length = 0;
    await w.catalogue.selectPath(["shop", "", "later"]);
    expect(asked).toEqual(["tree_refresh shop"]);
    expect(w.tree.find(["shop", "", "later"])?.name).toBe("later");
    const shown = catalogueRows(w.tree, { groupAt: 0, byName: false, filter: "" }).map((r) => r.key);
    expect(shown).toEqual(["shop", "shop\u0000\u0000later", "shop\u0000\u0000orders"]);
    expect(w.catalogue.selected).toBe("shop\u0000\u0000later");
  });
});

describe("the outline", () => {
  it("keeps the newer answer when an older one comes back later", async () => {
    let release: () => void = () => {};
    const late = new Promise<void>((ok) => (release = ok));
    const outline = (name: string) => ({
      schemas: [{ name, path: ["db", name], paths: [], default: false, relations: [] }],
    });
    answerCalls(async (cmd, args) => {
      if (cmd !== "schema_outline") return null;
      const warm = (args.warm as string[]).join("/");
      if (warm === "db/old") await late;
      return outline(warm);
    });
    const w = new Work(makePageStore());
    w.tree.reset("s");
    const first = w.catalogue.readOutline(["db", "old"]);
    await w.catalogue.readOutline(["db", "new"]);
    release();
    await first;
    expect(w.tree.outline?.schemas[0].name).toBe("db/new");
  });
});
