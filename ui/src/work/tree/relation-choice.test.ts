import { describe, expect, it } from "vitest";
import type { SchemaOutline } from "../../bindings/types";
import { schemaChoices, tablesFolder, tablesIn } from "./relation-choice";
import { treeNode } from "../testing";

const schema = (name: string, paths: string[][]) => ({ name, path: paths[0], paths, default: false, relations: [] });
const node = (kind: string, path: string[]) => treeNode(kind, path);

describe("the choice of a relation", () => {
  it("labels a schema by its name unless the name stands for several paths", () => {
    const outline = {
      schemas: [
        schema("public", [["db1", "public"]]),
        schema("sales", [
          ["db1", "sales"],
          ["db2", "sales"],
        ]),
      ],
    } as SchemaOutline;
    expect(schemaChoices(outline)).toEqual([
      { path: ["db1", "public"], label: "public" },
      { path: ["db1", "sales"], label: "db1.sales" },
      { path: ["db2", "sales"], label: "db2.sales" },
    ]);
  });
  it("finds tables inside a tables folder, or among a schema's own children", () => {
    const pg = [node("tables", ["db", "public", "tables"]), node("views", ["db", "public", "views"])];
    expect(tablesFolder(pg)).toEqual(["db", "public", "tables"]);
    const lite = [node("table", ["main", "a"]), node("view", ["main", "v"]), node("table", ["main", "b"])];
    expect(tablesFolder(lite)).toBeUndefined();
    expect(tablesIn(lite)).toEqual([
      { path: ["main", "a"], name: "a" },
      { path: ["main", "b"], name: "b" },
    ]);
  });
});
