// Browser flows of the transaction chip, the history zone, the server
// sessions zone, the usages tab, editing in the transposed row and folding a
// plan with Enter, against the workspace flows' PostgreSQL cluster.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { qvCall, watchSentCalls } from "./work.mjs";
import { until } from "./guard.mjs";
import { consolePage } from "./console-page.mjs";

export async function panelFlows({
  test,
  expect,
  watch,
  page,
  program,
  bin,
  shots,
  connect,
  tree,
  openFromTree,
  typeInConsole,
  runInConsole,
  psql,
  value,
  facts,
}) {
  const w = watch(page);
  const { toolbar, mode, modeIs } = consolePage(page);
  const chip = toolbar.locator(".quorvantel-tx-chip");
  const panel = page.locator(".quorvantel-result[data-surface='console-1']");
  const history = page.locator(".quorvantel-history");
  const historyRows = history.locator(".quorvantel-history-row");
  const editorText = () =>
    page
      .locator(".quorvantel-editor .cm-content")
      .evaluate((el) => [...el.querySelectorAll(".cm-line")].map((l) => l.textContent).join("\n"));
  const menu = async (group, entry) => {
    await page.locator("[role=menubar] > [role=menuitem]", { hasText: group }).click();
    await page
      .locator("[role=menu] [role^=menuitem]")
      .filter({ hasText: new RegExp(`^${entry}`) })
      .first()
      .click();
  };
  /** Shows the history zone, reading it afresh when it was open. */
  const freshHistory = async () => {
    const toggle = page.getByRole("button", { name: "Show or hide History" });
    if ((await toggle.getAttribute("aria-pressed")) === "true") {
      await toggle.click();
      await history.waitFor({ state: "detached" });
    }
    await toggle.click();
    await history.waitFor();
  };
  const rowSaying = (text) =>
    historyRows
      .filter({
        has: page.locator(".quorvantel-history-text", {
          hasText: new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`),
        }),
      })
      .first();

  await test("manual commit opens a transaction before a write, Roll back and Commit settle its history", async () => {
    psql("create table ledger (id integer primary key, note text)");
    await connect("Ledger");
    // How a statement lands is a select: a button showing the mode in force
    // with a chevron, and a list that ticks it; the keys open the list on it,
    // the arrows move, Enter chooses and the caret is back on the select.
    const select = toolbar.getByRole("button", { name: "How a statement lands", exact: true });
    await select.filter({ hasText: /^Autocommit$/ }).waitFor();
    expect((await select.locator("svg").count()) === 1, "the select draws its chevron");
    await select.focus();
    await page.keyboard.press("ArrowDown");
    const list = toolbar.getByRole("listbox");
    await list.getByRole("option", { name: "Autocommit", exact: true }).and(page.locator(":focus")).waitFor();
    const options = await list
      .getByRole("option")
      .evaluateAll((os) =>
        os.map((o) => `${o.textContent}:${o.getAttribute("aria-selected")}:${!!o.querySelector("svg")}`),
      );
    expect(
      options.join(",") === "Autocommit:true:true,Manual commit:false:false",
      `the options, the chosen one ticked: ${options.join(",")}`,
    );
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await modeIs("manual");
    await list.waitFor({ state: "detached" });
    expect(await select.evaluate((b) => document.activeElement === b), "the caret is back on the select");
    await chip.filter({ hasText: /^No transaction$/ }).waitFor();
    expect(
      (await chip.getAttribute("title")) ===
        "An open transaction stops ALTER TABLE, TRUNCATE and VACUUM FULL for everybody else",
      "the server kind's tooltip",
    );
    await runInConsole("insert into ledger values (1, 'first')");
    await chip.filter({ hasText: /^Transaction open · \d+ s$/ }).waitFor();
    await page.locator(".quorvantel-footer-tx", { hasText: /^Transaction open · \d+ s$/ }).waitFor();
    await toolbar.getByRole("button", { name: "Commit", exact: true }).waitFor();
    // Each button says the key that presses it, and the key presses it away
    // from the console too; while the insert still runs they say why they wait.
    await until(
      () => toolbar.getByRole("button", { name: "Commit", exact: true }).isEnabled(),
      "Commit never became offered",
    );
    for (const [name, chord] of [
      ["Commit", "Ctrl+Alt+K"],
      ["Roll back", "Ctrl+Alt+R"],
    ]) {
      const hint = await toolbar.getByRole("button", { name, exact: true }).getAttribute("title");
      expect(hint === chord, `${name} shows ${chord}: ${hint}`);
    }
    await page.screenshot({ path: join(shots, "transaction-open.png") });
    await toolbar.getByLabel("How a statement lands").focus();
    await page.keyboard.press("Control+Alt+KeyR");
    await chip.filter({ hasText: /^No transaction$/ }).waitFor();
    expect(value("select count(*) from ledger") === "0", "the rolled back row is not in the table");
    await freshHistory();
    await rowSaying("insert into ledger values (1, 'first')").filter({ hasText: "Rolled back" }).waitFor();

    await runInConsole("insert into ledger values (2, 'second')");
    await chip.filter({ hasText: /^Transaction open/ }).waitFor();
    await runInConsole("select 1/0");
    await chip.filter({ hasText: /^Transaction failed/ }).waitFor();
    await page.screenshot({ path: join(shots, "transaction-failed.png") });
    await toolbar.getByRole("button", { name: "Commit", exact: true }).click();
    await chip.filter({ hasText: /^No transaction$/ }).waitFor();
    await rowSaying("insert into ledger values (2, 'second')").filter({ hasText: "Rolled back" }).waitFor();
    expect(value("select count(*) from ledger") === "0", "a commit of a failed transaction wrote nothing");
    const rollbackSaid = page.locator(".quorvantel-banner[data-note=transaction]", {
      hasText: "the commit was carried out as a rollback",
    });
    await rollbackSaid.waitFor();

    // The same verbs typed as statements: the history follows what the server
    // did, not the last second's read of the state.
    await runInConsole("insert into ledger values (3, 'third')");
    await chip.filter({ hasText: /^Transaction open/ }).waitFor();
    await runInConsole("commit");
    await chip.filter({ hasText: /^No transaction$/ }).waitFor();
    await rollbackSaid.waitFor({ state: "detached" });
    expect(value("select count(*) from ledger where id = 3") === "1", "the typed commit made the row durable");
    await freshHistory();
    await rowSaying("insert into ledger values (3, 'third')").filter({ hasText: "Executed" }).waitFor();
    await runInConsole("insert into ledger values (4, 'fourth')");
    await chip.filter({ hasText: /^Transaction open/ }).waitFor();
    await runInConsole("select 1/0");
    await runInConsole("commit");
    await chip.filter({ hasText: /^No transaction$/ }).waitFor();
    await rollbackSaid.waitFor();
    expect(
      value("select count(*) from ledger where id = 4") === "0",
      "the typed commit of a failed transaction wrote nothing",
    );
    await freshHistory();
    await rowSaying("insert into ledger values (4, 'fourth')").filter({ hasText: "Rolled back" }).waitFor();
    await page.screenshot({ path: join(shots, "transaction-typed-commit.png") });
    await mode("auto");
    await w.check();
  });

  await test("the history pages, searches, puts a statement back into the console and clears the project, the clear's note going with the next statement", async () => {
    const conn = qvCall(bin, program.env, "list_connections").value.find((c) => c.name === "Ledger");
    expect(qvCall(bin, program.env, "clear_history", { projectId: "default" }).ok, "the history starts empty");
    for (let i = 0; i < 60; i++) {
      const statement = i % 20 === 0 ? `select 'needle ${i}'` : `select ${i} as n`;
      const entry = {
        projectId: "default",
        connectionId: conn.id,
        statement,
        outcome: "executed",
        txId: null,
        rows: "1",
        affected: null,
        elapsedMs: 2,
        errorCode: null,
        device: null,
        machine: null,
      };
      expect(qvCall(bin, program.env, "remember_statement", { entry }).ok, `remembers statement ${i}`);
    }
    await freshHistory();
    let shown = 0;
    await until(
      async () => (shown = await historyRows.count()) === 50,
      () => `the first page holds ${shown} rows`,
    );
    await history.getByRole("button", { name: "Show older" }).click();
    await until(
      async () => (shown = await historyRows.count()) === 60,
      () => `with the older page ${shown} rows`,
    );
    expect((await history.getByRole("button", { name: "Show older" }).count()) === 0, "nothing older is offered");
    await page.screenshot({ path: join(shots, "history.png") });
    await history.getByRole("searchbox", { name: "Search statements" }).fill("needle");
    await until(
      async () => (shown = await historyRows.count()) === 3,
      () => `the search left ${shown} rows`,
    );
    await history.getByRole("searchbox", { name: "Search statements" }).fill("");
    await until(async () => (await historyRows.count()) === 50, "the search cleared reads the first page again");

    await typeInConsole("select 'old text'");
    await rowSaying("select 'needle 40'").getByRole("button", { name: "To the console" }).click();
    // The console's text is in no file: it goes only when the person says so, and Undo still brings it back.
    const drop = page.locator("dialog[open]", { hasText: "Drop what nobody has saved?" });
    await drop.getByRole("button", { name: "Drop it" }).click();
    await until(
      async () => (await editorText()) === "select 'needle 40'",
      () => "the console never held the statement",
    );
    await page.locator(".quorvantel-editor .cm-content").click();
    await page.keyboard.press("Control+z");
    await until(
      async () => (await editorText()) === "select 'old text'",
      () => "undo did not bring the old text back",
    );

    await history.getByRole("button", { name: "Clear this project" }).click();
    const ask = history.getByRole("alertdialog");
    await ask
      .filter({
        hasText:
          "Clear the history of this project? The statements go, and the text may stay on disk until the next checkpoint.",
      })
      .waitFor();
    const clear = history.getByRole("button", { name: "Clear this project" });
    const caretOnClear = () => clear.evaluate((b) => document.activeElement === b);
    await ask.getByRole("button", { name: "Keep it" }).click();
    await ask.waitFor({ state: "detached" });
    expect((await historyRows.count()) === 50, "Keep it keeps the statements");
    expect(await caretOnClear(), "the caret is back on the button that asked, not on the page");
    await clear.click();
    await ask.getByRole("button", { name: "Clear the project's statements" }).click();
    await history
      .getByRole("status")
      .filter({ hasText: /^60 statements cleared$/ })
      .waitFor();
    expect(await caretOnClear(), "after clearing too, the caret is on the button that asked");
    await history.getByText("Nothing remembered yet").waitFor();
    // What the clear came to is news of the statements before it: one run
    // after it is listed without the note above it.
    await runInConsole("select 'after the clear'");
    await rowSaying("select 'after the clear'").waitFor();
    await history
      .getByRole("status")
      .filter({ hasText: /statements cleared$/ })
      .waitFor({ state: "detached" });
    // The zones of these flows go, leaving the result its room for the flows after them.
    await page.getByRole("button", { name: "Show or hide History" }).click();
    await history.waitFor({ state: "detached" });
    await w.check();
  });

  await test("server sessions: this window's rows are marked, a statement of psql is stopped and another psql is closed", async () => {
    const psqlBin = "/usr/lib/postgresql/15/bin/psql";
    const args = ["-X", "-h", facts.PGT_HOST, "-p", facts.PGT_PORT, "-U", facts.PGT_USER, "-d", facts.PGT_DATABASE];
    const env = (app) => ({ ...process.env, PGPASSWORD: facts.PGT_PASSWORD, PGAPPNAME: app });
    const sleeper = spawn(psqlBin, [...args, "-c", "select pg_sleep(60)"], { env: env("qv-sleeper"), stdio: "ignore" });
    // A psql reading its commands from a pipe nobody writes to sits connected and idle.
    const idler = spawn(psqlBin, args, { env: env("qv-idler"), stdio: ["pipe", "ignore", "ignore"] });
    // Each read of the list is one command message the page sends to the program.
    const unwatch = await watchSentCalls(page);
    const readCount = () => page.evaluate(() => window.__qvSentCalls.filter((c) => c === "read_sessions").length);
    try {
      await until(
        () =>
          value(
            "select count(*) from pg_stat_activity where application_name = 'qv-sleeper' and wait_event = 'PgSleep'",
          ) === "1",
        "the sleep never ran",
      );
      await until(
        () => value("select count(*) from pg_stat_activity where application_name = 'qv-idler'") === "1",
        "the idle psql never connected",
      );
      await menu("View", "Server sessions");
      const zone = page.locator(".quorvantel-sessions");
      await zone.locator("tbody", { hasText: "qv-idler" }).waitFor();
      const mine = zone.locator("tbody[data-mine]").first();
      await mine.getByText("this connection", { exact: true }).waitFor();
      const mineSays =
        "This is one of this window’s own connections. Disconnecting closes it cleanly; ending it from here would drop the window instead.";
      for (const name of ["Stop the statement", "Close the connection"]) {
        const b = mine.getByRole("button", { name });
        expect(await b.isDisabled(), `${name} is disabled on this window's row`);
        expect((await b.getAttribute("title")) === mineSays, `${name} says why`);
      }
      await page.screenshot({ path: join(shots, "sessions.png") });
      const sleeping = zone.locator("tbody", { hasText: "qv-sleeper" });
      const pid = value("select pid from pg_stat_activity where application_name = 'qv-sleeper'");
      await sleeping.getByRole("button", { name: "Stop the statement" }).click();
      const ask = zone.getByRole("alertdialog");
      await ask.waitFor();
      const asked = await ask.textContent();
      expect(
        asked.startsWith(
          `Stop the statement this connection is running, and leave it connected? — ${pid} · ${facts.PGT_USER} · qv-sleeper · ${facts.PGT_DATABASE}`,
        ),
        `the question: ${asked}`,
      );
      const readsBefore = await readCount();
      await ask.getByRole("button", { name: "Yes" }).click();
      await until(
        () => value("select count(*) from pg_stat_activity where wait_event = 'PgSleep'") === "0",
        "the sleep was not stopped",
      );
      await ask.waitFor({ state: "detached" });
      await until(
        async () => (await readCount()) > readsBefore,
        "the list was not read again after the statement was stopped",
      );

      await zone
        .locator("tbody", { hasText: "qv-idler" })
        .getByRole("button", { name: "Close the connection" })
        .click();
      await ask.filter({ hasText: /^Close this connection, ending whatever it is doing\? — / }).waitFor();
      const readsBeforeEnd = await readCount();
      await ask.getByRole("button", { name: "Yes" }).click();
      await until(
        () => value("select count(*) from pg_stat_activity where application_name = 'qv-idler'") === "0",
        "the idle psql was not closed",
      );
      await until(
        async () => (await readCount()) > readsBeforeEnd,
        "the list was not read again after the connection was closed",
      );
      // Read once more now that the server no longer lists it: the row is gone.
      await until(async () => await zone.getByRole("button", { name: "Read again" }).isEnabled(), "a read never ended");
      await zone.getByRole("button", { name: "Read again" }).click();
      await zone.locator("tbody", { hasText: "qv-idler" }).waitFor({ state: "detached" });
      await menu("View", "Server sessions");
      await zone.waitFor({ state: "detached" });
      await w.check();
    } finally {
      await unwatch();
      sleeper.kill();
      idler.kill();
    }
  });

  await test("usages of a column: the view the server records and the console lines holding the name as a whole word", async () => {
    psql("create view order_ids as select id from orders");
    await connect("Ledger");
    await typeInConsole("select id from orders");
    for (const line of ["select idx from t", "select _id from t"]) {
      await page.keyboard.press("End");
      await page.keyboard.press("Enter");
      await page.keyboard.type(line);
      await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
      await page.keyboard.press("Escape");
    }
    await until(
      async () => (await editorText()) === "select id from orders\nselect idx from t\nselect _id from t",
      () => "the console never held the statement",
    );
    const label = (text) =>
      page
        .locator("[role=treeitem]")
        .filter({ has: page.locator(".quorvantel-tree-label", { hasText: new RegExp(`^${text}$`) }) })
        .first();
    for (const l of [facts.PGT_DATABASE, "public", "Tables", "orders", "Columns"]) {
      await label(l).waitFor();
      if ((await label(l).getAttribute("aria-expanded")) === "false")
        await label(l).locator(".quorvantel-chevron").click();
    }
    // The "id" column that follows "orders" in the tree.
    await label("placed").waitFor();
    const at = await page.evaluate(() => {
      const items = [...document.querySelectorAll("[role=treeitem]")];
      const labels = items.map((i) => i.querySelector(".quorvantel-tree-label")?.textContent);
      const orders = labels.indexOf("orders");
      return labels.findIndex((l, i) => i > orders && l === "id");
    });
    expect(at > 0, "the column id of orders is in the tree");
    await page.locator("[role=treeitem]").nth(at).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Find what uses this" }).click();
    const tab = page.locator(".quorvantel-usages");
    await tab.getByRole("heading", { name: "What uses orders.id" }).waitFor();
    const server = tab.locator("section", { hasText: "What the server records" });
    await server.locator("li", { hasText: "order_ids" }).waitFor();
    const here = tab.locator("section", { hasText: "What is open here" }).locator("li");
    await here.first().waitFor();
    const found = await here.allTextContents();
    expect(
      found.length === 1 && found[0].includes("console · line 1") && found[0].includes("select id from orders"),
      `console lines: ${found.join(" | ")}`,
    );
    await page.screenshot({ path: join(shots, "usages.png") });
    await page.getByRole("button", { name: "Close orders.id · usages" }).click();
    await tab.waitFor({ state: "detached" });
    await w.check();
  });

  await test("a value edited in the transposed row is marked and applied, and Enter folds and unfolds a plan branch", async () => {
    psql("create table turned (id integer primary key, word text); insert into turned values (1, 'alpha')");
    await connect("Ledger");
    await runInConsole("select * from turned");
    await panel.locator("[role=gridcell]", { hasText: /^alpha$/ }).waitFor();
    await panel.locator(".quorvantel-edit-head").filter({ hasText: "Editable" }).waitFor();
    await menu("View", "Read one row down the page");
    const turned = panel.locator(".quorvantel-turned");
    await turned.locator("[role=gridcell]", { hasText: /^alpha$/ }).dblclick();
    const box = turned.locator("input.quorvantel-edit-box");
    await box.fill("beta");
    await box.press("Enter");
    const edited = turned.locator("[role=gridcell]", { hasText: /^beta$/ });
    await edited.waitFor();
    expect((await edited.getAttribute("class")).includes("is-edited"), "the edited value is marked");
    expect((await edited.getAttribute("title")) === "edited, not applied yet", "the mark says what it is");
    await page.screenshot({ path: join(shots, "transposed-edit.png") });
    await panel.locator(".quorvantel-edit-head").getByRole("button", { name: "Apply", exact: true }).click();
    await panel.locator(".quorvantel-edit-notes").getByText("1 row written", { exact: true }).waitFor();
    expect(value("select word from turned where id = 1") === "beta", "the value reached the table");

    await typeInConsole("select a.id, b.name from orders a join orders b on b.id = a.id where a.id < 30");
    const explain = toolbar.getByRole("button", { name: "Explain", exact: true });
    await page.waitForFunction((b) => b && !b.disabled, await explain.elementHandle());
    await explain.click();
    const plan = panel.getByRole("tree", { name: "Query plan" });
    const items = plan.locator("[role=treeitem]");
    await items.first().waitFor();
    const all = await items.count();
    expect(all >= 3, `the join plans as a tree: ${all}`);
    await items.first().click();
    await page.keyboard.press("Enter");
    await until(async () => (await items.count()) === 1, "Enter did not fold the root");
    expect((await items.first().getAttribute("aria-expanded")) === "false", "the root is folded");
    await page.keyboard.press("Enter");
    await until(async () => (await items.count()) === all, "Enter did not unfold the root");
    await w.check();
  });

  await test("the transaction chip of a SQLite connection speaks of the file's one write lock", async () => {
    const dir = mkdtempSync(join(tmpdir(), "qv-ui-tx-"));
    try {
      const file = join(dir, "locks.db");
      execFileSync("python3", [
        "-c",
        `import sqlite3; c = sqlite3.connect(${JSON.stringify(file)}); c.execute("create table t (id integer primary key)"); c.commit()`,
      ]);
      expect(qvCall(bin, program.env, "test_dialog_answer", { path: file }).ok, "the dialog answer is queued");
      // The roots of the tree in view: the open connection's branch folded.
      const ledger = tree("Ledger");
      if ((await ledger.getAttribute("aria-expanded")) === "true") await ledger.locator(".quorvantel-chevron").click();
      await menu("Database", "New connection to a SQLite file");
      await tree("locks").waitFor();
      await openFromTree("locks", "");
      await chip.filter({ hasText: /^No transaction$/ }).waitFor();
      expect(
        (await chip.getAttribute("title")) ===
          "An open transaction holds the file's one write lock: another program writing to it is refused until this ends",
        "the file kind's tooltip",
      );
      await w.check();
    } finally {
      const open = qvCall(bin, program.env, "list_sessions");
      const lite = open.ok
        ? open.value.find(
            (s) =>
              qvCall(bin, program.env, "list_connections").value.find((c) => c.id === s.connectionId)?.name === "locks",
          )
        : undefined;
      if (lite) qvCall(bin, program.env, "close_session", { sessionId: lite.id });
      rmSync(dir, { recursive: true, force: true });
    }
  });
}
