// Browser flows of work that must not be lost behind the person's back, on
// one program over a PostgreSQL 15 cluster made for the run: a value holding
// a line break and a tab edited in the grid and written back exactly (and
// left alone when the box is only opened); JSON that cannot be edited laid
// out in the value pane with every digit the server wrote; a save over a script that changed
// on disk asks first; an edit not applied yet holds the exit; a connection
// the server ended under an open transaction is said. What the server holds
// is read back through psql, the file through the file system.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { until } from "./guard.mjs";
import { connectionDraft as draft, qvCall, startCluster, callingOk } from "./work.mjs";
import { fromMenu, shoot } from "./care.mjs";
import { consolePage, exactly } from "./console-page.mjs";

const MASTER = "a master password for the kept roads";

export async function keptFlows({ test, expect, watch, context, bin, repo, shots, startProgram }) {
  const program = startProgram();
  const cluster = startCluster(repo);
  const f = cluster.facts;
  const env = program.env;
  const tmp = mkdtempSync(join(tmpdir(), "qv-ui-kept-"));
  const ok = callingOk(bin, env, expect);
  cluster.psql(
    "create schema shop; create table shop.notes (id integer primary key, note text);" +
      " insert into shop.notes values (1, E'line one\\nline\\ttwo'), (2, 'plain')," +
      ` (3, '{"id": 12345678901234567890, "n": "a"}'), (4, E'win\\r\\nline');` +
      " create table shop.customers (id integer primary key, name text not null);" +
      " insert into shop.customers values (1, 'customer 1');",
  );
  const page = await context.newPage();
  const pw = watch(page);
  const { toolbar, strip, editor, result, statusLine, tree, run, mode } = consolePage(page);
  const chip = toolbar.locator(".quorvantel-tx:not(.is-elsewhere) .quorvantel-tx-chip");
  const openTable = async (name) => {
    for (const label of ["Shop", f.PGT_DATABASE, "shop", "Tables"]) {
      await tree(label).waitFor();
      if ((await tree(label).getAttribute("aria-expanded")) === "false")
        await tree(label).locator(".quorvantel-chevron").click();
    }
    await tree(name).dblclick();
    const grid = page.locator(`.quorvantel-result[data-surface^='table:'][data-surface*='${name}']`);
    await grid.locator(".quorvantel-edit-head", { hasText: "Editable" }).waitFor();
    return grid;
  };
  const exitQuestion = page.locator("dialog[open]", { hasText: "Leave with unfinished work?" });
  try {
    await program.address;
    ok("unlock_secrets", { master: MASTER, again: MASTER }, "settings");
    ok("save_connection", {
      draft: draft({
        name: "Shop",
        host: f.PGT_HOST,
        port: Number(f.PGT_PORT),
        database: f.PGT_DATABASE,
        username: f.PGT_USER,
      }),
      secrets: { password: f.PGT_PASSWORD, keyPassphrase: null, tunnelPassword: null },
    });
    await page.goto(await program.address);
    await tree("Shop").dblclick();
    await tree("Shop")
      .filter({ has: page.locator(".quorvantel-tree-detail", { hasText: exactly("Connected") }) })
      .waitFor();

    await test("kept: a value with a line break and a tab is edited in the grid and written back exactly", async () => {
      const grid = await openTable("notes");
      const unapplied = grid.locator(".quorvantel-edit-head", { hasText: /unapplied/ });
      const lines = grid.locator("[role=gridcell]", { hasText: /^line one/ });
      // Opened and left without typing: nothing is pending, the value is whole.
      await lines.dblclick();
      const box = grid.locator(".quorvantel-edit-box");
      expect(
        (await box.inputValue()) === "line one\nline\ttwo",
        `the box holds ${JSON.stringify(await box.inputValue())}`,
      );
      await shoot(page, shots, "kept-grid-lines", bin, env);
      await grid.locator("[role=gridcell]", { hasText: exactly("plain") }).dblclick();
      await grid.locator("input.quorvantel-edit-box").fill("plain, edited");
      await page.keyboard.press("Enter");
      // One edit only: leaving the first box changed nothing.
      await unapplied.filter({ hasText: "1 unapplied" }).waitFor();
      // Typed into: the break and the tab stay, Shift+Enter breaks a line.
      await lines.dblclick();
      await box.press("Control+End");
      await box.press("Shift+Enter");
      await page.keyboard.type("three");
      await box.press("Enter");
      await unapplied.filter({ hasText: "2 unapplied" }).waitFor();
      await grid.locator(".quorvantel-edit-head").getByRole("button", { name: "Apply", exact: true }).click();
      await unapplied.waitFor({ state: "detached" });
      await until(
        () => cluster.value("select note = E'line one\\nline\\ttwo\\nthree' from shop.notes where id = 1") === "t",
        () => `the row reads ${JSON.stringify(cluster.value("select note from shop.notes where id = 1"))}`,
      );
      expect(
        cluster.value("select note from shop.notes where id = 2") === "plain, edited",
        "the second row was not written",
      );
      // CRLF breaks opened in the box and left are no edit.
      await grid.locator("[role=gridcell]", { hasText: /^win/ }).dblclick();
      await grid.locator("[role=gridcell]", { hasText: exactly("plain, edited") }).click();
      // The value pane edits the value as it is, not its laid-out reading:
      // the number past double precision keeps every digit.
      await grid.locator("[role=gridcell]", { hasText: /^\{"id"/ }).click();
      await grid.getByRole("button", { name: "Show the cell value" }).click();
      const pane = grid.locator("aside.quorvantel-value textarea");
      expect(
        (await pane.inputValue()) === '{"id": 12345678901234567890, "n": "a"}',
        `the pane's box holds ${JSON.stringify(await pane.inputValue())}`,
      );
      await pane.fill('{"id": 12345678901234567890, "n": "b"}');
      await grid.locator("[role=gridcell]", { hasText: exactly("plain, edited") }).click();
      await unapplied.filter({ hasText: "1 unapplied" }).waitFor();
      await shoot(page, shots, "kept-grid-pane", bin, env);
      await grid.locator(".quorvantel-edit-head").getByRole("button", { name: "Apply", exact: true }).click();
      await unapplied.waitFor({ state: "detached" });
      await until(
        () => cluster.value("select note from shop.notes where id = 3") === '{"id": 12345678901234567890, "n": "b"}',
        () => `the row reads ${cluster.value("select note from shop.notes where id = 3")}`,
      );
      expect(
        cluster.value("select note = E'win\\r\\nline' from shop.notes where id = 4") === "t",
        "the CRLF row was written",
      );
      await grid.getByRole("button", { name: "Show the cell value" }).click();
      await pw.check();
    });

    await test("kept: an edit not applied yet holds the exit, and the exit question names it", async () => {
      const grid = await openTable("customers");
      await grid.locator("[role=gridcell]", { hasText: exactly("customer 1") }).dblclick();
      await grid.locator("input.quorvantel-edit-box").fill("not yet");
      await page.keyboard.press("Enter");
      await grid.locator(".quorvantel-edit-head", { hasText: "1 unapplied" }).waitFor();
      await page.locator(".quorvantel-frame [data-action=close]").click();
      await exitQuestion.waitFor();
      const said = await exitQuestion.locator(".quorvantel-dialog-body p").allTextContents();
      expect(
        said.includes("A result grid holds a change not applied yet, and leaving now loses it."),
        `the exit question says: ${JSON.stringify(said)}`,
      );
      await shoot(page, shots, "kept-exit-unapplied", bin, env);
      await exitQuestion.getByRole("button", { name: "Stay" }).click();
      await exitQuestion.waitFor({ state: "detached" });
      await grid.locator(".quorvantel-edit-head").getByRole("button", { name: "Revert", exact: true }).click();
      await grid.locator(".quorvantel-edit-head", { hasText: /unapplied/ }).waitFor({ state: "detached" });
      expect(cluster.value("select name from shop.customers where id = 1") === "customer 1", "the edit was written");
      await pw.check();
    });

    await test("kept: a save over a script changed on disk asks first, and keeps the other change unless told", async () => {
      const script = join(tmp, "q.sql");
      writeFileSync(script, "select 1;\n");
      expect(qvCall(bin, env, "test_dialog_answer", { path: script }).ok, "the open answer is queued");
      await fromMenu(page, "File", "Open a SQL file…");
      await strip.locator(".quorvantel-script-name", { hasText: "q.sql" }).waitFor();
      await editor.click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type("select 2;");
      await page.keyboard.press("Escape");
      // Another program writes the file meanwhile.
      writeFileSync(script, "select 'theirs';\n");
      const question = page.getByRole("alertdialog", { name: "q.sql changed on disk" });
      await page.keyboard.press("Control+s");
      await question.waitFor();
      await shoot(page, shots, "kept-script-changed", bin, env);
      await question.getByRole("button", { name: "Keep editing" }).click();
      await strip.getByText("Not saved: q.sql changed on disk since this console read it.").waitFor();
      expect(readFileSync(script, "utf8") === "select 'theirs';\n", "the other change was written over");
      await editor.click();
      await page.keyboard.press("Control+s");
      await question.getByRole("button", { name: "Write over it" }).click();
      await until(
        () => readFileSync(script, "utf8") === "select 1;\nselect 2;",
        () => `the file holds ${JSON.stringify(readFileSync(script, "utf8"))}`,
      );
      // Saved by this console, the next save writes without a question.
      await editor.click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type(" select 3;");
      await page.keyboard.press("Escape");
      await page.keyboard.press("Control+s");
      await until(
        () => readFileSync(script, "utf8") === "select 1;\nselect 2; select 3;",
        () => `the file holds ${JSON.stringify(readFileSync(script, "utf8"))}`,
      );
      expect((await question.count()) === 0, "the question came over the console's own save");
      await pw.check();
    });

    await test("kept: JSON of a result that cannot be edited is laid out with the server's every digit", async () => {
      await run(`select '{"id": 9007199254740993, "n": 1.10, "z": -0}'::json as doc`);
      await result.locator("[role=gridcell]", { hasText: /^\{"id"/ }).click();
      await result.getByRole("button", { name: "Show the cell value" }).click();
      const shown = result.locator("aside.quorvantel-value pre.quorvantel-value-text");
      await shown.waitFor();
      const text = await shown.textContent();
      expect(
        text === '{\n  "id": 9007199254740993,\n  "n": 1.10,\n  "z": -0\n}',
        `the pane shows ${JSON.stringify(text)}`,
      );
      await result.getByRole("button", { name: "Show the cell value" }).click();
      await pw.check();
    });

    await test("kept: a connection the server ended under an open transaction is said, and the row is unchanged", async () => {
      await mode("manual");
      await run("update shop.customers set name = 'held' where id = 1");
      await chip.filter({ hasText: /^Transaction open/ }).waitFor();
      cluster.value(
        "select count(pg_terminate_backend(pid)) from pg_stat_activity where application_name = 'quorvantel work'",
      );
      const said = page.locator(".quorvantel-banner[data-note=transaction]", {
        hasText: "The connection to the server was lost while a transaction was open.",
      });
      await said.waitFor();
      await chip.filter({ hasText: exactly("No transaction") }).waitFor();
      // The tree says it too, instead of "Connected".
      await tree("Shop")
        .filter({ has: page.locator(".quorvantel-tree-detail", { hasText: exactly("Connection lost") }) })
        .waitFor();
      await shoot(page, shots, "kept-tx-lost", bin, env);
      expect(cluster.value("select name from shop.customers where id = 1") === "customer 1", "the update landed");
      await pw.check();
    });
  } finally {
    await page.close();
    program.stop();
    cluster.stop();
    rmSync(tmp, { recursive: true, force: true });
  }
}
