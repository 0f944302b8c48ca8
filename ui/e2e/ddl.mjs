// Browser flows of the structure dialogs against the workspace flows'
// PostgreSQL cluster: a column change previewed with each edit, a rename that
// lists the view using the column, a drop that asks first; a rename to the
// current name, a comment cleared, a new index from two chips, and a table
// dropped past the view that depends on it; a grant and its revokes from the
// role's grants; a change under manual commit that stays in its transaction
// until Commit and goes with Roll back; a change waiting on a lock another
// client holds, stopped by the dialog's Cancel; the entries refused on a
// read-only connection.
import { join } from "node:path";
import { until } from "./guard.mjs";
import { consolePage } from "./console-page.mjs";
import { answerUnlock, refreshFolder as refreshTreeFolder } from "./work.mjs";

export async function ddlFlows({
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
  psqlHolding,
  database,
}) {
  const names = {
    columns:
      "change structure: the preview follows each edit, a rename lists the view that uses the column, a drop asks first and Back sends nothing",
    enumValue: "an enum value added after another, chosen from the type's own labels",
    objects:
      "object changes: a rename to the same name stays disabled, a comment cleared, an index from two chips, a hash index whose chips lose their order, a refused drop then Drop it and everything named above",
    grants: "a grant to a role, then from the role's grants the right to pass it on revoked, then the grant itself",
    inTransaction:
      "under manual commit a change goes into a transaction: nobody else sees it, Roll back takes it back, Commit makes it last",
    stopped:
      "a change waiting on a lock another client holds is stopped by the dialog's Cancel, says so, and never lands",
    readOnly:
      "on a read-only connection the structure entries are refused with the read-only sentence and open nothing",
  };
  psql(
    "create table ddl_people (id integer primary key, name text, note text); create view ddl_names as select name from ddl_people; create type ddl_mood as enum ('sad', 'happy'); comment on table ddl_people is 'people'; create table ddl_shared (id integer); create table ddl_locked (id integer)",
  );
  const w = watch(page);
  const dialog = page.locator("dialog[open]");
  const preview = dialog.locator(".quorvantel-sql-preview");
  const nodeMenu = async (label, entry, branch) => {
    await tree(label).click({ button: "right" });
    const menu = page.getByRole("menu", { name: "Actions for this object" });
    await menu.waitFor();
    // A branch of one entry is shown in place.
    if (branch && (await menu.getByRole("menuitem", { name: branch, exact: true }).count())) {
      await menu.getByRole("menuitem", { name: branch, exact: true }).hover();
      // Pressed in place: a pointer crossing the other rows on its way would open their branches instead.
      const item = page.getByRole("menu", { name: branch }).getByRole("menuitem", { name: entry, exact: true });
      await item.waitFor();
      await item.dispatchEvent("click");
    } else await menu.getByRole("menuitem", { name: entry, exact: true }).click();
    await dialog.waitFor();
  };
  const choose = async (label, option) => {
    await dialog.getByRole("button", { name: label, exact: true }).click();
    await dialog
      .getByRole("option", { name: option, exact: true })
      .click()
      .catch(async (e) => {
        await page.screenshot({ path: join(shots, "ddl-failed.png") });
        throw e;
      });
  };
  /** Reads a folder again: an earlier flow may have listed it before these objects were made. */
  const refreshFolder = (label) => refreshTreeFolder(page, tree(label));
  const showTable = async (connection = "Pets", table = "ddl_people") => {
    // A run narrowed to these flows meets the vault still locked.
    const unlock = page.locator("form.quorvantel-question", { hasText: "Master password" });
    if (await unlock.isVisible()) await answerUnlock(page, "a master password for this run");
    // The session the edit flows opened on the same cluster.
    await connect(connection, connection === "Pets" ? {} : { access: "readOnly" }).catch(async (e) => {
      await page.screenshot({ path: join(shots, "ddl-failed.png") });
      throw e;
    });
    for (const label of [database, "public", "Tables"]) {
      await tree(label).waitFor();
      await expandRow(label);
    }
    await refreshFolder("Tables");
    await tree(table).waitFor();
  };

  await test(names.columns, async () => {
    await showTable();
    await nodeMenu("ddl_people", "Change structure", "Structure");
    await dialog.getByText("Choose a change and the statement appears here.").waitFor();
    await dialog.getByRole("button", { name: "Add a column" }).click();
    await dialog.getByText("Name the column and the statement appears here.").waitFor();
    await dialog.getByLabel("Column", { exact: true }).fill("age");
    await dialog.getByLabel("Type", { exact: true }).fill("integer");
    await preview.filter({ hasText: 'alter table "public"."ddl_people" add column "age" integer' }).waitFor();
    await dialog.getByRole("button", { name: "Rename a column" }).click();
    await choose("Column", "name — text");
    await dialog.getByText("ddl_names").first().waitFor();
    await dialog.getByLabel("New name", { exact: true }).fill("full_name");
    await preview
      .filter({ hasText: 'alter table "public"."ddl_people" rename column "name" to "full_name"' })
      .waitFor();
    await page.screenshot({ path: join(shots, "ddl-change-structure.png") });
    // Closing over what was typed asks first: the draft is dropped.
    await dialog.getByRole("button", { name: "Close", exact: true }).last().click();
    await dialog.locator("[data-note=leave-draft]").getByRole("button", { name: "Drop the draft" }).click();
    await dialog.waitFor({ state: "detached" }).catch(() => dialog.waitFor({ state: "hidden" }));
    await nodeMenu("ddl_people", "Change structure", "Structure");
    await dialog.getByRole("button", { name: "Drop a column" }).click();
    await choose("Column", "note — text");
    await dialog.getByRole("button", { name: "Apply" }).click();
    await dialog.getByText("Drop the column “note”? Its data cannot be got back.").waitFor();
    await dialog.getByRole("button", { name: "Back" }).click();
    expect(
      psqlValue(
        "select count(*) from information_schema.columns where table_name = 'ddl_people' and column_name = 'note'",
      ) === "1",
      "Back sent nothing",
    );
    await dialog.getByRole("button", { name: "Apply" }).click();
    await dialog.getByRole("button", { name: "Drop it" }).click();
    await dialog.waitFor({ state: "detached" }).catch(() => dialog.waitFor({ state: "hidden" }));
    expect(
      psqlValue(
        "select count(*) from information_schema.columns where table_name = 'ddl_people' and column_name = 'note'",
      ) === "0",
      "Drop it dropped the column",
    );
    await w.check();
  });

  await test(names.enumValue, async () => {
    if (await dialog.count()) await page.keyboard.press("Escape");
    await showTable();
    await tree("Types").waitFor();
    await expandRow("Types");
    await refreshFolder("Types");
    await nodeMenu("ddl_mood", "Add a value…", "New");
    await dialog.getByLabel("New value", { exact: true }).fill("great");
    // Enter applies only a new name: in a form of several fields it would send what is not finished,
    // and the value would land at the end (the order read at the end of this flow says where it went).
    await dialog.getByLabel("New value", { exact: true }).press("Enter");
    await preview.filter({ hasText: `alter type "public"."ddl_mood" add value 'great'` }).waitFor();
    // The place is a choice under its drawn label.
    await dialog
      .locator(".quorvantel-ddl-choice", { hasText: /^Where it goes/ })
      .getByRole("radio", { name: "At the end" })
      .waitFor();
    await dialog.getByRole("radio", { name: "After" }).click();
    await choose("Beside which value", "sad");
    await preview.filter({ hasText: `alter type "public"."ddl_mood" add value 'great' after 'sad'` }).waitFor();
    await page.screenshot({ path: join(shots, "ddl-enum-value.png") });
    await dialog.getByRole("button", { name: "Create", exact: true }).click();
    await dialog.waitFor({ state: "hidden" });
    expect(
      psqlValue(
        "select string_agg(enumlabel, ',' order by enumsortorder) from pg_enum where enumtypid = 'ddl_mood'::regtype",
      ) === "sad,great,happy",
      "the value went after sad",
    );
    await w.check();
  });

  await test(names.objects, async () => {
    // A dialog a failed flow left open would cover the tree.
    if (await dialog.count()) await page.keyboard.press("Escape");
    await showTable();
    await nodeMenu("ddl_people", "Rename…");
    const rename = dialog.getByRole("button", { name: "Rename", exact: true });
    expect(await rename.isDisabled(), "the current name keeps Rename disabled");
    await dialog.getByRole("button", { name: "Close", exact: true }).last().click();

    await nodeMenu("ddl_people", "Comment…", "Structure");
    await dialog.getByLabel("Note").fill("");
    await preview.filter({ hasText: 'comment on table "public"."ddl_people" is null' }).waitFor();
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.waitFor({ state: "hidden" });
    expect(
      psqlValue("select coalesce(obj_description('public.ddl_people'::regclass, 'pg_class'), 'none')") === "none",
      "the comment is gone",
    );

    await nodeMenu("ddl_people", "New index…", "New");
    for (const c of ["id", "name"]) {
      await dialog.getByRole("button", { name: "Add a column to “Columns”", exact: true }).click();
      await dialog.getByRole("menu").getByRole("menuitem", { name: c, exact: true }).click();
    }
    await preview
      .filter({ hasText: 'create index on "public"."ddl_people" ("id" nulls last, "name" nulls last)' })
      .waitFor();
    await dialog.getByRole("button", { name: "Create" }).click();
    await dialog.waitFor({ state: "hidden" });
    expect(psqlValue("select count(*) from pg_indexes where tablename = 'ddl_people'") === "2", "the index was made");

    // Only a B-tree orders its keys: with another method the chip's direction is neither offered nor sent.
    await nodeMenu("ddl_people", "New index…", "New");
    await dialog.getByRole("button", { name: "Add a column to “Columns”", exact: true }).click();
    await dialog.getByRole("menu").getByRole("menuitem", { name: "id", exact: true }).click();
    const idChip = dialog.locator("[data-chip='id']");
    await idChip.click();
    await page.getByRole("menu").last().getByRole("menuitemcheckbox", { name: "Descending", exact: true }).click();
    await preview.filter({ hasText: 'create index on "public"."ddl_people" ("id" desc nulls first)' }).waitFor();
    await dialog.getByLabel("Method (optional)").fill("hash");
    await preview.filter({ hasText: 'create index on "public"."ddl_people" using hash ("id")' }).waitFor();
    expect((await idChip.textContent()).trim() === "id", `the chip reads ${await idChip.textContent()}`);
    await idChip.click();
    const rows = await page.getByRole("menu").last().locator("[role^=menuitem]").allTextContents();
    expect(JSON.stringify(rows) === JSON.stringify(["Leave it out"]), `the chip's menu offers ${rows}`);
    await page.screenshot({ path: join(shots, "ddl-hash-index.png") });
    await page.keyboard.press("Escape");
    await dialog.getByRole("button", { name: "Create" }).click();
    await dialog.waitFor({ state: "hidden" });
    const made = psqlValue(
      "select indexdef from pg_indexes where tablename = 'ddl_people' and indexdef like '%USING hash%'",
    );
    expect(/^CREATE INDEX \S+ ON public\.ddl_people USING hash \(id\)$/.test(made), `psql reads ${made}`);

    await nodeMenu("ddl_people", "Drop…");
    await dialog.getByRole("button", { name: "Drop", exact: true }).click();
    await dialog
      .getByText(
        /because other objects depend on it -- view (public\.)?ddl_names depends on table (public\.)?ddl_people/,
      )
      .waitFor()
      .catch(async (e) => {
        await page.screenshot({ path: join(shots, "ddl-failed.png") });
        throw e;
      });
    await page.screenshot({ path: join(shots, "ddl-drop-refused.png") });
    await dialog.getByRole("button", { name: "Drop it and everything named above" }).click();
    await dialog.getByText(/^drop cascades to view (public\.)?ddl_names$/).waitFor();
    // What will run says what ran.
    await preview.filter({ hasText: 'drop table "public"."ddl_people" cascade' }).waitFor();
    await page.screenshot({ path: join(shots, "ddl-dropped-with-dependents.png") });
    expect(
      psqlValue("select count(*) from pg_class where relname in ('ddl_people', 'ddl_names')") === "0",
      "both went",
    );
    await dialog.getByRole("button", { name: "Close", exact: true }).last().click();
    await w.check();
  });
  await test(names.grants, async () => {
    if (await dialog.count()) await page.keyboard.press("Escape");
    await showTable("Pets", "ddl_shared");
    await nodeMenu("ddl_shared", "Grant…", "New");
    await choose("To", "pg_monitor");
    await choose("Privilege", "UPDATE");
    await dialog
      .locator("label.quorvantel-switch", { hasText: "May pass it on to others" })
      .getByRole("switch")
      .click();
    await preview
      .filter({ hasText: 'grant UPDATE on "public"."ddl_shared" to "pg_monitor" with grant option' })
      .waitFor();
    await dialog.getByRole("button", { name: "Create", exact: true }).click();
    await dialog.waitFor({ state: "hidden" });
    const held = (what) => psqlValue(`select has_table_privilege('pg_monitor', 'public.ddl_shared', '${what}')`);
    expect(held("UPDATE WITH GRANT OPTION") === "t", "the grant was made with its option");

    // The role's grants, where the row names exactly what a revoke takes back. The schema's rows are folded away first:
    // the tree draws only the rows near the view.
    const publicRow = tree("public");
    if ((await publicRow.getAttribute("aria-expanded")) === "true")
      await publicRow.locator(".quorvantel-chevron").click();
    for (const label of ["Roles", "pg_monitor", "Grants"]) {
      await tree(label).waitFor();
      await expandRow(label);
    }
    // A role's attributes: each three-way choice stands under the attribute's own label.
    await nodeMenu("pg_monitor", "Change attributes…");
    const login = dialog.locator(".quorvantel-ddl-choice", { hasText: /^Can log in/ });
    expect(
      JSON.stringify(await login.getByRole("radio").allTextContents()) === JSON.stringify(["Leave", "On", "Off"]),
      `the choice reads Leave, On, Off under "Can log in": ${await login.innerText()}`,
    );
    expect((await dialog.getByRole("radiogroup").count()) === 7, "seven attributes, each a choice");
    await page.screenshot({ path: join(shots, "ddl-role-attributes.png") });
    await dialog.getByRole("button", { name: "Close", exact: true }).last().click();
    await dialog.waitFor({ state: "hidden" });
    const row = page
      .locator("[role=treeitem]")
      .filter({ has: page.locator(".quorvantel-tree-label", { hasText: /^public\.ddl_shared$/ }) });
    await row.first().waitFor();
    await row.first().click({ button: "right" });
    const menu = page.getByRole("menu", { name: "Actions for this object" });
    await menu.getByRole("menuitem", { name: "Revoke the right to pass it on", exact: true }).click();
    await dialog.waitFor();
    await preview
      .filter({ hasText: 'revoke grant option for UPDATE on "public"."ddl_shared" from "pg_monitor"' })
      .waitFor();
    await page.screenshot({ path: join(shots, "ddl-revoke-option.png") });
    await dialog.getByRole("button", { name: "Revoke", exact: true }).click();
    await dialog.waitFor({ state: "hidden" });
    expect(held("UPDATE") === "t" && held("UPDATE WITH GRANT OPTION") === "f", "only the right to pass it on went");

    // The folder was read again: the row no longer offers the option's revoke.
    await row.first().click({ button: "right" });
    await menu.waitFor();
    expect(
      (await menu.getByRole("menuitem", { name: "Revoke the right to pass it on", exact: true }).count()) === 0,
      "the row was read again without its option",
    );
    await menu.getByRole("menuitem", { name: "Revoke…", exact: true }).click();
    await dialog.waitFor();
    await preview.filter({ hasText: 'revoke UPDATE on "public"."ddl_shared" from "pg_monitor"' }).waitFor();
    await dialog.getByRole("button", { name: "Revoke", exact: true }).click();
    await dialog.waitFor({ state: "hidden" });
    expect(held("UPDATE") === "f", "the grant went");
    await row.first().waitFor({ state: "detached" });
    await w.check();
  });

  await test(names.inTransaction, async () => {
    if (await dialog.count()) await page.keyboard.press("Escape");
    await showTable("Pets", "ddl_shared");
    const { toolbar, mode } = consolePage(page);
    const chip = toolbar.locator(".quorvantel-tx:not(.is-elsewhere) .quorvantel-tx-chip");
    const columns = () =>
      psqlValue(
        "select count(*) from information_schema.columns where table_name = 'ddl_shared' and column_name = 'in_tx'",
      );
    const addColumn = async () => {
      await nodeMenu("ddl_shared", "Change structure", "Structure");
      await dialog.getByRole("button", { name: "Add a column" }).click();
      await dialog.getByLabel("Column", { exact: true }).fill("in_tx");
      await dialog.getByLabel("Type", { exact: true }).fill("integer");
      await preview.filter({ hasText: 'alter table "public"."ddl_shared" add column "in_tx" integer' }).waitFor();
      await dialog.getByRole("button", { name: "Apply" }).click();
      await dialog.waitFor({ state: "detached" }).catch(() => dialog.waitFor({ state: "hidden" }));
    };
    await mode("manual");
    await chip.filter({ hasText: /^No transaction$/ }).waitFor();
    await addColumn();
    await chip.filter({ hasText: /^Transaction open/ }).waitFor();
    expect(columns() === "0", "another client does not see the column before the commit");
    // The dialog says where its change goes now.
    await nodeMenu("ddl_shared", "Change structure", "Structure");
    await dialog
      .locator(".quorvantel-ddl-tx", {
        hasText: "A transaction is open on this connection: the change becomes part of it",
      })
      .waitFor();
    await page.screenshot({ path: join(shots, "ddl-in-transaction.png") });
    await dialog.getByRole("button", { name: "Close", exact: true }).last().click();
    await dialog.waitFor({ state: "detached" }).catch(() => dialog.waitFor({ state: "hidden" }));
    await toolbar.getByRole("button", { name: "Roll back", exact: true }).click();
    await chip.filter({ hasText: /^No transaction$/ }).waitFor();
    expect(columns() === "0", "the rollback took the column back");
    await addColumn();
    await chip.filter({ hasText: /^Transaction open/ }).waitFor();
    await toolbar.getByRole("button", { name: "Commit", exact: true }).click();
    await chip.filter({ hasText: /^No transaction$/ }).waitFor();
    expect(columns() === "1", "the commit made the column last");
    // The tree reads the session again once the transaction is settled.
    for (const label of ["ddl_shared", "Columns"]) {
      await tree(label).waitFor();
      await expandRow(label);
    }
    await tree("in_tx").waitFor();
    await mode("auto");
    await w.check();
  });

  await test(names.stopped, async () => {
    if (await dialog.count()) await page.keyboard.press("Escape");
    await showTable("Pets", "ddl_locked");
    const columns = () =>
      psqlValue(
        "select count(*) from information_schema.columns where table_name = 'ddl_locked' and column_name = 'never_made'",
      );
    // Another client holds the table until it is ended.
    const holder = psqlHolding("begin; lock table ddl_locked in access exclusive mode; select pg_sleep(600)");
    try {
      await until(
        () =>
          psqlValue(
            "select count(*) from pg_locks l join pg_class c on c.oid = l.relation where c.relname = 'ddl_locked' and l.mode = 'AccessExclusiveLock' and l.granted",
          ) === "1",
        "the other client never took its lock",
      );
      await nodeMenu("ddl_locked", "Change structure", "Structure");
      await dialog.getByRole("button", { name: "Add a column" }).click();
      await dialog.getByLabel("Column", { exact: true }).fill("never_made");
      await dialog.getByLabel("Type", { exact: true }).fill("integer");
      await preview.filter({ hasText: 'alter table "public"."ddl_locked" add column "never_made" integer' }).waitFor();
      await dialog.getByRole("button", { name: "Apply" }).click();
      await until(
        () =>
          psqlValue(
            "select count(*) from pg_stat_activity where wait_event_type = 'Lock' and query like 'alter table%ddl_locked%'",
          ) === "1",
        "the change never waited for the lock",
      );
      await page.screenshot({ path: join(shots, "ddl-waiting-on-lock.png") });
      // While it waits, the dialog's way out is its Cancel.
      const foot = dialog.locator(".quorvantel-dialog-foot");
      expect((await foot.getByRole("button", { name: "Close", exact: true }).count()) === 0, "no Close while it waits");
      await foot.getByRole("button", { name: "Cancel", exact: true }).click();
      await dialog.locator("[data-note=change-stopped]", { hasText: "You stopped the change." }).waitFor();
      await page.screenshot({ path: join(shots, "ddl-stopped.png") });
    } finally {
      holder.end();
    }
    await until(
      () =>
        psqlValue(
          "select count(*) from pg_locks l join pg_class c on c.oid = l.relation where c.relname = 'ddl_locked'",
        ) === "0",
      "the other client's lock was never let go",
    );
    expect(columns() === "0", "the stopped change never landed");
    await dialog.getByRole("button", { name: "Close", exact: true }).last().click();
    await dialog.locator("[data-note=leave-draft]").getByRole("button", { name: "Drop the draft" }).click();
    await dialog.waitFor({ state: "detached" }).catch(() => dialog.waitFor({ state: "hidden" }));
    await w.check();
  });

  await test(names.readOnly, async () => {
    if (await dialog.count()) await page.keyboard.press("Escape");
    await showTable("Structure reader", "ddl_shared");
    await tree("ddl_shared").click({ button: "right" });
    const menu = page.getByRole("menu", { name: "Actions for this object" });
    await menu.waitFor();
    const sentence = "This connection is marked read-only, and only statements that read are sent from it.";
    const refused = async (m, entry) => {
      // A refused entry's accessible name carries its reason too: it is found by its label.
      const item = m
        .getByRole("menuitem")
        .filter({ has: page.locator(".quorvantel-menu-label", { hasText: new RegExp(`^${entry}$`) }) });
      expect((await item.getAttribute("aria-disabled")) === "true", `${entry} is disabled`);
      expect((await item.locator(".quorvantel-sr-only").textContent()) === sentence, `${entry} says why`);
      await item.click({ force: true });
    };
    for (const entry of ["Rename…", "Drop…"]) await refused(menu, entry);
    await menu.getByRole("menuitem", { name: "Structure", exact: true }).hover();
    const branch = page.getByRole("menu", { name: "Structure" });
    await branch.waitFor();
    await refused(branch, "Change structure");
    await page.screenshot({ path: join(shots, "ddl-read-only.png") });
    expect((await dialog.count()) === 0, "no dialog opened");
    await page.keyboard.press("Escape");
    await w.check();
  });
}
