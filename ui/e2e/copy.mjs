// Browser flows of the copy dialog against the workspace flows' PostgreSQL
// cluster: two tables of one session copy on the server, and choosing
// another connection clears the schema and table chosen for the first,
// after which the same copy goes over the wire; another target chosen
// after a copy takes its report off the screen.
import { join } from "node:path";
import { answerUnlock, refreshFolder as refreshTreeFolder } from "./work.mjs";

export async function copyFlows({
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
    server: "copy rows: two tables of one session copy on the server, and the report counts the rows",
    another:
      "copy rows: choosing another connection clears schema and table, and the copy then goes over the wire; another target takes the report away",
  };
  psql(
    "drop table if exists copy_from, copy_into; create table copy_from (id integer, name text, extra text); insert into copy_from values (1, 'one', 'x'), (2, null, 'y'), (3, 'three', 'z'); create table copy_into (id integer, name text)",
  );
  const dialog = page.locator("dialog[open]");
  const fail = async (e) => {
    await page.screenshot({ path: join(shots, "copy-failed.png") });
    throw e;
  };
  const choose = async (label, option) => {
    await dialog.getByRole("button", { name: label, exact: true }).click();
    await dialog.getByRole("option", { name: option, exact: true }).click().catch(fail);
  };
  /** Reads a folder again: an earlier flow may have listed it before these tables were made. */
  const refreshFolder = (label) => refreshTreeFolder(page, tree(label));
  const showTables = async (connection) => {
    const unlock = page.locator("form.quorvantel-question", { hasText: "Master password" });
    if (await unlock.isVisible()) await answerUnlock(page, "a master password for this run");
    await connect(connection).catch(fail);
    for (const label of [database, "public", "Tables"]) {
      await tree(label).waitFor();
      await expandRow(label);
    }
    await refreshFolder("Tables");
    await tree("copy_from").waitFor();
  };
  const openCopy = async () => {
    await tree("copy_from").click({ button: "right" });
    const menu = page.getByRole("menu", { name: "Actions for this object" });
    await menu.waitFor();
    const branch = menu.getByRole("menuitem", { name: "Data", exact: true });
    if (await branch.count()) {
      await branch.hover();
      const item = page
        .getByRole("menu", { name: "Data" })
        .getByRole("menuitem", { name: "Copy rows to…", exact: true });
      await item.waitFor();
      await item.dispatchEvent("click");
    } else await menu.getByRole("menuitem", { name: "Copy rows to…", exact: true }).click();
    await dialog.waitFor();
    await dialog.getByText("From copy_from", { exact: true }).waitFor();
  };

  await test(names.server, async () => {
    const w = watch(page);
    if (await dialog.count()) await page.keyboard.press("Escape");
    await showTables("Pets");
    await openCopy();
    await choose("Into which connection", "Pets");
    await choose("Into which schema", "public");
    await choose("Into which table", "copy_into");
    await dialog.getByText("On the server", { exact: true }).waitFor();
    await dialog
      .getByText("One connection, so the copy stays on the server and nothing crosses the network.")
      .waitFor();
    await page.screenshot({ path: join(shots, "copy-server-route.png") });
    await dialog.getByRole("button", { name: "Copy", exact: true }).click();
    await dialog
      .getByText(/^3 rows written on the server in \d+ ms$|^3 rows written on the server in [\d.]+ s$/)
      .waitFor()
      .catch(fail);
    await page.screenshot({ path: join(shots, "copy-server-done.png") });
    expect(
      psqlValue("select string_agg(id || ':' || coalesce(name, '-'), ',' order by id) from copy_into") ===
        "1:one,2:-,3:three",
      "the rows landed",
    );
    await dialog.getByRole("button", { name: "Close", exact: true }).last().click();
    await dialog.waitFor({ state: "hidden" });
    await w.check();
  });

  await test(names.another, async () => {
    const w = watch(page);
    if (await dialog.count()) await page.keyboard.press("Escape");
    psql("delete from copy_into");
    // A second connection to the same cluster, so that two sessions are open.
    await showTables("Pets copy");
    await openCopy();
    await choose("Into which connection", "Pets copy");
    await choose("Into which schema", "public");
    await choose("Into which table", "copy_into");
    await dialog.getByText("On the server", { exact: true }).waitFor();
    await choose("Into which connection", "Pets");
    // The schema and table of the first choice are gone.
    await dialog
      .getByRole("button", { name: "Into which schema", exact: true })
      .filter({ hasText: "Choose a schema" })
      .waitFor()
      .catch(fail);
    expect(
      (await dialog.getByRole("button", { name: "Into which table", exact: true }).count()) === 0,
      "no table stays chosen",
    );
    expect(await dialog.getByRole("button", { name: "Copy", exact: true }).isDisabled(), "Copy waits for a table");
    await page.screenshot({ path: join(shots, "copy-target-cleared.png") });
    await choose("Into which schema", "public");
    await choose("Into which table", "copy_into");
    await dialog.getByText("Over the wire", { exact: true }).waitFor();
    await dialog.getByRole("button", { name: "Copy", exact: true }).click();
    await dialog
      .getByText(/^3 rows written over the wire in /)
      .waitFor()
      .catch(fail);
    await page.screenshot({ path: join(shots, "copy-wire-done.png") });
    expect(psqlValue("select count(*) from copy_into") === "3", "the rows landed over the wire");
    // Another target chosen, the report of the copy into the last one leaves the screen.
    for (const [label, option] of [
      ["Into which table", "copy_from"],
      ["Into which connection", "Pets copy"],
    ]) {
      await dialog.getByText(/^3 rows written over the wire in /).waitFor();
      await choose(label, option);
      await dialog
        .getByText(/^3 rows written /)
        .waitFor({ state: "detached" })
        .catch(fail);
      if (label === "Into which table") {
        // The same copy again, for the next choice to take its report away.
        psql("delete from copy_into");
        await choose("Into which table", "copy_into");
        await dialog.getByRole("button", { name: "Copy", exact: true }).click();
      }
    }
    await dialog.getByRole("button", { name: "Close", exact: true }).last().click();
    await w.check();
  });
}
