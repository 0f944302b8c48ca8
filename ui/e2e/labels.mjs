// Browser flows of what the page says and where its caret goes, read beside
// what a person meets: the new-role form's seven switches and the role the
// server then holds, an index column's chip menu and the index it makes, the
// project picker naming the open script, a dialog's prefilled text selected
// so typing replaces it, the connection picker's search taking the caret and
// filtering as typed, the delete question's safe answer focused, the machines
// page's boxes in the data face, the key columns of a table's rows marked,
// the date and time patterns the settings window takes and refuses, the
// settings pages' glyphs and the About page's one heading, the structure
// dialog's way pressed from the start, the analysed plan's row figures, and
// the footer's items. One program, a PostgreSQL 15 cluster (a superuser
// login, so that a role can be made with every switch) and three SQLite
// files; English and Russian texts, screenshots in both schemes.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { until } from "./guard.mjs";
import { connectionDraft, qvCall, speak, startCluster, callingOk } from "./work.mjs";
import { consolePage, exactly } from "./console-page.mjs";
import { fromMenu, shoot } from "./care.mjs";
import { expectPressedLook, pressedLooks } from "./pressed.mjs";
import { catalogue } from "./catalogue.mjs";

const MASTER = "a master password for the labels";
const en = catalogue("en");
const ru = catalogue("ru");

/** Waits until what `get` answers passes `holds`; fails with `what` and the last answer. */
async function settles(get, holds, what) {
  let last;
  await until(
    async () => holds((last = await get())),
    () => `${what}: ${JSON.stringify(last)}`,
  );
}

const sqliteFile = (file) =>
  execFileSync("python3", [
    "-c",
    `import sqlite3; c = sqlite3.connect(${JSON.stringify(file)}); c.execute("create table t (x integer)"); c.commit()`,
  ]);

export async function labelFlows({ test: named, expect, watch, context, bin, repo, shots, startProgram }) {
  let failures = 0;
  // Each flow starts with no dialog over the window, whatever an earlier one
  // left; one that fails leaves a picture of the window it failed in.
  const test = (name, fn) =>
    named(name, async () => {
      try {
        await closeDialog();
        if ((await page.evaluate(() => document.documentElement.lang)) !== "en") await speak(page, bin, env, "en");
        await fn();
      } catch (e) {
        await page.screenshot({ path: join(shots, `labels-failed-${++failures}.png`) }).catch(() => {});
        throw e;
      }
    });
  const tmp = mkdtempSync(join(tmpdir(), "qv-ui-labels-"));
  const cluster = startCluster(repo);
  const f = cluster.facts;
  const asSuper = (sql) =>
    execFileSync(
      "/usr/lib/postgresql/15/bin/psql",
      [
        "-X",
        "-A",
        "-t",
        "-h",
        f.PGT_HOST,
        "-p",
        f.PGT_PORT,
        "-U",
        f.PGT_SUPERUSER,
        "-d",
        f.PGT_DATABASE,
        "-v",
        "ON_ERROR_STOP=1",
        "-c",
        sql,
      ],
      {
        env: { ...process.env, PGPASSWORD: f.PGT_SUPERPASS },
        encoding: "utf8",
        stdio: ["ignore", "pipe", "inherit"],
      },
    ).trim();
  asSuper(
    "create table customers (id integer primary key, name text not null, born date);" +
      " insert into customers select g, 'customer ' || g, date '2000-01-01' + g from generate_series(1, 5) g;" +
      " comment on table customers is 'who buys';" +
      " create table readings (at integer, value integer);" +
      // Two rows, counted by the planner: a number a Russian noun after it would have to agree with.
      " create table pairs (x integer); insert into pairs values (1), (2); analyze customers; analyze pairs;",
  );
  const program = startProgram();
  const env = program.env;
  const ok = callingOk(bin, env, expect);
  const page = await context.newPage();
  const pw = watch(page);
  const dialog = page.locator("dialog[open]");
  const preview = dialog.locator(".quorvantel-sql-preview");
  const { tree, expand, strip } = consolePage(page);
  const picker = page.locator(".quorvantel-picker:not(.quorvantel-project-picker)");
  const pickerMenu = page.getByRole("menu", { name: "Connections" });
  /** Opens Shop from the connection picker, unless the console is on it already. */
  const onShop = async () => {
    if (await dialog.count()) await closeDialog();
    if (await strip.locator("span", { hasText: exactly("Shop") }).count()) return;
    await picker.click();
    await pickerMenu
      .locator(".quorvantel-menu-row")
      .filter({ has: page.locator(".quorvantel-menu-label", { hasText: exactly("Shop") }) })
      .click();
    await strip.locator("span", { hasText: exactly("Shop") }).waitFor();
  };
  const showTables = async () => {
    if (await dialog.count()) await closeDialog();
    await onShop();
    await expand(["Shop", f.PGT_DATABASE, "public", "Tables"]);
    await tree("customers").waitFor();
  };
  /** A node's menu entry, inside its branch when the menu has one. */
  const nodeMenu = async (label, entry, branch) => {
    await closeDialog();
    await tree(label).click({ button: "right" });
    const menu = page.locator("[role=menu]").first();
    await menu.waitFor();
    if (branch && (await menu.getByRole("menuitem", { name: branch, exact: true }).count())) {
      await menu.getByRole("menuitem", { name: branch, exact: true }).hover();
      const item = page.getByRole("menu", { name: branch }).getByRole("menuitem", { name: entry, exact: true });
      await item.waitFor();
      await item.dispatchEvent("click");
    } else await menu.getByRole("menuitem", { name: entry, exact: true }).click();
    await dialog.waitFor();
  };
  /** Closes the open dialog, dropping what was typed into it; a list or menu open in it is closed first. */
  const closeDialog = async () => {
    if (!(await dialog.count())) return;
    if (await page.locator("[role=listbox], [role=menu]").count()) await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    const drop = dialog.locator("[data-note=leave-draft]").getByRole("button", { name: "Drop the draft" });
    await Promise.race([drop.waitFor(), dialog.waitFor({ state: "detached" })]);
    if (await drop.count()) await drop.click();
    await dialog.waitFor({ state: "detached" });
  };
  const focused = () =>
    page.evaluate(() => {
      const a = document.activeElement;
      return {
        tag: a?.tagName,
        text: a?.textContent?.trim(),
        // Its label: its own name, a label pointing at it, or the caption of the label around it.
        label:
          a?.getAttribute("aria-label") ??
          (a?.id ? document.querySelector(`label[for="${a.id}"]`)?.textContent : undefined) ??
          a?.closest("label")?.querySelector("span")?.textContent ??
          null,
        value: a && "value" in a ? a.value : undefined,
        selected: a && "selectionStart" in a ? a.value.slice(a.selectionStart, a.selectionEnd) : undefined,
      };
    });
  // The settings window, opened once and kept for the flows that read it.
  let settingsPage;
  const settingsWindow = async (name) => {
    if (!settingsPage) {
      ok("open_child_window", { surface: "settings", title: "Settings", page: null });
      settingsPage = await context.newPage();
      await settingsPage.goto((await program.stderrMatch(/window settings: (\S+)/))[1]);
      await settingsPage.waitForSelector(".quorvantel-settings");
    }
    const sw = settingsPage;
    await sw.locator(".quorvantel-settings-side nav button", { hasText: exactly(name) }).click();
    return sw;
  };
  try {
    await program.address;
    ok("unlock_secrets", { master: MASTER, again: MASTER }, "settings");
    const none = { password: null, keyPassphrase: null, tunnelPassword: null };
    ok("save_connection", {
      draft: connectionDraft({
        name: "Shop",
        host: f.PGT_HOST,
        port: Number(f.PGT_PORT),
        database: f.PGT_DATABASE,
        username: f.PGT_SUPERUSER,
      }),
      secrets: { ...none, password: f.PGT_SUPERPASS },
    });
    for (const name of ["alpha", "beta", "gamma"]) {
      const file = join(tmp, `${name}.db`);
      sqliteFile(file);
      // A file is the program's to read only once chosen in its own dialog.
      ok("test_dialog_answer", { path: file });
      ok("pick_open_path");
      ok("save_connection", { draft: connectionDraft({ name, kind: "sqlite", database: file }), secrets: none });
    }
    await page.goto(await program.address);
    await page.getByRole("menubar").waitFor();
    await tree("Shop").waitFor();

    await test("labels: the connection picker's search takes the caret and narrows the rows as one types", async () => {
      const rows = () =>
        pickerMenu
          .locator("[role=menuitem]")
          .filter({ hasNot: page.locator(".quorvantel-sr-only") })
          .allTextContents();
      const search = pickerMenu.getByRole("searchbox", { name: "Search connections" });
      // By the keyboard: the box has the caret as the menu opens.
      await picker.click();
      await search.waitFor();
      expect((await focused()).label === "Search connections", `the caret is on ${JSON.stringify(await focused())}`);
      // A row without a mark (Manage's) keeps a blank as wide as the kinds' marks: every label starts at one x.
      const starts = await pickerMenu
        .locator("[role=menuitem] .quorvantel-menu-label")
        .evaluateAll((ls) => ls.map((l) => `${l.textContent}@${l.getBoundingClientRect().left.toFixed(1)}`));
      expect(
        starts.length >= 5 && new Set(starts.map((x) => x.split("@").pop())).size === 1,
        `the picker's labels start at ${starts}`,
      );
      await page.keyboard.type("gam");
      await settles(
        rows,
        (x) => JSON.stringify(x) === JSON.stringify(["gamma", "Add a database…", "Add a broker…"]),
        "after gam",
      );
      // Space, Home and End are the box's: a blank and the caret's moves, no row chosen.
      await page.keyboard.press("Home");
      await page.keyboard.press("Space");
      await page.keyboard.press("End");
      expect((await search.inputValue()) === " gam", `the box holds «${await search.inputValue()}»`);
      await shoot(page, shots, "labels-picker-search", bin, env);
      await page.keyboard.press("Escape");
      await pickerMenu.waitFor({ state: "detached" });
      // By the mouse: a click puts the caret in the box, and nothing answers to a name no connection has.
      await picker.click();
      await page.keyboard.press("Tab");
      await search.click();
      expect((await focused()).label === "Search connections", `after a click: ${JSON.stringify(await focused())}`);
      await page.keyboard.type("ALPHA ");
      await settles(
        rows,
        (x) => JSON.stringify(x) === JSON.stringify(["alpha", "Add a database…", "Add a broker…"]),
        "after ALPHA",
      );
      await search.fill("zzz");
      await pickerMenu.getByText("No connection answers to that", { exact: true }).waitFor();
      await page.keyboard.press("Escape");
      await pw.check();
    });

    await test("labels: the new role's seven switches in their order, and the role the server holds has the ones turned on", async () => {
      await onShop();
      await expand(["Shop", f.PGT_DATABASE]);
      await nodeMenu("Roles", "New role…", "New");
      const switches = () => dialog.locator(".quorvantel-switch").allTextContents();
      // The seven switches in their order (the Part's English, the catalogue's Russian), whether each
      // starts on, and the column the server keeps each in.
      const SWITCHES = [
        ["Can log in", "ddl.state.login", false, "rolcanlogin"],
        ["Superuser", "ddl.state.superuser", false, "rolsuper"],
        ["Can create databases", "ddl.state.createDb", false, "rolcreatedb"],
        ["Can create roles", "ddl.state.createRole", false, "rolcreaterole"],
        ["Replication", "ddl.state.replication", false, "rolreplication"],
        ["Bypasses row security", "ddl.state.bypassRowSecurity", false, "rolbypassrls"],
        ["Inherits privileges", "ddl.state.inherit", true, "rolinherit"],
      ];
      for (const [lang, want] of [
        ["ru", SWITCHES.map((x) => ru[x[1]])],
        ["en", SWITCHES.map((x) => x[0])],
      ]) {
        await speak(page, bin, env, lang);
        await settles(switches, (x) => JSON.stringify(x) === JSON.stringify(want), `${lang} switches`);
        if (lang === "ru") await shoot(page, shots, "labels-role-ru", bin, env);
      }
      const toggle = (label) => dialog.locator(".quorvantel-switch", { hasText: exactly(label) }).getByRole("switch");
      for (const [label, , on] of SWITCHES)
        expect(
          (await toggle(label).getAttribute("aria-checked")) === String(on),
          `${label} starts ${!on ? "off" : "on"}`,
        );
      await dialog.getByLabel("Name", { exact: true }).fill("clerk_all");
      // Every switch the server leaves off is turned on; Inherits privileges stays as it is.
      for (const [label, , on] of SWITCHES) if (!on) await toggle(label).click();
      await preview.filter({ hasText: /create role "clerk_all"/ }).waitFor();
      await shoot(page, shots, "labels-role", bin, env);
      await dialog.getByRole("button", { name: "Create", exact: true }).click();
      await dialog.waitFor({ state: "detached" }).catch(() => dialog.waitFor({ state: "hidden" }));
      const held = asSuper(
        `select concat_ws(',', ${SWITCHES.map((x) => x[3]).join(", ")}) from pg_roles where rolname = 'clerk_all'`,
      );
      expect(held === "t,t,t,t,t,t,t", `the server holds clerk_all as ${held}`);
      await pw.check();
    });

    await test("labels: an index column's chip menu marks its direction and nulls, moves them, and leaves it out", async () => {
      await showTables();
      await nodeMenu("customers", "New index…", "New");
      const add = dialog.getByRole("button", { name: "Add a column to “Columns”", exact: true });
      const chipMenu = page.getByRole("menu").last();
      const menuRows = async () =>
        (await chipMenu.locator("[role^=menuitem]").all()).length
          ? Promise.all(
              (await chipMenu.locator("[role^=menuitem]").all()).map(
                async (r) =>
                  `${(await r.textContent()).trim()}${(await r.getAttribute("aria-checked")) === "true" ? " ✓" : ""}`,
              ),
            )
          : [];
      await add.click();
      expect(
        JSON.stringify(await menuRows()) === JSON.stringify(["id", "name", "born"]),
        `the + chip offers ${await menuRows()}`,
      );
      await chipMenu.getByRole("menuitem", { name: "name", exact: true }).click();
      await add.click();
      await chipMenu.getByRole("menuitem", { name: "born", exact: true }).click();
      const chips = () => dialog.getByRole("group", { name: "Columns" }).locator("[data-chip]").allTextContents();
      const chip = (text) => dialog.locator("[data-chip]", { hasText: exactly(text) });
      // Each choice of the menu: the chip's text, what is marked next time, and the column in the statement.
      for (const [from, row, text, marked, sql] of [
        [
          "name",
          null,
          "name",
          ["Ascending ✓", "Descending", "Nulls first", "Nulls last ✓", "Leave it out"],
          '"name" nulls last',
        ],
        [
          "name",
          "Descending",
          "name desc",
          ["Ascending", "Descending ✓", "Nulls first ✓", "Nulls last", "Leave it out"],
          '"name" desc nulls first',
        ],
        [
          "name desc",
          "Nulls last",
          "name desc nulls last",
          ["Ascending", "Descending ✓", "Nulls first", "Nulls last ✓", "Leave it out"],
          '"name" desc nulls last',
        ],
        [
          "name desc nulls last",
          "Ascending",
          "name",
          ["Ascending ✓", "Descending", "Nulls first", "Nulls last ✓", "Leave it out"],
          '"name" nulls last',
        ],
        [
          "name",
          "Nulls first",
          "name nulls first",
          ["Ascending ✓", "Descending", "Nulls first ✓", "Nulls last", "Leave it out"],
          '"name" nulls first',
        ],
      ]) {
        if (row) {
          await chip(from).click();
          await chipMenu.getByRole("menuitemcheckbox", { name: row, exact: true }).click();
        }
        await chip(text).click();
        expect(JSON.stringify(await menuRows()) === JSON.stringify(marked), `${text}: ${await menuRows()}`);
        if (text === "name desc") await shoot(page, shots, "labels-chip-menu", bin, env);
        await page.keyboard.press("Escape");
        await preview.filter({ hasText: `("${""}${sql.slice(1)}, "born" nulls last)` }).waitFor();
      }
      // Left out, the chip's place goes to the one after it, which takes the caret.
      await chip("name nulls first").click();
      await chipMenu.getByRole("menuitem", { name: "Leave it out", exact: true }).click();
      expect(JSON.stringify(await chips()) === JSON.stringify(["born"]), `chips: ${await chips()}`);
      expect((await focused()).text === "born", `the caret is on ${JSON.stringify(await focused())}`);
      await add.click();
      expect(JSON.stringify(await menuRows()) === JSON.stringify(["id", "name"]), `offered again: ${await menuRows()}`);
      await chipMenu.getByRole("menuitem", { name: "id", exact: true }).click();
      await chip("id").click();
      await chipMenu.getByRole("menuitemcheckbox", { name: "Descending", exact: true }).click();
      await preview
        .filter({ hasText: 'create index on "public"."customers" ("born" nulls last, "id" desc nulls first)' })
        .waitFor();
      // The Russian menu.
      await speak(page, bin, env, "ru");
      await chip("id desc").click();
      expect(
        JSON.stringify(await menuRows()) ===
          JSON.stringify([
            ru["ddl.chip.ascending"],
            `${ru["ddl.chip.descending"]} ✓`,
            `${ru["ddl.chip.nullsFirst"]} ✓`,
            ru["ddl.chip.nullsLast"],
            ru["ddl.chip.leaveOut"],
          ]),
        `in Russian: ${await menuRows()}`,
      );
      await page.screenshot({ path: join(shots, "labels-chip-menu-ru.png") });
      await page.keyboard.press("Escape");
      await speak(page, bin, env, "en");
      await dialog.getByRole("button", { name: "Create", exact: true }).click();
      await dialog.waitFor({ state: "detached" }).catch(() => dialog.waitFor({ state: "hidden" }));
      const made = asSuper(
        "select indexdef from pg_indexes where tablename = 'customers' and indexname <> 'customers_pkey'",
      );
      expect(/\(born, id DESC\)$/.test(made), `the server made ${made}`);
      await pw.check();
    });

    await test("labels: a dialog's prefilled text is selected, so what is typed replaces it", async () => {
      await showTables();
      for (const [node, entry, branch, box, prefilled, typed, sql] of [
        [
          "customers",
          "Rename…",
          undefined,
          "New name",
          "customers",
          "clients",
          'alter table "public"."customers" rename to "clients"',
        ],
        [
          "customers",
          "Comment…",
          "Structure",
          "Note",
          "who buys",
          "who pays",
          `comment on table "public"."customers" is 'who pays'`,
        ],
        ["customers", "Fill this table with generated rows…", "Data", "Rows", "1000", "25", undefined],
      ]) {
        await nodeMenu(node, entry, branch);
        // A box inside its label is named by the label's caption and its own text together.
        const field = dialog.getByLabel(new RegExp(`^${box}`));
        await field.waitFor();
        await settles(
          focused,
          (a) => a.label === box && a.value === prefilled && a.selected === prefilled,
          `${entry}: the caret is on`,
        );
        await page.keyboard.type(typed);
        expect((await field.inputValue()) === typed, `${entry}: the box holds «${await field.inputValue()}»`);
        if (sql) await preview.filter({ hasText: sql }).waitFor();
        if (entry === "Rename…") await shoot(page, shots, "labels-rename-selected", bin, env);
        await closeDialog();
      }
      await pw.check();
    });

    await test("labels: the change-structure dialog opens with Add a column pressed", async () => {
      await showTables();
      await nodeMenu("customers", "Change structure", "Structure");
      const ways = dialog.getByRole("group", { name: "What to change" }).getByRole("button");
      const pressed = async () =>
        Promise.all(
          (await ways.all()).map(async (b) => `${await b.textContent()}=${await b.getAttribute("aria-pressed")}`),
        );
      expect(
        JSON.stringify(await pressed()) ===
          JSON.stringify([
            "Add a column=true",
            "Rename a column=false",
            "Change a column's type=false",
            "Set or take away a column's default=false",
            "Make a column required or optional=false",
            "Drop a column=false",
          ]),
        `ways: ${await pressed()}`,
      );
      await dialog.getByText("Choose a change and the statement appears here.").waitFor();
      // The current way is seen as pressed, not only heard, in both schemes.
      expectPressedLook(expect, await pressedLooks(page, ways), "the ways");
      await dialog.getByRole("button", { name: "Rename a column" }).click();
      expect(
        (await dialog.getByRole("button", { name: "Rename a column" }).getAttribute("aria-pressed")) === "true",
        "a choice moves the mark",
      );
      expectPressedLook(expect, await pressedLooks(page, ways), "the ways after a choice");
      await shoot(page, shots, "labels-way-pressed", bin, env);
      await closeDialog();
      await pw.check();
    });

    await test("labels: the project picker names the open script after the project", async () => {
      const project = page.locator(".quorvantel-project-picker");
      expect((await project.textContent()) === "Default", `before: ${await project.textContent()}`);
      const file = join(tmp, "bom.sql");
      writeFileSync(file, "\ufeffselect 1;\n");
      ok("test_dialog_answer", { path: file });
      await fromMenu(page, "File", "Open a SQL file…");
      await settles(
        () => project.textContent(),
        (x) => x === "Default — bom.sql",
        "the picker says",
      );
      await page.screenshot({
        path: join(shots, "labels-project-file.png"),
        clip: { x: 0, y: 0, width: 1280, height: 40 },
      });
      await fromMenu(page, "File", "New script");
      await settles(
        () => project.textContent(),
        (x) => x === "Default",
        "after New",
      );
      await pw.check();
    });

    await test("labels: the delete question puts the caret on Keep it", async () => {
      await tree("beta").click({ button: "right" });
      await page.locator("[role=menu]").first().getByRole("menuitem", { name: "Delete", exact: true }).click();
      const ask = page.locator("dialog[open]", { hasText: "Delete beta? There is no undo." });
      await ask.waitFor();
      await settles(focused, (a) => a.text === "Keep it", "the caret is on");
      expect(
        (await ask.getAttribute("role")) === "alertdialog" &&
          (await ask.getAttribute("aria-label")) === "Delete a connection",
        `the question is a ${await ask.getAttribute("role")} named ${await ask.getAttribute("aria-label")}`,
      );
      await shoot(page, shots, "labels-delete-keep", bin, env);
      await page.keyboard.press("Enter");
      await ask.waitFor({ state: "detached" }).catch(() => ask.waitFor({ state: "hidden" }));
      expect(
        ok("list_connections").some((c) => c.name === "beta"),
        "Enter on the caret kept the connection",
      );
      await pw.check();
    });

    await test("labels: the key columns of a table's rows carry the key mark and its note", async () => {
      await showTables();
      await tree("customers").dblclick();
      const grid = page.locator(".quorvantel-result[data-surface^='table:'][data-surface*='customers']");
      await grid.locator(".quorvantel-edit-head", { hasText: "Editable" }).waitFor();
      const heads = () =>
        grid
          .locator("[role=columnheader].quorvantel-grid-hcell")
          .evaluateAll((hs) =>
            hs.map(
              (h) =>
                `${h.querySelector(".quorvantel-grid-name").textContent}:${h.querySelector(".quorvantel-grid-key")?.getAttribute("title") ?? ""}`,
            ),
          );
      await settles(
        heads,
        (x) => JSON.stringify(x) === JSON.stringify(["id:part of the key that addresses the row", "name:", "born:"]),
        "heads",
      );
      const read = await grid
        .getByRole("columnheader", { name: /part of the key that addresses the row/ })
        .allTextContents();
      expect(read.length === 1 && read[0].startsWith("id"), `the headers a reader hears the note in: ${read}`);
      await shoot(page, shots, "labels-key-column", bin, env);
      // A table with no key: nothing addresses its rows, so no column is marked.
      await tree("readings").dblclick();
      const keyless = page.locator(".quorvantel-result[data-surface^='table:'][data-surface*='readings']");
      await keyless.locator("[role=columnheader].quorvantel-grid-hcell").first().waitFor();
      await keyless.locator(".quorvantel-edit-head").waitFor();
      expect((await keyless.locator(".quorvantel-grid-key").count()) === 0, "no key mark on a table without a key");
      await pw.check();
    });

    await test("labels: the planner's row count beside a table reads in Russian with no word agreeing with the number", async () => {
      await showTables();
      const count = (table) => tree(table).locator(".quorvantel-tree-detail");
      await settles(
        async () => [await count("pairs").textContent(), await count("customers").textContent()],
        (x) => JSON.stringify(x) === JSON.stringify(["≈2 rows", "≈5 rows"]),
        "the counts in English",
      );
      await speak(page, bin, env, "ru");
      await settles(
        async () => [await count("pairs").textContent(), await count("customers").textContent()],
        (x) => JSON.stringify(x) === JSON.stringify(["строк: ≈2", "строк: ≈5"]),
        "the counts in Russian",
      );
      await shoot(page, shots, "labels-tree-counts-ru", bin, env);
      await speak(page, bin, env, "en");
      await pw.check();
    });

    await test("labels: an analysed plan's rows are the ones psql measured, unmarked; a plan not run marks the planner's guess", async () => {
      await onShop();
      await fromMenu(page, "File", "New script");
      const editor = page.locator(".quorvantel-editor .cm-content");
      await editor.click();
      await page.keyboard.press("Control+A");
      // No statistics yet: the planner guesses far from the five rows there are. The sub-select runs
      // once per row, and the other one never runs, since every row passes the first test.
      const sql =
        "select a.at, (select count(*) from readings b where b.at = a.at) from readings a" +
        " where a.value > 0 or a.at > (select max(at) from readings c where c.value < 0)";
      asSuper("insert into readings select g, g from generate_series(1, 5) g");
      await page.keyboard.type(sql);
      await page.keyboard.press("Escape");
      /** psql's plan of the statement, its steps depth first as the tree draws them. */
      const steps = (options) => {
        const out = [];
        const walk = (n) => (out.push(n), (n.Plans ?? []).forEach(walk));
        walk(JSON.parse(asSuper(`explain (${options}format json) ${sql}`))[0].Plan);
        return out;
      };
      const panel = page.locator(".quorvantel-result[data-surface='console-1']");
      const figures = () => panel.locator("[role=treeitem] .quorvantel-plan-figure.is-rows").allTextContents();
      await fromMenu(page, "Run", "Analyse the statement");
      await dialog.getByRole("button", { name: "Run anyway" }).click();
      await panel.getByText("The statement was run to measure this").waitFor();
      const measured = steps("analyze, ");
      expect(
        measured.some((n) => n["Actual Loops"] > 1) && measured.some((n) => n["Actual Loops"] === 0),
        "a step run per row and one never run",
      );
      expect(
        measured[0]["Plan Rows"] !== measured[0]["Actual Rows"],
        `the guess ${measured[0]["Plan Rows"]} is the count`,
      );
      // psql's "rows=N loops=M" and "(never executed)".
      const want = measured.map((n) => (n["Actual Loops"] === 0 ? "" : Number(n["Actual Rows"]).toLocaleString("en")));
      const shown = await figures();
      expect(JSON.stringify(shown) === JSON.stringify(want), `the Rows figures ${shown}, psql's ${want}`);
      await page.screenshot({ path: join(shots, "labels-plan-analysed.png") });

      const button = page
        .getByRole("toolbar", { name: "Statement controls" })
        .getByRole("button", { name: "Explain", exact: true });
      await page.waitForFunction((b) => b && !b.disabled, await button.elementHandle());
      await button.click();
      await panel.getByText("Nothing was run: this is what the server intends to do").waitFor();
      const guessed = steps("").map((n) => `~${Number(n["Plan Rows"]).toLocaleString("en")}`);
      const marked = await figures();
      expect(JSON.stringify(marked) === JSON.stringify(guessed), `the Rows figures ${marked}, psql's ${guessed}`);
      await page.screenshot({ path: join(shots, "labels-plan-estimated.png") });
      await pw.check();
    });

    await test("labels: the footer carries the session, the zones, the transaction, the facts and the notices, and nothing else", async () => {
      await onShop();
      const footer = page.locator(".quorvantel-row.is-status");
      const said = () =>
        footer.evaluate((el) => {
          const out = [];
          const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
          for (let n = walk.nextNode(); n; n = walk.nextNode())
            if (n.textContent.trim()) out.push(n.textContent.trim());
          for (const x of el.querySelectorAll("[aria-label]")) out.push(x.getAttribute("aria-label"));
          return out;
        });
      await footer.getByText("Connected: Shop", { exact: true }).waitFor();
      for (const [lang, cat] of [
        ["en", en],
        ["ru", ru],
      ]) {
        await speak(page, bin, env, lang);
        const texts = await said();
        for (const gone of [
          cat["status.project"].replace("{{name}}", "Default"),
          cat["status.connections"].replace("{{count, count}}", "4"),
          cat["status.language"],
          "English",
          "Русский",
          cat["secrets.file"],
          cat["notice.settings.refused"],
        ])
          expect(!texts.includes(gone), `${lang}: the footer still says «${gone}»: ${texts.join(" | ")}`);
        expect((await footer.getByRole("radiogroup").count()) === 0, `${lang}: a choice in the footer`);
        expect((await footer.locator(".quorvantel-chip").count()) === 0, `${lang}: a chip in the footer: ${texts}`);
        for (const kept of [
          cat["footer.connected"].replace("{{name}}", "Shop"),
          cat["footer.toggle"].replace("{{title}}", cat["zone.tree"]),
          cat["diag.notices.none"],
        ])
          expect(texts.includes(kept), `${lang}: the footer lacks «${kept}»: ${texts.join(" | ")}`);
        await page.screenshot({
          path: join(shots, `labels-footer-${lang}.png`),
          clip: { x: 0, y: 720, width: 1280, height: 40 },
        });
      }
      await speak(page, bin, env, "en");
      await pw.check();
    });

    await test("labels: the settings window takes the grid's date and time patterns and names the piece it refuses", async () => {
      const sw = await settingsWindow("Result");
      const sww = watch(sw);
      const row = (key) => sw.locator(`.quorvantel-settings-row[data-key=${key}]`);
      const box = (key) => row(key).locator("input");
      for (const [key, typed, taken, said] of [
        ["timeFormat", "hh:mm a", true, /^Today: \d\d:\d\d (AM|PM)$/],
        // The fraction brings its own full stop: one written before it stands as well.
        ["timeFormat", "HH:mm:ss.f X", true, /^Today: \d\d:\d\d:\d\d\.\.25 (Z|[+-]\d\d(:\d\d)?)$/],
        ["timeFormat", "HH:mm:ssf XXX", true, /^Today: \d\d:\d\d:\d\d\.25 (Z|[+-]\d\d:\d\d)$/],
        ["dateFormat", "yy", true, /^Today: \d\d$/],
        ["dateFormat", "M", true, /^Today: \d{1,2}$/],
        ["dateFormat", "d 'of' M", true, /^Today: \d{1,2} of \d{1,2}$/],
        ["dateFormat", "yyyy-MM-dd", true, /^Today: \d{4}-\d\d-\d\d$/],
        ["dateFormat", "yyy", false, en["pattern.notDateField"].replace("{{token}}", "yyy")],
        ["dateFormat", "dd.MM.yyyy HH", false, en["pattern.notDateField"].replace("{{token}}", "HH")],
        ["timeFormat", "HH 'h", false, en["pattern.notTimeField"].replace("{{token}}", "'")],
        ["timeFormat", "HH:mm:ss.ff", false, en["pattern.notTimeField"].replace("{{token}}", "ff")],
      ]) {
        const before = ok("get_settings")[key];
        await box(key).fill(typed);
        await box(key).press("Enter");
        if (taken) {
          await until(
            () => ok("get_settings")[key] === typed,
            () => `${typed} was not written: ${ok("get_settings")[key]}`,
          );
          const sample = await row(key).locator(".quorvantel-field-rule").textContent();
          expect(said.test(sample), `${typed}: ${sample}`);
        } else {
          const refusal = row(key).locator(".quorvantel-field-error");
          await refusal.waitFor();
          expect((await refusal.textContent()) === said, `${typed}: ${await refusal.textContent()}`);
          expect(ok("get_settings")[key] === before, `${typed} was written`);
          // The saved pattern's sample does not stand under the refusal as if it were the typed one's.
          const under = await row(key).locator(".quorvantel-field-rule").allTextContents();
          expect(!under.some((u) => u.startsWith("Today:")), `${typed}: under the refusal, ${under.join(" | ")}`);
          if (typed === "yyy") await sw.screenshot({ path: join(shots, "labels-pattern-refused.png") });
          await box(key).fill(before);
          await box(key).press("Enter");
          await refusal.waitFor({ state: "detached" });
        }
      }
      // The refusal and the rows' further sentence in Russian.
      await speak(sw, bin, env, "ru");
      await box("dateFormat").fill("yyy");
      await box("dateFormat").press("Enter");
      const refusal = row("dateFormat").locator(".quorvantel-field-error");
      await refusal.waitFor();
      expect(
        (await refusal.textContent()) === ru["pattern.notDateField"].replace("{{token}}", "yyy"),
        `ru: ${await refusal.textContent()}`,
      );
      await row("timeFormat").getByRole("button").hover();
      await sw.getByRole("tooltip").filter({ hasText: ru["pattern.timeFields"] }).waitFor();
      await sw.screenshot({ path: join(shots, "labels-pattern-refused-ru.png") });
      await speak(sw, bin, env, "en");
      await sww.check();
    });

    await test("labels: the settings pages carry their glyphs, and the About page its own heading only", async () => {
      const sw = await settingsWindow("Appearance");
      const sww = watch(sw);
      const pages = sw.locator(".quorvantel-settings-side nav button");
      const drawn = await pages.evaluateAll((bs) =>
        bs.map((b) => `${b.textContent}:${b.querySelectorAll("svg").length}`),
      );
      expect(
        JSON.stringify(drawn) ===
          JSON.stringify(
            [
              "Appearance",
              "Editor",
              "Grid",
              "Object tree",
              "Connection",
              "Passwords",
              "Result",
              "Privacy",
              "This machine",
              "Machines",
              "Keymap",
              "About",
            ].map((p) => `${p}:1`),
          ),
        `pages: ${drawn}`,
      );
      await pages.filter({ hasText: exactly("About") }).click();
      const panel = sw.locator(".quorvantel-settings-panel");
      await panel.getByRole("heading", { name: "About Quorvantel" }).waitFor();
      const headings = await panel.getByRole("heading").allTextContents();
      expect(!headings.includes("About"), `the About page's headings: ${headings}`);
      await shoot(sw, shots, "labels-settings-about", bin, env);
      await pages.filter({ hasText: exactly("Grid") }).click();
      await panel.getByRole("heading", { name: "Grid", exact: true }).waitFor();
      await sww.check();
    });

    await test("labels: the Machines page's address and pairing code boxes are in the data face", async () => {
      const other = startProgram();
      try {
        await other.address;
        const shared = qvCall(bin, other.env, "start_sharing", { port: 0 }, "settings");
        expect(shared.ok, `start_sharing: ${shared.error}`);
        const sw = await settingsWindow("Machines");
        const sww = watch(sw);
        const address = sw.getByLabel("Address", { exact: true });
        await address.fill(shared.value.reachable_at);
        await sw.getByRole("button", { name: "Look", exact: true }).click();
        const code = sw.getByLabel("Pairing code", { exact: true });
        await code.waitFor();
        const face = (l) => l.evaluate((el) => getComputedStyle(el).fontFamily);
        const mono = await sw.evaluate(() =>
          getComputedStyle(document.documentElement).getPropertyValue("--fonts-mono").trim(),
        );
        for (const [name, l] of [
          ["Address", address],
          ["Pairing code", code],
        ])
          expect((await face(l)) === mono, `${name} is drawn in ${await face(l)}, not ${mono}`);
        const named = await face(sw.getByLabel("What to call it", { exact: true }));
        expect(named !== mono, `the name box is in the data face too: ${named}`);
        await shoot(sw, shots, "labels-machines-mono", bin, env);
        await sww.check();
      } finally {
        other.stop();
      }
    });
  } finally {
    await page.close();
    program.stop();
    cluster.stop();
    rmSync(tmp, { recursive: true, force: true });
  }
}
