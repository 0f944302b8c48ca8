// Browser flows of the row comparison tab against the workspace flows'
// PostgreSQL cluster: two tables compared by rows, the other one chosen in
// the tab, with the counts of the sides bar and the cells and rows that
// differ; and a tab closed while the right side is read, which cancels the
// request on the server.
import { join } from "node:path";
import { until } from "./guard.mjs";
import { refreshFolder as refreshTreeFolder } from "./work.mjs";

export async function compareRowsFlows({
  test,
  expect,
  watch,
  page,
  shots,
  connect,
  tree,
  expandRow,
  psql,
  psqlValue,
  database,
}) {
  const names = {
    compared: "compare rows: two tables chosen in the tab list the cells and rows that differ, with their counts",
    closed: "compare rows: closing the tab while a side is read cancels its request",
  };
  psql(
    "drop table if exists rows_left, rows_right, rows_slow; drop function if exists rows_slowly();" +
      "create table rows_left (id integer primary key, name text, qty numeric);" +
      "insert into rows_left values (1, 'one', 1), (2, 'two', 2), (3, 'three', 3), (4, null, 4);" +
      "create table rows_right (id integer primary key, name text, qty numeric, extra text);" +
      "insert into rows_right values (1, 'one', 1, 'x'), (2, 'TWO', 2.0, 'y'), (4, '', 4, 'z'), (5, 'five', 5, 'w');" +
      // Reading this table's one row takes a minute, so only a cancel ends it soon.
      "create function rows_slowly() returns boolean language sql as $$ select pg_sleep(60) is not null $$;" +
      "create table rows_slow (id integer primary key, name text, qty numeric);" +
      "insert into rows_slow values (1, 'one', 1);" +
      "alter table rows_slow enable row level security; alter table rows_slow force row level security;" +
      "create policy rows_wait on rows_slow using (rows_slowly())",
  );
  const fail = async (e) => {
    await page.screenshot({ path: join(shots, "compare-rows-failed.png") });
    throw e;
  };
  const tab = page.locator(".quorvantel-rows");
  const choose = async (label, option) => {
    await tab.getByRole("button", { name: label, exact: true }).click();
    await tab.getByRole("option", { name: option, exact: true }).click().catch(fail);
  };
  const refreshFolder = (label) => refreshTreeFolder(page, tree(label));
  const openRowsTab = async () => {
    await connect("Pets").catch(fail);
    for (const label of [database, "public", "Tables"]) {
      await tree(label).waitFor();
      await expandRow(label);
    }
    await refreshFolder("Tables");
    await tree("rows_left").click({ button: "right" });
    const menu = page.getByRole("menu", { name: "Actions for this object" });
    await menu.waitFor();
    const branch = menu.getByRole("menuitem", { name: "Data", exact: true });
    if (await branch.count()) {
      await branch.hover();
      const item = page
        .getByRole("menu", { name: "Data" })
        .getByRole("menuitem", { name: "Compare rows with…", exact: true });
      await item.waitFor();
      await item.dispatchEvent("click");
    } else await menu.getByRole("menuitem", { name: "Compare rows with…", exact: true }).click();
    await tab.getByText("Compare these rows against", { exact: true }).waitFor().catch(fail);
  };
  const closeTab = async () => {
    await page.getByRole("button", { name: "Close rows_left · row comparison", exact: true }).click();
    await tab.waitFor({ state: "detached" });
  };

  await test(names.compared, async () => {
    const w = watch(page);
    await openRowsTab();
    // The left side's own connection is chosen to begin with.
    await tab
      .getByRole("button", { name: "Connection", exact: true })
      .filter({ hasText: "Pets" })
      .waitFor()
      .catch(fail);
    expect(await tab.getByRole("button", { name: "Compare", exact: true }).isDisabled(), "Compare waits for a table");
    await choose("Schema", "public");
    await choose("Table", "rows_right");
    await page.screenshot({ path: join(shots, "compare-rows-choose.png") });
    await tab.getByRole("button", { name: "Compare", exact: true }).click();
    const list = tab.getByRole("table", { name: "Rows that differ" });
    await list.waitFor().catch(fail);
    const sides = tab.getByLabel("The two sides");
    await sides.getByText("3 cells differ", { exact: true }).waitFor().catch(fail);
    await sides.getByText("1 here only", { exact: true }).waitFor();
    await sides.getByText("1 there only", { exact: true }).waitFor();
    expect(
      (await sides.textContent()).includes("rows_left @ Pets") &&
        (await sides.textContent()).includes("rows_right @ Pets"),
      "both sides are named",
    );
    const rows = await list
      .locator("tbody tr")
      .evaluateAll((trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent).join("|")));
    const want = [
      "≠|2|name|two|TWO",
      "≠|2|qty|2|2.0",
      "−|3|the whole row|on the left only|",
      "≠|4|name|NULL|",
      "+|5|the whole row||on the right only",
    ];
    expect(JSON.stringify(rows) === JSON.stringify(want), `the list: ${JSON.stringify(rows)}`);
    await tab.getByText("Without a key nothing can be lined up", { exact: false }).waitFor();
    await page.screenshot({ path: join(shots, "compare-rows-list.png") });
    // Read again after a change on the server: the two now agree on row 2's name.
    psql("update rows_right set name = 'two' where id = 2");
    await tab.getByRole("button", { name: "Read again", exact: true }).click();
    await sides.getByText("2 cells differ", { exact: true }).waitFor().catch(fail);
    await closeTab();
    await w.check();
  });

  await test(names.closed, async () => {
    const w = watch(page);
    await openRowsTab();
    await choose("Schema", "public");
    await choose("Table", "rows_slow");
    await tab.getByRole("button", { name: "Compare", exact: true }).click();
    await tab.getByText("Reading both sides…", { exact: true }).waitFor().catch(fail);
    const sleeping = "select count(*) from pg_stat_activity where state = 'active' and wait_event = 'PgSleep'";
    await until(() => psqlValue(sleeping) === "1", "the right side's reading did not start");
    await page.screenshot({ path: join(shots, "compare-rows-reading.png") });
    await closeTab();
    // The statement would sleep a minute more; the cancel ends it now.
    await until(() => psqlValue(sleeping) === "0", "closing the tab did not cancel the reading");
    await w.check();
  });
}
