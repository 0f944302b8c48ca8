// Browser flows of the road a first session walks: a SQLite file whose
// transaction outlives manual commit, the result panel's views across runs,
// what a file database's refusal says, and the completion list, the result
// tools and the tabs in both colour schemes.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { en } from "./catalogue.mjs";
import { hangGuardMs, until } from "./guard.mjs";
import { qvCall } from "./work.mjs";
import { consolePage } from "./console-page.mjs";

/** Runs a few lines of Python against a SQLite file as another program would, answering what it prints. */
function sqlite(file, code) {
  const script = `import sqlite3, sys\nc = sqlite3.connect(sys.argv[1], timeout=0)\n${code}`;
  return execFileSync("python3", ["-c", script, file], { encoding: "utf8" }).trim();
}

/** The WCAG contrast ratio of two "rgb(r, g, b)" colours. */
export function contrast(a, b) {
  const lum = (c) => {
    const [r, g, bl] = c
      .match(/[\d.]+/g)
      .slice(0, 3)
      .map((v) => {
        const x = Number(v) / 255;
        return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
      });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

export async function roadFlows({
  test,
  expect,
  watch,
  page,
  program,
  bin,
  shots,
  tree,
  openFromTree,
  connect,
  typeInConsole,
  runInConsole,
}) {
  const w = watch(page);
  const panel = page.locator(".quorvantel-result[data-surface='console-1']");
  const statusLine = () => panel.locator(".quorvantel-status-line");
  const { mode, modeIs } = consolePage(page);
  const dir = mkdtempSync(join(tmpdir(), "qv-ui-ledger-"));
  const file = join(dir, "ledger.db");
  sqlite(
    file,
    "c.execute('create table items (id integer primary key, amount integer)')\nc.executemany('insert into items values (?, 10)', [(i,) for i in range(1, 6)])\nc.commit()",
  );
  const openLedger = async () => {
    if (!qvCall(bin, program.env, "list_connections").value.some((c) => c.name === "ledger")) {
      // The file is chosen in the program's own dialog (answers queued before this one are drained).
      expect(qvCall(bin, program.env, "test_dialog_answer", { path: file }).ok, "the dialog answer is queued");
      for (let i = 0; i < 10 && qvCall(bin, program.env, "pick_open_path").value !== file; i++);
      const draft = {
        id: null,
        name: "ledger",
        kind: "sqlite",
        host: "",
        port: 0,
        database: file,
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
      };
      const saved = qvCall(bin, program.env, "save_connection", {
        draft,
        secrets: { password: null, keyPassphrase: null, tunnelPassword: null },
      });
      expect(saved.ok, `saves ledger: ${saved.error}`);
    }
    await tree("ledger").waitFor();
    const strip = page
      .locator(".quorvantel-console-strip")
      .filter({ has: page.locator("span", { hasText: /^ledger$/ }) });
    if (!(await strip.count())) await openFromTree("ledger", "");
  };
  const writer = () =>
    sqlite(
      file,
      "try:\n  c.execute('update items set amount = amount where id = 5')\n  c.commit()\n  print('written')\nexcept sqlite3.OperationalError as e:\n  print(e)",
    );
  const amounts = () =>
    sqlite(file, "print(','.join(str(r[0]) for r in c.execute('select amount from items order by id')))");

  try {
    await test("leaving manual commit with a transaction open asks to commit or roll back first, and nothing stays open unseen", async () => {
      await openLedger();
      await mode("manual");
      await runInConsole("update items set amount = 0 where id <= 3");
      await statusLine().filter({ hasText: "3 rows affected" }).waitFor({ timeout: hangGuardMs });
      expect(writer() === "database is locked", "the open transaction holds the file's write lock");

      // Staying keeps the mode and the transaction, which the file does not see yet.
      await mode("auto", { asked: true });
      const ask = page.locator("dialog[open]", { hasText: "A transaction is open" });
      await ask.waitFor();
      await page.screenshot({ path: join(shots, "commit-mode-asks.png") });
      await ask.getByRole("button", { name: "Stay in manual commit" }).click();
      await ask.waitFor({ state: "detached" });
      await modeIs("manual");
      expect(amounts() === "10,10,10,10,10", `the file before the commit: ${amounts()}`);

      // Committing lands the change, ends the transaction and then switches.
      await mode("auto", { asked: true });
      await ask.waitFor();
      await ask.getByRole("button", { name: "Commit, then switch" }).click();
      await modeIs("auto");
      expect(amounts() === "0,0,0,10,10", `the file after the commit: ${amounts()}`);
      expect(writer() === "written", "no transaction is left holding the file");
      const ledger = qvCall(bin, program.env, "list_sessions").value.find((s) => s.connectionName === "ledger");
      expect(ledger?.commitMode === "auto", `the session is in autocommit: ${JSON.stringify(ledger)}`);

      // Rolling back takes the change away before switching.
      await mode("manual");
      await runInConsole("update items set amount = 99 where id = 4");
      await statusLine().filter({ hasText: "1 row affected" }).waitFor({ timeout: hangGuardMs });
      await mode("auto", { asked: true });
      await ask.waitFor();
      await ask.getByRole("button", { name: "Roll back, then switch" }).click();
      await modeIs("auto");
      expect(amounts() === "0,0,0,10,10", `the file after the rollback: ${amounts()}`);
      expect(writer() === "written", "the rollback left no transaction open");
      await w.check();
    });

    // SQLite takes a savepoint outside a transaction as a begin: what runs
    // after it waits in that transaction, a rollback (typed, or that of a
    // failure under ON CONFLICT ROLLBACK) takes it back and the savepoint's
    // release commits it, as the file read afterwards shows.
    await test("a savepoint typed outside a transaction opens one, settled by its rollback or its release", async () => {
      await openLedger();
      await modeIs("auto");
      const historyOf = (needle) =>
        qvCall(bin, program.env, "history_page", {
          filter: { projectId: "default", needle, outcome: null, limit: 20, offset: 0 },
        }).value.rows.map((r) => r.outcome);
      const runEverything = async (sql) => {
        await typeInConsole(sql);
        await page.locator("[role=menubar] > [role=menuitem]", { hasText: "Run" }).click();
        await page
          .locator("[role=menu] [role=menuitem]")
          .filter({ has: page.locator(".quorvantel-menu-label", { hasText: /^Run everything$/ }) })
          .click();
      };
      const ids = () =>
        sqlite(file, "print(','.join(str(r[0]) for r in c.execute('select id from items where id > 70 order by id')))");
      for (const [end, id, want, kept] of [
        ["rollback", 77, "rolledBack", ""],
        ["release keep", 78, "executed", "78"],
        // A statement failing under ON CONFLICT ROLLBACK takes the whole transaction with it.
        ["insert or rollback into items values (1, 1)", 79, "rolledBack", "78"],
      ]) {
        await runEverything(`savepoint keep;\ninsert into items values (${id}, 1);\n${end}`);
        await until(
          () => historyOf(`values (${id}, 1)`)[0] === want,
          () => `after ${end} the history of the insert says ${historyOf(`values (${id}, 1)`)}`,
        );
        expect(ids() === kept, `after ${end} the file holds ${ids()}`);
        expect(writer() === "written", `no transaction is left holding the file after ${end}`);
      }
      await w.check();
    });

    await test("the result panel keeps drawing when its Output and Rows views are switched across runs, and a file's refusal names the file", async () => {
      await openLedger();
      await runInConsole("select 1 as a");
      await panel.locator("[role=gridcell]", { hasText: /^1$/ }).waitFor({ timeout: hangGuardMs });
      await panel.getByRole("tab", { name: "Output" }).click();
      await runInConsole("select 2 as b");
      await statusLine().filter({ hasText: "1 row" }).waitFor({ timeout: hangGuardMs });
      await panel.getByRole("tab", { name: "Rows" }).click();
      await panel.locator("[role=gridcell]", { hasText: /^2$/ }).waitFor();
      await panel.getByRole("tab", { name: "Output" }).click();
      await panel.locator(".quorvantel-output article", { hasText: "select 2 as b" }).waitFor();
      await panel.getByRole("tab", { name: "Rows" }).click();
      await panel.locator("[role=columnheader]", { hasText: "b" }).first().waitFor();
      expect(!(await page.getByText("This part of the window stopped drawing").count()), "no part of the window fell");
      await page.screenshot({ path: join(shots, "result-views.png") });

      await runInConsole("select * from nowhere");
      await statusLine().filter({ hasText: "no such table: nowhere" }).waitFor({ timeout: hangGuardMs });
      await panel.getByText("The database file refused it, and what it said is above.").waitFor();
      expect(!(await panel.getByText("The server refused it").count()), "a file database has no server");
      await w.check();
    });

    await test("the completion list, the result tools and the tabs take the colours of the scheme in force", async () => {
      await connect("Scripts");
      await runInConsole("select id, name from orders order by id");
      await panel.locator("[role=gridcell]", { hasText: /^order 1$/ }).waitFor({ timeout: hangGuardMs });
      const tools = panel.locator(".quorvantel-result-tools");
      // The panel's own tools, then export, apply and revert.
      const order = await tools.getByRole("button").evaluateAll((bs) => bs.map((b) => b.getAttribute("aria-label")));
      expect(
        order.join("|") ===
          "Show a filter box over every column|Filter and order the whole table|Find in results…|Read one row down the page|Show the cell value|Draw these rows as bars|Export the result|Apply|Revert",
        `the tools in order: ${order.join("|")}`,
      );
      await tools.getByRole("button", { name: en["menu.entry.result.clauses"] }).click();
      await tools.getByRole("button", { name: "Find in results…" }).click();
      // Each element's text colour and the first background that is not transparent, from it outwards.
      const colours = (sel) =>
        page.evaluate(
          (s) =>
            [...document.querySelectorAll(s)].map((el) => {
              let bg = "rgba(0, 0, 0, 0)";
              for (let e = el; e && bg.startsWith("rgba(0, 0, 0, 0"); e = e.parentElement)
                bg = getComputedStyle(e).backgroundColor;
              return { color: getComputedStyle(el).color, background: bg };
            }),
          sel,
        );
      for (const scheme of ["dark", "light"]) {
        // The person's scheme, against a browser that prefers the other one.
        const other = scheme === "dark" ? "light" : "dark";
        // The settings say "system", so the window follows the browser's change
        // in its own listener of the media query. A listener added now runs
        // after the window's (they run in the order the queries were made), so
        // once it has run the window has followed, and the person's scheme put
        // over it stays. When the browser already prefers the other scheme no
        // change comes and nothing is awaited.
        await page.evaluate((o) => {
          const mq = matchMedia("(prefers-color-scheme: dark)");
          window.__qvSchemeFollowed =
            mq.matches === (o === "dark")
              ? Promise.resolve()
              : new Promise((done) => mq.addEventListener("change", () => done(), { once: true }));
        }, other);
        await page.emulateMedia({ colorScheme: other });
        await page.evaluate(() => window.__qvSchemeFollowed);
        await page.evaluate((s) => document.documentElement.setAttribute("data-color-scheme", s), scheme);
        const [{ background: canvas }] = await colours(".quorvantel-result");
        for (const box of await colours(".quorvantel-result .quorvantel-clause-bar input")) {
          expect(
            contrast(box.color, box.background) >= 4.5,
            `${scheme}: a result field reads ${box.color} on ${box.background}`,
          );
          const light = contrast(box.background, "rgb(0, 0, 0)") > contrast(box.background, "rgb(255, 255, 255)");
          expect(
            light === (scheme === "light"),
            `${scheme}: a result field is a ${light ? "light" : "dark"} box (${box.background}) on ${canvas}`,
          );
        }
        for (const tab of await colours(".quorvantel-result-views [role=tab]")) {
          expect(
            contrast(tab.color, tab.background) >= 3,
            `${scheme}: a result view tab reads ${tab.color} on ${tab.background}`,
          );
        }
        // Every state of a dock tab, visible or behind another, active group or not, as the dock draws it.
        const tabs = await page.evaluate(() => {
          const area = document.querySelector(".quorvantel-dock-area");
          return [
            "activegroup-visiblepanel",
            "activegroup-hiddenpanel",
            "inactivegroup-visiblepanel",
            "inactivegroup-hiddenpanel",
          ].map((state) => {
            const probe = document.createElement("span");
            probe.style.color = `var(--dv-${state}-tab-color)`;
            probe.style.backgroundColor = `var(--dv-${state}-tab-background-color)`;
            area.appendChild(probe);
            const c = getComputedStyle(probe);
            const out = { state, color: c.color, background: c.backgroundColor };
            probe.remove();
            return out;
          });
        });
        for (const tab of tabs) {
          const light = contrast(tab.background, "rgb(0, 0, 0)") > contrast(tab.background, "rgb(255, 255, 255)");
          expect(
            light === (scheme === "light"),
            `${scheme}: a ${tab.state} dock tab is a ${light ? "light" : "dark"} box (${tab.background})`,
          );
          expect(
            contrast(tab.color, tab.background) >= 2,
            `${scheme}: a ${tab.state} dock tab reads ${tab.color} on ${tab.background}`,
          );
        }
        await page.screenshot({ path: join(shots, `result-tools-${scheme}.png`) });

        const editor = page.locator(".quorvantel-editor .cm-content");
        await editor.click();
        await page.keyboard.press("Control+A");
        await page.keyboard.type("select * from ord");
        const list = page.locator(".cm-tooltip-autocomplete");
        await list.waitFor({ timeout: hangGuardMs });
        const [popup] = await colours(".cm-tooltip-autocomplete");
        const [row] = await colours(".cm-tooltip-autocomplete li");
        expect(
          contrast(row.color, popup.background) >= 4.5,
          `${scheme}: completion reads ${row.color} on ${popup.background}`,
        );
        await page.screenshot({ path: join(shots, `completion-${scheme}.png`) });
        await page.keyboard.press("Escape");
      }
      await page.emulateMedia({ colorScheme: "dark" });
      await page.evaluate(() => document.documentElement.setAttribute("data-color-scheme", "dark"));
      await tools.getByRole("button", { name: "Find in results…" }).click();
      await tools.getByRole("button", { name: en["menu.entry.result.clauses"] }).click();
      await w.check();
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
