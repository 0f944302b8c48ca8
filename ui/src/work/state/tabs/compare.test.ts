import { beforeAll, describe, expect, it } from "vitest";
import type { CompareScript, Difference } from "../../../bindings/types";
import { setupI18n, t } from "../../../core/i18n/index";
import {
  commentSafe,
  compareCounts,
  compareKey,
  differenceName,
  differenceSign,
  differenceText,
  differenceWhat,
  notInScript,
  parseCompareKey,
  scriptText,
} from "./compare";

beforeAll(() => setupI18n("en"));

describe("comparison tab keys", () => {
  it.each([
    [{ left: { sessionId: "s1", path: ["db", "public"] } }],
    [{ left: { sessionId: "s1", path: ["main"] }, right: { sessionId: "s2", path: ["db", "stag.ing"] } }],
  ])("a key reads back to its sides %#", (target) => {
    expect(parseCompareKey(compareKey(target))).toEqual(target);
  });
  it.each([
    ["rows:s\u0000a"],
    ["compare:"],
    ["compare:s1"],
    ["compare:s1\u0000a\u0001"],
    ["compare:s1\u0000a\u0001s\u0000b\u0001s\u0000c"],
    ["compare:s1\u0000\u0000a"],
  ])("%j names no comparison", (key) => expect(parseCompareKey(key)).toBeUndefined());
});

const diffs: Difference[] = [
  { kind: "tableOnly", side: "left", table: "lonely" },
  { kind: "tableOnly", side: "right", table: "stray" },
  { kind: "kindDiffers", table: "t", left: "table", right: "view" },
  { kind: "columnOnly", side: "right", table: "t", column: "only_r" },
  { kind: "typeDiffers", table: "t", column: "a", left: "integer", right: "bigint" },
  { kind: "nullabilityDiffers", table: "t", column: "c", left: true, right: false },
  { kind: "nullabilityDiffers", table: "t", column: "d", left: false, right: true },
  { kind: "defaultDiffers", table: "t", column: "b", left: "'x'::text", right: null },
  { kind: "positionDiffers", table: "t", column: "e", left: 4, right: 6 },
  { kind: "indexOnly", side: "left", table: "t", index: "t_idx" },
  { kind: "constraintOnly", side: "right", table: "t", constraint: "t_chk" },
];

describe("the list of differences", () => {
  it("counts each side and what differs", () => {
    expect(compareCounts(diffs)).toEqual({ left: 2, right: 3, both: 6 });
    expect(compareCounts([])).toEqual({ left: 0, right: 0, both: 0 });
  });
  it("words every row", () => {
    const rows = diffs.map((d) =>
      [differenceSign(d), differenceWhat(d), differenceName(d), differenceText(d, t)].join(" | "),
    );
    expect(rows).toEqual([
      "− | table | lonely | not on the right",
      "+ | table | stray | not on the left",
      "≠ | table | t | Table → View",
      "+ | column | t.only_r | not on the left",
      "≠ | column | t.a | integer → bigint",
      "≠ | column | t.c | nullable → not null",
      "≠ | column | t.d | not null → nullable",
      "≠ | column | t.b | 'x'::text → no default",
      "≠ | column | t.e | position 4 → 6",
      "− | index | t.t_idx | not on the right",
      "+ | constraint | t.t_chk | not on the left",
    ]);
  });
});

describe("the script pane", () => {
  it.each([
    ["plain", "orders", "orders"],
    ["a line break ends no comment", "x\ndrop table users; --", "x\\ndrop table users; --"],
    ["carriage return, tab and other controls", "a\r\tb\u0000\u2028c", "a\\r\\tb\\u0000\\u2028c"],
    ["a backslash stays one name", "a\\nb", "a\\\\nb"],
  ])("%s", (_, name, written) => expect(commentSafe(name)).toBe(written));

  it("writes statements with their terminator and the relations it keeps as comment lines", () => {
    const s: CompareScript = {
      statements: ["ALTER TABLE r.t ADD COLUMN a integer", "CREATE INDEX i ON r.t (a)"],
      unwritable: [
        { kind: "notDropped", relation: "evil\ndrop table x" },
        { kind: "positionDiffers", table: "t", column: "e" },
      ],
    };
    const text = scriptText(s, t)!;
    expect(text).toBe(
      "-- right ← left\nALTER TABLE r.t ADD COLUMN a integer;\nCREATE INDEX i ON r.t (a);\n-- evil\\ndrop table x is on the right only; it is not dropped for you",
    );
    expect(text.split("\n").filter((l) => !l.startsWith("--") && !l.endsWith(";"))).toEqual([]);
    expect(notInScript(s, t)).toEqual([
      "e in t — columns sit in a different order. The server has no sentence for moving one.",
    ]);
  });
  it("names a view only the left holds in the script and in the list, and a view whose body differs", () => {
    const s: CompareScript = {
      statements: [],
      unwritable: [
        { kind: "notCreated", relation: "streets", node: "view" },
        { kind: "bodyDiffers", relation: "totals", node: "materializedView" },
        { kind: "notCreated", relation: "by_lower", node: "index" },
      ],
    };
    expect(scriptText(s, t)).toBe(
      "-- right ← left\n-- streets is on the left only and is not a table; it is not made for you\n" +
        "-- by_lower is an index on expressions on the left only; it is not made for you",
    );
    expect(notInScript(s, t)).toEqual([
      "streets — on the left only, and not a table: a view’s body is not in a snapshot, so it is not made for you. Take its definition from the left.",
      "totals — a view on both sides whose columns differ. They are its query’s, which a snapshot does not hold: replace its body by hand.",
      "by_lower — an index on expressions, on the left only: a snapshot holds no expression, so it is not made for you. Take its definition from the left.",
    ]);
  });
  it("shows a script of kept relations only, and nothing for none", () => {
    expect(scriptText({ statements: [], unwritable: [{ kind: "notDropped", relation: "v" }] }, t)).toBe(
      "-- right ← left\n-- v is on the right only; it is not dropped for you",
    );
    expect(
      scriptText({ statements: [], unwritable: [{ kind: "constraintOnly", table: "t", constraint: "c" }] }, t),
    ).toBeUndefined();
  });
});
