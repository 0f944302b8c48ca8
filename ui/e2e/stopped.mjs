// Browser flows of a statement whose cancel never reaches the server: one
// program over a PostgreSQL 15 cluster reached through a loopback proxy that
// forwards the session's own connections and takes the protocol's cancel
// request without ever answering it. The console's cancel answers at once
// and says the server still runs the statement; the next statement says it
// waits behind it, in English and in Russian; Commit and Roll back are held;
// the way out says first what becomes of the open transaction, and gives a
// working session at once. A change of structure asked meanwhile says in
// its dialog that it waits, and the same way out leaves it unsent. psql
// reads what the server did with the old backend and its transaction.
import { createConnection, createServer } from "node:net";
import { until } from "./guard.mjs";
import { connectionDraft as draft, closeSessions, startCluster, callingOk } from "./work.mjs";
import { shoot } from "./care.mjs";
import { catalogue } from "./catalogue.mjs";
import { consolePage, exactly } from "./console-page.mjs";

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
  const page = await context.newPage();
  const pw = watch(page);
  const { toolbar, strip, result, statusLine, tree, pick, run, typeInConsole, mode } = consolePage(page);
  const chip = toolbar.locator(".quorvantel-tx:not(.is-elsewhere) .quorvantel-tx-chip");
  const head = result.locator(".quorvantel-result-head");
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
      await head.getByText(en["run.stillRunning.said"], { exact: true }).waitFor();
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
      await head.getByText(en["run.stillRunning.waiting"], { exact: true }).waitFor();
      await panel.filter({ hasText: exactly(en["result.empty.waiting"]) }).waitFor();
      await shoot(page, shots, "stopped-waiting", bin, env);

      const settings = ok("get_settings");
      ok("save_settings", { settings: { ...settings, language: "ru" }, fields: ["language"] });
      try {
        await head.getByText(ru["run.stillRunning.waiting"], { exact: true }).waitFor();
        await panel.filter({ hasText: exactly(ru["result.empty.waiting"]) }).waitFor();
        await head.getByRole("button", { name: ru["run.stillRunning.leave"], exact: true }).click();
        const asked = page.getByRole("alertdialog", { name: ru["run.leave.title"].replace("{{name}}", "Stuck") });
        await asked.getByText(ru["run.leave.tx"], { exact: true }).waitFor();
        await page.screenshot({ path: `${shots}/stopped-leave-ru.png` });
        await asked.getByRole("button", { name: ru["run.leave.keep"], exact: true }).click();
        await asked.waitFor({ state: "detached" });
      } finally {
        ok("save_settings", { settings: { ...settings, language: "en" }, fields: ["language"] });
      }
      expect(sleeper() === backend, "keeping on waiting gave the statement up");

      await head.getByRole("button", { name: en["run.stillRunning.leave"], exact: true }).click();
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
      await head.getByText(en["run.stillRunning.said"], { exact: true }).waitFor();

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
