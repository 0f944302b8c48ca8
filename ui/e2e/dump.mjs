// Browser flows of the dump dialog against the workspace flows' PostgreSQL
// cluster: a schema dumped from its menu while another session holds one of
// its tables, so the progress is on screen until the person cancels; the same
// dump written once the table is free; a schema of keyed tables whose file,
// restored by psql into a fresh database, brings back what the dialog says
// it holds; and a save dialog cancelled, which closes the dump dialog
// without another call.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { answerUnlock, qvCall, watchSentCalls } from "./work.mjs";
import { until } from "./guard.mjs";

export async function dumpFlows({
  test,
  expect,
  watch,
  page,
  program,
  bin,
  shots,
  connect,
  tree,
  expandRow,
  psql,
  psqlValue,
  facts,
}) {
  const names = {
    progress:
      "dump: the progress says tables: … of …, a cancel leaves the older file, and a free run writes every table",
    cancelSave: "dump: a cancelled save dialog closes the dump dialog with no other call",
    holds:
      "dump: the dialog says the file holds the keys, checks, defaults, indexes and views, and psql's restore brings each back",
  };
  // The second table's rows wait, row by row, for a lock another session may
  // hold: in the rows rather than on the table, since the statement is
  // described before it runs.
  psql(
    "drop schema if exists dump_ui cascade; create schema dump_ui; create table dump_ui.a_first as select g as id from generate_series(1, 30) g; " +
      "create table dump_ui.b_held (id int, note text); insert into dump_ui.b_held values (1, 'it''s'); create table dump_ui.c_last (x int); " +
      "create function dump_ui.after_holder() returns boolean language plpgsql as $$ begin perform pg_advisory_lock_shared(4244); " +
      "perform pg_advisory_unlock_shared(4244); return true; end $$; alter table dump_ui.b_held enable row level security; " +
      "alter table dump_ui.b_held force row level security; create policy wait_for_holder on dump_ui.b_held using (dump_ui.after_holder())",
  );
  const holding =
    "select count(*) from pg_locks where locktype = 'advisory' and objid = 4244 and mode = 'ExclusiveLock' and granted";
  const w = watch(page);
  const dir = mkdtempSync(join(tmpdir(), "qv-ui-dump-"));
  const dialog = page.locator("dialog[open]").filter({ has: page.getByRole("heading", { name: "Dump", exact: true }) });
  const openSchema = async () => {
    const unlock = page.locator("form.quorvantel-question", { hasText: "Master password" });
    if (await unlock.isVisible()) await answerUnlock(page, "a master password for this run");
    await connect("Pets");
    await tree(facts.PGT_DATABASE).waitFor();
    await expandRow(facts.PGT_DATABASE);
    // The schema was made after an earlier flow may have listed the database.
    await tree(facts.PGT_DATABASE).click({ button: "right" });
    await page.getByRole("menu").getByRole("menuitem", { name: "Refresh", exact: true }).click();
    await tree("dump_ui").waitFor();
  };
  const dumpFromMenu = async (schema = "dump_ui") => {
    await tree(schema).click({ button: "right" });
    const menu = page.getByRole("menu", { name: "Actions for this object" });
    await menu.waitFor();
    if (await menu.getByRole("menuitem", { name: "Data", exact: true }).count()) {
      await menu.getByRole("menuitem", { name: "Data", exact: true }).hover();
      const item = page.getByRole("menu", { name: "Data" }).getByRole("menuitem", { name: "Dump", exact: true });
      await item.waitFor();
      await item.dispatchEvent("click");
    } else await menu.getByRole("menuitem", { name: "Dump", exact: true }).click();
  };

  try {
    await test(names.progress, async () => {
      await openSchema();
      const target = join(dir, "dump_ui.sql");
      writeFileSync(target, "an older file");
      // Another session holds the lock the second table's rows wait for, so
      // the dump waits there with its first table written, until the person
      // cancels.
      const holder = spawn(
        "/usr/lib/postgresql/15/bin/psql",
        [
          "-X",
          "-h",
          facts.PGT_HOST,
          "-p",
          facts.PGT_PORT,
          "-U",
          facts.PGT_USER,
          "-d",
          facts.PGT_DATABASE,
          "-c",
          "select pg_advisory_lock(4244)",
          "-c",
          "select pg_sleep(3600)",
        ],
        { env: { ...process.env, PGPASSWORD: facts.PGT_PASSWORD }, stdio: "ignore" },
      );
      try {
        await until(() => psqlValue(holding) === "1", "the holder never took its lock");
        expect(qvCall(bin, program.env, "test_dialog_answer", { path: target }).ok, "the save answer is queued");
        await dumpFromMenu();
        await dialog.waitFor();
        // The bytes written so far: the first table's statements are in the file.
        await dialog
          .getByText(/^tables: 1 of 3, rows: 30, bytes: [1-9][\d,]*$/)
          .waitFor()
          .catch(async (e) => {
            await page.screenshot({ path: join(shots, "dump-failed.png") });
            throw new Error(`${e.message}\nthe dialog says: ${await dialog.textContent().catch(() => "")}`);
          });
        await dialog
          .getByText("Cancelled now, nothing is written, and a file already under that name is as it was.")
          .waitFor();
        // What the file holds, and what it does not, is said before it is relied on.
        await dialog
          .getByText("Functions, triggers, comments and rights are not in the file", { exact: false })
          .waitFor();
        await page.screenshot({ path: join(shots, "dump-progress.png") });
        // The server takes a cancel only from a statement it is running: wait
        // until the second table's rows wait for the lock.
        await until(
          () => psqlValue("select count(*) from pg_stat_activity where wait_event_type = 'Lock'") !== "0",
          "the dump never waited for the lock",
        );
        await dialog.getByRole("button", { name: "Cancel", exact: true }).click();
        await dialog
          .getByRole("alert")
          .filter({
            hasText: "Cancelled after 30 rows. Nothing was written, and a file already under that name is as it was.",
          })
          .waitFor();
        await page.screenshot({ path: join(shots, "dump-cancelled.png") });
        expect(readFileSync(target, "utf8") === "an older file", "the older file is as it was");
        expect(!existsSync(`${target}.quorvantel-part`), "no part file is left");
        await dialog.getByRole("button", { name: "Close", exact: true }).last().click();
        await dialog.waitFor({ state: "detached" });
      } finally {
        // A backend asleep never notices its client gone: it is ended by name.
        psqlValue(
          "select count(pg_terminate_backend(pid)) from pg_locks where locktype = 'advisory' and objid = 4244 and mode = 'ExclusiveLock' and granted",
        );
        holder.kill("SIGTERM");
      }
      await until(() => psqlValue(holding) === "0", "the holder never let go");
      // With the table free the same dump writes every table.
      expect(qvCall(bin, program.env, "test_dialog_answer", { path: target }).ok, "the save answer is queued");
      await dumpFromMenu();
      await dialog
        .getByRole("status")
        .filter({ hasText: /^Written tables: 3, rows: 31, bytes: [0-9,]+$/ })
        .waitFor();
      await page.screenshot({ path: join(shots, "dump-written.png") });
      const text = readFileSync(target, "utf8");
      expect(
        text.includes('insert into "dump_ui"."b_held" ("id", "note") values\n  (\'1\', \'it\'\'s\');\n'),
        `the file holds the held table's row: ${text.slice(0, 400)}`,
      );
      expect(
        text.endsWith('create table "dump_ui"."c_last" (\n  "x" integer\n);\n\n\n'),
        "the empty table ends the file",
      );
      await dialog.getByRole("button", { name: "Close", exact: true }).last().click();
      await dialog.waitFor({ state: "detached" });
      await w.check();
    });

    await test(names.holds, async () => {
      psql(
        "drop schema if exists dump_keys cascade; create schema dump_keys;" +
          " create table dump_keys.makers (id int primary key, code text not null unique);" +
          " create table dump_keys.parts (id int primary key, maker int not null references dump_keys.makers (id)," +
          " qty int not null default 1 check (qty > 0), label text);" +
          " create index parts_label on dump_keys.parts (label);" +
          " create view dump_keys.made as select p.id, m.code from dump_keys.parts p join dump_keys.makers m on m.id = p.maker;" +
          " insert into dump_keys.makers values (1, 'acme'), (2, 'bolt'); insert into dump_keys.parts values (1, 1, 5, 'nut'), (2, 2, 1, null);",
      );
      await openSchema();
      await tree(facts.PGT_DATABASE).click({ button: "right" });
      await page.getByRole("menu").getByRole("menuitem", { name: "Refresh", exact: true }).click();
      await tree("dump_keys").waitFor();
      const target = join(dir, "dump_keys.sql");
      expect(qvCall(bin, program.env, "test_dialog_answer", { path: target }).ok, "the save answer is queued");
      await dumpFromMenu("dump_keys");
      await dialog
        .getByRole("status")
        .filter({ hasText: /^Written tables: 2, rows: 4, bytes: [0-9,]+$/ })
        .waitFor();
      const said = await dialog.locator(".quorvantel-advice").first().textContent();
      for (const part of [
        "primary and unique keys, checks, indexes",
        "defaults",
        "the foreign keys between the tables it holds",
        "views",
      ])
        expect(said.includes(part), `the dialog does not say the file holds ${part}: ${said}`);
      expect(!said.includes("without foreign keys"), `the dialog still says the keys are left out: ${said}`);
      await page.screenshot({ path: join(shots, "dump-holds.png") });
      await dialog.getByRole("button", { name: "Close", exact: true }).last().click();
      await dialog.waitFor({ state: "detached" });
      // The file restored by psql, as its owner, into a fresh database of its own (made by the superuser).
      const restored = "dump_keys_restored";
      const psqlIn = (database, args, user = facts.PGT_USER, password = facts.PGT_PASSWORD) =>
        execFileSync(
          "/usr/lib/postgresql/15/bin/psql",
          ["-X", "-A", "-t", "-h", facts.PGT_HOST, "-p", facts.PGT_PORT, "-U", user, "-d", database, ...args],
          { env: { ...process.env, PGPASSWORD: password }, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] },
        ).trim();
      const asSuper = (sql) => psqlIn(facts.PGT_DATABASE, ["-c", sql], facts.PGT_SUPERUSER, facts.PGT_SUPERPASS);
      asSuper(`drop database if exists ${restored}`);
      asSuper(`create database ${restored} owner ${facts.PGT_USER}`);
      psqlIn(restored, ["-v", "ON_ERROR_STOP=1", "-q", "-f", target]);
      const shape =
        "select string_agg(x, ' | ' order by x) from (" +
        "select conrelid::regclass::text || ' ' || contype::text || ' ' || pg_get_constraintdef(oid) as x from pg_constraint where connamespace = 'dump_keys'::regnamespace" +
        " union all select indexdef from pg_indexes where schemaname = 'dump_keys'" +
        " union all select table_name || '.' || column_name || ' default ' || column_default from information_schema.columns where table_schema = 'dump_keys' and column_default is not null" +
        " union all select 'view ' || viewname from pg_views where schemaname = 'dump_keys'" +
        " union all select 'rows ' || (select count(*) from dump_keys.parts)::text) s";
      const source = psqlValue(shape);
      const back = psqlIn(restored, ["-c", shape]);
      expect(source.includes("FOREIGN KEY") && source.includes("UNIQUE") && source.includes("CHECK"), source);
      expect(back === source, `the restore differs from the source:\n${back}\n${source}`);
      asSuper(`drop database ${restored}`);
      // The schema goes again, and the tree reads the database again: the
      // flows after this one find the rows they look for where they were.
      psql("drop schema dump_keys cascade");
      await tree(facts.PGT_DATABASE).click({ button: "right" });
      await page.getByRole("menu").getByRole("menuitem", { name: "Refresh", exact: true }).click();
      await tree("dump_keys").waitFor({ state: "detached" });
      await w.check();
    });

    await test(names.cancelSave, async () => {
      await openSchema();
      expect(qvCall(bin, program.env, "test_dialog_answer", { path: null }).ok, "the cancel answer is queued");
      // Every command the page sends from here on.
      const unwatch = await watchSentCalls(page);
      try {
        await dumpFromMenu();
        await until(
          () => page.evaluate(() => window.__qvSentCalls.includes("pick_save_path")),
          "the save dialog was never asked for",
        );
        // The dialog closes when the save dialog says no.
        await page.locator("dialog[open] h2", { hasText: /^Dump$/ }).waitFor({ state: "detached" });
        const sent = await page.evaluate(() => window.__qvSentCalls);
        for (const cmd of ["begin_query", "dump_objects", "cancel_query"])
          expect(!sent.includes(cmd), `${cmd} was sent: ${sent}`);
      } finally {
        await unwatch();
      }
      expect(!existsSync(join(dir, "dump_ui.sql.quorvantel-part")), "nothing was written");
      await page.screenshot({ path: join(shots, "dump-save-cancelled.png") });
      await w.check();
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
