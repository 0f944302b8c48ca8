// Browser flows of the structure dialogs that make and reshape whole objects,
// against the workspace flows' PostgreSQL cluster: a new table whose types
// come from the suggestions under the type box; a partition made, detached
// and attached again; a sequence given another shape. Each ends by reading
// the server's catalogue and the tree the dialog asked to be read again.
import { join } from "node:path";
import { answerUnlock } from "./work.mjs";

export async function ddlShapeFlows({
  test,
  expect,
  watch,
  page,
  shots,
  connect,
  tree,
  expandRow,
  psqlValue,
  psql,
  database,
}) {
  const names = {
    table: "new table: two column rows, a type chosen from the suggestions, one key, and the table in the tree",
    partitions: "a partition made under its parent, detached into a plain table, then attached to the parent again",
    sequence: "a sequence given another type, step and cycling, and its new shape in the tree",
  };
  psql("create table ddlb_events (id integer, at date) partition by range (at); create sequence ddlb_ticket");
  const w = watch(page);
  const dialog = page.locator("dialog[open]");
  const preview = dialog.locator(".quorvantel-sql-preview");
  // A row by its node's path: the tree writes the path's separators as "%00" in the row's id.
  const row = (...path) => page.locator(`[id="tree-row-${[database, ...path].join("%00")}"]`);
  const failing = async (what, e) => {
    await page.screenshot({ path: join(shots, `ddl-shapes-${what}-failed.png`) });
    throw e;
  };
  /** Opens a node's menu and runs an entry, from the branch it is gathered in when it is. */
  const run = async (node, entry, branch) => {
    await node.click({ button: "right" });
    const menu = page.getByRole("menu", { name: /^Actions for this/ });
    await menu.waitFor();
    if (branch && (await menu.getByRole("menuitem", { name: branch, exact: true }).count())) {
      await menu.getByRole("menuitem", { name: branch, exact: true }).hover();
      const item = page.getByRole("menu", { name: branch }).getByRole("menuitem", { name: entry, exact: true });
      await item.waitFor();
      await item.dispatchEvent("click");
    } else await menu.getByRole("menuitem", { name: entry, exact: true }).click();
    await dialog.waitFor();
  };
  const choose = async (scope, label, option) => {
    await scope.getByRole("button", { name: label, exact: true }).click();
    await scope.getByRole("option", { name: option, exact: true }).click();
    // The list closes on the choice and does not open again.
    await scope.getByRole("listbox").waitFor({ state: "detached" });
  };
  const refresh = async (node) => {
    await node.click({ button: "right" });
    await page
      .getByRole("menu", { name: /^Actions for this/ })
      .getByRole("menuitem", { name: "Refresh", exact: true })
      .click();
  };
  const showSchema = async () => {
    if (await dialog.count()) await page.keyboard.press("Escape");
    const unlock = page.locator("form.quorvantel-question", { hasText: "Master password" });
    if (await unlock.isVisible()) await answerUnlock(page, "a master password for this run");
    await connect("Pets");
    for (const label of [database, "public"]) {
      await tree(label).waitFor();
      await expandRow(label);
    }
  };
  const openFolder = async (word, label) => {
    await row("public", word).waitFor();
    if ((await row("public", word).getAttribute("aria-expanded")) === "false")
      await row("public", word).locator(".quorvantel-chevron").click();
    // An earlier flow may have read the folder before these objects were made.
    await refresh(row("public", word));
    await tree(label).waitFor();
  };

  await test(names.table, async () => {
    await showSchema();
    await openFolder("tables", "ddlb_events");
    await run(row("public", "tables"), "New table…", "New");
    await dialog.getByRole("heading", { name: "New table in public" }).waitFor();
    await dialog.getByLabel("Name", { exact: true }).fill("ddlb_people");
    const create = dialog.getByRole("button", { name: "Create", exact: true });
    for (let i = 0; i < 2; i++) await dialog.getByRole("button", { name: "Add column", exact: true }).click();
    const first = dialog.getByRole("group", { name: "Column 1" });
    const second = dialog.getByRole("group", { name: "Column 2" });
    await first.getByLabel("Column", { exact: true }).fill("id");
    // The type from the suggestions: typed in part, then chosen.
    await first.getByRole("combobox", { name: "Type" }).fill("big");
    await first.getByRole("option", { name: "bigint", exact: true }).click();
    await first.getByRole("switch", { name: "Key" }).click();
    await second.getByLabel("Column", { exact: true }).fill("name");
    expect(await create.isDisabled(), "a row without a type keeps Create disabled");
    await second.getByRole("combobox", { name: "Type" }).fill("text");
    await second.getByRole("switch", { name: "Not null" }).click();
    await preview
      .filter({ hasText: 'create table "public"."ddlb_people"' })
      .filter({ hasText: '"id" bigint' })
      .waitFor()
      .catch((e) => failing("table", e));
    await page.screenshot({ path: join(shots, "ddl-new-table.png") });
    await create.click();
    await dialog.waitFor({ state: "hidden" });
    await row("public", "tables", "ddlb_people").waitFor();
    expect(
      psqlValue(
        "select string_agg(a.attname || ':' || format_type(a.atttypid, a.atttypmod) || ':' || a.attnotnull, ',' order by a.attnum) from pg_attribute a where a.attrelid = 'ddlb_people'::regclass and a.attnum > 0",
      ) === "id:bigint:true,name:text:true",
      "the table has both columns as composed",
    );
    expect(
      psqlValue("select count(*) from pg_constraint where conrelid = 'ddlb_people'::regclass and contype = 'p'") ===
        "1",
      "id is the key",
    );
    await w.check();
  });

  await test(names.partitions, async () => {
    await showSchema();
    await openFolder("tables", "ddlb_events");
    await expandRow("ddlb_events");
    const folder = row("public", "tables", "ddlb_events", "partitions");
    await folder.waitFor();
    if ((await folder.getAttribute("aria-expanded")) === "false") await folder.locator(".quorvantel-chevron").click();
    await run(folder, "New partition…", "New");
    await dialog.getByRole("heading", { name: "New partition of ddlb_events" }).waitFor();
    await dialog.getByLabel("Name", { exact: true }).fill("ddlb_events_2025");
    await dialog.getByLabel("Bound", { exact: true }).fill("for values from ('2025-01-01') to ('2026-01-01')");
    await preview
      .filter({
        hasText: `create table "public"."ddlb_events_2025" partition of "public"."ddlb_events" for values from ('2025-01-01') to ('2026-01-01')`,
      })
      .waitFor()
      .catch((e) => failing("partition", e));
    await page.screenshot({ path: join(shots, "ddl-new-partition.png") });
    await dialog.getByRole("button", { name: "Create", exact: true }).click();
    await dialog.waitFor({ state: "hidden" });
    const partition = row("public", "tables", "ddlb_events", "partitions", "ddlb_events_2025");
    await partition.waitFor();
    expect(
      psqlValue("select count(*) from pg_inherits where inhrelid = 'ddlb_events_2025'::regclass") === "1",
      "the partition was made under its parent",
    );

    await run(partition, "Detach partition", "Structure");
    // Titled by the partition's name, as every other title is by its object's.
    await dialog.getByRole("heading", { name: "Detach ddlb_events_2025 from its parent?" }).waitFor();
    await preview
      .filter({ hasText: `alter table "public"."ddlb_events" detach partition "public"."ddlb_events_2025"` })
      .waitFor();
    await dialog.getByRole("button", { name: "Detach", exact: true }).click();
    await dialog.waitFor({ state: "hidden" });
    // The tables are read again with the parent's open folders: the partition leaves
    // its parent's list and stands among the tables as a plain one.
    await partition.waitFor({ state: "detached" });
    const table = row("public", "tables", "ddlb_events_2025");
    await table.waitFor();
    expect(
      psqlValue("select count(*) from pg_inherits where inhrelid = 'ddlb_events_2025'::regclass") === "0",
      "the partition was detached",
    );

    await run(table, "Attach to a parent…", "Structure");
    await dialog.getByRole("heading", { name: "Attach ddlb_events_2025 to a parent" }).waitFor();
    const attach = dialog.getByRole("button", { name: "Attach", exact: true });
    await choose(dialog, "Parent", "ddlb_events");
    expect(await attach.isDisabled(), "a parent without a bound keeps Attach disabled");
    await dialog.getByLabel("Bound", { exact: true }).fill("for values from ('2025-01-01') to ('2026-01-01')");
    await preview
      .filter({
        hasText: `alter table "public"."ddlb_events" attach partition "public"."ddlb_events_2025" for values from ('2025-01-01') to ('2026-01-01')`,
      })
      .waitFor()
      .catch((e) => failing("attach", e));
    await page.screenshot({ path: join(shots, "ddl-attach-partition.png") });
    await attach.click();
    await dialog.waitFor({ state: "hidden" });
    await partition.waitFor();
    expect(
      psqlValue("select inhparent::regclass::text from pg_inherits where inhrelid = 'ddlb_events_2025'::regclass") ===
        "ddlb_events",
      "attached to its parent again",
    );
    await w.check();
  });

  await test(names.sequence, async () => {
    await showSchema();
    await openFolder("sequences", "ddlb_ticket");
    const sequence = row("public", "sequences", "ddlb_ticket");
    await run(sequence, "Change its shape…");
    await dialog.getByRole("heading", { name: "The shape of ddlb_ticket" }).waitFor();
    const change = dialog.getByRole("button", { name: "Change", exact: true });
    expect(await change.isDisabled(), "nothing given keeps Change disabled");
    await choose(dialog, "Type", "integer");
    await dialog.getByLabel("Step", { exact: true }).fill("3");
    await dialog.getByRole("radiogroup", { name: "Cycles" }).getByRole("radio", { name: "On", exact: true }).click();
    await preview
      .filter({ hasText: `alter sequence "public"."ddlb_ticket" as integer increment by 3 cycle` })
      .waitFor()
      .catch((e) => failing("sequence", e));
    await page.screenshot({ path: join(shots, "ddl-sequence-shape.png") });
    await change.click();
    await dialog.waitFor({ state: "hidden" });
    await sequence.locator(".quorvantel-tree-detail", { hasText: "by 3, integer" }).waitFor();
    expect(
      (await sequence.locator(".quorvantel-tree-detail", { hasText: "cycles" }).count()) === 1,
      "the tree shows it cycles",
    );
    expect(
      psqlValue(
        "select data_type || ',' || increment_by || ',' || cycle from pg_sequences where sequencename = 'ddlb_ticket'",
      ) === "integer,3,true",
      "the sequence took its new shape",
    );
    await w.check();
  });
}
