// Browser flows of the roads a person meets off the main one, on a program of
// their own over a PostgreSQL 15 cluster, a MariaDB server, a read-only SQLite
// file and a SQLite file read through Debian's SQLite ODBC driver: a tree
// node's menu and its bookmark belong to the node's own connection whichever
// the console is on; History's "To the console" asks before it takes the
// place of work nobody has saved; at the row limit of a kind that cannot page
// on the advice names the setting that reads further; in Russian the
// window's and a note's Close are told apart, the settings window is named
// in Russian and one action has one word; and once the program has ended the
// page says so, its transaction clock stops and its actions are refused.
// What the servers hold is read back through their own clients.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { en, ru } from "./catalogue.mjs";
import { until } from "./guard.mjs";
import { closeSessions, connectionDraft as draft, qvCall, startCluster, callingOk } from "./work.mjs";
import { fromMenu, shoot } from "./care.mjs";
import { startMariadb } from "./workday.mjs";
import { consolePage, exactly } from "./console-page.mjs";

const MASTER = "a master password for the side roads";

const sqliteFile = (file, sql) =>
  execFileSync("python3", [
    "-c",
    `import sqlite3; c = sqlite3.connect(${JSON.stringify(file)}); c.executescript(${JSON.stringify(sql)}); c.commit()`,
  ]);

export async function sideRoadFlows({ test, expect, watch, context, bin, repo, shots, startProgram }) {
  const tmp = mkdtempSync(join(tmpdir(), "qv-ui-roads-"));
  const cluster = startCluster(repo);
  const maria = startMariadb(repo);
  try {
    await ownConnections({ test, expect, watch, context, bin, shots, startProgram, tmp, cluster, maria });
    await programEnded({ test, expect, watch, context, bin, shots, startProgram, cluster });
  } finally {
    cluster.stop();
    maria.stop();
    rmSync(tmp, { recursive: true, force: true });
  }
}

/** The flows on one program over every connection: menus, bookmarks, history, the row limit, Russian words. */
async function ownConnections({ test, expect, watch, context, bin, shots, startProgram, tmp, cluster, maria }) {
  const f = cluster.facts;
  cluster.psql(
    "create table orders (id integer primary key, name text not null);" +
      " insert into orders select g, 'order ' || g from generate_series(1, 3) g;",
  );
  maria.sql("create table stock (id int primary key, item varchar(40)); insert into stock values (1, 'bolt')");
  const file = join(tmp, "orchard.db");
  sqliteFile(
    file,
    "create table apples (id integer primary key, kind text); insert into apples(kind) values ('russet');",
  );
  const many = join(tmp, "many.db");
  sqliteFile(
    many,
    "create table n (id integer primary key); with recursive g(i) as (select 1 union all select i + 1 from g where i < 1234) insert into n select i from g;",
  );
  const program = startProgram();
  const env = program.env;
  const ok = callingOk(bin, env, expect);
  const page = await context.newPage();
  const pw = watch(page);
  const { strip, editor, result, statusLine, tree, typeInConsole, run, ...cp } = consolePage(page);
  /** Runs a statement and waits for the status line to say `said`. */
  const runTo = async (sql, said) => {
    await typeInConsole(sql);
    await page.keyboard.press("Control+Enter");
    await statusLine.filter({ hasText: said }).waitFor();
  };
  const consoleOn = (name) => strip.locator(":scope > span", { hasText: exactly(name) }).waitFor();
  const connected = (label) =>
    tree(label).filter({ has: page.locator(".quorvantel-tree-detail", { hasText: exactly("Connected") }) });
  /** Opens a connection from its root, or shows its catalogue when it is open (a script keeps the console where it is). */
  const openInTree = async (label) => {
    await tree(label).waitFor();
    if ((await connected(label).count()) === 0) await tree(label).dblclick();
    else if ((await tree(label).getAttribute("aria-expanded")) !== "true")
      await tree(label).locator(".quorvantel-chevron").click();
    await connected(label).waitFor();
    await tree(label).and(page.locator("[aria-expanded=true]")).waitFor();
  };
  /** Chooses a connection for the console in the picker above. */
  const pick = async (name, menu = "Connections") => {
    await cp.pick(name, menu);
    await consoleOn(name);
  };
  const labels = () => page.locator("[role=treeitem] .quorvantel-tree-label").allTextContents();
  const expandTo = async (labels_) => {
    for (const label of labels_) {
      await tree(label)
        .waitFor()
        .catch(async (e) => {
          throw new Error(`${e.message}\nthe tree shows: ${(await labels()).join(" | ")}`);
        });
      if ((await tree(label).getAttribute("aria-expanded")) === "false")
        await tree(label).locator(".quorvantel-chevron").click();
    }
  };
  /**
   * A node's menu as it says itself: each entry's id and, when it is
   * refused, why (its submenus opened in turn); then the menu is closed.
   */
  const entriesOf = async (label) => {
    await tree(label).click({ button: "right" });
    const menu = page.getByRole("menu", { name: "Actions for this object" });
    await menu.waitFor();
    const read = () =>
      page
        .locator(".quorvantel-context-menu [role=menuitem][data-id]")
        .evaluateAll((rows) =>
          rows.map((r) => [
            r.getAttribute("data-id"),
            r.getAttribute("aria-disabled") === "true"
              ? (r.querySelector(".quorvantel-sr-only")?.textContent ?? "?")
              : "",
          ]),
        );
    const out = Object.fromEntries(await read());
    for (const branch of await menu.locator(":scope > [role=menuitem][aria-haspopup=menu]").all()) {
      await branch.hover();
      await page.locator(".quorvantel-submenu").waitFor();
      Object.assign(out, Object.fromEntries(await read()));
    }
    return { out, menu };
  };
  const closeMenu = async (menu) => {
    await page.locator(".quorvantel-row.is-status").click({ position: { x: 4, y: 4 } });
    await menu.waitFor({ state: "detached" });
  };
  /** Says, for each entry named, that it is offered and refused with `why` ("" for not refused). */
  const expectEntries = (got, ids, why, where) => {
    for (const id of ids) {
      expect(id in got, `${where}: ${id} is not offered (${Object.keys(got).join(", ")})`);
      expect(got[id] === why, `${where}: ${id} says ${JSON.stringify(got[id])}, not ${JSON.stringify(why)}`);
    }
  };
  const structureIds = ["node.rename", "node.remove", "node.indexNew"];
  try {
    await program.address;
    ok("unlock_secrets", { master: MASTER, again: MASTER }, "settings");
    const secrets = (password) => ({ password, keyPassphrase: null, tunnelPassword: null });
    const shop = ok("save_connection", {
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
    ok("save_connection", {
      draft: draft({ name: "Counted", kind: "odbc", database: `Driver={SQLite3};Database=${many};` }),
      secrets: secrets(null),
    });
    await page.goto(await program.address);
    await tree("Shop").waitFor();
    // A file is read only once chosen in the program's own dialog; then it is marked read-only.
    ok("test_dialog_answer", { path: file });
    await fromMenu(page, "Database", en["menu.entry.connections.openFile"]);
    await tree("orchard").waitFor();
    const orchard = ok("list_connections").find((c) => c.name === "orchard");
    ok("save_connection", { draft: { ...orchard, access: "readOnly" }, secrets: secrets(null) });
    const shopId = typeof shop === "string" ? shop : ok("list_connections").find((c) => c.name === "Shop").id;

    await test("side roads: a table's menu is its own connection's, whichever one the console is on", async () => {
      // The console on MariaDB, with a script of its own: PostgreSQL is browsed in the tree.
      await openInTree("Maria");
      await pick("Maria");
      await typeInConsole("select item from stock");
      await openInTree("Shop");
      await consoleOn("Maria");
      await expandTo([f.PGT_DATABASE, "public", "Tables"]);
      const pg = await entriesOf("orders");
      expectEntries(pg.out, structureIds, "", "PostgreSQL's table under MariaDB's console");
      await shoot(page, shots, "sideroads-pg-menu-maria-chosen", bin, env);
      await closeMenu(pg.menu);
      // The console on PostgreSQL: MariaDB's table is browsed, and its driver writes no schema statements.
      await pick("Shop");
      await openInTree("Maria");
      await consoleOn("Shop");
      await expandTo([maria.facts.MYT_DATABASE, "Tables"]);
      const my = await entriesOf("stock");
      expectEntries(
        my.out,
        ["node.rename", "node.remove"],
        en["driver.cannot.ddl"],
        "MariaDB's table under PostgreSQL's console",
      );
      await shoot(page, shots, "sideroads-maria-menu-pg-chosen", bin, env);
      await closeMenu(my.menu);
      // The table opens on its own connection, and the console stays.
      await tree("stock").dblclick();
      await page
        .locator(".quorvantel-result[data-surface^='table:'] [role=gridcell]", { hasText: exactly("bolt") })
        .waitFor();
      await consoleOn("Shop");
      await pw.check();
    });

    await test("side roads: a read-only file's table refuses structure changes under PostgreSQL's console, and PostgreSQL's is not read-only under the file's", async () => {
      await pick("Shop");
      await typeInConsole("select name from orders");
      await openInTree("orchard");
      await consoleOn("Shop");
      await expandTo(["main"]);
      const file = await entriesOf("apples");
      expectEntries(file.out, structureIds, en["menu.reason.readOnly"], "the read-only file's table");
      expectEntries(file.out, ["node.open", "node.copyName"], "", "the read-only file's table");
      await shoot(page, shots, "sideroads-file-menu-pg-chosen", bin, env);
      await closeMenu(file.menu);
      await pick("orchard");
      await openInTree("Shop");
      await consoleOn("orchard");
      await expandTo([f.PGT_DATABASE, "public", "Tables"]);
      const pg = await entriesOf("orders");
      expectEntries(pg.out, structureIds, "", "PostgreSQL's table under the read-only file's console");
      await closeMenu(pg.menu);
      await pw.check();
    });

    await test("side roads: a bookmark made on a PostgreSQL table while the file is chosen names PostgreSQL, and opens its rows again", async () => {
      if (!(await strip.locator(":scope > span", { hasText: exactly("orchard") }).count())) {
        await openInTree("orchard");
        await pick("orchard");
      }
      await typeInConsole("select kind from apples");
      await openInTree("Shop");
      await consoleOn("orchard");
      await expandTo([f.PGT_DATABASE, "public", "Tables"]);
      const { menu } = await entriesOf("orders");
      await page
        .locator(".quorvantel-menu-row")
        .filter({ hasText: exactly("Bookmark") })
        .first()
        .click();
      await menu.waitFor({ state: "detached" });
      await until(
        () => (qvCall(bin, env, "read_bookmarks", { projectId: "default" }).value ?? []).length === 1,
        "the bookmark was never written",
      );
      const [b] = ok("read_bookmarks", { projectId: "default" });
      expect(b.connectionId === shopId, `the bookmark names ${b.connectionId}, not Shop (${shopId})`);
      expect(
        JSON.stringify(b.path) === JSON.stringify([f.PGT_DATABASE, "public", "tables", "orders"]) ||
          b.path[b.path.length - 1] === "orders",
        `the bookmark's path: ${JSON.stringify(b.path)}`,
      );
      // Opened again from the Navigate menu: PostgreSQL's rows, in the table's own tab.
      await fromMenu(page, "Navigate", "orders");
      const tab = page.locator(".quorvantel-result[data-surface^='table:'][data-surface*='orders']");
      await tab.locator("[role=gridcell]", { hasText: exactly("order 1") }).waitFor();
      // The console keeps the file its script was written for, as when the table is opened from the tree.
      await consoleOn("orchard");
      expect(
        !(await tab.locator(".quorvantel-status-line.is-bad, [role=alert]").count()),
        `the tab says: ${await tab.locator(".quorvantel-status-line").textContent()}`,
      );
      await shoot(page, shots, "sideroads-bookmark-opened", bin, env);
      await pw.check();
    });

    await test("side roads: To the console asks before a statement takes the place of text nobody has saved", async () => {
      await openInTree("Shop");
      await pick("Shop");
      await run("select 41 as answer");
      await fromMenu(page, "View", "History");
      const history = page.locator(".quorvantel-history");
      const row = history.locator("li", { hasText: "select 41 as answer" }).first();
      await row.waitFor();
      await typeInConsole("select 'mine'");
      const ask = page.locator("dialog[open]", { hasText: "Drop what nobody has saved?" });
      await row.getByRole("button", { name: "To the console" }).click();
      await ask.waitFor();
      expect(
        (await ask.textContent()).includes(
          "The console holds text that is in no file. The statement takes its place, and only Undo brings that text back.",
        ),
        `the question says: ${await ask.textContent()}`,
      );
      await shoot(page, shots, "sideroads-history-asks", bin, env);
      await ask.getByRole("button", { name: "Keep editing" }).click();
      await ask.waitFor({ state: "detached" });
      expect((await editor.textContent()) === "select 'mine'", `kept: ${await editor.textContent()}`);
      await row.getByRole("button", { name: "To the console" }).click();
      await ask.getByRole("button", { name: "Drop it" }).click();
      await until(async () => (await editor.textContent()) === "select 41 as answer", "the statement never came");
      // The console's text is the statement already: nothing to ask.
      await row.getByRole("button", { name: "To the console" }).click();
      expect(!(await ask.count()), "asked over the statement itself");
      await pw.check();
    });

    await test("side roads: at the row limit of a kind that cannot page on, the advice names Rows per page, and raising it reads the rest", async () => {
      await openInTree("Counted");
      await pick("Counted");
      const head = result.locator(".quorvantel-result-head");
      const settings = ok("get_settings");
      expect(settings.fetchRowLimit === 500, `the page size is ${settings.fetchRowLimit}`);
      try {
        await runTo("select id from n", /^500 rows fetched · [\d,]+ ms · no more available, re-run the statement$/);
        await head.getByText("Raise “Rows per page” in Settings, then re-run the statement to read further.").waitFor();
        expect(
          !(await head.getByText("Bytes to fetch", { exact: false }).count()),
          "the row limit's advice names the byte limit",
        );
        await shoot(page, shots, "sideroads-row-limit", bin, env);
        // Re-run as it is: the same 500 rows, since the kind cannot page on.
        await runTo("select id from n", /^500 rows fetched/);
        // The setting the advice names, raised as Settings raises it, reads every row.
        ok("save_settings", { settings: { ...settings, fetchRowLimit: 5000 }, fields: ["fetchRowLimit"] });
        await runTo("select id from n", /^1,234 rows · [\d,]+ ms$/);
      } finally {
        qvCall(bin, env, "save_settings", { settings: { ...settings, fetchRowLimit: 500 }, fields: ["fetchRowLimit"] });
      }
      await pw.check();
    });

    await test("side roads: in Russian the window's and a note's Close say what each closes, the settings window is named in Russian, and the result's export has one word", async () => {
      const settings = ok("get_settings");
      ok("save_settings", { settings: { ...settings, language: "ru" }, fields: ["language"] });
      try {
        await page.getByRole("menubar").getByRole("menuitem", { name: ru["menu.group.file"], exact: true }).waitFor();
        // The settings window has no browser here: the note says where its address went.
        await page
          .getByRole("toolbar")
          .getByRole("button", { name: ru["menu.entry.settings.open"], exact: true })
          .click();
        const note = page.locator("[data-note=window-printed]");
        await note.waitFor();
        const names = await page
          .locator(".quorvantel-frame button, [data-note] button")
          .evaluateAll((bs) => bs.map((b) => b.getAttribute("aria-label") ?? b.textContent));
        const closers = names.filter((n) => n.startsWith(ru["frame.close"]));
        expect(
          closers.length >= 2 && new Set(closers).size === closers.length,
          `the Close buttons share a name: ${JSON.stringify(closers)}`,
        );
        expect(closers.includes(ru["frame.closeWindow"]), `the window's Close: ${JSON.stringify(closers)}`);
        await note.getByRole("button", { name: ru["window.printedCloseLabel"], exact: true }).waitFor();
        // The settings window, opened at the address printed, is named in Russian; in English once the language is.
        const address = (await program.stderrMatch(/window settings: (\S+)/))[1];
        const sw = await context.newPage();
        const sww = watch(sw);
        await sw.goto(address);
        await sw.locator(".quorvantel-frame-caption", { hasText: exactly(ru["window.settings"]) }).waitFor();
        await until(
          async () => (await sw.title()) === ru["window.settings"],
          async () => `titled ${await sw.title()}`,
        );
        await sw.screenshot({ path: join(shots, "sideroads-settings-ru.png") });
        ok("save_settings", { settings: { ...settings, language: "en" }, fields: ["language"] });
        await until(
          async () => (await sw.title()) === "Settings",
          async () => `titled ${await sw.title()} in English`,
        );
        ok("save_settings", { settings: { ...settings, language: "ru" }, fields: ["language"] });
        await sww.check();
        await sw.close();
        await note.getByRole("button", { name: ru["window.printedCloseLabel"], exact: true }).click();
        // The result's export is one word in the File menu and in a cell's menu.
        await pick("Shop", ru["frame.pickerLabel"]);
        await runTo("select name from orders order by id", /мс$/);
        await result.locator("[role=gridcell]", { hasText: exactly("order 1") }).click({ button: "right" });
        const cellMenu = page.getByRole("menu", { name: ru["menu.context.cell"] });
        // The row's label is that word alone; its key stands beside it, as in the File menu.
        await cellMenu
          .getByRole("menuitem")
          .locator(".quorvantel-menu-label", { hasText: exactly(ru["menu.entry.result.export"]) })
          .waitFor();
        await shoot(page, shots, "sideroads-ru-cell-menu", bin, env);
        await closeMenu(cellMenu);
        await page.getByRole("menubar").getByRole("menuitem", { name: ru["menu.group.file"], exact: true }).click();
        await page
          .getByRole("menu", { name: ru["menu.group.file"] })
          .getByRole("menuitem", { name: ru["menu.entry.result.export"] })
          .first()
          .waitFor();
        await page.keyboard.press("Escape");
      } finally {
        qvCall(bin, env, "save_settings", {
          settings: { ...ok("get_settings"), language: "en" },
          fields: ["language"],
        });
      }
      await pw.check();
    });
  } finally {
    await page.close();
    closeSessions(bin, env);
    program.stop();
  }
}

/** A program that ends under an open page, with a transaction open on PostgreSQL. */
async function programEnded({ test, expect, context, bin, shots, startProgram, cluster }) {
  const f = cluster.facts;
  cluster.psql(
    "create table if not exists kept (id integer primary key, v text); insert into kept values (1, 'before') on conflict do nothing",
  );
  const program = startProgram();
  const env = program.env;
  const page = await context.newPage();
  // The page's own faults still fail the flow; the socket's failures to reach a program that is gone are its subject.
  const faults = [];
  page.on("pageerror", (e) => faults.push(e.message));
  const { toolbar, tree, run, mode } = consolePage(page);
  try {
    await program.address;
    const r = qvCall(bin, env, "unlock_secrets", { master: MASTER, again: MASTER }, "settings");
    expect(r.ok, `unlock_secrets: ${r.error}`);
    qvCall(bin, env, "save_connection", {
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

    await test("side roads: once the program has ended the page says so, its transaction clock stops and its actions are refused", async () => {
      await tree("Shop").dblclick();
      await page.locator(".quorvantel-console-strip > span", { hasText: exactly("Shop") }).waitFor();
      await mode("manual");
      await run("update kept set v = 'inside' where id = 1");
      const chip = toolbar.locator(".quorvantel-tx:not(.is-elsewhere) .quorvantel-tx-chip");
      await chip.filter({ hasText: /^Transaction open · \d+ s$/ }).waitFor();
      await toolbar.getByRole("button", { name: "Commit", exact: true }).waitFor();
      program.child.kill("SIGKILL");
      const banner = page.locator("[data-note=program-gone][role=alert]");
      await banner.waitFor();
      expect(
        (await banner.textContent()) === en["window.programGone"],
        `the banner says: ${await banner.textContent()}`,
      );
      // What the clock showed is no longer claimed, and the buttons that would end the transaction are gone.
      await chip.filter({ hasText: exactly("Transaction state unknown") }).waitFor();
      expect(!(await toolbar.getByRole("button", { name: "Commit", exact: true }).count()), "Commit is still offered");
      const runButton = toolbar.getByRole("button", { name: /^Run/ });
      expect(await runButton.isDisabled(), "Run is still offered");
      expect((await runButton.getAttribute("title")) === en["menu.reason.programGone"], "Run does not say why");
      await page.getByRole("menubar").getByRole("menuitem", { name: "Run", exact: true }).click();
      const entry = page.locator("[role=menu] [role=menuitem]", { hasText: en["menu.entry.query.run"] });
      expect((await entry.getAttribute("aria-disabled")) === "true", "the menu still offers Run");
      await page
        .locator("[role=menu] [id^=quorvantel-menu-reason-]")
        .filter({ hasText: en["menu.reason.programGone"] })
        .first()
        .waitFor();
      await page.keyboard.press("Escape");
      await page.screenshot({ path: join(shots, "sideroads-program-gone.png") });
      // The server rolled back what the ended program held.
      await until(
        () => cluster.value("select v from kept where id = 1") === "before",
        "the update outlived the program",
      );
      expect(faults.length === 0, `page errors: ${faults.join("\n")}`);
    });
  } finally {
    await page.close();
    program.stop();
  }
}
