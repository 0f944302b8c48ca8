// Browser flows of a working day in the main window, on one program over a
// PostgreSQL 15 cluster, a MariaDB server and a SQLite file made for the run:
// no transaction is dropped or hidden (Disconnect asks, the chip follows the
// session that holds the transaction, the console keeps its connection while
// the tree is browsed, MariaDB's autocommit state is known), keys and menus act
// where they point, completion follows the program's own structure changes,
// the window fits at 1024×640, and the other windows say what happened. What
// the servers hold is read back through their own clients.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { until } from "./guard.mjs";
import { answerUnlock, closeSessions, connectionDraft as draft, speak, startCluster, callingOk } from "./work.mjs";
import { fromMenu, shoot } from "./care.mjs";
import { consolePage, exactly } from "./console-page.mjs";

const MASTER = "a master password for the working day";

/** A throw-away MariaDB server (scripts/mariadb-test-server) and its own client. */
export function startMariadb(repo) {
  const dir = mkdtempSync(join(tmpdir(), "qv-ui-my-"));
  execFileSync("bash", [join(repo, "scripts/mariadb-test-server"), "start", dir], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  const facts = Object.fromEntries(
    readFileSync(join(dir, "server.env"), "utf8")
      .trim()
      .split("\n")
      .map((l) => l.split(/=(.*)/s).slice(0, 2)),
  );
  const client = (sql) =>
    execFileSync(
      "mariadb",
      [
        "--no-defaults",
        "-h",
        facts.MYT_HOST,
        "-P",
        facts.MYT_PORT,
        "-u",
        facts.MYT_USER,
        `-p${facts.MYT_PASSWORD}`,
        "-N",
        "-B",
        facts.MYT_DATABASE,
        "-e",
        sql,
      ],
      { encoding: "utf8", stdio: ["ignore", "pipe", "inherit"] },
    ).trim();
  return {
    facts,
    sql: client,
    stop: () => execFileSync("bash", [join(repo, "scripts/mariadb-test-server"), "stop", dir], { stdio: "ignore" }),
  };
}

export async function workdayFlows({ test, expect, watch, context, bin, repo, shots, startProgram }) {
  const tmp = mkdtempSync(join(tmpdir(), "qv-ui-workday-"));
  const program = startProgram();
  const cluster = startCluster(repo);
  const maria = startMariadb(repo);
  const f = cluster.facts;
  const env = program.env;
  const ok = callingOk(bin, env, expect);
  cluster.psql(
    "create schema shop; create table shop.customers (id integer primary key, name text not null);" +
      " insert into shop.customers select g, 'customer ' || g from generate_series(1, 5) g;" +
      " create table shop.old_orders (id integer primary key);",
  );
  maria.sql("create table stock (id int primary key, item varchar(40)); insert into stock values (1, 'bolt')");
  const file = join(tmp, "orchard.db");
  execFileSync("python3", [
    "-c",
    `import sqlite3; c = sqlite3.connect(${JSON.stringify(file)}); c.execute("create table apples (id integer primary key, kind text)"); c.execute("insert into apples(kind) values ('russet')"); c.commit()`,
  ]);
  const page = await context.newPage();
  const pw = watch(page);
  const { toolbar, strip, editor, result, statusLine, tree, typeInConsole, run, mode } = consolePage(page);
  const consoleOn = (name) => strip.locator(":scope > span", { hasText: exactly(name) }).waitFor();
  /** Opens a connection from its root in the tree (a second press only chooses it). */
  const openInTree = async (label) => {
    await tree(label).waitFor();
    if ((await tree(label).locator(".quorvantel-tree-detail", { hasText: "Not connected" }).count()) > 0)
      await tree(label).dblclick();
    else await tree(label).locator(".quorvantel-chevron").click();
    await tree(label)
      .filter({ has: page.locator(".quorvantel-tree-detail", { hasText: "Connected" }) })
      .waitFor();
  };
  /** Chooses a connection for the console in the picker above. */
  const pick = async (name) => {
    await page.locator(".quorvantel-picker:not(.quorvantel-project-picker)").click();
    await page
      .getByRole("menu", { name: "Connections" })
      .locator(".quorvantel-menu-row")
      .filter({ has: page.locator(".quorvantel-menu-label", { hasText: exactly(name) }) })
      .click();
    await consoleOn(name);
  };
  const workState = () =>
    cluster.value(
      "select coalesce(string_agg(state, ','), '') from pg_stat_activity where application_name = 'quorvantel work'",
    );
  const customer = (id) => cluster.value(`select name from shop.customers where id = ${id}`);
  const historyOf = (needle) =>
    ok("history_page", { filter: { projectId: "default", needle, outcome: null, limit: 20, offset: 0 } }).rows.map(
      (r) => r.outcome,
    );
  try {
    await program.address;
    ok("unlock_secrets", { master: MASTER, again: MASTER }, "settings");
    const secrets = (password) => ({ password, keyPassphrase: null, tunnelPassword: null });
    ok("save_connection", {
      draft: draft({
        name: "Shop",
        host: f.PGT_HOST,
        port: Number(f.PGT_PORT),
        database: f.PGT_DATABASE,
        username: f.PGT_USER,
      }),
      secrets: secrets(f.PGT_PASSWORD),
    });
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
    await tree("Shop").waitFor();
    // A file is read only once chosen in the program's own dialog.
    ok("test_dialog_answer", { path: file });
    await fromMenu(page, "Database", "New connection to a SQLite file");
    await tree("orchard").waitFor();

    await test("workday: Disconnect with work not committed asks, and the history keeps what was chosen", async () => {
      await openInTree("Shop");
      await consoleOn("Shop");
      await mode("manual");
      const menuOf = async () => {
        await tree("Shop").click({ button: "right" });
        await page
          .getByRole("menu", { name: "Actions for this connection" })
          .getByRole("menuitem", { name: "Disconnect" })
          .click();
      };
      const ask = page.getByRole("alertdialog", { name: "Shop has a transaction open" });
      for (const [choice, name, want] of [
        ["Roll back, then disconnect", "rolled back", "customer 1"],
        ["Commit, then disconnect", "committed", "committed"],
      ]) {
        if (!(await strip.locator(":scope > span", { hasText: exactly("Shop") }).count())) {
          await openInTree("Shop");
          await consoleOn("Shop");
          await mode("manual");
        }
        await run(`update shop.customers set name = '${name === "committed" ? "committed" : "changed"}' where id = 1`);
        await toolbar.locator(".quorvantel-tx-chip", { hasText: /^Transaction open/ }).waitFor();
        await until(
          () => workState() === "idle in transaction",
          () => `the server's session is ${workState()}`,
        );
        await menuOf();
        await ask.waitFor();
        await shoot(page, shots, `workday-disconnect-asks`, bin, env);
        // Keeping it open keeps the session and its transaction.
        await ask.getByRole("button", { name: "Keep it open" }).click();
        await ask.waitFor({ state: "detached" });
        await until(
          () => workState() === "idle in transaction",
          () => `kept open, the server's session is ${workState()}`,
        );
        await consoleOn("Shop");
        await menuOf();
        await ask.getByRole("button", { name: choice }).click();
        await tree("Shop").locator(".quorvantel-tree-detail", { hasText: "Not connected" }).waitFor();
        await until(
          () => workState() === "",
          () => `after disconnecting the server still has a session: ${workState()}`,
        );
        expect(customer(1) === want, `the row reads ${customer(1)} after it was ${name}`);
        const wantOutcome = name === "committed" ? "executed" : "rolledBack";
        await until(
          () => historyOf(`set name = '${name === "committed" ? "committed" : "changed"}'`)[0] === wantOutcome,
          () => `the history says ${historyOf("update shop.customers")}`,
        );
      }
      await pw.check();
    });

    await test("workday: choosing another connection leaves the open transaction in view, with the buttons that end it", async () => {
      await openInTree("Shop");
      await consoleOn("Shop");
      await mode("manual");
      await run("update shop.customers set name = 'held' where id = 2");
      await toolbar.locator(".quorvantel-tx-chip", { hasText: /^Transaction open/ }).waitFor();
      await pick("orchard");
      await toolbar.locator(".quorvantel-tx-chip", { hasText: exactly("No transaction") }).waitFor();
      const held = toolbar.locator(".quorvantel-tx.is-elsewhere[data-session=Shop]");
      await held.locator(".quorvantel-tx-chip", { hasText: /^Shop: Transaction open/ }).waitFor();
      await page.locator(".quorvantel-footer-tx.is-elsewhere", { hasText: /^Shop: Transaction open/ }).waitFor();
      await until(
        () => workState() === "idle in transaction",
        () => `Shop's server session is ${workState()}`,
      );
      await shoot(page, shots, "workday-chip-follows", bin, env);
      await held.getByRole("button", { name: "Roll back", exact: true }).click();
      await held.waitFor({ state: "detached" });
      await until(
        () => workState() === "idle",
        () => `after the rollback Shop's server session is ${workState()}`,
      );
      expect(customer(2) === "customer 2", `the row reads ${customer(2)} after the rollback`);
      await until(
        () => historyOf("set name = 'held'")[0] === "rolledBack",
        () => `the history says ${historyOf("set name = 'held'")}`,
      );
      await pick("Shop");
      await mode("auto");
      await pw.check();
    });

    await test("workday: the console keeps the connection of its script while the tree browses another", async () => {
      await pick("Shop");
      // A script written for Shop stays on Shop while another connection is opened and browsed in the tree.
      await typeInConsole("select name from shop.customers where id = 3");
      // orchard is opened from the tree here, whatever an earlier flow left open.
      if (
        (await tree("orchard")
          .locator(".quorvantel-tree-detail", { hasText: exactly("Connected") })
          .count()) > 0
      ) {
        await tree("orchard").click({ button: "right" });
        await page
          .getByRole("menu", { name: "Actions for this connection" })
          .getByRole("menuitem", { name: "Disconnect" })
          .click();
        await tree("orchard").locator(".quorvantel-tree-detail", { hasText: "Not connected" }).waitFor();
      }
      await openInTree("orchard");
      await tree("main").waitFor();
      await consoleOn("Shop");
      const offer = strip.getByRole("button", { name: "Run on orchard instead" });
      await offer.waitFor();
      await shoot(page, shots, "workday-console-kept", bin, env);
      await editor.click();
      await page.keyboard.press("Control+Enter");
      await result.locator("[role=gridcell]", { hasText: exactly("customer 3") }).waitFor();
      await result.locator(".quorvantel-result-source", { hasText: "Shop" }).waitFor();
      // A table of the browsed connection opens on its own session, and the console stays.
      await tree("main").locator(".quorvantel-chevron").click();
      await tree("apples").dblclick();
      await page
        .locator(".quorvantel-result[data-surface^='table:'] [role=gridcell]", { hasText: exactly("russet") })
        .waitFor();
      await consoleOn("Shop");
      // The offer moves the console when the person asks.
      await offer.click();
      await consoleOn("orchard");
      await offer.waitFor({ state: "detached" });
      await pw.check();
    });

    await test("workday: MariaDB in autocommit says there is no transaction, and sees one typed", async () => {
      await pick("Maria");
      const chip = toolbar.locator(".quorvantel-tx-chip");
      await chip.filter({ hasText: exactly("No transaction") }).waitFor();
      await shoot(page, shots, "workday-maria-autocommit", bin, env);
      await run("start transaction");
      await run("update stock set item = 'nut' where id = 1");
      await chip.filter({ hasText: /^Transaction open/ }).waitFor();
      expect(maria.sql("select item from stock where id = 1") === "bolt", "the typed transaction is not committed yet");
      await run("rollback");
      await chip.filter({ hasText: exactly("No transaction") }).waitFor();
      expect(maria.sql("select item from stock where id = 1") === "bolt", "the rollback kept the row");
      await pw.check();
    });

    await test("workday: the value pane shows the bytes of a MariaDB varbinary and blob, as the grid's digits say", async () => {
      maria.sql("create table bin_cells (v varbinary(8), b blob); insert into bin_cells values (x'00ff80', x'00ff80')");
      expect(maria.sql("select hex(v), hex(b) from bin_cells") === "00FF80\t00FF80", "the server holds 00 ff 80");
      await pick("Maria");
      await run("select v, b from bin_cells");
      const cells = result.locator("[role=gridcell]", { hasText: exactly("00FF80") });
      await cells.nth(1).waitFor();
      const show = result.getByRole("button", { name: "Show the cell value" });
      const pane = result.locator("aside.quorvantel-value");
      for (const at of [0, 1]) {
        await cells.nth(at).click();
        if ((await show.getAttribute("aria-pressed")) !== "true") await show.click();
        await pane.locator("pre", { hasText: "00000000  00 ff 80" }).waitFor();
        await pane.getByText("3 bytes, not text").waitFor();
        await pane.getByText("hex, as the server sent it").waitFor();
      }
      await pw.check();
    });

    // MariaDB commits what a transaction holds before a schema change: the
    // history says the update landed, as the server's own client reads it,
    // not that it waits in an open transaction (rolled back at the next start).
    await test("workday: a MariaDB schema change inside a typed transaction commits it, and the history says so", async () => {
      await pick("Maria");
      const chip = toolbar.locator(".quorvantel-tx-chip");
      await chip.filter({ hasText: exactly("No transaction") }).waitFor();
      await run("start transaction");
      await run("update stock set item = 'washer' where id = 1");
      await chip.filter({ hasText: /^Transaction open/ }).waitFor();
      await run("create table stock_note (a int)");
      await chip.filter({ hasText: exactly("No transaction") }).waitFor();
      expect(maria.sql("select item from stock where id = 1") === "washer", "the schema change committed the update");
      await until(
        () => historyOf("set item = 'washer'")[0] === "executed",
        () => `the history says ${historyOf("set item = 'washer'")}`,
      );
      maria.sql("drop table stock_note; update stock set item = 'bolt' where id = 1");
      await pw.check();
    });

    // A begin typed inside a MariaDB transaction commits it and opens the
    // next: a rollback afterwards takes back only what ran after the begin,
    // and the history says so of each, as the server's own client reads it.
    await test("workday: a MariaDB begin inside a typed transaction commits what was pending", async () => {
      await pick("Maria");
      const chip = toolbar.locator(".quorvantel-tx-chip");
      await chip.filter({ hasText: exactly("No transaction") }).waitFor();
      await run("start transaction");
      await run("update stock set item = 'spring' where id = 1");
      await chip.filter({ hasText: /^Transaction open/ }).waitFor();
      await run("begin");
      await run("update stock set item = 'rivet' where id = 1");
      await run("rollback");
      await chip.filter({ hasText: exactly("No transaction") }).waitFor();
      expect(maria.sql("select item from stock where id = 1") === "spring", "the begin committed the first update");
      await until(
        () => historyOf("set item = 'spring'")[0] === "executed" && historyOf("set item = 'rivet'")[0] === "rolledBack",
        () => `the history says ${historyOf("set item = 'spring'")} and ${historyOf("set item = 'rivet'")}`,
      );
      maria.sql("update stock set item = 'bolt' where id = 1");
      await pw.check();
    });

    // An XA transaction ends by its own verbs: "xa end" leaves it to be
    // committed or rolled back, and the history says which one came, as the
    // server's own client reads the table afterwards.
    await test("workday: a MariaDB XA transaction is settled by its xa rollback or xa commit", async () => {
      await pick("Maria");
      const chip = toolbar.locator(".quorvantel-tx-chip");
      for (const [xid, item, end, want, kept] of [
        ["w1", "gear", "xa rollback 'w1'", "rolledBack", "bolt"],
        ["w2", "cog", "xa commit 'w2' one phase", "executed", "cog"],
      ]) {
        await chip.filter({ hasText: exactly("No transaction") }).waitFor();
        await run(`xa start '${xid}'`);
        await run(`update stock set item = '${item}' where id = 1`);
        await chip.filter({ hasText: /^Transaction open/ }).waitFor();
        await run(`xa end '${xid}'`);
        await run(end);
        await chip.filter({ hasText: exactly("No transaction") }).waitFor();
        expect(maria.sql("select item from stock where id = 1") === kept, `after ${end} the row is ${kept}`);
        await until(
          () => historyOf(`set item = '${item}'`)[0] === want,
          () => `after ${end} the history says ${historyOf(`set item = '${item}'`)}`,
        );
      }
      maria.sql("update stock set item = 'bolt' where id = 1");
      await pw.check();
    });

    // ---- keys and menus that act where they point ----------------------------------

    /** Opens a table of shop in its data tab from the tree, and answers the tab's result panel. */
    const openTable = async (name) => {
      // Each flow starts from the rows as they were made, whatever an earlier flow wrote.
      if (name === "customers") cluster.psql("update shop.customers set name = 'customer ' || id");
      await pick("Shop");
      for (const label of [f.PGT_DATABASE, "shop", "Tables"]) {
        await tree(label).waitFor();
        if ((await tree(label).getAttribute("aria-expanded")) === "false")
          await tree(label).locator(".quorvantel-chevron").click();
      }
      await tree(name).dblclick();
      const grid = page.locator(`.quorvantel-result[data-surface^='table:'][data-surface*='${name}']`);
      await grid.locator(".quorvantel-edit-head", { hasText: "Editable" }).waitFor();
      return grid;
    };
    const cellOf = (grid, text) => grid.locator("[role=gridcell]", { hasText: exactly(text) });

    await test("workday: in the grid the save key applies the edits, not the console's script", async () => {
      const grid = await openTable("customers");
      const unapplied = grid.locator(".quorvantel-edit-head", { hasText: /unapplied/ });
      // An edit committed with Enter, then the save key with the grid in focus.
      await cellOf(grid, "customer 4").dblclick();
      await grid.locator("input.quorvantel-edit-box").fill("renamed");
      await page.keyboard.press("Enter");
      await unapplied.filter({ hasText: "1 unapplied" }).waitFor();
      await shoot(page, shots, "workday-grid-pending", bin, env);
      await page.keyboard.press("Control+s");
      await until(
        () => customer(4) === "renamed",
        () => `the row reads ${customer(4)}, the save key did not apply`,
      );
      await unapplied.waitFor({ state: "detached" });
      expect(
        !(await strip.locator(".quorvantel-script-name").count()),
        "the save key in the grid saved the console's script",
      );
      // The save key while a cell is still being typed in: the box gives its value first.
      await cellOf(grid, "customer 5").dblclick();
      await grid.locator("input.quorvantel-edit-box").fill("fifth");
      await page.keyboard.press("Control+s");
      await until(
        () => customer(5) === "fifth",
        () => `the row reads ${customer(5)}, the typed value was not applied`,
      );
      await pw.check();
    });

    await test("workday: Ctrl+Z in the grid takes back the changes not applied, last first", async () => {
      const grid = await openTable("customers");
      const unapplied = grid.locator(".quorvantel-edit-head", { hasText: /unapplied/ });
      // A cell's value, a row marked for deletion and a row added.
      await cellOf(grid, "customer 3").dblclick();
      await grid.locator("input.quorvantel-edit-box").fill("third");
      await page.keyboard.press("Enter");
      await cellOf(grid, "customer 2").click({ button: "right" });
      await page
        .getByRole("menu", { name: "Actions for this cell" })
        .getByRole("menuitem", { name: "Delete row" })
        .click();
      await cellOf(grid, "customer 1").click({ button: "right" });
      await page
        .getByRole("menu", { name: "Actions for this cell" })
        .getByRole("menuitem", { name: "Add row" })
        .click();
      await unapplied.filter({ hasText: "3 unapplied" }).waitFor();
      await cellOf(grid, "customer 1").click();
      await page.keyboard.press("Control+z");
      await unapplied.filter({ hasText: "2 unapplied" }).waitFor();
      await page.keyboard.press("Control+z");
      await unapplied.filter({ hasText: "1 unapplied" }).waitFor();
      await grid.locator("[role=row].is-removed").waitFor({ state: "detached" });
      await page.keyboard.press("Control+z");
      await unapplied.waitFor({ state: "detached" });
      await cellOf(grid, "customer 3").waitFor();
      await shoot(page, shots, "workday-grid-undone", bin, env);
      expect(customer(3) === "customer 3" && customer(2) === "customer 2", "nothing undone reached the server");
      await pw.check();
    });

    await test("workday: a copied range reads back whole in a spreadsheet's tab-separated reading", async () => {
      cluster.psql(
        "create table shop.notes (id integer primary key, body text);" +
          " insert into shop.notes values (1, E'two\\nlines'), (2, E'a\\ttab'), (3, 'say \"hi\"'), (4, 'plain')",
      );
      await openTable("customers");
      await tree("Tables").click({ button: "right" });
      await page
        .getByRole("menu", { name: "Actions for this folder" })
        .getByRole("menuitem", { name: "Refresh", exact: true })
        .click();
      const grid = await openTable("notes");
      await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(page.url()).origin });
      await cellOf(grid, "1").click();
      await cellOf(grid, "plain").click({ modifiers: ["Shift"] });
      await page.keyboard.press("Control+c");
      let copied = "";
      await until(
        async () => (copied = await page.evaluate(() => navigator.clipboard.readText())).includes("plain"),
        () => `the clipboard holds ${JSON.stringify(copied)}`,
      );
      const read = JSON.parse(
        execFileSync(
          "python3",
          [
            "-c",
            "import csv, io, json, sys; print(json.dumps(list(csv.reader(io.StringIO(sys.stdin.read()), dialect='excel-tab'))))",
          ],
          { input: copied, encoding: "utf8" },
        ),
      );
      const want = [
        ["1", "two\nlines"],
        ["2", "a\ttab"],
        ["3", 'say "hi"'],
        ["4", "plain"],
      ];
      expect(JSON.stringify(read) === JSON.stringify(want), `a spreadsheet reads ${JSON.stringify(read)}`);
      await pw.check();
    });

    await test("workday: a menu over a panel's edge opens its submenu where the pointer is", async () => {
      await openTable("customers");
      const row = tree("customers");
      const box = await row.boundingBox();
      await row.click({ button: "right", position: { x: box.width - 40, y: box.height / 2 } });
      const menu = page.getByRole("menu", { name: "Actions for this object" });
      const data = menu.locator(":scope > [role=menuitem][aria-haspopup=menu]", { hasText: "Data" });
      await data.waitFor();
      // The dock's splitter beside the tree runs under the menu: the pointer on the row there reaches the row.
      const point = await page.evaluate(() => {
        const row = [...document.querySelectorAll(".quorvantel-context-menu > [role=menuitem]")].find((r) =>
          r.textContent.includes("Data"),
        );
        const r = row.getBoundingClientRect();
        const y = r.top + r.height / 2;
        const sash = [...document.querySelectorAll("[class*=sash]")]
          .map((s) => s.getBoundingClientRect())
          .find((s) => s.height > s.width && s.left > r.left && s.right < r.right && s.top < y && s.bottom > y);
        return sash ? { x: sash.left + sash.width / 2, y } : undefined;
      });
      expect(point, "a splitter runs under the Data row");
      await page.mouse.move(point.x, point.y);
      await page.locator(".quorvantel-submenu[aria-label=Data]").waitFor();
      await shoot(page, shots, "workday-menu-over-splitter", bin, env);
      await page.keyboard.press("Escape");
      await page.keyboard.press("Escape");
      await pw.check();
    });

    await test("workday: Reset panel layout asks before it closes a tab with edits not applied", async () => {
      const grid = await openTable("customers");
      await cellOf(grid, "customer 1").dblclick();
      await grid.locator("input.quorvantel-edit-box").fill("kept");
      await page.keyboard.press("Enter");
      await fromMenu(page, "View", "Reset panel layout");
      const ask = page.getByRole("alertdialog", { name: "Reset the panel layout?" });
      await ask.getByText("customers · data: 1 edit not applied").waitFor();
      await shoot(page, shots, "workday-reset-asks", bin, env);
      await ask.getByRole("button", { name: "Keep the layout" }).click();
      await ask.waitFor({ state: "detached" });
      await cellOf(grid, "kept").waitFor();
      await fromMenu(page, "View", "Reset panel layout");
      await ask.getByRole("button", { name: "Reset and drop them" }).click();
      await grid.waitFor({ state: "detached" });
      expect(customer(1) === "customer 1", "the dropped edit never reached the server");
      await pw.check();
    });

    await test("workday: closing a data tab with edits not applied asks first, and Keep keeps them", async () => {
      const grid = await openTable("customers");
      await cellOf(grid, "customer 2").dblclick();
      await grid.locator("input.quorvantel-edit-box").fill("held");
      await page.keyboard.press("Enter");
      await grid.locator(".quorvantel-edit-head", { hasText: "1 unapplied" }).waitFor();
      const closeTab = page.getByRole("button", { name: "Close customers · data" });
      await closeTab.click();
      const ask = page.getByRole("alertdialog", { name: "Close customers · data?" });
      await ask.getByText("customers · data: 1 edit not applied").waitFor();
      await ask.getByRole("button", { name: "Keep the tab" }).click();
      await ask.waitFor({ state: "detached" });
      await cellOf(grid, "held").waitFor();
      await grid.locator(".quorvantel-edit-head", { hasText: "1 unapplied" }).waitFor();
      await closeTab.click();
      await ask.getByRole("button", { name: "Close and drop them" }).click();
      await grid.waitFor({ state: "detached" });
      expect(customer(2) === "customer 2", "the dropped edit never reached the server");
      // A tab with nothing pending closes at once.
      const again = await openTable("customers");
      await closeTab.click();
      await again.waitFor({ state: "detached" });
      await pw.check();
    });

    await test("workday: opening another project with edits not applied asks first, and staying keeps them", async () => {
      const grid = await openTable("customers");
      await cellOf(grid, "customer 4").dblclick();
      await grid.locator("input.quorvantel-edit-box").fill("aside");
      await page.keyboard.press("Enter");
      await grid.locator(".quorvantel-edit-head", { hasText: "1 unapplied" }).waitFor();
      const picker = page.locator(".quorvantel-project-picker");
      const projects = page.locator("dialog.quorvantel-projects[open]");
      await picker.click();
      await page.getByRole("menu", { name: "Projects" }).getByRole("menuitem", { name: "Projects" }).click();
      await projects.waitFor();
      await projects.getByLabel("Name", { exact: true }).last().fill("Aside");
      await projects.getByRole("button", { name: "New project" }).click();
      await projects.locator("li", { hasText: "Aside" }).waitFor();
      await projects.getByRole("button", { name: "Close" }).last().click();
      const ask = page.getByRole("alertdialog", { name: "Open another project?" });
      const switchTo = async () => {
        await picker.click();
        await page.getByRole("menu", { name: "Projects" }).getByRole("menuitem", { name: "Aside" }).click();
        const question = projects.locator(".quorvantel-banner", { hasText: "Opening another project closes" });
        await question.getByRole("button", { name: "Open", exact: true }).click();
        await ask.getByText("customers · data: 1 edit not applied").waitFor();
      };
      await switchTo();
      await ask.getByRole("button", { name: "Stay in this project" }).click();
      await ask.waitFor({ state: "detached" });
      if (await projects.count()) await projects.getByRole("button", { name: "Close" }).last().click();
      await picker.filter({ hasText: "Default" }).waitFor();
      await cellOf(grid, "aside").waitFor();
      await grid.locator(".quorvantel-edit-head", { hasText: "1 unapplied" }).waitFor();
      expect(ok("list_sessions").length > 0, "staying kept the sessions open");
      await switchTo();
      await ask.getByRole("button", { name: "Open and drop them" }).click();
      await picker.filter({ hasText: "Aside" }).waitFor();
      await grid.waitFor({ state: "detached" });
      expect(customer(4) === "customer 4", "the dropped edit never reached the server");
      if (await projects.count()) await projects.getByRole("button", { name: "Close" }).last().click();
      await picker.click();
      await page.getByRole("menu", { name: "Projects" }).getByRole("menuitem", { name: "Default" }).click();
      await picker.filter({ hasText: "Default" }).waitFor();
      await pw.check();
    });

    // ---- completion and the tree follow the program's own changes ------------------

    const dialog = page.locator("dialog[open]");
    const popup = page.locator(".quorvantel-editor .cm-tooltip-autocomplete");
    /** The names completion offers after "select * from shop.". */
    const offeredAfterShop = async () => {
      await editor.click();
      await page.keyboard.press("Control+A");
      await page.keyboard.press("Backspace");
      await page.keyboard.type("select * from shop.");
      await popup.locator(".cm-completionLabel").first().waitFor();
      const labels = await popup.locator(".cm-completionLabel").allTextContents();
      await page.keyboard.press("Escape");
      return labels;
    };
    const expandShop = async () => {
      for (const label of [f.PGT_DATABASE, "shop", "Tables"]) {
        await tree(label).waitFor();
        if ((await tree(label).getAttribute("aria-expanded")) === "false")
          await tree(label).locator(".quorvantel-chevron").click();
      }
    };

    await test("workday: completion and the tree follow a table dropped and one made in the program's dialogs", async () => {
      await pick("Shop");
      await expandShop();
      let labels = await offeredAfterShop();
      expect(labels.includes("old_orders"), `before the change: ${labels}`);
      // A table made elsewhere: refreshing the connection reads it into completion too.
      cluster.psql("create table shop.made_outside (id integer)");
      await tree("Shop").click({ button: "right" });
      await page
        .getByRole("menu", { name: "Actions for this connection" })
        .getByRole("menuitem", { name: "Refresh", exact: true })
        .click();
      await tree("made_outside").waitFor();
      await until(
        async () => (labels = await offeredAfterShop()).includes("made_outside"),
        () => `after refreshing the connection completion offers ${labels}`,
      );
      await tree("old_orders").click({ button: "right" });
      await page
        .getByRole("menu", { name: "Actions for this object" })
        .getByRole("menuitem", { name: "Drop…" })
        .click();
      await dialog.getByRole("button", { name: "Drop", exact: true }).click();
      await tree("old_orders").waitFor({ state: "detached" });
      await tree("Tables").click({ button: "right" });
      await page
        .getByRole("menu", { name: "Actions for this folder" })
        .getByRole("menuitem", { name: "New table…" })
        .click();
      await dialog.getByLabel("Name", { exact: true }).fill("fresh_orders");
      await dialog.getByRole("button", { name: "Add column", exact: true }).click();
      const first = dialog.getByRole("group", { name: "Column 1" });
      await first.getByLabel("Column", { exact: true }).fill("id");
      await first.getByRole("combobox", { name: "Type" }).fill("integer");
      await dialog.getByRole("button", { name: "Create", exact: true }).click();
      await tree("fresh_orders").waitFor();
      expect(
        cluster.value("select count(*) from pg_tables where schemaname = 'shop' and tablename = 'fresh_orders'") ===
          "1",
        "the table was made",
      );
      await until(
        async () => {
          labels = await offeredAfterShop();
          return labels.includes("fresh_orders") && !labels.includes("old_orders");
        },
        () => `after the changes completion offers ${labels}`,
      );
      await page.keyboard.type("fresh");
      await popup.locator(".cm-completionLabel", { hasText: exactly("fresh_orders") }).waitFor();
      await shoot(page, shots, "workday-completion-follows", bin, env);
      await page.keyboard.press("Escape");
      await pw.check();
    });

    // ---- a window that fits -------------------------------------------------------------

    /** Every control of the frame, the toolbar, the footer and the result panels that is cut by the window or covered where it is drawn. */
    const clipped = () =>
      page.evaluate(() => {
        const out = [];
        const picks =
          ".quorvantel-frame button, .quorvantel-row.is-toolbar :is(button, select, input), .quorvantel-row.is-status :is(button, [role=radio]), .quorvantel-result-tools button, .quorvantel-result-head button";
        for (const el of document.querySelectorAll(picks)) {
          // What a row folds under its "more" is kept out of sight and reach there.
          if (el.closest("[inert]")) continue;
          const r = el.getBoundingClientRect();
          if (r.width === 0 && r.height === 0) continue;
          const inside =
            r.left >= -0.5 && r.top >= -0.5 && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5;
          const hit = inside && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          if (!inside || !(hit === el || el.contains(hit)))
            out.push(
              `${el.getAttribute("aria-label") ?? el.textContent.trim().slice(0, 30)} at ${Math.round(r.left)},${Math.round(r.top)}–${Math.round(r.right)},${Math.round(r.bottom)}`,
            );
        }
        const footer = document.querySelector(".quorvantel-row.is-status");
        if (footer.scrollWidth > footer.clientWidth + 1 || footer.getBoundingClientRect().right > innerWidth + 0.5)
          out.push(`the status bar is ${footer.scrollWidth} px wide`);
        return out;
      });
    const language = (_name, lang) => speak(page, bin, env, lang);

    await test("workday: at 1024×640 nothing of the window is cut or covered, in English and in Russian", async () => {
      await openTable("customers");
      await mode("manual");
      await run("update shop.customers set name = name where id = 1");
      await toolbar.locator(".quorvantel-tx-chip", { hasText: /^Transaction open/ }).waitFor();
      await page.setViewportSize({ width: 1024, height: 640 });
      try {
        for (const [name, lang] of [
          ["English", "en"],
          ["Русский", "ru"],
        ]) {
          await language(name, lang);
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
          const cut = await clipped();
          await shoot(page, shots, `workday-1024-${lang}`, bin, env);
          expect(cut.length === 0, `cut or covered at 1024×640 (${lang}): ${cut.join(" | ")}`);
          if (lang === "en")
            await page
              .locator(".quorvantel-result-tools")
              .getByRole("button", { name: "Export the result" })
              .first()
              .waitFor();
        }
      } finally {
        await language("English", "en");
        await page.setViewportSize({ width: 1280, height: 760 });
        await toolbar.getByRole("button", { name: "Roll back", exact: true }).click();
        await mode("auto");
      }
      await pw.check();
    });

    await test("workday: at 130% type the toolbar, its select, the history's search and the result strip grow", async () => {
      await pick("Shop");
      await run("select 1");
      const toggle = page.getByRole("button", { name: "Show or hide History" });
      if ((await toggle.getAttribute("aria-pressed")) !== "true") await toggle.click();
      await page.locator(".quorvantel-history input[type=search]").waitFor();
      const sizes = () =>
        page.evaluate(() => {
          const px = (sel) => parseFloat(getComputedStyle(document.querySelector(sel)).fontSize);
          return {
            label: px(".quorvantel-row.is-toolbar .quorvantel-page-size"),
            select: px(".quorvantel-row.is-toolbar .quorvantel-select > button"),
            search: px(".quorvantel-history input[type=search]"),
            strip: px(".quorvantel-past-entry"),
          };
        });
      const settings = ok("get_settings");
      const before = await sizes();
      ok("save_settings", { settings: { ...settings, fontScale: 130 } });
      await page.waitForFunction(
        () => getComputedStyle(document.documentElement).getPropertyValue("--font-sizes-md").trim() === "18.2px",
      );
      const after = await sizes();
      const small = Object.keys(before).filter((k) => Math.abs(after[k] / before[k] - 1.3) > 0.05);
      await shoot(page, shots, "workday-type-130", bin, env);
      ok("save_settings", { settings });
      expect(
        small.length === 0,
        `at 130% these stayed: ${small.map((k) => `${k} ${before[k]}→${after[k]}`).join(", ")}`,
      );
      await toggle.click();
      await pw.check();
    });

    await test("workday: in the dark scheme the toolbar's select and its list wear the scheme's colours, and the schema chosen there is selected and opened in the tree", async () => {
      await pick("Shop");
      const settings = ok("get_settings");
      ok("save_settings", { settings: { ...settings, colorScheme: "dark" } });
      try {
        await page.waitForFunction(() => document.documentElement.getAttribute("data-color-scheme") === "dark");
        const schema = toolbar.getByRole("button", { name: "Schema", exact: true });
        const was = (await schema.innerText()).trim();
        await schema.click();
        const list = toolbar.getByRole("listbox");
        await list.waitFor();
        const worn = await page.evaluate(() => {
          const probe = document.createElement("div");
          probe.style.background = "var(--colors-bg-control)";
          document.body.append(probe);
          const want = getComputedStyle(probe).backgroundColor;
          probe.style.background = "var(--colors-bg-raised)";
          const raised = getComputedStyle(probe).backgroundColor;
          probe.remove();
          const bar = document.querySelector(".quorvantel-row.is-toolbar");
          return {
            want,
            raised,
            select: getComputedStyle(bar.querySelector(".quorvantel-select > button")).backgroundColor,
            list: getComputedStyle(bar.querySelector("[role=listbox]")).backgroundColor,
          };
        });
        expect(
          worn.select === worn.want && worn.list === worn.raised,
          `the select in the dark scheme: ${JSON.stringify(worn)}`,
        );
        // Its options are the schemas' paths; the one chosen is selected in the tree and opened.
        const options = await list.getByRole("option").allTextContents();
        const other = options.find((o) => o !== was && /\.(public|shop)$/.test(o));
        expect(other && options.includes(was), `the schemas offered: ${options.join(", ")} with ${was} chosen`);
        const otherRow = tree(other.split(".").pop());
        const openBefore = (await otherRow.count()) > 0 && (await otherRow.getAttribute("aria-expanded")) === "true";
        await list.getByRole("option", { name: other, exact: true }).click();
        await schema.filter({ hasText: exactly(other) }).waitFor();
        const row = page
          .locator("[role=treeitem][aria-selected=true]")
          .filter({ has: page.locator(".quorvantel-tree-label", { hasText: exactly(other.split(".").pop()) }) });
        await row.waitFor();
        await until(async () => (await row.getAttribute("aria-expanded")) === "true", `${other} was not opened`);
        await shoot(page, shots, "workday-schema-chosen-dark", bin, env);
        // The flows after this one read the tree with only its own schema
        // open: its "Tables" must stay the first in the tree.
        if (!openBefore) {
          await row.locator(".quorvantel-chevron").click();
          await until(async () => (await row.getAttribute("aria-expanded")) === "false", `${other} stayed open`);
        }
      } finally {
        ok("save_settings", { settings });
      }
      await pw.check();
    });

    await test("workday: in Russian a sequence's facts, a panel's announcement and the database size are Russian", async () => {
      cluster.psql("create table shop.serials (id serial primary key)");
      await pick("Shop");
      await expandShop();
      await tree("Tables").locator(".quorvantel-chevron").click();
      await tree("Sequences").locator(".quorvantel-chevron").click();
      await tree("serials_id_seq").waitFor();
      await language("Русский", "ru");
      try {
        await tree("serials_id_seq")
          .locator(".quorvantel-tree-detail", { hasText: /^начало 1, шаг 1, integer/ })
          .waitFor();
        await page
          .locator(".is-status span[title='Сколько места на диске занимает эта база данных']", { hasText: / [кМГ]?Б$/ })
          .waitFor();
        const consoleToggle = page.locator(".is-status").getByRole("button", { name: "Показать или скрыть: Консоль" });
        await consoleToggle.click();
        await consoleToggle.click();
        await page
          .locator(".quorvantel-dock-area [role=status]")
          .filter({ hasText: /^Открыта панель «Консоль»$/ })
          .waitFor({ state: "attached" });
        await shoot(page, shots, "workday-russian", bin, env);
      } finally {
        await language("English", "en");
      }
      await pw.check();
    });

    // ---- the other windows ----------------------------------------------------------------

    /** Whether an element is inside the window and is what is drawn at its middle. */
    const reachable = (locator) =>
      locator.evaluate((el) => {
        const r = el.getBoundingClientRect();
        const inside = r.left >= -0.5 && r.top >= -0.5 && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5;
        const hit = inside && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return inside && !!hit && (hit === el || el.contains(hit));
      });
    const fromNode = async (label, entry, branch) => {
      await tree(label).click({ button: "right" });
      const menu = page.getByRole("menu", { name: /^Actions for this/ });
      await menu.waitFor();
      if (branch && (await menu.getByRole("menuitem", { name: branch, exact: true }).count())) {
        await menu.getByRole("menuitem", { name: branch, exact: true }).hover();
        const item = page.getByRole("menu", { name: branch }).getByRole("menuitem", { name: entry, exact: true });
        await item.waitFor();
        await item.dispatchEvent("click");
      } else await menu.getByRole("menuitem", { name: entry, exact: true }).click();
    };

    await test("workday: at 1024×640 the picker's list, the compare form's schemas and the row compare's button stand inside the window, above every panel", async () => {
      cluster.psql(
        "create schema shop2; create table shop2.customers (id integer primary key, name text not null);" +
          " insert into shop2.customers select g, 'customer ' || g from generate_series(1, 5) g;" +
          " update shop2.customers set name = 'other' where id = 2",
      );
      cluster.psql("update shop.customers set name = 'customer ' || id");
      await pick("Shop");
      await page.setViewportSize({ width: 1024, height: 640 });
      try {
        await page.locator(".quorvantel-picker:not(.quorvantel-project-picker)").click();
        const picker = page.getByRole("menu", { name: "Connections" });
        await picker.waitFor();
        const box = await picker.boundingBox();
        expect(
          box.x + box.width <= 1024.5 && box.y + box.height <= 640.5,
          `the picker's list at ${JSON.stringify(box)}`,
        );
        await page.keyboard.press("Escape");

        await expandShop();
        await tree("Shop").click({ button: "right" });
        await page
          .getByRole("menu", { name: "Actions for this connection" })
          .getByRole("menuitem", { name: "Refresh", exact: true })
          .click();
        await tree("shop2").waitFor();
        await fromNode("shop", "Compare this schema with another");
        const compare = page
          .locator(".quorvantel-compare")
          .filter({ has: page.getByText("Choose the schema to compare this one with.") });
        await compare.getByRole("button", { name: "Schema", exact: true }).click();
        const options = compare.getByRole("option");
        await options.first().waitFor();
        const cut = [];
        for (const o of await options.all()) if (!(await reachable(o))) cut.push(await o.textContent());
        await shoot(page, shots, "workday-compare-list", bin, env);
        expect(cut.length === 0, `schemas cut or covered: ${cut.join(", ")}`);
        await compare.getByRole("option", { name: `${f.PGT_DATABASE}.shop2`, exact: true }).click();
        await compare.getByRole("button", { name: "Compare", exact: true }).click();

        await expandShop();
        await fromNode("customers", "Compare rows with…", "Data");
        const rows = page.locator(".quorvantel-rows");
        const choose = async (label, option) => {
          await rows.getByRole("button", { name: label, exact: true }).click();
          await rows
            .getByRole("option", { name: option, exact: true })
            .click({ timeout: 5000 })
            .catch(async (e) => {
              await page.screenshot({ path: join(shots, "workday-rows-failed.png") });
              throw e;
            });
        };
        await choose("Schema", "shop2");
        await choose("Table", "customers");
        const go = rows.getByRole("button", { name: "Compare", exact: true });
        await go.scrollIntoViewIfNeeded();
        expect(await reachable(go), "the row compare's Compare button is cut off");
        await go.click();
        const sides = rows.getByLabel("The two sides");
        await sides.getByText("1 cell differs", { exact: true }).waitFor();
        const said = await sides.textContent();
        expect(said.includes("shop.customers @ Shop") && said.includes("shop2.customers @ Shop"), `the sides: ${said}`);
        const head = await rows
          .locator("thead th")
          .first()
          .evaluate((th) => getComputedStyle(th).backgroundColor);
        expect(head !== "rgba(0, 0, 0, 0)" && head !== "transparent", `the sticky head's ground: ${head}`);
        await shoot(page, shots, "workday-rows-compare", bin, env);
      } finally {
        await page.setViewportSize({ width: 1280, height: 760 });
      }
      await pw.check();
    });

    await test("workday: the diagram's keys stand out in the dark scheme, and an export says where it wrote", async () => {
      cluster.psql(
        "create table shop.orders (id integer primary key, customer_id integer references shop.customers (id))",
      );
      await pick("Shop");
      await expandShop();
      await fromNode("shop", "Show the diagram of this schema");
      const panel = page.locator(".quorvantel-diagram-panel");
      // A straight line's box has no width: it is there once attached.
      await panel.locator(".quorvantel-diagram-line").first().waitFor({ state: "attached" });
      const settings = ok("get_settings");
      ok("save_settings", { settings: { ...settings, colorScheme: "dark" } });
      await page.waitForFunction(() => document.documentElement.getAttribute("data-color-scheme") === "dark");
      const seen = await panel
        .locator(".quorvantel-diagram-line")
        .first()
        .evaluate((line) => {
          const lum = (c) => {
            const [r, g, b] = c
              .match(/\d+(\.\d+)?/g)
              .slice(0, 3)
              .map((x) => Number(x) / 255);
            const f = (v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
            return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
          };
          const stroke = getComputedStyle(line).stroke;
          const ground = getComputedStyle(line.closest("svg")).backgroundColor;
          const [a, b] = [lum(stroke), lum(ground)].sort((x, y) => y - x);
          return {
            stroke,
            ground,
            ratio: (a + 0.05) / (b + 0.05),
            width: parseFloat(getComputedStyle(line).strokeWidth),
          };
        });
      await page.screenshot({ path: join(shots, "workday-diagram-dark.png") });
      ok("save_settings", { settings });
      expect(seen.ratio >= 4.5 && seen.width >= 2, `a key's line in the dark scheme: ${JSON.stringify(seen)}`);
      const target = join(tmp, "shop.svg");
      ok("test_dialog_answer", { path: target });
      await panel.getByRole("button", { name: "Export", exact: true }).click();
      await panel.locator("[data-note=exported]", { hasText: `Written to ${target}` }).waitFor();
      expect(readFileSync(target, "utf8").includes("<svg"), "the file holds the picture");
      await pw.check();
    });

    await test("workday: the settings window lists the machine's own font families, follows a vault opened here, and says this build checks for no update", async () => {
      ok("open_child_window", { surface: "settings", title: "Settings", page: "appearance" });
      const sw = await context.newPage();
      const sww = watch(sw);
      await sw.goto((await program.stderrMatch(/window settings: (\S+)/))[1]);
      await sw.waitForSelector(".quorvantel-settings");
      try {
        const families = execFileSync("fc-list", [":", "family"], { encoding: "utf8" })
          .split("\n")
          .flatMap((l) => l.split(","))
          .filter(Boolean);
        await sw.getByRole("button", { name: "Show the font families this machine has" }).first().click();
        const offered = await sw.locator(".quorvantel-settings-families li").allTextContents();
        const missing = [...new Set(families)].filter((x) => !offered.includes(x));
        expect(missing.length === 0, `families of this machine not offered: ${missing.join(", ")}`);
        await sw.screenshot({ path: join(shots, "workday-font-families.png"), fullPage: true });

        await sw.locator(".quorvantel-settings-side nav button", { hasText: /^Privacy$/ }).click();
        await sw
          .getByText("This build does not update itself, so it never asks the download site for anything.")
          .waitFor();

        // Locked from the settings window, opened again in the main one: the settings window follows.
        await sw.locator(".quorvantel-settings-side nav button", { hasText: /^Passwords$/ }).click();
        await sw.getByRole("button", { name: "Lock now" }).click();
        const locked = sw.getByText("The encrypted file is locked. It opens again with the master password.");
        await locked.waitFor();
        await answerUnlock(page, MASTER);
        await locked.waitFor({ state: "detached" });
        await sw.getByText("The store could not be read", { exact: false }).waitFor({ state: "detached" });
        await sw.screenshot({ path: join(shots, "workday-settings-unlocked.png"), fullPage: true });
        await sww.check();
      } finally {
        await sw.close();
      }
      await pw.check();
    });

    // ---- texts that say what happened ---------------------------------------------------------

    await test("workday: a cancel before any row says only that it stopped", async () => {
      await pick("Shop");
      await typeInConsole("select pg_sleep(30)");
      await page.keyboard.press("Control+Enter");
      await statusLine.filter({ hasText: "Running…" }).waitFor();
      await until(
        () => cluster.value("select count(*) from pg_stat_activity where wait_event = 'PgSleep'") !== "0",
        "the sleep never ran on the server",
      );
      await result.locator(".quorvantel-result-head").getByRole("button", { name: "Cancel" }).click();
      await statusLine.filter({ hasText: "Cancelled after 0 rows" }).waitFor();
      await result.getByText("The statement was stopped before anything came back.").waitFor();
      expect(
        !(await result.getByText("What arrived before the stop is on screen and can still be read.").count()),
        "the advice speaks of rows that never came",
      );
      await pw.check();
    });

    // The server's own time-out stops the statement as a cancel would, but
    // nobody pressed Cancel: the status line and the history say it failed,
    // in the words psql prints.
    await test("workday: a statement stopped by its time-out fails in the server's words", async () => {
      await pick("Shop");
      await run("set statement_timeout = 200");
      await typeInConsole("select pg_sleep(30)");
      await page.keyboard.press("Control+Enter");
      await statusLine.filter({ hasText: "canceling statement due to statement timeout" }).waitFor();
      expect(!(await statusLine.filter({ hasText: "Cancelled" }).count()), "the time-out reads as a cancel");
      await until(
        () => historyOf("select pg_sleep(30)")[0] === "failed",
        () => `the history says ${historyOf("select pg_sleep(30)")}`,
      );
      await run("set statement_timeout = 0");
      await pw.check();
    });

    // A script that opens its own transaction and fails half-way: the
    // statements before the failure wait in the failed transaction, which
    // PostgreSQL can only roll back; the history says so once it is, and
    // psql never sees the rows.
    await test("workday: a script failing inside its own begin leaves the statements before it in the failed transaction", async () => {
      await pick("Shop");
      await typeInConsole(
        "begin;\ninsert into shop.customers values (201, 'held');\nselect 1 / 0;\ninsert into shop.customers values (202, 'after');",
      );
      await page.locator("[role=menubar] > [role=menuitem]", { hasText: "Run" }).click();
      await page
        .locator("[role=menu] [role=menuitem]")
        .filter({ has: page.locator(".quorvantel-menu-label", { hasText: /^Run everything$/ }) })
        .click();
      await result
        .locator(".quorvantel-advice", { hasText: /^Stopped at statement 3: .*division by zero/ })
        .first()
        .waitFor();
      const chip = toolbar.locator(".quorvantel-tx-chip");
      await chip.filter({ hasText: /^Transaction failed/ }).waitFor();
      expect(
        historyOf("values (201, 'held')")[0] === "pending",
        `the history says ${historyOf("values (201, 'held')")}`,
      );
      expect(!historyOf("values (202, 'after')").length, "the statement after the failure ran");
      await toolbar.getByRole("button", { name: "Roll back", exact: true }).click();
      await chip.filter({ hasText: exactly("No transaction") }).waitFor();
      await until(
        () => historyOf("values (201, 'held')")[0] === "rolledBack",
        () => `the history says ${historyOf("values (201, 'held')")}`,
      );
      expect(cluster.value("select count(*) from shop.customers where id > 200") === "0", "a row of the script stayed");
      await pw.check();
    });

    await test("workday: a structure dialog offers types without defaults, asks before Escape drops a draft, and says a change went through", async () => {
      cluster.psql("create table if not exists shop.serials (id serial primary key)");
      await pick("Shop");
      await expandShop();
      await tree("Tables").click({ button: "right" });
      await page
        .getByRole("menu", { name: "Actions for this folder" })
        .getByRole("menuitem", { name: "Refresh", exact: true })
        .click();
      await fromNode("serials", "Change structure", "Structure");
      await dialog.getByRole("button", { name: "Add a column" }).click();
      // Every suggestion, as the box's own button shows them.
      const allTypes = dialog.locator(".quorvantel-type-box > button");
      await allTypes.click();
      await dialog
        .getByRole("option")
        .first()
        .waitFor()
        .catch(async (e) => {
          await page.screenshot({ path: join(shots, "workday-types-failed.png") });
          throw e;
        });
      const types = await dialog.getByRole("option").allTextContents();
      expect(types.length > 0 && !types.some((x) => /default/i.test(x)), `types offered: ${types.join(" | ")}`);
      await allTypes.click();
      await dialog.getByLabel("Column", { exact: true }).fill("added");
      await page.keyboard.press("Escape");
      const leave = dialog.locator("[data-note=leave-draft]");
      await leave.waitFor();
      await leave.getByRole("button", { name: "Drop the draft" }).click();
      await dialog.waitFor({ state: "detached" }).catch(() => dialog.waitFor({ state: "hidden" }));

      await tree("Tables").click({ button: "right" });
      await page
        .getByRole("menu", { name: "Actions for this folder" })
        .getByRole("menuitem", { name: "New table…" })
        .click();
      await dialog.getByLabel("Name", { exact: true }).fill("drafted");
      await page.keyboard.press("Escape");
      await leave.waitFor();
      await shoot(page, shots, "workday-leave-draft", bin, env);
      await leave.getByRole("button", { name: "Keep editing" }).click();
      await leave.waitFor({ state: "detached" });
      expect((await dialog.getByLabel("Name", { exact: true }).inputValue()) === "drafted", "the draft was kept");
      await dialog.getByRole("button", { name: "Add column", exact: true }).click();
      const first = dialog.getByRole("group", { name: "Column 1" });
      await first.getByLabel("Column", { exact: true }).fill("id");
      await first.getByRole("combobox", { name: "Type" }).fill("integer");
      await dialog.getByRole("button", { name: "Create", exact: true }).click();
      const done = page.locator("[data-note=structure]");
      await done.getByText(/^The change went through: create table "shop"\."drafted"/).waitFor();
      await shoot(page, shots, "workday-structure-done", bin, env);
      await done.getByRole("button", { name: "Close" }).click();
      await pw.check();
    });

    await test("workday: a column's rename finds it in the open script and the scripts beside it, names the kind of what depends on it, and the files it could not read; a value is chosen before its new name", async () => {
      cluster.psql(
        "create view shop.customer_names as select name from shop.customers; create type shop.mood as enum ('sad', 'happy')",
      );
      const beside = join(tmp, "beside");
      mkdirSync(beside);
      writeFileSync(join(beside, "people.sql"), "select name from shop.customers;\n-- names only\n");
      writeFileSync(
        join(beside, "report.sql"),
        "-- surname\nselect count(*) from shop.customers where name is null;\n",
      );
      // A pipe named like a script is listed as unreadable, never waited on.
      execFileSync("mkfifo", [join(beside, "broken.sql")]);
      ok("test_dialog_answer", { path: join(beside, "people.sql") });
      await fromMenu(page, "File", "Open a SQL file…");
      const drop = page.locator("dialog[open]", { hasText: "Drop what nobody has saved?" });
      const named = strip.locator(".quorvantel-script-name", { hasText: "people.sql" });
      await Promise.race([drop.waitFor(), named.waitFor()]);
      if (await drop.count()) await drop.getByRole("button", { name: "Drop it" }).click();
      await named.waitFor();
      await pick("Shop");
      await expandShop();
      await fromNode("customers", "Change structure", "Structure");
      await dialog.getByRole("button", { name: "Rename a column" }).click();
      await dialog.getByRole("button", { name: "Column", exact: true }).click();
      await dialog.getByRole("option", { name: "name — text", exact: true }).click();
      const depends = dialog.getByRole("region", { name: "What depends on “name”" });
      await depends.getByText("View · customer_names · name", { exact: true }).waitFor();
      const unread = depends.getByText(
        "These files beside it could not be read, so they were not looked in: broken.sql",
        { exact: true },
      );
      await unread.waitFor();
      const written = await depends.locator("h3:has-text('Where you have written it') + ul > li").allTextContents();
      expect(
        JSON.stringify(written) ===
          JSON.stringify([
            "people.sql:1 · select name from shop.customers;",
            "report.sql:2 · select count(*) from shop.customers where name is null;",
          ]),
        `where it is written: ${JSON.stringify(written)}`,
      );
      await shoot(page, shots, "workday-rename-written", bin, env);
      await page.keyboard.press("Escape");
      await dialog.locator("[data-note=leave-draft]").getByRole("button", { name: "Drop the draft" }).click();
      await dialog.waitFor({ state: "detached" }).catch(() => dialog.waitFor({ state: "hidden" }));

      // What cannot be undone, and what went wrong, in the danger colour.
      await fromNode("customers", "Drop…");
      const colours = await dialog.getByText("This cannot be undone. The data in it goes with it.").evaluate((el) => {
        const probe = document.createElement("span");
        probe.style.color = "var(--colors-danger-text)";
        el.append(probe);
        const want = getComputedStyle(probe).color;
        probe.remove();
        return { shown: getComputedStyle(el).color, want };
      });
      expect(colours.shown === colours.want, `the drop's warning: ${JSON.stringify(colours)}`);
      await dialog.getByRole("button", { name: "Close", exact: true }).last().click();
      await dialog.waitFor({ state: "detached" }).catch(() => dialog.waitFor({ state: "hidden" }));

      // A partition's bound is asked for with its label alone.
      await fromNode("customers", "Attach to a parent…", "Structure");
      await dialog.getByLabel("Bound", { exact: true }).waitFor();
      await dialog.getByRole("button", { name: "Parent", exact: true }).waitFor();
      const said = await dialog.locator(".quorvantel-dialog-body p").allTextContents();
      expect(said.length === 0, `the attach form says more than its fields: ${said}`);
      await dialog.getByRole("button", { name: "Close", exact: true }).last().click();
      await dialog.waitFor({ state: "detached" }).catch(() => dialog.waitFor({ state: "hidden" }));

      // The value to rename is chosen first, and takes the caret.
      const types = page.locator(`[role=treeitem][id$="%00shop%00types"]`);
      await types.waitFor();
      if ((await types.getAttribute("aria-expanded")) === "false") await types.locator(".quorvantel-chevron").click();
      await types.click({ button: "right" });
      await page
        .getByRole("menu", { name: "Actions for this folder" })
        .getByRole("menuitem", { name: "Refresh", exact: true })
        .click();
      await fromNode("mood", "Rename a value…");
      await dialog.getByRole("button", { name: "Value", exact: true }).waitFor();
      const fields = await dialog
        .locator(".quorvantel-dialog-body .quorvantel-field > span, .quorvantel-dialog-body .quorvantel-field > label")
        .allTextContents();
      expect(JSON.stringify(fields) === JSON.stringify(["Value", "New value"]), `the fields: ${fields}`);
      const caret = await page.evaluate(() => document.activeElement?.getAttribute("aria-label"));
      expect(caret === "Value", `the caret is in ${caret}`);
      await dialog.getByRole("button", { name: "Close", exact: true }).last().click();
      await pw.check();
    });

    await test("workday: opening a recent script writes no warning to the log", async () => {
      const script = join(tmp, "daily.sql");
      writeFileSync(script, "select 1;\n");
      ok("test_dialog_answer", { path: script });
      await fromMenu(page, "File", "Open a SQL file…");
      const drop = page.locator("dialog[open]", { hasText: "Drop what nobody has saved?" });
      await Promise.race([
        drop.waitFor(),
        strip.locator(".quorvantel-script-name", { hasText: "daily.sql" }).waitFor(),
      ]);
      if (await drop.count()) await drop.getByRole("button", { name: "Drop it" }).click();
      await strip.locator(".quorvantel-script-name", { hasText: "daily.sql" }).waitFor();
      await fromMenu(page, "File", "daily.sql");
      await strip.locator(".quorvantel-script-name", { hasText: "daily.sql" }).waitFor();
      const logs = join(env.XDG_STATE_HOME, "quorvantel", "logs");
      const text = () =>
        readdirSync(logs)
          .filter((n) => n.endsWith(".log"))
          .map((n) => readFileSync(join(logs, n), "utf8"))
          .join("\n");
      await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
      expect(!text().includes("unreadable shape"), "the log says a command id had an unreadable shape");
      await pw.check();
    });
  } finally {
    await page.close();
    closeSessions(bin, env);
    program.stop();
    cluster.stop();
    maria.stop();
    rmSync(tmp, { recursive: true, force: true });
  }
}
