// Browser flow of the main window's words: every dialog, panel, question and
// strip a person meets in a first week, at 800×600 and 1024×640, at 100 %
// and 150 % type, in English and Russian, has every word whole (it wraps
// between words or hyphenates, never breaks inside one, and no box cuts it).
// One program, a PostgreSQL 15 cluster and a SQLite file.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { connectionDraft, startCluster, callingOk } from "./work.mjs";
import { consolePage, exactly } from "./console-page.mjs";
import { fromMenu } from "./care.mjs";
import { brokenWordsInPage, wordsVerdict } from "./words.mjs";
import { appearance, reachInPage, verdict } from "./reach.mjs";

const SIZES = [
  [800, 600],
  [1024, 640],
];
const LANGS = ["en", "ru"];
const SCALES = [100, 150];
const MASTER = "a master password for the words";
const none = { password: null, keyPassphrase: null, tunnelPassword: null };

export async function wordsMainFlows({ test, expect, watch, context, bin, repo, shots, startProgram }) {
  const name =
    "reach: every word of the main window's dialogs, panels, questions and strips stands whole at 800×600 and 1024×640, in both languages at 100 % and 150 % type";
  await test(name, async () => {
    const tmp = mkdtempSync(join(tmpdir(), "qv-ui-words-"));
    const cluster = startCluster(repo);
    const f = cluster.facts;
    cluster.psql(
      "create table клиенты (id integer primary key, имя text not null, город text, заметка text);" +
        " insert into клиенты select g, 'клиент ' || g, 'Москва', null from generate_series(1, 3) g;" +
        " create index клиенты_город on клиенты (город); comment on table клиенты is 'кто покупает';" +
        " create table заказы (id integer primary key, клиент integer references клиенты (id), сумма numeric);" +
        " create schema архив; create table архив.клиенты (id integer primary key, имя text)",
    );
    const program = startProgram();
    const env = program.env;
    const ok = callingOk(bin, env, expect);
    const page = await context.newPage();
    const pw = watch(page);
    const dialog = page.locator("dialog[open]");
    const { tree, expand, pick, run } = consolePage(page);
    const wrong = [];
    /** Checks the window's words (a dialog's when one is open, or `root`'s) in every size, language and type. */
    const words = async (what, root, on = page, reopen) => {
      for (const [width, height] of SIZES) {
        await on.setViewportSize({ width, height });
        for (const language of LANGS)
          for (const scale of SCALES) {
            await appearance(bin, env, on, language, scale);
            // A pop-up is placed as it opens: it opens again in each window.
            if (reopen) await reopen();
            const where = `${what}, ${width}×${height}, ${language} ${scale} %`;
            wrong.push(...wordsVerdict(where, await on.evaluate(brokenWordsInPage, root)));
            if (reopen) wrong.push(...verdict(where, await on.evaluate(reachInPage, root)));
            if (width === 800 && language === "ru" && scale === 150)
              await on.screenshot({ path: join(shots, `words-${what.replace(/[^a-z0-9]+/gi, "-")}.png`) });
          }
      }
      await appearance(bin, env, on, "en", 100);
      await on.setViewportSize({ width: 1280, height: 760 });
    };
    /** Closes the open dialog, dropping what was typed into it. */
    const closeDialog = async () => {
      if (!(await dialog.count())) return;
      if (await page.locator("[role=listbox], [role=menu]").count()) await page.keyboard.press("Escape");
      await page.keyboard.press("Escape");
      const drop = dialog.locator("[data-note=leave-draft]").getByRole("button", { name: "Drop the draft" });
      await Promise.race([drop.waitFor(), dialog.waitFor({ state: "detached" })]);
      if (await drop.count()) await drop.click();
      await dialog.waitFor({ state: "detached" });
    };
    /** Presses a node's entry, at the menu's top or in the branch that holds it. */
    const nodeEntry = async (label, entry) => {
      await tree(label).click({ button: "right" });
      const menu = page.locator("[role=menu]").first();
      await menu.waitFor();
      const top = menu.getByRole("menuitem", { name: entry, exact: true });
      if (await top.count()) return top.click();
      for (const branch of ["New", "Data", "Structure"]) {
        const row = menu.getByRole("menuitem", { name: branch, exact: true });
        if (!(await row.count())) continue;
        await row.hover();
        const sub = page.getByRole("menu", { name: branch });
        await sub.waitFor();
        const item = sub.getByRole("menuitem", { name: entry, exact: true });
        // Pressed in place: a pointer crossing the other rows on its way would open their branches instead.
        if (await item.count()) return item.dispatchEvent("click");
      }
      throw new Error(`the menu of ${label} has no ${entry}`);
    };
    /** Opens a node's dialog and checks it. */
    const nodeDialog = async (label, entry, what) => {
      await nodeEntry(label, entry);
      await dialog.waitFor();
      await words(what);
      await closeDialog();
    };
    try {
      await program.address;
      // The first-run page, and the vault's question under it.
      await page.goto(await program.address);
      await page.locator(".quorvantel-first-run").waitFor();
      await page.locator("form.quorvantel-question[data-question=make-vault]").waitFor();
      await words("first run and the vault's question");
      ok("unlock_secrets", { master: MASTER, again: MASTER }, "settings");
      ok("save_connection", {
        draft: connectionDraft({
          name: "Магазин",
          host: f.PGT_HOST,
          port: Number(f.PGT_PORT),
          database: f.PGT_DATABASE,
          username: f.PGT_USER,
        }),
        secrets: none,
      });
      // The password question: the stored connection has none.
      await page.reload();
      await page.getByRole("menubar").waitFor();
      await pick("Магазин");
      const asked = page.locator("form.quorvantel-question[data-question=password]");
      await asked.waitFor();
      await words("the password question");
      await asked.locator("input[type=password]").fill(f.PGT_PASSWORD);
      await asked.locator("button[type=submit]").click();
      await page.locator(".quorvantel-footer-session", { hasText: "Магазин" }).waitFor();
      await expand(["Магазин", f.PGT_DATABASE, "public", "Tables"]);
      await tree("клиенты").waitFor();
      await words("the tree and console");

      // The tree's menus and their branches, each opened in the window it is checked in.
      const menus = page.locator("[role=menu]");
      // Escape closes the innermost menu: each press is followed until one menu fewer stands.
      const closeMenus = async () => {
        for (let n = await menus.count(); n > 0; n--) {
          await page.keyboard.press("Escape");
          await page.waitForFunction((k) => document.querySelectorAll("[role=menu]").length < k, n);
        }
      };
      const branchRows = menus.first().locator("[role=menuitem][aria-haspopup=menu]");
      /** Opens the node's menu, and the branch at `i` when one is named, marking the menu to check. */
      const openMenu = (label, i) => async () => {
        await closeMenus();
        // A folder is named in the language in force.
        const ru = (await page.evaluate(() => document.documentElement.lang)) === "ru";
        await tree(ru && label === "Tables" ? "Таблицы" : label).click({ button: "right" });
        await menus.first().waitFor();
        if (i === undefined) return menus.first().evaluate((m) => m.setAttribute("data-words", ""));
        // Opened from the keyboard, as the pointer on its way would open the other branches.
        await branchRows.nth(i).focus();
        await page.keyboard.press("ArrowRight");
        await menus.nth(1).waitFor();
        await menus.nth(1).evaluate((m) => m.setAttribute("data-words", ""));
      };
      for (const [label, of] of [
        ["Магазин", "the connection"],
        [f.PGT_DATABASE, "the database"],
        ["public", "the schema"],
        ["Tables", "the tables"],
        ["клиенты", "the table"],
      ]) {
        await openMenu(label)();
        const names = await branchRows.allTextContents();
        await words(`the menu of ${of}`, "[role=menu][data-words]", page, openMenu(label));
        for (let i = 0; i < names.length; i++)
          await words(`the menu of ${of}, ${names[i]}`, "[role=menu][data-words]", page, openMenu(label, i));
        await closeMenus();
      }
      // The object change dialogs and the change-structure dialog.
      await nodeDialog("клиенты", "Change structure", "change structure");
      await nodeDialog("клиенты", "Rename…", "rename");
      await nodeDialog("клиенты", "Comment…", "comment");
      await nodeDialog("клиенты", "Drop…", "drop");
      await nodeDialog("клиенты", "New index…", "new index");
      await nodeDialog("Tables", "New table…", "new table");
      // The transfers.
      await nodeDialog("клиенты", "Load a file into this table…", "load");
      await nodeDialog("клиенты", "Copy rows to…", "copy");
      await nodeDialog("клиенты", "Dump", "dump");
      await nodeDialog("клиенты", "Fill this table with generated rows…", "generate rows");
      await nodeDialog("Roles", "New role…", "new role");
      // The tabs a node's menu opens: the row and schema comparisons, and the diagram.
      const nodeTab = async (label, entry, tab, what) => {
        await nodeEntry(label, entry);
        await page.locator(tab).first().waitFor();
        await words(what);
        await page.getByRole("tab", { selected: true }).locator("[aria-label^='Close ']").first().click();
      };
      await nodeTab("клиенты", "Compare rows with…", ".quorvantel-rows", "compare rows");
      await nodeTab("public", "Compare this schema with another", ".quorvantel-compare", "compare schemas");
      await nodeTab("public", "Show the diagram of this schema", ".quorvantel-diagram-panel", "the diagram");

      // A result, its export, the plan view and the panels.
      await pick("Магазин");
      await run("select * from клиенты order by id");
      await words("a result");
      await fromMenu(page, "File", "Export the result");
      await dialog.waitFor();
      await words("export");
      await closeDialog();
      await fromMenu(page, "Run", "Explain the statement");
      await page.locator(".quorvantel-plan").first().waitFor();
      await words("the plan view");
      for (const [group, entry, panel] of [
        ["View", "History", ".quorvantel-history"],
        ["View", "Server sessions", ".quorvantel-sessions-table"],
        ["View", "Diagnostics", ".quorvantel-diagnostics"],
      ]) {
        await fromMenu(page, group, entry);
        await page.locator(panel).first().waitFor();
        await words(entry);
      }
      // The footer's notices.
      await page.locator(".quorvantel-notices button").first().click();
      await page.locator(".quorvantel-notices-popover").waitFor();
      await words("the footer's notices", ".quorvantel-notices-popover");
      await page.keyboard.press("Escape");
      // The exit question, over text in no file.
      await fromMenu(page, "File", "Exit");
      await dialog.waitFor();
      await words("the exit question");
      await dialog.getByRole("button", { name: "Stay", exact: true }).click();
      await dialog.waitFor({ state: "detached" });
      // A window reading a paired machine, and the chip in its strip that names it.
      const machine = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
      const db = execFileSync("find", [program.home, "-name", "quorvantel.db"], { encoding: "utf8" }).trim();
      execFileSync("python3", [
        "-c",
        `import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.execute("insert into machines (id, name, at, fingerprint, device_id, paired_at) values (?, 'Стол в конторе гавани', '127.0.0.1:9', 'ab', 'me', 1)", (sys.argv[2],)); c.commit()`,
        db,
        machine,
      ]);
      ok("open_machine_window", { machine }, "settings");
      const reading = await context.newPage();
      await reading.goto((await program.stderrMatch(new RegExp(`window machine-${machine}: (\\S+)`)))[1]);
      await reading.locator(".quorvantel-machine-chip").waitFor();
      await words("the machine window", undefined, reading);
      await reading.close();
      // The unlock panel of the locked vault.
      ok("lock_secrets", {}, "settings");
      await page.reload();
      await page.locator("form.quorvantel-question[data-question=unlock]").waitFor();
      // The panels opened above put aside: the window as it opens for a newcomer.
      await fromMenu(page, "View", "Reset panel layout");
      await words("the unlock panel");
      expect(wrong.length === 0, wrong.join("\n"));
      await pw.check();
    } catch (e) {
      await page.screenshot({ path: join(shots, "words-failed.png") }).catch(() => {});
      throw new Error([...(wrong.length ? wrong : []), e.message].join("\n"));
    } finally {
      await page.close();
      program.stop();
      cluster.stop();
      rmSync(tmp, { recursive: true, force: true });
    }
  });
}
