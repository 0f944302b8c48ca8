import { describe, expect, it } from "vitest";
import type { LoadPreview } from "../../bindings/types";
import { leaveServerColumns } from "./load-dialog";

const preview = (from: Array<number | null>): LoadPreview => ({
  dialect: { delimiter: 44, quote: 34, hasHeader: true },
  sheet: { columns: ["id", "a", "twice"], rows: [["1", "2", "4"]] },
  table: ["id", "a", "twice", "b"].map((name) => ({
    name,
    typeName: "integer",
    nullable: name !== "a",
    hasDefault: name !== "a",
  })),
  mapping: { from, blanks: "null" },
  refusals: [],
  truncated: [],
  truncatedColumns: [],
});

describe("columns the server fills", () => {
  it("are never filled from the file, whatever the guess named", () => {
    expect(leaveServerColumns(preview([0, 1, 2, null]), new Set(["id", "twice"]))).toEqual({
      from: [null, 1, null, null],
      blanks: "null",
    });
  });
  it("leave a mapping without such columns as it was", () => {
    expect(leaveServerColumns(preview([0, 1, 2, 0]), new Set())).toEqual({ from: [0, 1, 2, 0], blanks: "null" });
  });
});
