// Browser flows of the workspace: a PostgreSQL 15 cluster and a SQLite file
// made for the run, connections added and opened from the interface, the
// tree browsed, statements run, paged, counted and cancelled.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { en } from "./catalogue.mjs";
import { planFlows } from "./plan.mjs";
import { editFlows } from "./edit.mjs";
import { ddlFlows } from "./ddl.mjs";
import { ddlShapeFlows } from "./ddl-shapes.mjs";
import { copyFlows } from "./copy.mjs";
import { compareFlows } from "./compare.mjs";
import { loadFlows } from "./load.mjs";
import { exportFlows } from "./export.mjs";
import { transferFlows } from "./transfer.mjs";
import { consoleFlows } from "./console.mjs";
import { roadFlows } from "./road.mjs";
import { panelFlows } from "./panels.mjs";
import { dumpFlows } from "./dump.mjs";
import { compareRowsFlows } from "./compare-rows.mjs";
import { diagramFlows } from "./diagram.mjs";
import { hangGuardMs, until } from "./guard.mjs";
import { choose } from "./console-page.mjs";

/** Calls one command of the running program; answers {ok, value} or {ok: false, error}. */
export function qvCall(bin, env, cmd, args = {}, window = "main") {
  const r = spawnSync(join(bin, "qv-call"), ["--window", window, cmd, JSON.stringify(args)], {
    env,
    encoding: "utf8",
    timeout: hangGuardMs,
  });
  const last = (r.stdout ?? "").trim().split("\n").pop() ?? "";
  try {
    const v = JSON.parse(last);
    return v.status === "ok" ? { ok: true, value: v.data } : { ok: false, error: JSON.stringify(v.error ?? v) };
  } catch {
    return { ok: false, error: `${last} ${r.stderr ?? ""}`.trim() };
  }
}

/** A caller of the program's commands whose answer must be a success: it answers the value. */
export const callingOk =
  (bin, env, expect) =>
  (cmd, args = {}, window = "main") => {
    const r = qvCall(bin, env, cmd, args, window);
    expect(r.ok, `${cmd}: ${r.error}`);
    return r.value;
  };

/**
 * Puts the interface in another language as the settings window does: the
 * settings are saved, the program tells every window, and the page follows.
 */
export async function speak(page, bin, env, lang) {
  const settings = qvCall(bin, env, "get_settings");
  if (!settings.ok) throw new Error(`get_settings: ${settings.error}`);
  const saved = qvCall(bin, env, "save_settings", { settings: { ...settings.value, language: lang } });
  if (!saved.ok) throw new Error(`save_settings: ${saved.error}`);
  await page.waitForFunction((l) => document.documentElement.lang === l, lang);
}

/** The first command of the road the program does not answer yet, or none. */
function missingCommand(bin, env) {
  const probes = [
    ["list_connections", {}],
    ["list_sessions", {}],
    ["statement_at", { kind: "postgres", sql: "select 1", caret: 0 }],
    ["statement_parameters", { sql: "select 1" }],
    ["split_script", { kind: "postgres", sql: "select 1" }],
  ];
  for (const [cmd, args] of probes) if (!qvCall(bin, env, cmd, args).ok) return cmd;
  return undefined;
}

/**
 * The console's strip offers the connection the tree shows when the console
 * holds a script of another connection: pressing it moves the console there.
 */
export const consoleOffer = (page, label) =>
  page.locator(".quorvantel-console-strip").getByRole("button", { name: `Run on ${label} instead`, exact: true });

export function startCluster(repo) {
  const dir = mkdtempSync(join(tmpdir(), "qv-ui-pg-"));
  execFileSync("bash", [join(repo, "scripts/pg-test-cluster"), "start", dir], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  const facts = Object.fromEntries(
    readFileSync(join(dir, "cluster.env"), "utf8")
      .trim()
      .split("\n")
      .map((l) => l.split(/=(.*)/s).slice(0, 2)),
  );
  const psqlArgs = (sql) => [
    "-h",
    facts.PGT_HOST,
    "-p",
    facts.PGT_PORT,
    "-U",
    facts.PGT_USER,
    "-d",
    facts.PGT_DATABASE,
    "-v",
    "ON_ERROR_STOP=1",
    "-c",
    sql,
  ];
  const psqlEnv = { ...process.env, PGPASSWORD: facts.PGT_PASSWORD };
  /** The one value a query answers, as text. */
  const value = (sql) =>
    execFileSync("/usr/lib/postgresql/15/bin/psql", ["-X", "-A", "-t", ...psqlArgs(sql)], {
      env: psqlEnv,
      encoding: "utf8",
      stdio: ["ignore", "pipe", "inherit"],
    }).trim();
  const psql = (sql) =>
    execFileSync(
      "/usr/lib/postgresql/15/bin/psql",
      [
        "-h",
        facts.PGT_HOST,
        "-p",
        facts.PGT_PORT,
        "-U",
        facts.PGT_USER,
        "-d",
        facts.PGT_DATABASE,
        "-v",
        "ON_ERROR_STOP=1",
        "-c",
        sql,
      ],
      { env: { ...process.env, PGPASSWORD: facts.PGT_PASSWORD }, stdio: ["ignore", "ignore", "inherit"] },
    );
  /**
   * Runs `sql` in a psql of its own that stays connected while it runs (a
   * lock taken and held by a sleep after it), without waiting for it; the
   * answer ends that server session.
   */
  const holding = (sql) => {
    const child = spawn("/usr/lib/postgresql/15/bin/psql", ["-X", "-q", ...psqlArgs(sql)], {
      env: psqlEnv,
      stdio: "ignore",
    });
    return {
      end: () => {
        if (child.pid)
          value(
            `select pg_terminate_backend(pid) from pg_stat_activity where application_name = 'psql' and query = '${sql.replace(/'/g, "''")}'`,
          );
        child.kill();
      },
    };
  };
  return {
    dir,
    facts,
    psql,
    value,
    holding,
    stop: () => execFileSync("bash", [join(repo, "scripts/pg-test-cluster"), "stop", dir], { stdio: "ignore" }),
  };
}

/**
 * Answers the unlock panel under the dock: opens the vault, or makes it with
 * the password typed twice when the panel says there is none yet.
 */
/**
 * Starts counting the calls the page sends to the program: each call's
 * command name goes to `window.__qvSentCalls`. The calls leave through the
 * socket's worker (or the page's own socket where there is none), so both
 * roads are watched. Resolves to a function that stops watching.
 */
export async function watchSentCalls(page) {
  await page.evaluate(() => {
    const sent = (window.__qvSentCalls = []);
    const note = (data) => {
      if (typeof data !== "string") return;
      try {
        sent.push(JSON.parse(data).cmd ?? "?");
      } catch {
        sent.push("?");
      }
    };
    const send = WebSocket.prototype.send;
    const post = Worker.prototype.postMessage;
    WebSocket.prototype.send = function (data) {
      note(data);
      return send.call(this, data);
    };
    Worker.prototype.postMessage = function (data, ...rest) {
      note(data);
      return post.call(this, data, ...rest);
    };
    window.__qvUnwatchCalls = () => {
      WebSocket.prototype.send = send;
      Worker.prototype.postMessage = post;
    };
  });
  return () => page.evaluate(() => window.__qvUnwatchCalls?.()).catch(() => {});
}

export async function answerUnlock(page, master) {
  const unlock = page.locator("form.quorvantel-question[data-question=unlock]");
  const making = page.locator("form.quorvantel-question[data-question=make-vault]");
  await unlock.or(making).first().waitFor({ timeout: hangGuardMs });
  if (await unlock.count()) {
    await unlock.locator("input[type=password]").first().fill(master);
    await unlock.getByRole("button", { name: "Unlock" }).click();
    // A vault removed since the panel asked: the program's refusal turns it into the making question.
    const made = await Promise.race([
      making.waitFor({ timeout: hangGuardMs }).then(() => true),
      unlock.waitFor({ state: "detached", timeout: hangGuardMs }).then(() => false),
    ]).catch(() => false);
    if (!made) return;
  }
  await making.locator("input[type=password]").nth(0).fill(master);
  await making.locator("input[type=password]").nth(1).fill(master);
  await making.getByRole("button", { name: "Make the vault" }).click();
  await making.waitFor({ state: "detached", timeout: hangGuardMs }).catch(() => {});
}

/** Reads a tree folder again through its menu: an earlier flow may have listed it before its entries were made. */
export async function refreshFolder(page, folder) {
  await folder.click({ button: "right" });
  const menu = page.getByRole("menu", { name: "Actions for this folder" });
  await menu.getByRole("menuitem", { name: "Refresh", exact: true }).click();
  await menu.waitFor({ state: "detached" });
}

/** Closes every session the program holds, as a flow ends. */
export function closeSessions(bin, env) {
  const open = qvCall(bin, env, "list_sessions");
  for (const s of open.ok ? open.value : []) qvCall(bin, env, "close_session", { sessionId: s.id });
}

export const connectionDraft = (over) => ({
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

export async function workFlows({ test, skip, expect, watch, context, page, program, bin, repo, shots }) {
  const names = [
    "adds, opens and browses a PostgreSQL connection and opens a table's rows from the tree",
    "runs a statement with the default key, pages, counts and cancels",
    "asks before an unguarded delete on production and refuses it on a read-only connection",
    "creates, browses and queries a SQLite connection made from a file chosen in the dialog",
  ];
  const lists = ["list_connections", "list_sessions"].find((c) => !qvCall(bin, program.env, c).ok);
  if (lists) {
    for (const n of names) skip(n, `the program does not answer ${lists} yet`);
    return;
  }
  const missing = missingCommand(bin, program.env);
  const cluster = startCluster(repo);
  const f = cluster.facts;
  const psqlValue = cluster.value;
  cluster.psql(
    "create table orders (id integer primary key, name text not null, placed timestamptz default now()); insert into orders select g, 'order ' || g from generate_series(1, 40) g;",
  );
  const w = watch(page);
  const exactly = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
  const tree = (label) =>
    page
      .locator("[role=treeitem]")
      .filter({ has: page.locator(".quorvantel-tree-label", { hasText: exactly(label) }) })
      .first();
  const expandRow = async (label) => {
    const row = tree(label);
    if ((await row.count()) === 0) return;
    if ((await row.getAttribute("aria-expanded")) === "false") await row.locator(".quorvantel-chevron").click();
  };
  const typeInConsole = async (sql) => {
    const editor = page.locator(".quorvantel-editor .cm-content");
    await editor.click();
    await page.keyboard.press("Control+A");
    await page.keyboard.type(sql);
    // A completion list left open would cover the editor for the next click.
    // The editor starts its suggestions on a timer of its own a moment after
    // the last key; a timer set in the page after it, with a longer delay,
    // fires after it, so the Escape finds the list open or its question
    // asked, and closes either.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    await page.keyboard.press("Escape");
  };
  const runInConsole = async (sql) => {
    await typeInConsole(sql);
    await page.keyboard.press("Control+Enter");
  };
  const statusLine = () => page.locator(".quorvantel-result[data-surface='console-1'] .quorvantel-status-line");
  /** Opens a connection from its tree root, answering the password question when it comes. */
  const openFromTree = async (label, password) => {
    await tree(label).dblclick();
    const ask = page.locator("form.quorvantel-question", {
      hasText: `${label} wants a password, and there is none in the secret store for it.`,
    });
    const strip = page
      .locator(".quorvantel-console-strip")
      .filter({ has: page.locator("span", { hasText: exactly(label) }) });
    const offer = consoleOffer(page, label);
    await Promise.race([ask.waitFor(), strip.waitFor(), offer.waitFor()]).catch(() => {});
    if (await ask.count()) {
      await ask.locator("input[type=password]").fill(password);
      await ask.getByRole("button", { name: "Connect" }).click();
      await Promise.race([strip.waitFor(), offer.waitFor()]).catch(() => {});
    }
    // Opened from the tree, a connection reaches the console that holds another's script only when asked.
    if (!(await strip.count()) && (await offer.count())) await offer.click();
    await strip.waitFor().catch(async () => {
      throw new Error(
        `${label} did not open; the banner says: ${await page
          .locator(".quorvantel-banner")
          .textContent()
          .catch(() => "")}`,
      );
    });
  };
  /** Saves a connection to the cluster under `name` once (with `over` in its draft), and opens and chooses it unless it already is. */
  const connect = async (name, over = {}) => {
    const listed = qvCall(bin, program.env, "list_connections");
    if (!(listed.ok && listed.value.some((c) => c.name === name))) {
      const draft = connectionDraft({
        name,
        host: f.PGT_HOST,
        port: Number(f.PGT_PORT),
        database: f.PGT_DATABASE,
        username: f.PGT_USER,
        ...over,
      });
      expect(
        qvCall(bin, program.env, "save_connection", {
          draft,
          secrets: { password: null, keyPassphrase: null, tunnelPassword: null },
        }).ok,
        `saves ${name}`,
      );
    }
    // After earlier flows opened long branches a connection's root may be
    // out of the rows the tree draws, or far below its view, where a double
    // click can land on a row the scrolling has moved there instead; the
    // branches are folded away before a connection is looked for or opened.
    const chosenAlready = page
      .locator(".quorvantel-console-strip")
      .filter({ has: page.locator("span", { hasText: exactly(name) }) });
    const collapse = page.getByRole("button", { name: "Collapse all", exact: true });
    const drawn = (await tree(name).count()) > 0;
    if ((!drawn || !(await chosenAlready.count())) && (await collapse.isEnabled())) await collapse.click();
    await tree(name).waitFor();
    const unlock = page.locator("form.quorvantel-question", { hasText: "Master password" });
    if (
      qvCall(bin, program.env, "secret_store_info").value?.kind === "locked" &&
      (await unlock.waitFor().then(
        () => true,
        () => false,
      ))
    ) {
      await answerUnlock(page, "a master password for this run");
    }
    const chosen = page
      .locator(".quorvantel-console-strip")
      .filter({ has: page.locator("span", { hasText: exactly(name) }) });
    if (!(await chosen.count())) await openFromTree(name, f.PGT_PASSWORD);
  };
  try {
    await test(names[0], async () => {
      await page.reload();
      const first = page.locator(".quorvantel-first-run");
      await first.waitFor();
      const kinds = await first.locator(".quorvantel-first-run-kinds li").allTextContents();
      expect(
        kinds.length === 16 && kinds[0].endsWith("PostgreSQL") && kinds[15].endsWith("ODBC"),
        `first-run kinds: ${kinds}`,
      );
      await page.screenshot({ path: join(shots, "first-run.png") });
      expect(
        qvCall(bin, program.env, "open_child_window", { surface: "connections", title: "Connections", page: null }).ok,
        "the connections window opens",
      );
      const address = (await program.stderrMatch(/window connections: (\S+)/))[1];
      const cw = await context.newPage();
      const cww = watch(cw);
      await cw.goto(address);
      await cw.waitForSelector(".quorvantel-conn-form");
      await cw.getByLabel("Name", { exact: true }).fill("Shop");
      await cw.getByLabel("Host", { exact: true }).fill(f.PGT_HOST);
      await cw.getByLabel("Port", { exact: true }).fill(f.PGT_PORT);
      await cw.getByLabel("Database", { exact: true }).fill(f.PGT_DATABASE);
      await cw.getByLabel("User", { exact: true }).fill(f.PGT_USER);
      await cw.getByRole("button", { name: "Save" }).click();
      await cw.locator(".quorvantel-conn-row", { hasText: "Shop" }).waitFor();
      await cw.screenshot({ path: join(shots, "connections.png") });
      await cww.check();
      // Closing through the window's own button lets the window be opened again.
      await cw.locator(".quorvantel-frame [data-action=close]").click();
      await cw.close();

      await page.waitForSelector(".quorvantel-dock-area");
      await tree("Shop").waitFor();
      const store = qvCall(bin, program.env, "secret_store_info");
      if (!store.ok) {
        skip(
          "opening Shop through the password question and browsing its tree",
          `secret_store_info does not answer yet: ${store.error}`,
        );
        return void (await w.check());
      }
      if (store.value?.kind === "locked") {
        // Without a platform store the encrypted file waits for its master
        // password; the unlock panel under the dock takes it.
        const unlock = page.locator("form.quorvantel-question", { hasText: "Master password" });
        await unlock.waitFor();
        await answerUnlock(page, "a master password for this run");
      }
      await tree("Shop").dblclick();
      const ask = page.locator("form.quorvantel-question", {
        hasText: "Shop wants a password, and there is none in the secret store for it.",
      });
      await ask.waitFor().catch(async () => {
        throw new Error(
          `no password question; the banner says: ${await page
            .locator(".quorvantel-banner")
            .textContent()
            .catch(() => "")}`,
        );
      });
      await ask.locator("input[type=password]").fill(f.PGT_PASSWORD);
      await ask.getByRole("button", { name: "Connect" }).click();
      await page.waitForFunction(() => document.querySelectorAll("[role=treeitem]").length > 1, null);
      for (const label of [f.PGT_DATABASE, "public", "Tables", "orders", "Columns"]) {
        await tree(label).waitFor();
        await expandRow(label);
      }
      await tree("placed").waitFor();
      await page.screenshot({ path: join(shots, "tree.png") });
      await tree("orders").dblclick();
      const table = page.locator(".quorvantel-result[data-surface^='table:']");
      await table.locator("[role=gridcell]", { hasText: /^order 1$/ }).waitFor();
      await table.locator(".quorvantel-status-line", { hasText: /^40 rows · / }).waitFor();
      await w.check();
    });

    const running = async (name, fn) =>
      missing ? skip(name, `the program does not answer ${missing} yet`) : test(name, fn);
    await running(names[1], async () => {
      await runInConsole("select * from generate_series(1, 1200) g");
      const position = page.locator(".quorvantel-result[data-surface='console-1'] .quorvantel-page-position");
      await position.filter({ hasText: "Page 1 · 500+ rows" }).waitFor();
      await page.screenshot({ path: join(shots, "console.png") });
      // A scroll refills the row elements already drawn, whatever its length:
      // the same elements show the rows now on screen, each its own number.
      const drawn = await page.evaluate(async () => {
        const grid = document.querySelector(".quorvantel-result[data-surface='console-1'] [role=grid]");
        const rows = () =>
          [...grid.querySelectorAll("[role=row][aria-rowindex]")].filter((r) => r.querySelector("[role=gridcell]"));
        const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        grid.scrollTop = 26 * 30;
        await frame();
        const before = new Set(rows());
        grid.scrollTop = 26 * 310;
        await frame();
        const after = rows();
        const shown = after.map((r) => [
          Number(r.getAttribute("aria-rowindex")) - 1,
          r.querySelector("[role=gridcell]").textContent,
        ]);
        return { kept: after.length === before.size && after.every((r) => before.has(r)), count: after.length, shown };
      });
      expect(drawn.kept, `the scroll made or removed row elements (${drawn.count} drawn)`);
      const numbers = drawn.shown.map(([n]) => n).sort((a, b) => a - b);
      expect(
        numbers[0] > 290 && numbers.every((n, i) => i === 0 || n === numbers[i - 1] + 1),
        `the rows drawn after the scroll: ${numbers.join(",")}`,
      );
      expect(
        drawn.shown.every(([n, text]) => text === String(n)),
        `each row shows its own value: ${JSON.stringify(drawn.shown.slice(0, 5))}`,
      );
      // A click lands on the cell under it, found by the grid's one handler
      // (a row from the middle of those drawn, which is on screen).
      const middle = new RegExp(`^${numbers[Math.floor(numbers.length / 2)]}$`);
      await page.locator(".quorvantel-result[data-surface='console-1'] [role=gridcell]", { hasText: middle }).click();
      await page
        .locator(".quorvantel-result[data-surface='console-1'] [role=gridcell].is-selected", { hasText: middle })
        .waitFor();
      // The arrow keys carry the selection past the rows in view, down and
      // then up: the grid scrolls so the selected cell is whole, below the
      // head that stays at its top and above its foot.
      const from = numbers[Math.floor(numbers.length / 2)];
      const selected = (n) =>
        page
          .locator(".quorvantel-result[data-surface='console-1'] [role=gridcell].is-selected", {
            hasText: new RegExp(`^${n}$`),
          })
          .waitFor();
      const whole = () =>
        page.evaluate(async () => {
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          const grid = document.querySelector(".quorvantel-result[data-surface='console-1'] [role=grid]");
          const head = grid.querySelector(".quorvantel-grid-top").getBoundingClientRect();
          const cell = grid.querySelector("[role=gridcell].is-selected").getBoundingClientRect();
          const foot = grid.getBoundingClientRect().top + grid.clientHeight;
          return {
            whole: cell.top >= head.bottom - 0.5 && cell.bottom <= foot + 0.5,
            cell: [cell.top, cell.bottom],
            view: [head.bottom, foot],
          };
        });
      for (let k = 0; k < 40; ++k) await page.keyboard.press("ArrowDown");
      await selected(from + 40);
      const below = await whole();
      expect(below.whole, `the cell selected below the view is not whole in it: ${JSON.stringify(below)}`);
      for (let k = 0; k < 80; ++k) await page.keyboard.press("ArrowUp");
      await selected(from - 40);
      const above = await whole();
      expect(above.whole, `the cell selected above the view is not whole in it: ${JSON.stringify(above)}`);
      await page.evaluate(
        () => (document.querySelector(".quorvantel-result[data-surface='console-1'] [role=grid]").scrollTop = 0),
      );
      await page.locator(".quorvantel-result[data-surface='console-1']").getByRole("button", { name: "Next" }).click();
      await position.filter({ hasText: "Page 2 · 1,000+ rows" }).waitFor();
      await page
        .locator(".quorvantel-result[data-surface='console-1'] [role=gridcell]", { hasText: /^501$/ })
        .first()
        .waitFor();
      await page
        .locator(".quorvantel-result[data-surface='console-1']")
        .getByRole("button", { name: "Count the rows to reach the last page" })
        .click();
      await position.filter({ hasText: "Page 3 of 3 · 1,200 rows" }).waitFor();
      await page.screenshot({ path: join(shots, "grid.png") });
      // Rows per page is a select: its list opens by the keys on the size in
      // force, the arrows move, Enter chooses, the caret is back on it, and
      // the reading starts again from its first page.
      const result = page.locator(".quorvantel-result[data-surface='console-1']");
      const size = result.getByRole("button", { name: "Rows per page", exact: true });
      await size.filter({ hasText: /^500$/ }).waitFor();
      await size.focus();
      await page.keyboard.press("ArrowDown");
      await result.getByRole("option", { name: "500", exact: true }).and(page.locator(":focus")).waitFor();
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Enter");
      await size.filter({ hasText: /^1000$/ }).waitFor();
      await position.filter({ hasText: /^Page 1 / }).waitFor();
      expect(await size.evaluate((b) => document.activeElement === b), "the caret is back on Rows per page");
      await choose(result, "Rows per page", "500");
      await size.filter({ hasText: /^500$/ }).waitFor();
      await until(
        async () => (await size.getAttribute("aria-disabled")) === null,
        "the first page of 500 was never read",
      );

      await runInConsole("select pg_sleep(30)");
      await statusLine().filter({ hasText: "Running…" }).waitFor();
      // The server drops a cancel that reaches it while it still reads the
      // statement, so the button is pressed once the sleep is seen running.
      await until(
        () => psqlValue("select count(*) from pg_stat_activity where wait_event = 'PgSleep'") !== "0",
        "the sleep never ran on the server",
      );
      await page
        .locator(".quorvantel-result[data-surface='console-1'] .quorvantel-result-head")
        .getByRole("button", { name: "Cancel" })
        .click();
      await statusLine().filter({ hasText: "Cancelled after" }).waitFor();
      await w.check();
    });

    await running(names[2], async () => {
      const secrets = { password: f.PGT_PASSWORD, keyPassphrase: null, tunnelPassword: null };
      const base = { host: f.PGT_HOST, port: Number(f.PGT_PORT), database: f.PGT_DATABASE, username: f.PGT_USER };
      expect(
        qvCall(bin, program.env, "save_connection", {
          draft: connectionDraft({ ...base, name: "Live", production: true }),
          secrets,
        }).ok,
        "saves Live",
      );
      expect(
        qvCall(bin, program.env, "save_connection", {
          draft: connectionDraft({ ...base, name: "Reader", access: "readOnly" }),
          secrets,
        }).ok,
        "saves Reader",
      );
      await tree("Live").waitFor();
      await openFromTree("Live", f.PGT_PASSWORD);
      await runInConsole("delete from orders");
      const dialog = page.locator("dialog[open]", { hasText: "Run on production?" });
      await dialog.waitFor();
      expect(
        (await dialog.textContent()).includes("This statement has no WHERE and touches every row of the table."),
        "the question names the missing WHERE",
      );
      await dialog.getByRole("button", { name: "Do not run" }).click();
      await openFromTree("Reader", f.PGT_PASSWORD);
      await runInConsole("delete from orders");
      await statusLine()
        .filter({ hasText: "This connection is read-only. Only statements that read are sent from it." })
        .waitFor();
      cluster.psql("select 1 from orders where id = 40");
      await w.check();
    });

    await running(names[3], async () => {
      const dir = mkdtempSync(join(tmpdir(), "qv-ui-lite-"));
      const file = join(dir, "shop.db");
      execFileSync("python3", [
        "-c",
        `import sqlite3; c = sqlite3.connect(${JSON.stringify(file)}); c.execute("create table items (id integer primary key, title text)"); c.executemany("insert into items(title) values (?)", [("item %d" % i,) for i in range(1, 31)]); c.commit()`,
      ]);
      expect(qvCall(bin, program.env, "test_dialog_answer", { path: file }).ok, "the dialog answer is queued");
      await page.locator("[role=menubar] > [role=menuitem]", { hasText: "Database" }).click();
      await page.getByRole("menuitem", { name: en["menu.entry.connections.openFile"] }).click();
      await tree("shop").waitFor();
      await openFromTree("shop", "");
      await page.waitForFunction(() => document.querySelectorAll("[role=treeitem]").length > 4, null);
      // A file database has no schemas: its databases, then their objects.
      await tree("main").waitFor();
      await expandRow("main");
      await tree("items").waitFor();
      await tree("items").dblclick();
      const table = page.locator(".quorvantel-result[data-surface^='table:']");
      await table.locator(".quorvantel-status-line", { hasText: /^30 rows · / }).waitFor();
      await runInConsole("select * from items order by id");
      await page
        .locator(".quorvantel-result[data-surface='console-1'] [role=gridcell]", { hasText: /^item 1$/ })
        .waitFor();
      await statusLine().filter({ hasText: "30 rows" }).waitFor();
      await page.screenshot({ path: join(shots, "sqlite.png") });
      rmSync(dir, { recursive: true, force: true });
      await w.check();
    });
    if (!missing) await planFlows({ test, expect, watch, page, shots, connect, typeInConsole, runInConsole });
    if (!missing) await editFlows({ test, expect, watch, page, shots, connect, runInConsole, psql: cluster.psql });
    if (!missing)
      await ddlFlows({
        test,
        expect,
        watch,
        page,
        shots,
        connect,
        tree,
        expandRow,
        psql: cluster.psql,
        psqlValue,
        psqlHolding: cluster.holding,
        database: f.PGT_DATABASE,
      });
    if (!missing)
      await ddlShapeFlows({
        test,
        expect,
        watch,
        page,
        shots,
        connect,
        tree,
        expandRow,
        psql: cluster.psql,
        psqlValue,
        database: f.PGT_DATABASE,
      });
    if (!missing)
      await copyFlows({
        test,
        expect,
        watch,
        page,
        shots,
        connect,
        tree,
        expandRow,
        psql: cluster.psql,
        psqlValue,
        database: f.PGT_DATABASE,
      });
    if (!missing)
      await loadFlows({
        test,
        expect,
        watch,
        page,
        program,
        bin,
        shots,
        connect,
        tree,
        expandRow,
        psql: cluster.psql,
        psqlValue,
        database: f.PGT_DATABASE,
        facts: f,
      });
    if (!missing)
      await exportFlows({
        test,
        expect,
        watch,
        page,
        program,
        bin,
        shots,
        connect,
        runInConsole,
        psql: cluster.psql,
        value: psqlValue,
        facts: f,
      });
    if (!missing)
      await consoleFlows({
        test,
        expect,
        watch,
        page,
        shots,
        connect,
        typeInConsole,
        runInConsole,
        psql: cluster.psql,
        value: cluster.value,
        database: f.PGT_DATABASE,
      });
    if (!missing)
      await roadFlows({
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
      });
    if (!missing)
      await panelFlows({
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
        psql: cluster.psql,
        value: psqlValue,
        facts: f,
      });
    if (!missing)
      await dumpFlows({
        test,
        expect,
        watch,
        page,
        program,
        bin,
        shots,
        connect,
        tree,
        expandRow,
        psql: cluster.psql,
        psqlValue,
        facts: f,
      });
    if (!missing)
      await transferFlows({
        test,
        expect,
        watch,
        context,
        page,
        program,
        bin,
        shots,
        connect,
        tree,
        expandRow,
        psql: cluster.psql,
        psqlValue,
        database: f.PGT_DATABASE,
      });
    if (!missing)
      await compareFlows({
        test,
        expect,
        watch,
        context,
        page,
        shots,
        connect,
        tree,
        expandRow,
        psql: cluster.psql,
        database: f.PGT_DATABASE,
      });
    if (!missing)
      await compareRowsFlows({
        test,
        expect,
        watch,
        page,
        shots,
        connect,
        tree,
        expandRow,
        psql: cluster.psql,
        psqlValue,
        database: f.PGT_DATABASE,
      });
    if (!missing)
      await diagramFlows({
        test,
        expect,
        watch,
        page,
        program,
        bin,
        shots,
        connect,
        tree,
        expandRow,
        psql: cluster.psql,
        facts: f,
      });
  } finally {
    // Later flows start from no open session.
    const open = qvCall(bin, program.env, "list_sessions");
    for (const s of open.ok ? open.value : []) qvCall(bin, program.env, "close_session", { sessionId: s.id });
    cluster.stop();
  }
}
