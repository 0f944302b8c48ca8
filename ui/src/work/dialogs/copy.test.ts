import { describe, expect, it } from "vitest";
import type { SchemaOutline, SessionInfo } from "../../bindings/types";
import { copyRoute, reportKey, schemaChoices, tablesFolder, tablesIn, targetRefusal } from "./copy";
import { treeNode } from "../testing";

const schema = (name: string, paths: string[][]) => ({ name, path: paths[0], paths, default: false, relations: [] });
const node = (kind: string, path: string[]) => treeNode(kind, path);
const session = (access: string, duties: string[]): SessionInfo =>
  ({ access, capabilities: { duties } }) as unknown as SessionInfo;

describe("the copy dialog's choices", () => {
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
  it.each([
    ["one session", "s1", "s1", "server"],
    ["two sessions", "s1", "s2", "wire"],
    ["no target yet", "s1", undefined, undefined],
  ])("%s: route %s", (_, source, target, route) => {
    expect(copyRoute(source, target)).toBe(route);
  });
  it.each([
    ["a writable loader", session("readWrite", ["dump", "load"]), undefined],
    ["a read-only connection", session("readOnly", ["dump", "load"]), "copy.readOnly"],
    ["a driver without loads", session("readWrite", ["dump"]), "copy.noLoad"],
  ])("%s as the target", (_, s, key) => {
    expect(targetRefusal(s)).toBe(key);
  });
  it("words a report by its route, and a count the server kept to itself", () => {
    expect(reportKey({ route: "server", rows: "3" })).toEqual({ key: "copy.doneServer", rows: "3" });
    expect(reportKey({ route: "wire", rows: "0" })).toEqual({ key: "copy.doneWire", rows: "0" });
    expect(reportKey({ route: "server", rows: null })).toEqual({ key: "copy.doneUncounted" });
  });
});
