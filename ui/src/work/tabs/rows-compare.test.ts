import { describe, expect, it } from "vitest";
import type { RowDifference } from "../../bindings/types";
import { parseRowsKey, rowCounts, rowLine, rowsKey } from "./rows-compare";

describe("a row comparison tab's key", () => {
  it.each([
    ["the left side alone", { left: { sessionId: "s1", path: ["db", "public", "tables", "a.b"] } }],
    [
      "both sides",
      { left: { sessionId: "s1", path: ["main", "t"] }, right: { sessionId: "s2", path: ["db", "x", "tables", "t"] } },
    ],
  ])("reads back %s", (_n, target) => {
    const key = rowsKey(target);
    expect(key.startsWith("rows:")).toBe(true);
    expect(parseRowsKey(key)).toEqual(target);
  });
  it("writes the sides with NUL between the parts and U+0001 before the right one", () => {
    expect(rowsKey({ left: { sessionId: "s", path: ["a", "b"] }, right: { sessionId: "t", path: ["c"] } })).toBe(
      "rows:s\u0000a\u0000b\u0001t\u0000c",
    );
  });
  it.each([
    ["another kind of tab", "usages:s\u0000\u0000a"],
    ["no path", "rows:s"],
    ["an empty segment", "rows:s\u0000\u0000t"],
    ["no session", "rows:\u0000t"],
    ["a right side without a path", "rows:s\u0000t\u0001u"],
    ["three sides", "rows:s\u0000t\u0001u\u0000v\u0001w\u0000x"],
  ])("reads nothing from %s", (_n, key) => expect(parseRowsKey(key)).toBeUndefined());
});

const list: RowDifference[] = [
  { kind: "cellDiffers", key: ["2", ""], column: "name", left: "two", right: null },
  { kind: "cellDiffers", key: ["2", ""], column: "qty", left: "2", right: "2.0" },
  { kind: "rowOnly", side: "left", key: ["3", "x"] },
  { kind: "rowOnly", side: "right", key: ["5", "y"] },
];

describe("what the tab shows of an answer", () => {
  it("counts cells that differ and rows on each side only", () => {
    expect(rowCounts(list)).toEqual({ cells: 2, here: 1, there: 1 });
    expect(rowCounts([])).toEqual({ cells: 0, here: 0, there: 0 });
  });
  it("gives each difference its sign, key, column and sides", () => {
    expect(list.map(rowLine)).toEqual([
      { sign: "≠", key: "2, ", column: "name", left: "two", right: null },
      { sign: "≠", key: "2, ", column: "qty", left: "2", right: "2.0" },
      { sign: "−", key: "3, x", column: null, left: { only: "left" }, right: undefined },
      { sign: "+", key: "5, y", column: null, left: undefined, right: { only: "right" } },
    ]);
  });
});
