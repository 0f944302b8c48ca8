// Browser flows of every road that closes a session holding work not yet
// committed, on one program over a PostgreSQL 15 cluster and a MariaDB
// server made for the run: MariaDB's chip ends the transaction the person
// opened by turning autocommit off; deleting a connection (from the tree or
// from the connections window) and opening another project ask as Disconnect
// asks (commit, roll back, or keep it), and the history says what was chosen.
// What the servers hold is read back through their own clients.
import { spawn } from "node:child_process";
import { until } from "./guard.mjs";
import { connectionDraft as draft, closeSessions, startCluster, callingOk } from "./work.mjs";
import { shoot } from "./care.mjs";
import { startMariadb } from "./workday.mjs";
import { consolePage, exactly } from "./console-page.mjs";

const MASTER = "a master password for the closing roads";

export async function closingFlows({ test, expect, watch, context, bin, repo, shots, startProgram }) {
  const program = startProgram();
  const cluster = startCluster(repo);
  const maria = startMariadb(repo);
  const f = cluster.facts;
  const env = program.env;
  const ok = callingOk(bin, env, expect);
  cluster.psql(
    "create schema shop; create table shop.customers (id integer primary key, name text not null);" +
      " insert into shop.customers select g, 'customer ' || g from generate_series(1, 5) g;",
  );
  maria.sql(
    "create table stock (id int primary key, item varchar(40)) engine = innodb; insert into stock values (1, 'bolt')",
  );
  const page = await context.newPage();
  const pw = watch(page);
  const { toolbar, strip, editor, result, statusLine, tree, run, typeInConsole, mode } = consolePage(page);
  const consoleOn = (name) => strip.locator(":scope > span", { hasText: exactly(name) }).waitFor();
  const connected = (label) =>
    tree(label).filter({ has: page.locator(".quorvantel-tree-detail", { hasText: exactly("Connected") }) });
  const openInTree = async (label) => {
    await tree(label).waitFor();
    if ((await connected(label).count()) === 0) await tree(label).dblclick();
    else await tree(label).locator(".quorvantel-chevron").click();
    await connected(label).waitFor();
    // The console keeps the connection of its script while another is opened in the tree: it is moved in the picker.
    if ((await strip.locator(":scope > span", { hasText: exactly(label) }).count()) === 0) {
      await page.locator(".quorvantel-picker:not(.quorvantel-project-picker)").click();
      await page
        .getByRole("menu", { name: "Connections" })
        .locator(".quorvantel-menu-row")
        .filter({ has: page.locator(".quorvantel-menu-label", { hasText: exactly(label) }) })
        .click();
    }
    await consoleOn(label);
  };
  const chip = toolbar.locator(".quorvantel-tx:not(.is-elsewhere) .quorvantel-tx-chip");
  const workState = () =>
    cluster.value(
      "select coalesce(string_agg(state, ','), '') from pg_stat_activity where application_name = 'quorvantel work'",
    );
  const customer = (id) => cluster.value(`select name from shop.customers where id = ${id}`);
  const historyOf = (needle) =>
    ok("history_page", { filter: { projectId: "default", needle, outcome: null, limit: 20, offset: 0 } }).rows.map(
      (r) => r.outcome,
    );
  const settled = (needle, want) =>
    until(
      () => historyOf(needle)[0] === want,
      () => `the history of ${needle} says ${historyOf(needle)}`,
    );
  const secrets = (password) => ({ password, keyPassphrase: null, tunnelPassword: null });
  /** Saves the PostgreSQL connection under a name, and answers its id. */
  const saveShop = (name) =>
    ok("save_connection", {
      draft: draft({
        name,
        host: f.PGT_HOST,
        port: Number(f.PGT_PORT),
        database: f.PGT_DATABASE,
        username: f.PGT_USER,
      }),
      secrets: secrets(f.PGT_PASSWORD),
    }).id;
  /** An UPDATE left open on the connection in manual commit, seen by the chip and by the server. The
   * server's view of the session is waited for, not read once: the window's own reads of the
   * transaction's state run on that session too, and the server shows it active while one runs. */
  const holdUpdate = async (name, value, id = 1) => {
    await openInTree(name);
    await mode("manual");
    await run(`update shop.customers set name = '${value}' where id = ${id}`);
    await chip.filter({ hasText: /^Transaction open/ }).waitFor();
    await until(
      () => workState() === "idle in transaction",
      () => `the server's session is ${workState()}`,
    );
  };
  /**
   * Run pressed on a statement that waits for a lock another session holds,
   * inside the open transaction: from the press itself (before the page's
   * next turn, so before any answer of the program) Commit and Roll back
   * are not pressable, and they are again once the statement ends.
   */
  const runWhileTransactionOpen = async () => {
    const tx = toolbar.locator(".quorvantel-tx:not(.is-elsewhere)");
    const locked = "select count(*) from pg_locks where locktype = 'advisory' and objid = 4251 and granted";
    const holder = spawn(
      "/usr/lib/postgresql/15/bin/psql",
      ["-X", "-h", f.PGT_HOST, "-p", f.PGT_PORT, "-U", f.PGT_USER, "-d", f.PGT_DATABASE].concat([
        "-c",
        "select pg_advisory_lock(4251)",
        "-c",
        "select pg_sleep(3600)",
      ]),
      { env: { ...process.env, PGPASSWORD: f.PGT_PASSWORD }, stdio: "ignore" },
    );
    try {
      await until(() => cluster.value(locked) === "1", "the holder never took its lock");
      await typeInConsole("select pg_advisory_xact_lock_shared(4251)");
      const before = await tx.getByRole("button").evaluateAll((bs) => bs.map((b) => b.disabled));
      expect(before.join() === "false,false", `before Run the buttons are disabled: ${before}`);
      const pressed = await page.evaluate(async () => {
        const bar = document.querySelector("[role=toolbar][aria-label='Statement controls']");
        [...bar.querySelectorAll("button")].find((b) => b.textContent.startsWith("Run")).click();
        // The press's own redraw, and nothing the program answers, comes before this.
        await Promise.resolve();
        return [...bar.querySelectorAll(".quorvantel-tx:not(.is-elsewhere) button")].map((b) => [b.disabled, b.title]);
      });
      const why = "A statement is running on this session, so the transaction cannot be ended yet";
      expect(
        pressed.length === 2 && pressed.every(([disabled, title]) => disabled && title === why),
        `at the press the buttons read ${JSON.stringify(pressed)}`,
      );
      await until(
        () => cluster.value("select count(*) from pg_stat_activity where wait_event_type = 'Lock'") !== "0",
        "the statement never waited for the lock",
      );
      await shoot(page, shots, "closing-run-pressed", bin, env);
    } finally {
      // A backend asleep never notices its client gone: it is ended by its lock.
      cluster.value(
        "select count(pg_terminate_backend(pid)) from pg_locks where locktype = 'advisory' and objid = 4251 and mode = 'ExclusiveLock' and granted",
      );
      holder.kill("SIGTERM");
    }
    await statusLine.filter({ hasText: /ms$/ }).waitFor();
    await page.waitForFunction(
      (bs) => bs.length === 2 && bs.every((b) => !b.disabled),
      await tx.getByRole("button").elementHandles(),
    );
    await chip.filter({ hasText: /^Transaction open/ }).waitFor();
  };
  try {
    await program.address;
    ok("unlock_secrets", { master: MASTER, again: MASTER }, "settings");
    ok("save_connection", {
      draft: draft({
        name: "Maria",
        kind: "mysql",
        host: maria.facts.MYT_HOST,
        port: Number(maria.facts.MYT_PORT),
        database: maria.facts.MYT_DATABASE,
        username: maria.facts.MYT_USER,
      }),
      secrets: secrets(maria.facts.MYT_PASSWORD),
    });
    await page.goto(await program.address);
    await tree("Maria").waitFor();

    await test("closing: MariaDB's chip commits and rolls back the transaction autocommit off left open", async () => {
      await openInTree("Maria");
      const held = () =>
        maria.sql(
          "select count(*) from information_schema.innodb_trx t join information_schema.processlist p" +
            ` on p.id = t.trx_mysql_thread_id where p.user = '${maria.facts.MYT_USER}' and p.id <> connection_id()`,
        );
      const item = () => maria.sql("select item from stock where id = 1");
      // The server keeps what its transaction table shows for a tenth of a
      // second after each read: it is read again, more slowly, until it shows what is wanted.
      const heldIs = async (want) => {
        for (let i = 0; i < 40 && held() !== want; i++) await new Promise((r) => setTimeout(r, 150));
        return held() === want;
      };
      for (const [button, value, want, outcome] of [
        ["Roll back", "nut", "bolt", "rolledBack"],
        ["Commit", "washer", "washer", "executed"],
      ]) {
        await run("set autocommit = 0");
        await run(`update stock set item = '${value}' where id = 1`);
        await chip.filter({ hasText: /^Transaction open/ }).waitFor();
        expect(await heldIs("1"), `the server holds ${held()} transactions of the program's before ${button}`);
        expect(item() === "bolt", `another session reads ${item()} before ${button}`);
        await shoot(page, shots, "closing-maria-open", bin, env);
        await toolbar.getByRole("button", { name: button, exact: true }).click();
        await chip.filter({ hasText: exactly("No transaction") }).waitFor();
        expect(await heldIs("0"), `after ${button} the server still holds ${held()} transactions of the program's`);
        expect(item() === want, `after ${button} the row reads ${item()}`);
        await settled(`set item = '${value}'`, outcome);
        // No sentence of a refusal stands above the dock.
        expect(
          (await page.locator(".quorvantel-banner", { hasText: /does not answer/ }).count()) === 0,
          "a refusal was shown",
        );
        await run("set autocommit = 1");
      }
      await shoot(page, shots, "closing-maria-ended", bin, env);
      await pw.check();
    });

    const ask = (name) => page.getByRole("alertdialog", { name: `${name} has a transaction open` });

    await test("closing: deleting a connection with an UPDATE open asks, and keeps what was chosen", async () => {
      const deleteFromTree = async (name) => {
        await tree(name).click({ button: "right" });
        await page
          .getByRole("menu", { name: "Actions for this connection" })
          .getByRole("menuitem", { name: "Delete", exact: true })
          .click();
        await page
          .locator("dialog[open]", { hasText: "There is no undo" })
          .getByRole("button", { name: "Delete anyway" })
          .click();
      };
      for (const [name, choice, value, want, outcome] of [
        ["Doomed", "Roll back, then delete", "dropped", "customer 1", "rolledBack"],
        ["Doomed too", "Commit, then delete", "kept", "kept", "executed"],
      ]) {
        saveShop(name);
        await tree(name).waitFor();
        await holdUpdate(name, value);
        if (choice.startsWith("Roll back")) await runWhileTransactionOpen();
        await deleteFromTree(name);
        await ask(name).waitFor();
        await shoot(page, shots, "closing-delete-asks", bin, env);
        await ask(name).getByRole("button", { name: "Keep the connection" }).click();
        await ask(name).waitFor({ state: "detached" });
        await until(
          () => workState() === "idle in transaction",
          () => `kept, the server's session is ${workState()}`,
        );
        expect(
          ok("list_connections").some((c) => c.name === name),
          "the connection was deleted although it was kept",
        );
        await deleteFromTree(name);
        await ask(name).getByRole("button", { name: choice }).click();
        await tree(name).waitFor({ state: "detached" });
        await until(
          () => workState() === "",
          () => `after deleting the server still has a session: ${workState()}`,
        );
        expect(customer(1) === want, `the row reads ${customer(1)} after "${choice}"`);
        await settled(`set name = '${value}'`, outcome);
      }
      await pw.check();
    });

    await test("closing: opening another project with an UPDATE open asks, and keeps what was chosen", async () => {
      saveShop("Shop");
      await tree("Shop").waitFor();
      const picker = page.locator(".quorvantel-project-picker");
      await picker.click();
      await page.getByRole("menu", { name: "Projects" }).getByRole("menuitem", { name: "Projects" }).click();
      const dialog = page.locator("dialog.quorvantel-projects[open]");
      await dialog.waitFor();
      await dialog.getByLabel("Name", { exact: true }).last().fill("Elsewhere");
      await dialog.getByRole("button", { name: "New project" }).click();
      await dialog.locator("li", { hasText: "Elsewhere" }).waitFor();
      await dialog.getByRole("button", { name: "Close" }).last().click();
      const switchTo = async (project) => {
        await picker.click();
        await page.getByRole("menu", { name: "Projects" }).getByRole("menuitem", { name: project }).click();
        const question = dialog.locator(".quorvantel-banner", { hasText: "Opening another project closes" });
        await question.waitFor();
        await question.getByRole("button", { name: "Open", exact: true }).click();
      };
      for (const [choice, value, want, outcome] of [
        ["Roll back, then switch", "away", "customer 3", "rolledBack"],
        ["Commit, then switch", "moved", "moved", "executed"],
      ]) {
        await holdUpdate("Shop", value, 3);
        await switchTo("Elsewhere");
        await ask("Shop").waitFor();
        await shoot(page, shots, "closing-project-asks", bin, env);
        await ask("Shop").getByRole("button", { name: "Stay in this project" }).click();
        await ask("Shop").waitFor({ state: "detached" });
        await until(
          () => workState() === "idle in transaction",
          () => `kept, the server's session is ${workState()}`,
        );
        expect((ok("get_open_project") ?? "default") === "default", `the program opened ${ok("get_open_project")}`);
        await chip.filter({ hasText: /^Transaction open/ }).waitFor();
        if (await dialog.count()) await dialog.getByRole("button", { name: "Close" }).last().click();
        await switchTo("Elsewhere");
        await ask("Shop").getByRole("button", { name: choice }).click();
        await picker.filter({ hasText: "Elsewhere" }).waitFor();
        await until(
          () => workState() === "",
          () => `after switching the server still has a session: ${workState()}`,
        );
        expect(customer(3) === want, `the row reads ${customer(3)} after "${choice}"`);
        await settled(`set name = '${value}'`, outcome);
        if (await dialog.count()) await dialog.getByRole("button", { name: "Close" }).last().click();
        await picker.click();
        await page.getByRole("menu", { name: "Projects" }).getByRole("menuitem", { name: "Default" }).click();
        await picker.filter({ hasText: "Default" }).waitFor();
      }
      await pw.check();
    });

    await test("closing: deleting from the connections window asks too, and the main window's history follows", async () => {
      const cw = await context.newPage();
      const cww = watch(cw);
      const cask = (name) => cw.getByRole("alertdialog", { name: `${name} has a transaction open` });
      for (const [name, choice, value, want, outcome] of [
        ["Far", "Commit, then delete", "far", "far", "executed"],
        ["Farther", "Roll back, then delete", "farther", "far", "rolledBack"],
      ]) {
        const id = saveShop(name);
        await tree(name).waitFor();
        await holdUpdate(name, value, 4);
        ok("open_child_window", { surface: "connections", title: "Connections", page: id });
        if (cw.url() === "about:blank") await cw.goto((await program.stderrMatch(/window connections: (\S+)/))[1]);
        await cw.locator(".quorvantel-form-head h2", { hasText: exactly(name) }).waitFor();
        const remove = async () => {
          await cw.getByRole("button", { name: "Delete the connection chosen in the list" }).click();
          await cw
            .locator("dialog[open]", { hasText: "There is no undo" })
            .getByRole("button", { name: "Delete anyway" })
            .click();
          await cask(name).waitFor();
        };
        await remove();
        await shoot(cw, shots, "closing-connections-window-asks", bin, env);
        await cask(name).getByRole("button", { name: "Keep the connection" }).click();
        await cask(name).waitFor({ state: "detached" });
        expect(
          ok("list_connections").some((c) => c.name === name),
          "the kept connection was deleted",
        );
        await until(
          () => workState() === "idle in transaction",
          () => `kept, the server's session is ${workState()}`,
        );
        await remove();
        await cask(name).getByRole("button", { name: choice }).click();
        await until(() => !ok("list_connections").some((c) => c.name === name), "the connection is still there");
        await tree(name).waitFor({ state: "detached" });
        await until(
          () => workState() === "",
          () => `after deleting the server still has a session: ${workState()}`,
        );
        expect(customer(4) === want, `the row reads ${customer(4)} after "${choice}"`);
        await settled(`set name = '${value}'`, outcome);
      }
      await cww.check();
      await cw.close();
      await pw.check();
    });
  } finally {
    await page.close();
    closeSessions(bin, env);
    program.stop();
    cluster.stop();
    maria.stop();
  }
}
