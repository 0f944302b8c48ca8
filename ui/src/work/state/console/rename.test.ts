import { describe, expect, it } from "vitest";
import { applyEdits, renameEdits, type Rename } from "./rename";

const follow = (sql: string, r: Rename) => {
  const edits = renameEdits(sql, r, Date.now() + 5000);
  return edits && applyEdits(sql, edits, 0).text;
};
const relation = (from: string, to: string, schema = "public"): Rename => ({ schema, table: null, from, to });
const column = (table: string, from: string, to: string, schema = "public"): Rename => ({ schema, table, from, to });

describe("following a renamed relation through the console", () => {
  it.each([
    ["unqualified", "select * from orders where id = 1", "select * from sales where id = 1"],
    [
      "qualified by its schema",
      "select * from public.orders o join items i on i.order_id = o.id",
      "select * from public.sales o join items i on i.order_id = o.id",
    ],
    ["qualified by another schema: left alone", "select * from archive.orders", "select * from archive.orders"],
    ["case of a bare name ignored", "SELECT * FROM Orders", "SELECT * FROM sales"],
    ["quoted: keeps its quotes", 'select * from "orders", public."orders"', 'select * from "sales", public."sales"'],
    ["quoted with other case: not that relation", 'select * from "Orders"', 'select * from "Orders"'],
    [
      "every statement, joins and subqueries",
      "update orders set n = 1; delete from x using orders; select (select 1 from orders) from t join orders on true",
      "update sales set n = 1; delete from x using sales; select (select 1 from sales) from t join sales on true",
    ],
    [
      "insert target with its column list",
      "insert into orders (id, name) select id, name from orders",
      "insert into sales (id, name) select id, name from sales",
    ],
    [
      "a column of the same name, a function, a string and a comment untouched",
      "select orders, orders(1), 'orders' from t -- from orders\n/* from orders */",
      "select orders, orders(1), 'orders' from t -- from orders\n/* from orders */",
    ],
    [
      "a column qualified by the bare name follows it",
      "select orders.id, public.orders.name from orders",
      "select sales.id, public.sales.name from sales",
    ],
    ["dollar-quoted bodies untouched", "select $$ from orders $$ from orders", "select $$ from orders $$ from sales"],
  ])("%s", (_, sql, want) => {
    expect(follow(sql, relation("orders", "sales"))).toBe(want);
  });

  it("quotes a new name that cannot stand bare, with the kind's quote", () => {
    expect(follow("select * from orders", relation("orders", "Sales 2026"))).toBe('select * from "Sales 2026"');
    expect(follow("select * from orders", relation("orders", "Sales"))).toBe('select * from "Sales"');
    expect(follow('select * from "orders"', relation("orders", 'a"b'))).toBe('select * from "a""b"');
    const backticked = (sql: string, to: string) =>
      applyEdits(sql, renameEdits(sql, relation("orders", to), Date.now() + 5000, Date.now, "`")!, 0).text;
    expect(backticked("select * from orders, `orders`", "Sales")).toBe("select * from Sales, `Sales`");
    expect(backticked("select * from orders", "new sales")).toBe("select * from `new sales`");
  });
});

describe("following a renamed column through the console", () => {
  it.each([
    ["qualified by the table", "select orders.total from orders", "select orders.amount from orders"],
    [
      "qualified by the alias, both ways of writing it",
      "select o.total, x.total from orders as o join items x on x.total = o.total",
      "select o.amount, x.total from orders as o join items x on x.total = o.amount",
    ],
    [
      "schema, table and column",
      "select public.orders.total from public.orders",
      "select public.orders.amount from public.orders",
    ],
    ["unqualified: left alone", "select total from orders", "select total from orders"],
    ["quoted column keeps its quotes", 'select o."total" from orders o', 'select o."amount" from orders o'],
    ["the qualifier names another table", "select i.total from items i", "select i.total from items i"],
    [
      "an ambiguous alias is left alone",
      "select o.total from orders o, items o",
      "select o.total from orders o, items o",
    ],
    ["the table in another schema", "select o.total from archive.orders o", "select o.total from archive.orders o"],
  ])("%s", (_, sql, want) => {
    expect(follow(sql, column("orders", "total", "amount"))).toBe(want);
  });
});

describe("the rewrite as one edit", () => {
  it("moves the caret with the text before it", () => {
    const sql = "select * from orders;\nselect 1|";
    const edits = renameEdits(sql, relation("orders", "o"), Date.now() + 5000)!;
    expect(applyEdits(sql, edits, sql.indexOf("|"))).toEqual({
      text: "select * from o;\nselect 1|",
      caret: sql.indexOf("|") - 5,
    });
  });
  it("gives up when the time runs out", () => {
    let clock = 0;
    const sql = "select * from orders;\n".repeat(3000);
    expect(renameEdits(sql, relation("orders", "sales"), 10, () => clock++)).toBeUndefined();
  });
});
