// Browser flows of a statement whose cancel never reaches the server: one
// program over a PostgreSQL 15 cluster reached through a loopback proxy that
// forwards the session's own connections and takes the protocol's cancel
// request without ever answering it. The console's cancel answers at once
// and says the server still runs the statement; the next statement says it
// waits behind it, in English and in Russian; Commit and Roll back are held;
// the way out says first what becomes of the open transaction, and gives a
// working session at once. A change of structure asked meanwhile says in
// its dialog that it waits, and the same way out leaves it unsent. psql
// reads what the server did with the old backend and its transaction. At
// 800×600 with 150 % type and the History beside, in English and Russian,
// the stopped statement's line and its way out stand whole in the result's
// head, nothing drawn over anything.
//
// Over the cluster itself, a stop is told as the server carried it out: a
// block that takes the cancel and runs on to its write past the stop's
// moment is said to have run to its end, committed under autocommit and
// part of the open transaction under manual commit (which Roll back then
// undoes), with the History holding it so; a statement the server stops at
// once is said as cancelled and nothing more; and one the server stops
// later, after the request answered, is said to have been stopped by it.
import { join } from "node:path";
import { createConnection, createServer } from "node:net";
import { until } from "./guard.mjs";
import { connectionDraft as draft, closeSessions, startCluster, callingOk } from "./work.mjs";
import { shoot } from "./care.mjs";
import { catalogue } from "./catalogue.mjs";
import { answered, consolePage, exactly } from "./console-page.mjs";

const MASTER = "a master password for the stopped statements";
const en = catalogue("en");
const ru = catalogue("ru");

/**
 * A loopback proxy in front of the cluster: every connection is forwarded
 * byte for byte, except one that opens with the protocol's cancel request
 * (16 bytes, code 80877102), which is taken and never answered nor closed,
 * as a firewall that drops what it does not know would.
 */
function cancelSwallowingProxy(host, port) {
  let swallowed = 0;
  const open = new Set();
  const server = createServer((client) => {
    open.add(client);
    client.on("close", () => open.delete(client));
    client.on("error", () => {});
    let head = Buffer.alloc(0);
    const first = (data) => {
      head = Buffer.concat([head, data]);
      if (head.length < 8) return;
      client.off("data", first);
      if (head.readUInt32BE(0) === 16 && head.readUInt32BE(4) === 80877102) {
        swallowed++;
        return;
      }
      const upstream = createConnection({ host, port });
      open.add(upstream);
      upstream.on("close", () => (open.delete(upstream), client.destroy()));
      upstream.on("error", () => client.destroy());
      client.on("close", () => upstream.destroy());
      upstream.write(head);
      client.pipe(upstream);
      upstream.pipe(client);
    };
    client.on("data", first);
  });
  const listening = new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return {
    listening,
    port: () => server.address().port,
    swallowed: () => swallowed,
    close: () => {
      for (const s of open) s.destroy();
      server.close();
    },
  };
}

export async function stoppedFlows({ test, expect, watch, context, bin, shots, repo, startProgram }) {
  const program = startProgram();
  const cluster = startCluster(repo);
  const f = cluster.facts;
  const proxy = cancelSwallowingProxy(f.PGT_HOST, Number(f.PGT_PORT));
  const env = program.env;
  const ok = callingOk(bin, env, expect);
  cluster.psql("create table stuck_rows (id integer)");
  cluster.psql("create table told_rows (id integer)");
  const page = await context.newPage();
  const pw = watch(page);
  // The waits for what became of a stopped statement, as the program answered them.
  const waitsAnswered = answered(page, "wait_stopped_statement");
  const { toolbar, strip, result, statusLine, tree, pick, run, typeInConsole, mode } = consolePage(page);
  const chip = toolbar.locator(".quorvantel-tx:not(.is-elsewhere) .quorvantel-tx-chip");
  const head = result.locator(".quorvantel-result-head");
  // The strip under the head that says what holds the connection, with its way out.
  const said = result.locator(".quorvantel-result-stopped");
  const panel = result.locator(".quorvantel-empty h3");
  const sleeper = () =>
    cluster.value("select coalesce(max(pid), 0) from pg_stat_activity where wait_event = 'PgSleep'");
  const historyOf = (needle) =>
    ok("history_page", { filter: { projectId: "default", needle, outcome: null, limit: 20, offset: 0 } }).rows.map(
      (r) => r.outcome,
    );
  try {
    await proxy.listening;
    await program.address;
    ok("unlock_secrets", { master: MASTER, again: MASTER }, "settings");
    ok("save_connection", {
      draft: draft({
        name: "Stuck",
        host: "127.0.0.1",
        port: proxy.port(),
        database: f.PGT_DATABASE,
        username: f.PGT_USER,
      }),
      secrets: { password: f.PGT_PASSWORD, keyPassphrase: null, tunnelPassword: null },
    });
    ok("save_connection", {
      draft: draft({
        name: "Direct",
        host: f.PGT_HOST,
        port: Number(f.PGT_PORT),
        database: f.PGT_DATABASE,
        username: f.PGT_USER,
      }),
      secrets: { password: f.PGT_PASSWORD, keyPassphrase: null, tunnelPassword: null },
    });
    await page.goto(await program.address);

    await test("stopped: a cancel the server never hears is said, the next statement waits with a word, and the way out reconnects at once", async () => {
      await tree("Stuck").dblclick();
      await tree("Stuck")
        .filter({ has: page.locator(".quorvantel-tree-detail", { hasText: exactly("Connected") }) })
        .waitFor();
      if ((await strip.locator(":scope > span", { hasText: exactly("Stuck") }).count()) === 0) await pick("Stuck");
      await strip.locator(":scope > span", { hasText: exactly("Stuck") }).waitFor();
      await mode("manual");
      await run("insert into stuck_rows values (1)");
      await chip.filter({ hasText: /^Transaction open/ }).waitFor();

      await typeInConsole("select pg_sleep(60)");
      await page.keyboard.press("Control+Enter");
      await until(() => sleeper() !== "0", "the sleep never ran on the server");
      const backend = sleeper();
      await head.getByRole("button", { name: "Cancel", exact: true }).click();
      // Answered at once, not after the sleep's minute.
      await statusLine.filter({ hasText: /^Cancelled after 0 rows$/ }).waitFor();
      await said.getByText(en["run.stillRunning.said"], { exact: true }).waitFor();
      await panel.filter({ hasText: exactly(en["result.empty.stopped"]) }).waitFor();
      await until(() => proxy.swallowed() > 0, "the cancel request never reached the proxy");
      expect(sleeper() === backend, `the server's sleep is ${sleeper()}, not ${backend}`);
      // Commit and Roll back would wait behind it: they are held, and the chip still says what it knew.
      const held = await toolbar
        .locator(".quorvantel-tx:not(.is-elsewhere) button")
        .evaluateAll((bs) => bs.map((b) => [b.disabled, b.title]));
      const why = "A statement is running on this session, so the transaction cannot be ended yet";
      expect(
        held.length === 2 && held.every(([d, title]) => d && title === why),
        `the transaction's buttons read ${JSON.stringify(held)}`,
      );
      await chip.filter({ hasText: /^Transaction open/ }).waitFor();
      await shoot(page, shots, "stopped-still-running", bin, env);

      // The next statement waits behind it, and says so.
      await typeInConsole("select 1");
      await page.keyboard.press("Control+Enter");
      await said.getByText(en["run.stillRunning.waiting"], { exact: true }).waitFor();
      await panel.filter({ hasText: exactly(en["result.empty.waiting"]) }).waitFor();
      await shoot(page, shots, "stopped-waiting", bin, env);

      const settings = ok("get_settings");
      ok("save_settings", { settings: { ...settings, language: "ru" }, fields: ["language"] });
      try {
        await said.getByText(ru["run.stillRunning.waiting"], { exact: true }).waitFor();
        await panel.filter({ hasText: exactly(ru["result.empty.waiting"]) }).waitFor();
        await said.getByRole("button", { name: ru["run.stillRunning.leave"], exact: true }).click();
        const asked = page.getByRole("alertdialog", { name: ru["run.leave.title"].replace("{{name}}", "Stuck") });
        await asked.getByText(ru["run.leave.tx"], { exact: true }).waitFor();
        await page.screenshot({ path: `${shots}/stopped-leave-ru.png` });
        await asked.getByRole("button", { name: ru["run.leave.keep"], exact: true }).click();
        await asked.waitFor({ state: "detached" });
      } finally {
        ok("save_settings", { settings: { ...settings, language: "en" }, fields: ["language"] });
      }
      expect(sleeper() === backend, "keeping on waiting gave the statement up");

      await said.getByRole("button", { name: en["run.stillRunning.leave"], exact: true }).click();
      const asked = page.getByRole("alertdialog", { name: en["run.leave.title"].replace("{{name}}", "Stuck") });
      await asked.getByText(en["run.leave.body"], { exact: true }).waitFor();
      await asked.getByText(en["run.leave.tx"], { exact: true }).waitFor();
      await shoot(page, shots, "stopped-leave", bin, env);
      await asked.getByRole("button", { name: en["run.leave.go"], exact: true }).click();
      await asked.waitFor({ state: "detached" });
      // A fresh session reads at once, with no transaction of the old one's.
      await run("select 1");
      await statusLine.filter({ hasText: /^1 row · [\d,]+ ms$/ }).waitFor();
      await chip.filter({ hasText: exactly("No transaction") }).waitFor();
      // The server ended the old backend, and its transaction with it.
      await until(
        () => cluster.value(`select count(*) from pg_stat_activity where pid = ${backend}`) === "0",
        () =>
          `the old backend still runs: ${cluster.value(`select state, query from pg_stat_activity where pid = ${backend}`)}`,
      );
      expect(cluster.value("select count(*) from stuck_rows") === "0", "the stopped transaction's row was kept");
      await until(
        () => historyOf("insert into stuck_rows")[0] === "rolledBack",
        () => `the history says ${historyOf("insert into stuck_rows")}`,
      );
      await pw.check();
    });

    await test("stopped: a change of structure behind a stopped statement says so in its dialog, and the way out leaves it unsent", async () => {
      await typeInConsole("select pg_sleep(60)");
      await page.keyboard.press("Control+Enter");
      await until(() => sleeper() !== "0", "the sleep never ran on the server");
      const backend = sleeper();
      await head.getByRole("button", { name: "Cancel", exact: true }).click();
      await said.getByText(en["run.stillRunning.said"], { exact: true }).waitFor();

      // A new schema, from the tree: its statement waits for the working connection.
      await tree(f.PGT_DATABASE).click({ button: "right" });
      const menu = page.getByRole("menu", { name: "Actions for this object" });
      await menu.waitFor();
      // A branch of one entry is shown in place.
      if (await menu.getByRole("menuitem", { name: "New", exact: true }).count()) {
        await menu.getByRole("menuitem", { name: "New", exact: true }).hover();
        const entry = page.getByRole("menu", { name: "New" }).getByRole("menuitem", { name: "New schema…" });
        await entry.waitFor();
        await entry.dispatchEvent("click");
      } else await menu.getByRole("menuitem", { name: "New schema…", exact: true }).click();
      const dialog = page.locator("dialog[open]");
      await dialog.getByLabel("Name", { exact: true }).fill("stopped_schema");
      await dialog.getByRole("button", { name: "Create", exact: true }).click();
      await dialog.getByText(en["run.stillRunning.waiting"], { exact: true }).waitFor();
      await shoot(page, shots, "stopped-dialog-waiting", bin, env);

      // The dialog's own way out is the console's: once the session is left,
      // the change that waited is refused in its words and never sent.
      await dialog.getByRole("button", { name: en["run.stillRunning.leave"], exact: true }).click();
      const asked = page.getByRole("alertdialog", { name: en["run.leave.title"].replace("{{name}}", "Stuck") });
      await asked.getByRole("button", { name: en["run.leave.go"], exact: true }).click();
      await asked.waitFor({ state: "detached" });
      await dialog
        .getByText("this session was closed while this waited for its connection, so nothing of it was sent")
        .waitFor();
      await dialog.getByText(en["run.stillRunning.waiting"], { exact: true }).waitFor({ state: "detached" });
      await until(
        () => cluster.value(`select count(*) from pg_stat_activity where pid = ${backend}`) === "0",
        "the old backend still runs",
      );
      expect(
        cluster.value("select count(*) from pg_namespace where nspname = 'stopped_schema'") === "0",
        "the change that waited was sent",
      );
      await dialog.getByRole("button", { name: "Close", exact: true }).last().click();
      // What was typed in it goes with it.
      await dialog.getByRole("button", { name: "Drop the draft", exact: true }).click();
      await dialog.waitFor({ state: "detached" });
      await pw.check();
    });

    /** Types the settings' fields in, and waits until the page took them. */
    const look = async (patch) => {
      ok("save_settings", { settings: { ...ok("get_settings"), ...patch } });
      if (patch.language) await page.waitForFunction((l) => document.documentElement.lang === l, patch.language);
      if (patch.fontScale)
        await page.waitForFunction(
          (s) => JSON.parse(localStorage.getItem("quorvantel.font") ?? "{}").scale === s,
          patch.fontScale,
        );
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    };

    await test("stopped: at 800×600 with 150 % type and the History beside, the stopped statement's line and its way out stand whole in the result's head, nothing drawn over anything, in English and Russian", async () => {
      if ((await strip.locator(":scope > span", { hasText: exactly("Stuck") }).count()) === 0) await pick("Stuck");
      await strip.locator(":scope > span", { hasText: exactly("Stuck") }).waitFor();
      // The console's past statements stand in their strip under the rows.
      await run("select 'one before'");
      await run("select 'two before'");
      const original = ok("get_settings");
      const history = page.getByRole("button", { name: "Show or hide History" });
      const shown = await page.locator(".quorvantel-history").isVisible();
      if (!shown) await history.click();
      await page.locator(".quorvantel-history").waitFor();
      await page.setViewportSize({ width: 800, height: 600 });
      try {
        await look({ fontScale: 150 });
        await typeInConsole("select pg_sleep(60)");
        await page.keyboard.press("Control+Enter");
        await until(() => sleeper() !== "0", "the sleep never ran on the server");
        await head.getByRole("button", { name: "Cancel", exact: true }).click();
        await result.locator(".quorvantel-past").waitFor();
        const wrong = [];
        for (const [language, words] of [
          ["en", en],
          ["ru", ru],
        ]) {
          await look({ language });
          await said.getByText(words["run.stillRunning.said"], { exact: true }).waitFor();
          await panel.filter({ hasText: exactly(words["result.empty.stopped"]) }).waitFor();
          await page.screenshot({ path: join(shots, `stopped-small-${language}.png`) });
          const leave = said.getByRole("button", { name: words["run.stillRunning.leave"], exact: true });
          await leave.waitFor();
          const seen = await result.evaluate((root, leaveName) => {
            const out = [];
            const els = [];
            // What of a box is drawn: the part inside every box that clips it (one that scrolls shows the rest when scrolled).
            const drawn = (el) => {
              let { left, top, right, bottom } = el.getBoundingClientRect();
              for (let at = el.parentElement; at; at = at.parentElement) {
                const style = getComputedStyle(at);
                if (style.overflowX === "visible" && style.overflowY === "visible") continue;
                const c = at.getBoundingClientRect();
                ((left = Math.max(left, c.left)), (top = Math.max(top, c.top)));
                ((right = Math.min(right, c.right)), (bottom = Math.min(bottom, c.bottom)));
              }
              return { left, top, right, bottom, width: right - left, height: bottom - top };
            };
            for (const el of root.querySelectorAll("button, [role=status], p, h3, nav, .quorvantel-past-entry")) {
              if (el.closest("[inert], [aria-hidden=true]") || !el.checkVisibility({ visibilityProperty: true }))
                continue;
              const b = drawn(el);
              if (b.width >= 1 && b.height >= 1) els.push([el, b]);
            }
            const name = (el) => (el.getAttribute("aria-label") ?? el.textContent ?? "").trim().slice(0, 40);
            for (let i = 0; i < els.length; i++)
              for (let j = i + 1; j < els.length; j++) {
                const [a, ra] = els[i];
                const [b, rb] = els[j];
                if (a.contains(b) || b.contains(a)) continue;
                const w = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
                const h = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
                if (w > 1 && h > 1) out.push(`«${name(a)}» over «${name(b)}»`);
              }
            // The way out stands whole where it is drawn: inside every box that clips it, and on top there.
            const button = [...root.querySelectorAll("button")].find((b) => b.textContent.trim() === leaveName);
            if (!button) return [...out, "no way out is drawn"];
            const b = button.getBoundingClientRect();
            for (let at = button.parentElement; at && at !== document.body; at = at.parentElement) {
              const style = getComputedStyle(at);
              if (style.overflowX === "visible" && style.overflowY === "visible") continue;
              const c = at.getBoundingClientRect();
              if (b.left < c.left - 0.5 || b.right > c.right + 0.5 || b.top < c.top - 0.5 || b.bottom > c.bottom + 0.5)
                out.push(`the way out is cut by ${at.className || at.tagName}`);
            }
            if (b.right > innerWidth + 0.5 || b.bottom > innerHeight + 0.5)
              out.push("the way out is cut by the window");
            const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
            if (!hit || !button.contains(hit)) out.push(`the way out is under ${hit?.className ?? "nothing"}`);
            return out;
          }, words["run.stillRunning.leave"]);
          wrong.push(...seen.map((x) => `${language}: ${x}`));
        }
        expect(wrong.length === 0, wrong.join("\n"));
        await look({ language: "en" });
        await said.getByRole("button", { name: en["run.stillRunning.leave"], exact: true }).click();
        const asked = page.getByRole("alertdialog", { name: en["run.leave.title"].replace("{{name}}", "Stuck") });
        await asked.getByRole("button", { name: en["run.leave.go"], exact: true }).click();
        await asked.waitFor({ state: "detached" });
        await said.getByText(en["run.stillRunning.said"], { exact: true }).waitFor({ state: "detached" });
      } finally {
        await look({ fontScale: original.fontScale, language: "en" });
        await page.setViewportSize({ width: 1280, height: 760 });
        if (!shown) await history.click();
      }
      await pw.check();
    });

    // The block takes the cancel in its first sleep and runs on past the
    // stop's moment, held at a gate (an advisory lock another psql holds)
    // until the page says it still runs, then to its write. The postmaster
    // signals a cancelled backend twice (the process and its group), and on a
    // busy machine the second can land after the first was caught: the block
    // swallows every cancel.
    /** The block's first sleep, which catches the cancel, then its wait at the gate. */
    const caughtThenGate =
      `do $$ begin begin perform pg_sleep(60); exception when query_canceled then null; end;` +
      ` loop begin perform pg_advisory_lock(4242); exit; exception when query_canceled then null; end; end loop;` +
      ` perform pg_advisory_unlock(4242);`;
    const ranOn = (n) =>
      caughtThenGate +
      ` loop begin insert into told_rows values (${n}); exit; exception when query_canceled then null; end; end loop; end $$`;
    /** Runs `sql` (by default `ranOn(n)`) and stops it; once the page says it still runs on the server, the gate opens. */
    const stopPastTheGate = async (n, sql = ranOn(n)) => {
      const gate = cluster.holding("select pg_advisory_lock(4242), pg_sleep(600)");
      try {
        await until(
          () => cluster.value("select count(*) from pg_locks where locktype = 'advisory' and granted") === "1",
          "the gate was never shut",
        );
        await stopOnServer(sql, `told_rows values (${n})`);
        await until(
          () => cluster.value("select count(*) from pg_stat_activity where wait_event = 'advisory'") === "1",
          "the block never caught the cancel and came to the gate",
        );
        await said.getByText(en["run.stillRunning.said"], { exact: true }).waitFor();
      } finally {
        gate.end();
      }
    };
    const rowsOf = (n) => cluster.value(`select count(*) from told_rows where id = ${n}`);
    /** Whether a statement holding `needle` sleeps on the server now. */
    const sleeping = (needle) =>
      cluster.value(
        `select count(*) from pg_stat_activity where wait_event = 'PgSleep' and query like '%${needle}%' and pid <> pg_backend_pid()`,
      ) !== "0";
    /** Runs the statement on the console's session and stops it once the server runs it. */
    const stopOnServer = async (sql, needle) => {
      await typeInConsole(sql);
      await page.keyboard.press("Control+Enter");
      await until(() => sleeping(needle), "the statement never ran on the server");
      await head.getByRole("button", { name: "Cancel", exact: true }).click();
    };

    await test("stopped: a statement that takes the cancel and runs on to its write is told as run to its end and committed, the History keeps it as executed, and psql reads its row", async () => {
      await tree("Direct").dblclick();
      await tree("Direct")
        .filter({ has: page.locator(".quorvantel-tree-detail", { hasText: exactly("Connected") }) })
        .waitFor();
      if ((await strip.locator(":scope > span", { hasText: exactly("Direct") }).count()) === 0) await pick("Direct");
      await strip.locator(":scope > span", { hasText: exactly("Direct") }).waitFor();
      await mode("auto");
      await stopPastTheGate(42);
      // The block's own count, as the server says it for a block.
      await statusLine.filter({ hasText: /^Ran to its end after the stop · 0 rows affected$/ }).waitFor();
      await panel.filter({ hasText: exactly(en["result.empty.toldFinished"]) }).waitFor();
      await result.locator(".quorvantel-empty p", { hasText: exactly(en["run.told.committed"]) }).waitFor();
      await said.getByText(en["run.stillRunning.said"], { exact: true }).waitFor({ state: "detached" });
      await shoot(page, shots, "stopped-ran-to-its-end", bin, env);
      expect(rowsOf(42) === "1", `psql reads ${rowsOf(42)} rows of 42`);
      await until(
        () => historyOf("told_rows values (42)")[0] === "executed",
        () => `the history says ${historyOf("told_rows values (42)")}`,
      );
      await chip.filter({ hasText: exactly("No transaction") }).waitFor();
      // In Russian as well.
      const settings = ok("get_settings");
      ok("save_settings", { settings: { ...settings, language: "ru" }, fields: ["language"] });
      try {
        await panel.filter({ hasText: exactly(ru["result.empty.toldFinished"]) }).waitFor();
        await result.locator(".quorvantel-empty p", { hasText: exactly(ru["run.told.committed"]) }).waitFor();
        await statusLine.filter({ hasText: /^Выполнен до конца после остановки · затронуто строк: 0$/ }).waitFor();
      } finally {
        ok("save_settings", { settings: { ...settings, language: "en" }, fields: ["language"] });
      }
      await pw.check();
    });

    await test("stopped: the same inside a manual transaction is told as part of it, the History holds it pending, and Roll back undoes it", async () => {
      await mode("manual");
      await stopPastTheGate(43);
      await statusLine.filter({ hasText: /^Ran to its end after the stop · 0 rows affected$/ }).waitFor();
      await result.locator(".quorvantel-empty p", { hasText: exactly(en["run.told.open"]) }).waitFor();
      await chip.filter({ hasText: /^Transaction open/ }).waitFor();
      await until(
        () => historyOf("told_rows values (43)")[0] === "pending",
        () => `the history says ${historyOf("told_rows values (43)")}`,
      );
      await shoot(page, shots, "stopped-ran-to-its-end-in-transaction", bin, env);
      // Only the transaction sees the row: psql does not, the session does.
      expect(rowsOf(43) === "0", "psql reads the row of a transaction not committed");
      await run("select 'seen:' || count(*) from told_rows where id = 43");
      await result.locator("[role=gridcell]", { hasText: exactly("seen:1") }).waitFor();
      await toolbar.getByRole("button", { name: "Roll back", exact: true }).click();
      await chip.filter({ hasText: exactly("No transaction") }).waitFor();
      await until(
        () => historyOf("told_rows values (43)")[0] === "rolledBack",
        () => `the history says ${historyOf("told_rows values (43)")}`,
      );
      expect(rowsOf(43) === "0", `psql reads ${rowsOf(43)} rows of 43 after the rollback`);
      await mode("auto");
      await pw.check();
    });

    await test("stopped: a statement the server stops at once is said as cancelled and nothing more, and one it stops after the answer is told as stopped by the server, neither kept in the History", async () => {
      const asked = waitsAnswered.length;
      await stopOnServer("select pg_sleep(60) as stopped_at_once", "stopped_at_once");
      await statusLine.filter({ hasText: /^Cancelled after 0 rows$/ }).waitFor();
      await until(() => waitsAnswered.length > asked, "nothing asked what became of the stopped statement");
      await panel.filter({ hasText: exactly(en["result.empty.cancelled"]) }).waitFor();
      expect(
        (await statusLine.textContent()) === "Cancelled after 0 rows",
        `the status line says ${await statusLine.textContent()}`,
      );
      expect((await said.getByText(en["run.stillRunning.said"], { exact: true }).count()) === 0, "said to run on");

      // The server takes the cancel and runs on, held at the gate until the request answered cancelled; then,
      // in its last sleep, psql stops it (one signal, straight to the backend).
      const later = caughtThenGate + ` perform pg_sleep(60); insert into told_rows values (44); end $$`;
      await stopPastTheGate(44, later);
      await statusLine.filter({ hasText: /^Cancelled after 0 rows$/ }).waitFor();
      await until(() => sleeping("told_rows values (44)"), "the block never reached its last sleep");
      cluster.value(
        "select count(pg_cancel_backend(pid)) from pg_stat_activity where query like '%told_rows values (44)%' and pid <> pg_backend_pid()",
      );
      await statusLine.filter({ hasText: exactly("Cancelled by the server after 0 rows") }).waitFor();
      await panel.filter({ hasText: exactly(en["result.empty.toldCancelled"]) }).waitFor();
      await result.locator(".quorvantel-empty p", { hasText: exactly(en["run.told.cancelledAdvice"]) }).waitFor();
      await said.getByText(en["run.stillRunning.said"], { exact: true }).waitFor({ state: "detached" });
      expect(rowsOf(44) === "0", "the block the server stopped wrote its row");
      expect(historyOf("stopped_at_once").length === 0, `the history keeps ${historyOf("stopped_at_once")}`);
      expect(
        historyOf("told_rows values (44)").length === 0,
        `the history keeps ${historyOf("told_rows values (44)")}`,
      );
      await pw.check();
    });
  } finally {
    await page.close();
    closeSessions(bin, env);
    program.stop();
    proxy.close();
    cluster.stop();
  }
}
