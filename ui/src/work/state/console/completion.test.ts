import { describe, expect, it } from "vitest";
import { fromSources, functionCalls, unresolvedNames } from "./completion";

describe("FROM sources for completion", () => {
  it.each([
    ["select * from orders", ["orders"]],
    ["select * from public.orders o join items i on i.order_id = o.id where x", ["public.orders", "items"]],
    ['select * from "My Table" as t, b group by 1', ["My Table", "b"]],
    ["select * from (select 1) s, c", ["c"]],
    ["select 1", []],
    ["select * from a limit 3", ["a"]],
  ])("%s", (sql, want) => expect(fromSources(sql)).toEqual(want));
});

describe("unresolved names", () => {
  const outline = {
    schemas: [
      {
        name: "public",
        default: true,
        relations: [
          { name: "orders", columns: [{ name: "id" }, { name: "Total" }] },
          { name: "items", columns: [] },
        ],
      },
      { name: "empty", default: false, relations: [] },
    ],
  };
  const marked = (sql: string, kind = "postgres") =>
    unresolvedNames(sql, outline, kind).map((r) => sql.slice(r.from, r.to));
  it.each([
    ["select * from pg_class", []],
    ["select * from ordrs", ["ordrs"]],
    ["select * from Orders", []],
    ['select * from "Orders"', ['"Orders"']],
    ["select * from public.nope join items i on i.x = 1", ["nope"]],
    ["select * from empty.anything", []],
    ["select t.nope, t.id, t.total from orders t", ["nope"]],
    ['select t."total" from orders as t', ['"total"']],
    ["with w as (select 1) select * from w", []],
    ["select count(*) from orders; delete from gone where id = 1", ["gone"]],
    ["insert into t (a) values (1)", ["t"]],
    ["update nope set a = 1", ["nope"]],
    ["select * from generate_series(1, 3) g", []],
  ])("%s", (sql, want) => expect(marked(sql)).toEqual(want));
  it("compares exactly on kinds that keep case", () =>
    expect(marked("select * from Orders", "clickhouse")).toEqual(["Orders"]));
  it("marks nothing without an outline", () =>
    expect(unresolvedNames("select * from x", undefined, "postgres")).toEqual([]));
});

describe("function calls", () => {
  const calls = (sql: string) => functionCalls(sql).map((r) => sql.slice(r.from, r.to));
  it.each([
    ["select count(*), pg_catalog.now() from t", ["count", "now"]],
    ["insert into t(a) values (1)", []],
    ["select * from t where exists(select 1) and x in(1)", []],
    ["create table t(a int) references r(a)", []],
    ["select f (1)", []],
  ])("%s", (sql, want) => expect(calls(sql)).toEqual(want));
});
