// Browser flows of the road a first session walks: a SQLite file whose
// transaction outlives manual commit, and the result panel's views across
// runs.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { en } from "./catalogue.mjs";
import { qvCall } from "./work.mjs";

/** Runs a few lines of Python against a SQLite file as another program would, answering what it prints. */
function sqlite(file, code) {
  const script = `import sqlite3, sys\nc = sqlite3.connect(sys.argv[1], timeout=0)\n${code}`;
  return execFileSync("python3", ["-c", script, file], { encoding: "utf8" }).trim();
}

/** The WCAG contrast ratio of two "rgb(r, g, b)" colours. */
export function contrast(a, b) {
  const lum = (c) => {
    const [r, g, bl] = c.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const x = Number(v) / 255;
      return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

export async function roadFlows({ test, expect, watch, page, program, bin, shots, tree, openFromTree, connect, runInConsole }) {
  const w = watch(page);
  const panel = page.locator(".quorvantel-result[data-surface='console-1']");
  const statusLine = () => panel.locator(".quorvantel-status-line");
  const mode = page.getByLabel("How a statement lands");
  const modeIs = (want) => page.waitForFunction((v) => [...document.querySelectorAll("select")].some((s) => s.closest("label")?.textContent?.startsWith("How a statement lands") && s.value === v), want, { timeout: 10000 });
  const dir = mkdtempSync(join(tmpdir(), "qv-ui-ledger-"));
  const file = join(dir, "ledger.db");
  sqlite(file, "c.execute('create table items (id integer primary key, amount integer)')\nc.executemany('insert into items values (?, 10)', [(i,) for i in range(1, 6)])\nc.commit()");
  const openLedger = async () => {
    if (!qvCall(bin, program.env, "list_connections").value.some((c) => c.name === "ledger")) {
      // The file is chosen in the program's own dialog (answers queued before this one are drained).
      expect(qvCall(bin, program.env, "test_dialog_answer", { path: file }).ok, "the dialog answer is queued");
      for (let i = 0; i < 10 && qvCall(bin, program.env, "pick_open_path").value !== file; i++);
      const draft = {
        id: null, name: "ledger", kind: "sqlite", host: "", port: 0, database: file, username: "", production: false, access: "readWrite", colour: "",
        shareOneConnection: false, projectId: "default", noHistory: false, tunnel: null, hostKey: null, tls: { mode: "off" },
      };
      const saved = qvCall(bin, program.env, "save_connection", { draft, secrets: { password: null, keyPassphrase: null, tunnelPassword: null } });
      expect(saved.ok, `saves ledger: ${saved.error}`);
    }
    await tree("ledger").waitFor();
    const strip = page.locator(".quorvantel-console-strip").filter({ has: page.locator("span", { hasText: /^ledger$/ }) });
    if (!(await strip.count())) await openFromTree("ledger", "");
  };
  const writer = () => sqlite(file, "try:\n  c.execute('update items set amount = amount where id = 5')\n  c.commit()\n  print('written')\nexcept sqlite3.OperationalError as e:\n  print(e)");
  const amounts = () => sqlite(file, "print(','.join(str(r[0]) for r in c.execute('select amount from items order by id')))");

  try {
    await test("leaving manual commit with a transaction open asks to commit or roll back first, and nothing stays open unseen", async () => {
      await openLedger();
      await mode.selectOption("manual");
      await modeIs("manual");
      await runInConsole("update items set amount = 0 where id <= 3");
      await statusLine().filter({ hasText: "3 rows affected" }).waitFor({ timeout: 15000 });
      expect(writer() === "database is locked", "the open transaction holds the file's write lock");

      // Staying keeps the mode and the transaction, which the file does not see yet.
      await mode.selectOption("auto");
      const ask = page.locator("dialog[open]", { hasText: "A transaction is open" });
      await ask.waitFor();
      await page.screenshot({ path: join(shots, "commit-mode-asks.png") });
      await ask.getByRole("button", { name: "Stay in manual commit" }).click();
      await ask.waitFor({ state: "detached" });
      await modeIs("manual");
      expect(amounts() === "10,10,10,10,10", `the file before the commit: ${amounts()}`);

      // Committing lands the change, ends the transaction and then switches.
      await mode.selectOption("auto");
      await ask.waitFor();
      await ask.getByRole("button", { name: "Commit, then switch" }).click();
      await modeIs("auto");
      expect(amounts() === "0,0,0,10,10", `the file after the commit: ${amounts()}`);
      expect(writer() === "written", "no transaction is left holding the file");
      expect(qvCall(bin, program.env, "list_sessions").value.every((s) => s.commitMode === "auto"), "the session is in autocommit");

      // Rolling back takes the change away before switching.
      await mode.selectOption("manual");
      await modeIs("manual");
      await runInConsole("update items set amount = 99 where id = 4");
      await statusLine().filter({ hasText: "1 row affected" }).waitFor({ timeout: 15000 });
      await mode.selectOption("auto");
      await ask.waitFor();
      await ask.getByRole("button", { name: "Roll back, then switch" }).click();
      await modeIs("auto");
      expect(amounts() === "0,0,0,10,10", `the file after the rollback: ${amounts()}`);
      expect(writer() === "written", "the rollback left no transaction open");
      await w.check();
    });

    await test("the result panel keeps drawing when its Output and Rows views are switched across runs", async () => {
      await openLedger();
      await runInConsole("select 1 as a");
      await panel.locator("[role=gridcell]", { hasText: /^1$/ }).waitFor({ timeout: 15000 });
      await panel.getByRole("tab", { name: "Output" }).click();
      await runInConsole("select 2 as b");
      await statusLine().filter({ hasText: "1 row" }).waitFor({ timeout: 15000 });
      await panel.getByRole("tab", { name: "Rows" }).click();
      await panel.locator("[role=gridcell]", { hasText: /^2$/ }).waitFor();
      await panel.getByRole("tab", { name: "Output" }).click();
      await panel.locator(".quorvantel-output article", { hasText: "select 2 as b" }).waitFor();
      await panel.getByRole("tab", { name: "Rows" }).click();
      await panel.locator("[role=columnheader]", { hasText: "b" }).first().waitFor();
      expect(!(await page.getByText("This part of the window stopped drawing").count()), "no part of the window fell");
      await page.screenshot({ path: join(shots, "result-views.png") });

      await w.check();
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
