import { describe, expect, it } from "vitest";
import { momentBound, ruleForColumn, ruleWire, serverFilled, specWire, SPEC_FORM, tableTitle } from "./generate";

describe("moment bounds", () => {
  it.each([
    ["2021-02-28 12:00", "1614513600"],
    ["2021-02-28T12:00:30", "1614513630"],
    ["2020-01-01", "1577836800"],
    ["2021-02-30", "2021-02-30"],
    ["2021-13-01", "2021-13-01"],
    ["2021-02-28 24:00", "2021-02-28 24:00"],
    ["1614513600", "1614513600"],
    ["yesterday", "yesterday"],
  ])("%s is sent as %s", (typed, sent) => expect(momentBound(typed)).toBe(sent));
});

describe("default rules", () => {
  it.each([
    [{ badges: ["primaryKey"], detail: "text" }, "sequence"],
    [{ badges: [], detail: "uuid" }, "uuid"],
    [{ badges: [], detail: "timestamp with time zone" }, "moment"],
    [{ badges: [], detail: "numeric(10,2)" }, "decimal"],
    [{ badges: [], detail: "BIGINT" }, "integer"],
    [{ badges: [], detail: "boolean" }, "bool"],
    [{ badges: [], detail: "character varying(20)" }, "words"],
    [{ badges: [], detail: null }, "words"],
  ] as const)("%o starts as %s", (column, kind) =>
    expect(ruleForColumn({ badges: [...column.badges], detail: column.detail }).kind).toBe(kind),
  );
  it("leaves identity and generated columns to the server", () => {
    expect(serverFilled({ badges: ["identity"] })).toBe(true);
    expect(serverFilled({ badges: ["generated"] })).toBe(true);
    expect(serverFilled({ badges: ["notNull"] })).toBe(false);
  });
});

describe("the spec as sent", () => {
  it("reads counts leniently and trims a pick list", () => {
    expect(ruleWire({ kind: "words", words: "x" })).toEqual({ kind: "words", words: 1 });
    expect(ruleWire({ kind: "decimal", min: "0", max: "9", scale: "?" })).toEqual({
      kind: "decimal",
      min: "0",
      max: "9",
      scale: 0,
    });
    expect(ruleWire({ kind: "pick", from: " a, ,b ,," })).toEqual({ kind: "pick", from: ["a", "b"] });
    expect(specWire({ ...SPEC_FORM, nullPercent: "140", rows: "-5" }, [])).toEqual({
      rows: 0,
      rules: [],
      seed: "1",
      nullPercent: 100,
    });
  });

  it.each([
    ['{"a":1}, "{"b":[2,3]}"', ['{"a":1}', '{"b":[2,3]}']],
    ['"one, two" , three,"", "  padded "', ["one, two", "three", "", "  padded "]],
    ['"unclosed, x', ['"unclosed', "x"]],
    ['say "hi", there', ['say "hi"', "there"]],
    ['"a"b", c', ['a"b', "c"]],
    ["", []],
  ])("keeps the commas of a quoted pick entry: %s", (typed, entries) => {
    expect(ruleWire({ kind: "pick", from: typed })).toEqual({ kind: "pick", from: entries });
  });
  it("names the table with its schema", () => {
    expect(tableTitle(["app", "public", "tables", "orders"])).toBe("public.orders");
    expect(tableTitle(["main", "orders"])).toBe("orders");
  });
});
