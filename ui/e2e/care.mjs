// Browser flows of the care the workspace takes of a person's work: New and
// Open ask before text nobody saved is dropped, the exit question names the
// unsaved file and console text that is in no file (also when a second page
// on the same program reports nothing unsaved, whose own question then says
// another page holds the work), Cancel throws a form's
// draft away, the console stays on the connection the person chose and the
// result panel names the connection of what it shows, the head speaks of the
// view on screen, the server sessions panel keeps its buttons in view and
// asks above its table, a menu gives the caret back to the tree row, the
// connection or the cell it was opened from, Window > Next tab and Previous tab step the
// tabs (and no entry says it is not built), and the grid's Tab and
// Shift+click. Each flow has a program of its own (a PostgreSQL 15 cluster
// and a SQLite file for the connection flows); screenshots are taken in the
// light and the dark scheme.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { en } from "./catalogue.mjs";
import { hangGuardMs, until } from "./guard.mjs";
import { answerUnlock, consoleOffer, qvCall, startCluster } from "./work.mjs";
import { answered } from "./console-page.mjs";

const exactly = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
const sqlite = (file, sql) =>
  execFileSync("python3", [
    "-c",
    `import sqlite3; c = sqlite3.connect(${JSON.stringify(file)}); c.executescript(${JSON.stringify(sql)}); c.commit()`,
  ]);
const sqliteTables = (file) =>
  execFileSync(
    "python3",
    [
      "-c",
      `import sqlite3; print(",".join(r[0] for r in sqlite3.connect(${JSON.stringify(file)}).execute("select name from sqlite_master where type = 'table' order by name")))`,
    ],
    { encoding: "utf8" },
  ).trim();

/**
 * Takes a screenshot in the light and in the dark scheme, chosen through the
 * program's settings (every window follows them), then goes back to the
 * system's.
 */
export async function shoot(page, shots, name, bin, env) {
  const settings = qvCall(bin, env, "get_settings").value;
  for (const scheme of ["light", "dark"]) {
    qvCall(bin, env, "save_settings", { settings: { ...settings, colorScheme: scheme } });
    await page.waitForFunction((s) => document.documentElement.getAttribute("data-color-scheme") === s, scheme);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.screenshot({ path: join(shots, `${name}-${scheme}.png`) });
  }
  qvCall(bin, env, "save_settings", { settings });
}

/** The entry of a menu of the menu bar, by its label (the row's own label, exactly). */
export async function fromMenu(page, group, entry) {
  await page.getByRole("menubar").getByRole("menuitem", { name: group, exact: true }).click();
  const label = page.locator(".quorvantel-menu-label", { hasText: exactly(entry) });
  await page.getByRole("menu", { name: group }).locator(".quorvantel-menu-row").filter({ has: label }).click();
}

export async function careFlows({ test, expect, watch, context, bin, repo, shots, startProgram }) {
  const tmp = mkdtempSync(join(tmpdir(), "qv-ui-care-"));
  try {
    await scriptCare({ test, expect, watch, context, bin, shots, startProgram, tmp });
    await twoPagesCare({ test, expect, watch, context, bin, shots, startProgram });
    await connectionCare({ test, expect, watch, context, bin, repo, shots, startProgram, tmp });
  } finally {
    rmSync(tmp, { recursive: true, force: true });
  }
}

/** New, Open and the exit question over work nobody has saved, on a program with no connection. */
async function scriptCare({ test, expect, watch, context, bin, shots, startProgram, tmp }) {
  const a = join(tmp, "a.sql");
  const b = join(tmp, "b.sql");
  const c = join(tmp, "c.sql");
  writeFileSync(a, "select 1;\n");
  writeFileSync(b, "select 2;\n");
  const program = startProgram();
  const page = await context.newPage();
  const pw = watch(page);
  const editor = page.locator(".quorvantel-editor .cm-content");
  const consoleTab = page.locator(".quorvantel-tab[data-panel=console]");
  const dirtyMark = consoleTab.getByRole("img", { name: "Not saved" });
  const dropQuestion = page.locator("dialog[open]", { hasText: "Drop what nobody has saved?" });
  const exitQuestion = page.locator("dialog[open]", { hasText: "Leave with unfinished work?" });
  const answer = (path) =>
    expect(qvCall(bin, program.env, "test_dialog_answer", { path }).ok, "the dialog's answer is queued");
  const typeAtEnd = async (text) => {
    await editor.click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type(text);
    await page.keyboard.press("Escape");
  };
  try {
    await page.goto(await program.address);
    await page.getByRole("menubar").waitFor();

    await test("care: New and Open ask before they drop text nobody has saved", async () => {
      answer(a);
      await fromMenu(page, "File", "Open a SQL file…");
      await page.locator(".quorvantel-console-strip .quorvantel-script-name", { hasText: "a.sql" }).waitFor();
      await typeAtEnd("select 'edited';");
      await page.locator(".quorvantel-console-strip").getByRole("img", { name: "Not saved" }).waitFor();
      await fromMenu(page, "File", "New script");
      await dropQuestion.waitFor();
      expect(
        (await dropQuestion.textContent()).includes(
          "a.sql has changes nobody has saved. Taking another script into the console drops them, and Undo cannot bring them back.",
        ),
        "the question names the file",
      );
      expect(
        await dropQuestion.getByRole("button", { name: "Keep editing" }).evaluate((b) => b === document.activeElement),
        "Keep editing has the focus first",
      );
      await shoot(page, shots, "care-drop-file", bin, program.env);
      await dropQuestion.getByRole("button", { name: "Keep editing" }).click();
      await dropQuestion.waitFor({ state: "detached" });
      expect((await editor.textContent()).includes("select 'edited';"), "keeping leaves the edit in the console");

      // The key asks the same; dropping empties the console as a fresh document.
      await editor.click();
      await page.keyboard.press("Control+n");
      await dropQuestion.waitFor();
      await dropQuestion.getByRole("button", { name: "Drop it" }).click();
      await until(async () => (await editor.textContent()) === "", "the console was not emptied");
      expect(readFileSync(a, "utf8") === "select 1;\n", "the dropped edit never reached the file");

      // Text in no file: Open asks too, and Save first writes it before the other file comes.
      await typeAtEnd("select 42");
      answer(c);
      answer(b);
      await fromMenu(page, "File", "Open a SQL file…");
      await dropQuestion
        .filter({
          hasText:
            "The console holds text that is in no file. Taking another script into the console drops it, and Undo cannot bring it back.",
        })
        .waitFor();
      await shoot(page, shots, "care-drop-unfiled", bin, program.env);
      await dropQuestion.getByRole("button", { name: "Save first" }).click();
      await page.locator(".quorvantel-console-strip .quorvantel-script-name", { hasText: "b.sql" }).waitFor();
      expect(
        readFileSync(c, "utf8") === "select 42",
        `the console's text was saved first: ${JSON.stringify(readFileSync(c, "utf8"))}`,
      );
      expect((await editor.textContent()).includes("select 2;"), "then the chosen file came");
      await pw.check();
    });

    await test("care: the exit question names the unsaved file, and console text in no file holds the window too", async () => {
      // A file of its own, whatever the flow before left in the console.
      answer(b);
      await fromMenu(page, "File", "Open a SQL file…");
      const name = page.locator(".quorvantel-console-strip .quorvantel-script-name", { hasText: "b.sql" });
      await Promise.race([dropQuestion.waitFor(), name.waitFor()]);
      if (await dropQuestion.count()) await dropQuestion.getByRole("button", { name: "Drop it" }).click();
      await name.waitFor();
      // The console's tab carries the file's name and the mark of work not saved.
      await consoleTab.filter({ hasText: "b.sql" }).waitFor();
      await typeAtEnd("select 'more';");
      await dirtyMark.waitFor();
      await page.locator(".quorvantel-frame [data-action=close]").click();
      await exitQuestion.waitFor();
      const said = await exitQuestion.locator(".quorvantel-dialog-body p").allTextContents();
      expect(
        JSON.stringify(said) === JSON.stringify(["b.sql has work nobody has saved, and leaving now loses it."]),
        `the exit question says: ${JSON.stringify(said)}`,
      );
      await shoot(page, shots, "care-exit-file", bin, program.env);
      await exitQuestion.getByRole("button", { name: "Stay" }).click();
      await exitQuestion.waitFor({ state: "detached" });

      await fromMenu(page, "File", "New script");
      await dropQuestion.getByRole("button", { name: "Drop it" }).click();
      await dirtyMark.waitFor({ state: "detached" });
      await typeAtEnd("select 7");
      // Only that there is text crosses to the program, never the text.
      await page.locator(".quorvantel-frame [data-action=close]").click();
      await exitQuestion.waitFor();
      const unfiled = await exitQuestion.locator(".quorvantel-dialog-body p").allTextContents();
      expect(
        JSON.stringify(unfiled) ===
          JSON.stringify(["The console holds text that is in no file, and leaving now loses it."]),
        `the exit question says: ${JSON.stringify(unfiled)}`,
      );
      await shoot(page, shots, "care-exit-unfiled", bin, program.env);
      await exitQuestion.getByRole("button", { name: "Stay" }).click();
      await pw.check();
    });
  } finally {
    await page.close();
    program.stop();
  }
}

/** Two pages on one program: one page's unsaved text is not hidden by the other's count. */
async function twoPagesCare({ test, expect, watch, context, bin, shots, startProgram }) {
  const program = startProgram();
  const first = await context.newPage();
  const second = await context.newPage();
  const firstSaid = answered(first, "mark_unsaved");
  const secondSaid = answered(second, "mark_unsaved");
  const pw1 = watch(first);
  const pw2 = watch(second);
  const question = (page) => page.locator("dialog[open]", { hasText: "Leave with unfinished work?" });
  const type = async (page, text) => {
    const editor = page.locator(".quorvantel-editor .cm-content");
    if ((await editor.count()) === 0) await fromMenu(page, "File", "New script");
    await editor.click();
    await page.keyboard.type(text);
    await page.keyboard.press("Escape");
  };
  try {
    await first.goto(await program.address);
    await first.getByRole("menubar").waitFor();
    await second.goto(first.url());
    await second.getByRole("menubar").waitFor();

    await test("care: a second page reporting nothing unsaved does not hide the first page's text from the exit question", async () => {
      await type(first, "select 42");
      await until(
        () => firstSaid.at(-1)?.count === 1,
        () => `the first page's counts: ${JSON.stringify(firstSaid)}`,
      );
      // The second page has text, then none: its last report is 0.
      await type(second, "select 1");
      await second.keyboard.press("Control+A");
      await second.keyboard.press("Backspace");
      await second.keyboard.press("Escape");
      await until(
        () => secondSaid.some((a) => a.count === 1) && secondSaid.at(-1)?.count === 0,
        () => `the second page's counts: ${JSON.stringify(secondSaid)}`,
      );
      await second.locator(".quorvantel-frame [data-action=close]").click();
      await question(first).waitFor();
      const said = await question(first).locator(".quorvantel-dialog-body p").allTextContents();
      expect(
        said.includes("The console holds text that is in no file, and leaving now loses it."),
        `the exit question says: ${JSON.stringify(said)}`,
      );
      await shoot(first, shots, "care-exit-two-pages", bin, program.env);
      // The page that holds nothing says which page does, instead of asking about nothing.
      const other = await question(second).locator(".quorvantel-dialog-body p").allTextContents();
      expect(
        other.includes(
          "Another page of this program holds work nobody has saved, and leaving now loses it. Look at the program's other tabs before you leave.",
        ),
        `the other page's exit question says: ${JSON.stringify(other)}`,
      );
      await shoot(second, shots, "care-exit-other-page", bin, program.env);
      // Stay on one page is the answer of every page: both questions go.
      await question(second).getByRole("button", { name: "Stay" }).click();
      for (const page of [first, second]) await question(page).waitFor({ state: "detached" });
      await pw1.check();
      await pw2.check();
    });
  } finally {
    await second.close();
    await first.close();
    program.stop();
  }
}

/** The flows over connections: a PostgreSQL cluster ("Shop") and a SQLite file ("orchard"). */
async function connectionCare({ test, expect, watch, context, bin, repo, shots, startProgram, tmp }) {
  const cluster = startCluster(repo);
  const f = cluster.facts;
  cluster.psql(
    "create table orders (id integer primary key, name text not null, placed text); insert into orders select g, 'order ' || g, 'day ' || g from generate_series(1, 5) g;" +
      " create table plants (id integer primary key, kind text); insert into plants values (1, 'fern');",
  );
  const file = join(tmp, "orchard.db");
  sqlite(file, "create table apples (id integer primary key, kind text); insert into apples(kind) values ('russet');");
  const program = startProgram();
  const page = await context.newPage();
  const pw = watch(page);
  const tree = (label) =>
    page
      .locator("[role=treeitem]")
      .filter({ has: page.locator(".quorvantel-tree-label", { hasText: exactly(label) }) })
      .first();
  const strip = page.locator(".quorvantel-console-strip");
  const editor = page.locator(".quorvantel-editor .cm-content");
  const result = page.locator(".quorvantel-result[data-surface='console-1']");
  const statusLine = result.locator(".quorvantel-status-line");
  const draft = (over) => ({
    id: null,
    name: "",
    kind: "postgres",
    host: "",
    port: 0,
    database: "",
    username: "",
    production: false,
    access: "readWrite",
    colour: "",
    shareOneConnection: false,
    projectId: "default",
    noHistory: false,
    tunnel: null,
    hostKey: null,
    tls: { mode: "off" },
    ...over,
  });
  const none = { password: null, keyPassphrase: null, tunnelPassword: null };
  const typeInConsole = async (sql) => {
    await editor.click();
    await page.keyboard.press("Control+A");
    await page.keyboard.type(sql);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    await page.keyboard.press("Escape");
  };
  const chosenIs = (name) => strip.locator("span", { hasText: exactly(name) }).waitFor();
  /** Opens a connection from its root, answering the vault and the password when asked. */
  const open = async (label, password) => {
    await tree(label).dblclick();
    const ask = page.locator("form.quorvantel-question", {
      hasText: `${label} wants a password, and there is none in the secret store for it.`,
    });
    const offer = consoleOffer(page, label);
    await Promise.race([ask.waitFor(), chosenIs(label), offer.waitFor()]).catch(() => {});
    if (await ask.count()) {
      await ask.locator("input[type=password]").fill(password);
      await ask.getByRole("button", { name: "Connect" }).click();
      await Promise.race([chosenIs(label), offer.waitFor()]).catch(() => {});
    }
    // Opened from the tree, a connection reaches the console that holds another's script only when asked.
    if (!(await strip.locator("span", { hasText: exactly(label) }).count()) && (await offer.count()))
      await offer.click();
    await chosenIs(label);
  };
  /** Each flow may run alone: Shop is opened and chosen unless it already is. */
  const onShop = async () => {
    if (!(await strip.locator("span", { hasText: exactly("Shop") }).count())) await open("Shop", f.PGT_PASSWORD);
  };
  const expandTo = async (labels) => {
    for (const label of labels) {
      await tree(label).waitFor();
      if ((await tree(label).getAttribute("aria-expanded")) === "false")
        await tree(label).locator(".quorvantel-chevron").click();
    }
  };
  try {
    const address = await program.address;
    const setup = [];
    const saved = qvCall(bin, program.env, "save_connection", {
      draft: draft({
        name: "Shop",
        host: f.PGT_HOST,
        port: Number(f.PGT_PORT),
        database: f.PGT_DATABASE,
        username: f.PGT_USER,
      }),
      secrets: none,
    });
    if (!saved.ok) setup.push(`Shop was not saved: ${saved.error}`);
    // A setup that failed fails the first flow, whichever flows a run picks.
    if (setup.length)
      return void (await test("care: Cancel in the connections window throws the draft away", () =>
        expect(false, setup.join("; "))));
    await page.goto(address);
    await tree("Shop").waitFor();
    if (qvCall(bin, program.env, "secret_store_info").value?.kind === "locked")
      await answerUnlock(page, "a master password for this run");
    // A file is read only once chosen in the program's own dialog.
    expect(qvCall(bin, program.env, "test_dialog_answer", { path: file }).ok, "the dialog's answer is queued");
    await fromMenu(page, "Database", en["menu.entry.connections.openFile"]);
    await tree("orchard").waitFor();

    await test("care: Cancel in the connections window throws the draft away", async () => {
      const shop = qvCall(bin, program.env, "list_connections").value.find((x) => x.name === "Shop");
      expect(
        qvCall(bin, program.env, "open_child_window", { surface: "connections", title: "Connections", page: shop.id })
          .ok,
        "the connections window opens",
      );
      const address = (await program.stderrMatch(/window connections: (\S+)/))[1];
      const cw = await context.newPage();
      const cww = watch(cw);
      await cw.goto(address);
      const port = cw.getByLabel("Port", { exact: true });
      await cw.locator(".quorvantel-form-head h2", { hasText: exactly("Shop") }).waitFor();
      await port.fill("1");
      await cw.getByRole("button", { name: "Cancel" }).click();
      await until(async () => (await port.inputValue()) === f.PGT_PORT, "the form still shows the cancelled port");
      await cw.getByRole("button", { name: "Save" }).click();
      await until(
        () =>
          qvCall(bin, program.env, "list_connections").value.find((x) => x.name === "Shop")?.port ===
          Number(f.PGT_PORT),
        "a later Save kept the cancelled port",
      );
      await shoot(cw, shots, "care-connections-cancelled", bin, program.env);
      await cww.check();
      await cw.close();
    });

    await test("care: the console stays on the connection chosen, and nothing runs where nobody pointed", async () => {
      await open("Shop", f.PGT_PASSWORD);
      await open("orchard", "");
      // The connection picked is the one that is not first among the open
      // sessions: the first was what stood in for a choice that went away.
      const first = qvCall(bin, program.env, "list_sessions").value[0].connectionName;
      const picked = first === "Shop" ? "orchard" : "Shop";
      if (!(await strip.locator("span", { hasText: exactly(picked) }).count()))
        await tree(picked).locator(".quorvantel-chevron").click();
      await chosenIs(picked);
      const pickedTop = picked === "Shop" ? f.PGT_DATABASE : "main";
      await tree(pickedTop).waitFor();
      // Folding the chosen root keeps the choice: the statement goes where the person pointed.
      await tree(picked).locator(".quorvantel-chevron").click();
      await tree(pickedTop).waitFor({ state: "detached" });
      await chosenIs(picked);
      await typeInConsole("create table made_here (id integer)");
      await page.keyboard.press("Control+Enter");
      await statusLine.filter({ hasText: /ms$/ }).waitFor();
      const onFile = sqliteTables(file).split(",").includes("made_here");
      const onServer = cluster.value("select count(*) from pg_tables where tablename = 'made_here'") === "1";
      expect(
        onFile === (picked === "orchard") && onServer === (picked === "Shop"),
        `the table went to ${onFile ? "the file" : ""}${onServer ? " the server" : ""}, not only to ${picked}`,
      );
      await result.locator(".quorvantel-result-source", { hasText: picked }).waitFor();
      // Collapse all folds the catalogue and keeps the choice too.
      await tree(picked).locator(".quorvantel-chevron").click();
      await tree(pickedTop).waitFor();
      await page.getByRole("button", { name: "Collapse all", exact: true }).click();
      await chosenIs(picked);
      await shoot(page, shots, "care-chosen-folded", bin, program.env);

      // The chosen session gone: nothing is chosen until the person picks, though the other is open.
      await tree(picked).click({ button: "right" });
      await page
        .getByRole("menu", { name: "Actions for this connection" })
        .getByRole("menuitem", { name: "Disconnect" })
        .click();
      await strip
        .getByText(
          "No connection is chosen. Pick one in the object tree or in the picker above: the console never takes one for you.",
        )
        .waitFor();
      const run = page.getByRole("toolbar", { name: "Statement controls" }).getByRole("button", { name: /^Run/ });
      expect(await run.isDisabled(), "Run waits for a choice");
      expect(
        (await run.getAttribute("title")) ===
          "No connection is chosen for the console, so there is nothing to run this on. Pick one in the object tree or in the picker above.",
        `Run says why: ${await run.getAttribute("title")}`,
      );
      expect(
        qvCall(bin, program.env, "list_sessions").value.some((s) => s.connectionName === first),
        `${first} is still open`,
      );
      // The rows on screen still name the connection they came from.
      await result.locator(".quorvantel-result-source", { hasText: picked }).waitFor();
      await shoot(page, shots, "care-none-chosen", bin, program.env);
      await pw.check();
    });

    await test("care: the head speaks of the plan on screen, never of a run cancelled before it", async () => {
      await onShop();
      await typeInConsole("select pg_sleep(30)");
      await page.keyboard.press("Control+Enter");
      await statusLine.filter({ hasText: "Running…" }).waitFor();
      await until(
        () => cluster.value("select count(*) from pg_stat_activity where wait_event = 'PgSleep'") !== "0",
        "the sleep never ran on the server",
      );
      await result.locator(".quorvantel-result-head").getByRole("button", { name: "Cancel" }).click();
      await statusLine.filter({ hasText: "Cancelled after 0 rows" }).waitFor();
      await typeInConsole("select * from orders where id < 3");
      const explain = page
        .getByRole("toolbar", { name: "Statement controls" })
        .getByRole("button", { name: "Explain", exact: true });
      await page.waitForFunction((b) => b && !b.disabled, await explain.elementHandle());
      await explain.click();
      await result.getByRole("tree", { name: "Query plan" }).waitFor();
      await statusLine.filter({ hasText: exactly("The server's plan: nothing was run") }).waitFor();
      expect(
        !(await result.getByText("What arrived before the stop is on screen and can still be read.").count()),
        "the cancelled run's advice is not over the plan",
      );
      await result.locator(".quorvantel-result-source", { hasText: "Shop" }).waitFor();
      await shoot(page, shots, "care-plan-head", bin, program.env);
      // The rows' own view still tells of the run that was stopped.
      await result.getByRole("tab", { name: "Rows" }).click();
      await statusLine.filter({ hasText: "Cancelled after 0 rows" }).waitFor();
      await pw.check();
    });

    await test("care: a menu opened from a tree row, a connection or a result cell gives the caret back however it closes", async () => {
      await onShop();
      await expandTo([f.PGT_DATABASE, "public", "Tables"]);
      const caret = () =>
        page.evaluate(() => {
          const a = document.activeElement;
          return a?.id || a?.getAttribute("role") || a?.tagName || "nothing";
        });
      const settled = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
      /** Waits for the menu to close, then reads where the caret stands. */
      const backOn = async (menu, want, how) => {
        await menu.waitFor({ state: "detached" });
        await settled();
        const at = await caret();
        expect(at === want, `${how}: the caret is on ${at}, not on ${want}`);
      };
      /** Whether a menu stands at a point, moved up or left only as far as it must to stay inside the window. */
      const standsAt = async (menu, x, y) => {
        const m = await menu.boundingBox();
        const view = page.viewportSize();
        const want = {
          x: Math.max(0, Math.min(x, view.width - m.width)),
          y: Math.max(0, Math.min(y, view.height - m.height)),
        };
        return {
          ok: Math.abs(m.x - want.x) < 1 && Math.abs(m.y - want.y) < 1,
          said: `${m.x},${m.y} for ${want.x},${want.y}`,
        };
      };
      const orders = tree("orders");
      const ordersId = await orders.getAttribute("id");
      const objectMenu = page.getByRole("menu", { name: "Actions for this object" });
      const rowOf = (menu, label) =>
        menu
          .locator(".quorvantel-menu-row")
          .filter({ has: page.locator(".quorvantel-menu-label", { hasText: exactly(label) }) });

      await orders.click();
      await page.keyboard.press("Shift+F10");
      await objectMenu.waitFor();
      await page.keyboard.press("Escape");
      await backOn(objectMenu, ordersId, "Escape");

      // From the keyboard the menu opens at the row's lower left corner.
      await page.keyboard.press("Shift+F10");
      await objectMenu.waitFor();
      const box = await orders.boundingBox();
      const at = await standsAt(objectMenu, box.x, box.y + box.height);
      expect(at.ok, `the menu stands at ${at.said}, the row's lower left corner`);
      // The submenus' glyphs stand before their labels, and every label starts where theirs do.
      const starts = await objectMenu.evaluate((m) => [
        ...new Set(
          [...m.querySelectorAll(":scope > [role=menuitem] .quorvantel-menu-label")].map((l) =>
            Math.round(l.getBoundingClientRect().left),
          ),
        ),
      ]);
      expect(starts.length === 1, `the labels start at ${starts.join(", ")}`);
      await shoot(page, shots, "care-menu-keyboard", bin, program.env);
      // A click on nothing that takes the caret.
      await page.locator(".quorvantel-footer-session").first().click();
      await backOn(objectMenu, ordersId, "a click elsewhere");

      // The context-menu key opens one menu.
      await page.keyboard.press("ContextMenu");
      await objectMenu.waitFor();
      expect((await page.getByRole("menu").count()) === 1, "one menu is open");
      await page.keyboard.press("Escape");
      await backOn(objectMenu, ordersId, "Escape after the context-menu key");

      // A right click, then Tab.
      await orders.click({ button: "right" });
      await objectMenu.waitFor();
      await page.keyboard.press("Tab");
      await backOn(objectMenu, ordersId, "Tab");

      // An entry that opens no dialog.
      await orders.click({ button: "right" });
      await rowOf(objectMenu, "Copy name").click();
      await backOn(objectMenu, ordersId, "Copy name");

      // Out of a submenu by Escape the caret stands on the row that opened it; an entry there opens a dialog, which gives the caret back as it closes.
      // Worked by the keys alone: the pointer, left where the last menu stood, would open the submenu it hovers as the new menu appears under it.
      await page.mouse.move(0, 0);
      await orders.focus();
      await page.keyboard.press("Shift+F10");
      await rowOf(objectMenu, "Structure").focus();
      await page.keyboard.press("ArrowRight");
      const sub = page.getByRole("menu", { name: "Structure" });
      await sub.waitFor();
      await page.keyboard.press("Escape");
      await sub.waitFor({ state: "detached" });
      expect(
        (await page.evaluate(() => document.activeElement?.textContent)) === "Structure",
        "Escape out of a submenu puts the caret on its row",
      );
      await page.keyboard.press("ArrowRight");
      await rowOf(sub, "Comment…").click();
      const dialog = page.locator("dialog[open]");
      await dialog.waitFor();
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await backOn(objectMenu, ordersId, "the comment dialog closed");

      // A column node's menu is captioned for a column.
      await expandTo(["orders", "Columns"]);
      const column = tree("name");
      await column.click({ button: "right" });
      const columnMenu = page.getByRole("menu", { name: "Actions for this column" });
      await columnMenu.waitFor();
      await page.keyboard.press("Escape");
      await backOn(columnMenu, await column.getAttribute("id"), "Escape from a column's menu");
      await tree("orders").locator(".quorvantel-chevron").click();

      // A connection's menu, closed by Escape and by an entry.
      const shop = tree("Shop");
      const shopId = await shop.getAttribute("id");
      const connectionMenu = page.getByRole("menu", { name: "Actions for this connection" });
      await shop.click();
      await page.keyboard.press("Shift+F10");
      await connectionMenu.waitFor();
      await page.keyboard.press("Escape");
      await backOn(connectionMenu, shopId, "Escape from the connection's menu");
      await shop.click({ button: "right" });
      await rowOf(connectionMenu, "Refresh").click();
      await backOn(connectionMenu, shopId, "the connection's Refresh");

      // A result cell's menu: at the cell from the keyboard, the keys of its commands shown, a refused row described by its reason, and the caret back in the grid.
      await tree("plants").dblclick();
      const grid = page.locator(".quorvantel-result[data-surface^='table:'][data-surface*='plants'] [role=grid]");
      const fern = grid.locator("[role=gridcell]", { hasText: exactly("fern") });
      await fern.waitFor();
      await fern.click();
      await page.keyboard.press("Shift+F10");
      const cellMenu = page.getByRole("menu", { name: "Actions for this cell" });
      await cellMenu.waitFor();
      const cellBox = await fern.boundingBox();
      const cellAt = await standsAt(cellMenu, cellBox.x, cellBox.y + cellBox.height);
      expect(cellAt.ok, `the cell's menu stands at ${cellAt.said}, the cell's lower left corner`);
      const apply = rowOf(cellMenu, "Apply");
      expect((await apply.locator("kbd").textContent()) === "Ctrl+Shift+Enter", "Apply shows its key");
      const described = await apply.evaluate(
        (r) => document.getElementById(r.getAttribute("aria-describedby") ?? "")?.textContent,
      );
      expect(
        described === "Nothing has been changed yet, so there is nothing to apply or to revert.",
        `Apply is described by ${JSON.stringify(described)}`,
      );
      await shoot(page, shots, "care-menu-cell", bin, program.env);
      await page.keyboard.press("Escape");
      await backOn(cellMenu, "grid", "Escape from the cell's menu");
      await fern.click({ button: "right" });
      await rowOf(cellMenu, "Copy cell").click();
      await backOn(cellMenu, "grid", "Copy cell");
      await pw.check();
    });

    await test("care: each key of the tree moves the caret with the row it selects", async () => {
      await onShop();
      await expandTo([f.PGT_DATABASE, "public", "Tables"]);
      /** The label of the row that has the caret, which is the selected row. */
      const at = () =>
        page.evaluate(() => {
          const a = document.activeElement;
          const label = a?.closest?.("[role=treeitem]")?.querySelector(".quorvantel-tree-label")?.textContent;
          return a?.getAttribute("aria-selected") === "true" ? label : `not a selected row: ${label ?? a?.tagName}`;
        });
      const press = async (key, want, why) => {
        await page.keyboard.press(key);
        let last;
        await until(
          async () => (last = await at()) === want,
          () => `${why}: ${key} left the caret on ${last}, not on ${want}`,
        );
      };
      const expanded = (label) => tree(label).getAttribute("aria-expanded");
      // The rows as drawn: earlier flows may have added tables of their own.
      const labels = await page.locator(".quorvantel-tree [role=treeitem] .quorvantel-tree-label").allTextContents();
      const tables = labels.indexOf("Tables");
      const first = labels[tables + 1];
      await tree("Tables").click();
      await press("ArrowDown", first, "Down");
      await press("ArrowUp", "Tables", "Up");
      // Right on an open row goes to its first child; Left on a closed row goes to its parent.
      await press("ArrowRight", first, "Right on an open row");
      await press("ArrowLeft", "Tables", "Left on a closed row");
      // Left on an open row closes it and keeps the caret there; Right opens it again.
      await press("ArrowLeft", "Tables", "Left on an open row");
      expect((await expanded("Tables")) === "false", "Left closes an open row");
      await press("ArrowRight", "Tables", "Right on a closed row");
      await tree(first).waitFor();
      // Space and Enter open and close a branch that cannot be opened as rows.
      await press(" ", "Tables", "Space");
      expect((await expanded("Tables")) === "false", "Space closes the folder");
      await press("Enter", "Tables", "Enter on a folder");
      expect((await expanded("Tables")) === "true", "Enter opens the folder");
      await tree(first).waitFor();
      // Typing goes to the next row whose label starts with it.
      const after = [...labels.slice(tables + 1), ...labels.slice(0, tables + 1)];
      await press(
        "p",
        after.find((l) => l.toLowerCase().startsWith("p")),
        "typing p",
      );
      await press("End", labels.at(-1), "End");
      await press("Home", labels[0], "Home");
      const visible = Math.floor((await page.locator(".quorvantel-tree-scroll").evaluate((e) => e.clientHeight)) / 26);
      await press("PageDown", labels[Math.min(labels.length - 1, Math.max(1, visible - 1))], "Page Down");
      await press("PageUp", labels[0], "Page Up");
      await pw.check();
    });

    await test("care: the server sessions keep their buttons and chips whole at 850 pixels, ask in a strip above the table and give the caret back to the verb", async () => {
      await onShop();
      const psqlBin = "/usr/lib/postgresql/15/bin/psql";
      const args = ["-X", "-h", f.PGT_HOST, "-p", f.PGT_PORT, "-U", f.PGT_USER, "-d", f.PGT_DATABASE];
      const idler = spawn(psqlBin, args, {
        env: { ...process.env, PGPASSWORD: f.PGT_PASSWORD, PGAPPNAME: "qv-idler-with-a-long-application-name" },
        stdio: ["pipe", "ignore", "ignore"],
      });
      await page.setViewportSize({ width: 850, height: 700 });
      try {
        await until(
          () => cluster.value("select count(*) from pg_stat_activity where application_name like 'qv-idler%'") === "1",
          "the idle psql never connected",
        );
        await fromMenu(page, "View", "Server sessions");
        const zone = page.locator(".quorvantel-sessions");
        const row = zone.locator("tbody", { hasText: "qv-idler" });
        await row.waitFor();
        await shoot(page, shots, "care-sessions-850", bin, program.env);
        // Every button of the rows in view is whole across and can be hit where it is drawn.
        const clipped = await zone.evaluate((z) => {
          const body = z.querySelector(".quorvantel-panel-body").getBoundingClientRect();
          return [...z.querySelectorAll("tbody button")]
            .filter((b) => {
              const r = b.getBoundingClientRect();
              if (r.top < body.top || r.bottom > body.bottom) return false;
              const middle = r.top + r.height / 2;
              const hit = document.elementFromPoint(r.left + r.width / 2, middle);
              return (
                r.width === 0 ||
                r.left < body.left ||
                r.right > body.right + 0.5 ||
                b.scrollWidth > b.clientWidth + 1 ||
                !(hit === b || b.contains(hit))
              );
            })
            .map((b) => b.textContent);
        });
        expect(clipped.length === 0, `buttons cut or out of reach: ${clipped.join(" | ")}`);
        // This window's own connections carry their chip whole, clear of the verbs beside them, in a window narrower still.
        await page.setViewportSize({ width: 800, height: 700 });
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        const chips = await zone.evaluate((z) => {
          const body = z.querySelector(".quorvantel-panel-body").getBoundingClientRect();
          return [...z.querySelectorAll("tbody[data-mine] .quorvantel-chip")]
            .filter((c) => {
              const r = c.getBoundingClientRect();
              return c.textContent === "this connection" && r.top >= body.top && r.bottom <= body.bottom;
            })
            .map((c) => {
              const r = c.getBoundingClientRect();
              const cell = c.closest("td").getBoundingClientRect();
              // Seen at its right end, not under a column drawn over it.
              const seen = c.contains(document.elementFromPoint(r.right - 2, r.top + r.height / 2));
              return {
                whole: r.width > 0 && r.right <= cell.right + 0.5 && r.right <= body.right + 0.5 && seen,
                at: [r.right, cell.right, body.right],
              };
            });
        });
        expect(chips.length > 0 && chips.every((c) => c.whole), `the chips are cut: ${JSON.stringify(chips)}`);
        await shoot(page, shots, "care-sessions-800", bin, program.env);
        await page.setViewportSize({ width: 850, height: 700 });
        // The row's verbs, on a line of their own or in their column, whichever the panel's width draws.
        const close = row.getByRole("button", { name: "Close the connection" });
        await close.scrollIntoViewIfNeeded();
        await close.click();
        const ask = zone.getByRole("alertdialog");
        await ask.waitFor();
        // The question is a strip above the table, over none of its rows, and its safe answer has the caret.
        const [strip, table] = [await ask.boundingBox(), await zone.locator(".quorvantel-panel-body").boundingBox()];
        expect(
          strip.y + strip.height <= table.y + 0.5,
          `the question (${strip.y}+${strip.height}) lies over the table, whose box starts at ${table.y}`,
        );
        expect(
          (await page.evaluate(() => document.activeElement?.textContent)) === "Leave it",
          "the safe answer has the caret",
        );
        await shoot(page, shots, "care-sessions-asked", bin, program.env);
        await ask.getByRole("button", { name: "Leave it" }).click();
        await ask.waitFor({ state: "detached" });
        const onVerb = () => close.evaluate((b) => b === document.activeElement);
        expect(await onVerb(), "the caret is back on the verb after Leave it");
        await page.keyboard.press("Enter");
        await ask.waitFor();
        await page.keyboard.press("Escape");
        await ask.waitFor({ state: "detached" });
        expect(await onVerb(), "the caret is back on the verb after Escape");
        // Yes ends the connection, as the server's own list says; its row goes, and the caret goes to Read again.
        await page.keyboard.press("Enter");
        await ask.getByRole("button", { name: "Yes" }).click();
        await row.waitFor({ state: "detached" });
        await until(
          () => cluster.value("select count(*) from pg_stat_activity where application_name like 'qv-idler%'") === "0",
          "the idle psql is still connected",
        );
        await until(
          () => zone.getByRole("button", { name: "Read again" }).evaluate((b) => b === document.activeElement),
          "the caret is not on Read again once the row has gone",
        );
        await fromMenu(page, "View", "Server sessions");
        await zone.waitFor({ state: "detached" });
      } finally {
        idler.kill();
        await page.setViewportSize({ width: 1280, height: 760 });
      }
      await pw.check();
    });

    await test("care: Window > Next tab and Previous tab step the tabs, and no entry says it is not built", async () => {
      await onShop();
      await expandTo([f.PGT_DATABASE, "public", "Tables"]);
      await tree("orders").dblclick();
      await page
        .locator(".quorvantel-result[data-surface^='table:'] [role=gridcell]", { hasText: /^order 1$/ })
        .waitFor();
      await tree("plants").dblclick();
      await page.locator(".quorvantel-result[data-surface^='table:'] [role=gridcell]", { hasText: /^fern$/ }).waitFor();
      const front = () =>
        page.evaluate(() => {
          const g = document
            .querySelector(".quorvantel-tab[data-panel^='table:'][data-panel*='plants']")
            ?.closest(".dv-groupview");
          return g?.querySelector(".dv-active-tab .quorvantel-tab")?.getAttribute("data-panel");
        });
      const group = await page.evaluate(() =>
        [
          ...document
            .querySelector(".quorvantel-tab[data-panel^='table:'][data-panel*='plants']")
            .closest(".dv-groupview")
            .querySelectorAll(".quorvantel-tab"),
        ].map((t) => t.getAttribute("data-panel")),
      );
      expect(group.length >= 2, `the tables' group: ${group.join(", ")}`);
      const at = group.indexOf(await front());
      await fromMenu(page, "Window", "Next tab");
      await until(
        async () => (await front()) === group[(at + 1) % group.length],
        "Next tab did not bring the next tab forward",
      );
      await fromMenu(page, "Window", "Previous tab");
      await until(async () => (await front()) === group[at], "Previous tab did not bring the tab back");
      await page.locator(".quorvantel-result[data-surface^='table:'] [role=grid]").first().click();
      await page.keyboard.press("Control+PageDown");
      await until(
        async () => (await front()) === group[(at + 1) % group.length],
        "Ctrl+PageDown did not bring the next tab forward",
      );
      await page.keyboard.press("Control+PageUp");
      await until(async () => (await front()) === group[at], "Ctrl+PageUp did not bring the tab back");

      // Every menu of the bar, and the menus of a table, a connection and a cell.
      const notBuilt = en["menu.reason.notBuilt"];
      const refusals = [];
      const groups = await page.locator("[role=menubar] > [role=menuitem]").allTextContents();
      for (const g of groups) {
        await page.getByRole("menubar").getByRole("menuitem", { name: g, exact: true }).click();
        refusals.push(...(await page.locator("[role=menu] [id^=quorvantel-menu-reason-]").allTextContents()));
        await page.keyboard.press("Escape");
      }
      const contextOf = async (target, caption) => {
        await target.click({ button: "right" });
        const menu = page.getByRole("menu", { name: caption });
        await menu.waitFor();
        const said = () => page.locator(".quorvantel-context-menu .quorvantel-sr-only").allTextContents();
        refusals.push(...(await said()));
        // Each submenu ("New", "Data", "Structure") shows its rows once opened.
        for (const branch of await menu.locator(":scope > [role=menuitem][aria-haspopup=menu]").all()) {
          await branch.hover();
          await page.locator(".quorvantel-submenu").waitFor();
          refusals.push(...(await said()));
        }
        // A press outside closes the menu, whichever of its submenus has the focus.
        await page.locator(".quorvantel-row.is-status").click({ position: { x: 4, y: 4 } });
        await menu.waitFor({ state: "detached" });
      };
      await contextOf(tree("orders"), "Actions for this object");
      await contextOf(tree("Shop"), "Actions for this connection");
      await contextOf(
        page.locator(".quorvantel-result[data-surface^='table:'] [role=gridcell]").first(),
        "Actions for this cell",
      );
      expect(
        !refusals.includes(notBuilt),
        `an entry says it is not built: ${refusals.filter((r) => r === notBuilt).length}`,
      );
      await shoot(page, shots, "care-next-tab", bin, program.env);
      await pw.check();
    });

    await test("care: Tab commits a cell and moves to the next, and Shift+click selects cells, never the page's text", async () => {
      await onShop();
      await expandTo([f.PGT_DATABASE, "public", "Tables"]);
      await tree("orders").dblclick();
      const grid = page.locator(".quorvantel-result[data-surface^='table:'][data-surface*='orders']");
      const cell = (text) => grid.locator("[role=gridcell]", { hasText: exactly(text) });
      // The program's answer on editing these rows comes after they are read.
      await grid.locator(".quorvantel-edit-head", { hasText: "Editable" }).waitFor();
      await cell("order 2").dblclick();
      const box = grid.locator("input.quorvantel-edit-box");
      await box.waitFor();
      await box.fill("second");
      await page.keyboard.press("Tab");
      await box.waitFor({ state: "detached" });
      await grid.locator("[role=gridcell].is-selected", { hasText: exactly("day 2") }).waitFor();
      await grid.locator("[role=gridcell].is-edited", { hasText: exactly("second") }).waitFor();
      // The next Enter opens the cell Tab moved to, not the one committed.
      await page.keyboard.press("Enter");
      await grid.getByLabel("New value of placed").waitFor();
      await page.keyboard.press("Escape");
      await shoot(page, shots, "care-grid-tab", bin, program.env);

      await cell("order 1").click();
      await cell("day 4").click({ modifiers: ["Shift"] });
      await until(
        async () => (await grid.locator("[role=gridcell].is-in-range").count()) === 8,
        "the range holds 4 rows of 2 columns",
      );
      const painted = await page.evaluate(() => window.getSelection()?.toString() ?? "");
      expect(painted === "", `the page's text is selected: ${JSON.stringify(painted)}`);
      await shoot(page, shots, "care-grid-range", bin, program.env);
      await pw.check();
    });
  } finally {
    await page.close();
    const open = qvCall(bin, program.env, "list_sessions");
    for (const s of open.ok ? open.value : []) qvCall(bin, program.env, "close_session", { sessionId: s.id });
    program.stop();
    cluster.stop();
  }
}
