// Browser flows of statements in a kind's own language: a Redis command with
// a colon in its key ("HGETALL user:1") runs from the console against a real
// Redis server and answers the hash, with no question asked about values; a
// string set from the console that is not UTF-8 shows its bytes in the value
// pane; a console whose socket the server closed says so in Russian; the
// MongoDB console's documents against the project's wire peer.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { hangGuardMs } from "./guard.mjs";
import { connectionDraft, qvCall, speak, watchSentCalls } from "./work.mjs";

function startRedis(repo) {
  const dir = mkdtempSync(join(tmpdir(), "qv-ui-redis-"));
  execFileSync("bash", [join(repo, "scripts/redis-test-server"), "start", dir], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  const facts = Object.fromEntries(
    readFileSync(join(dir, "server.env"), "utf8")
      .trim()
      .split("\n")
      .map((l) => l.split(/=(.*)/s).slice(0, 2)),
  );
  const cli = (...args) =>
    execFileSync("redis-cli", ["-h", "127.0.0.1", "-p", facts.RT_PORT, ...args], {
      env: { ...process.env, REDISCLI_AUTH: facts.RT_PASSWORD },
      encoding: "utf8",
    }).trim();
  return {
    facts,
    cli,
    stop: () => (
      execFileSync("bash", [join(repo, "scripts/redis-test-server"), "stop", dir], { stdio: "ignore" }),
      rmSync(dir, { recursive: true, force: true })
    ),
  };
}

export async function statementFlows({ test, skip, expect, watch, context, bin, repo, shots, startProgram }) {
  const name = "statements: HGETALL user:1 answers the hash from the console and asks for no values";
  const bytesName = "statements: a Redis string that is not UTF-8 shows its bytes in the value pane";
  const closedName = "statements: a Redis console whose socket the server closed says so in Russian";
  let redis;
  try {
    redis = startRedis(repo);
  } catch (e) {
    skip(closedName, `no Redis server: ${e.message}`);
    skip(bytesName, `no Redis server: ${e.message}`);
    return skip(name, `no Redis server: ${e.message}`);
  }
  const program = startProgram(["--headless"]);
  const page = await context.newPage();
  try {
    await test(name, async () => {
      const address = await program.address;
      redis.cli("HSET", "user:1", "name", "Ada", "role", "admin");
      const master = "a master password for this run";
      const made = qvCall(bin, program.env, "unlock_secrets", { master, again: master });
      expect(made.ok, `the vault is made: ${made.error}`);
      const draft = connectionDraft({
        name: "Cache",
        kind: "redis",
        host: "127.0.0.1",
        port: Number(redis.facts.RT_PORT),
        database: "0",
      });
      const saved = qvCall(bin, program.env, "save_connection", {
        draft,
        secrets: { password: redis.facts.RT_PASSWORD, keyPassphrase: null, tunnelPassword: null },
      });
      expect(saved.ok, `saves the Redis connection: ${saved.error}`);
      const w = watch(page);
      await page.goto(address);
      const root = page
        .locator("[role=treeitem]")
        .filter({ has: page.locator(".quorvantel-tree-label", { hasText: /^Cache$/ }) })
        .first();
      await root.waitFor({ timeout: hangGuardMs });
      await root.dblclick();
      await page
        .locator(".quorvantel-console-strip")
        .filter({ has: page.locator("span", { hasText: /^Cache$/ }) })
        .waitFor({ timeout: hangGuardMs });

      const unwatch = await watchSentCalls(page);
      const editor = page.locator(".quorvantel-editor .cm-content");
      await editor.click();
      await page.keyboard.press("Control+A");
      await page.keyboard.type("HGETALL user:1");
      // A completion list left open would take the keys meant for the editor.
      await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
      await page.keyboard.press("Escape");
      await page.keyboard.press("Control+Enter");
      const result = page.locator(".quorvantel-result[data-surface='console-1']");
      await result.locator("[role=gridcell]", { hasText: /^Ada$/ }).waitFor({ timeout: hangGuardMs });
      await result.locator("[role=gridcell]", { hasText: /^admin$/ }).waitFor({ timeout: hangGuardMs });
      const sent = await page.evaluate(() => window.__qvSentCalls);
      await unwatch();
      const asked = page.locator("dialog[open]", { hasText: "This statement is asking for values" });
      expect((await asked.count()) === 0, "no question about values was asked");
      expect(
        sent.includes("statement_parameters") && sent.includes("execute_query"),
        `the run asked for the parameters and ran: ${sent.join(", ")}`,
      );
      expect(!sent.includes("bind_statement"), `nothing was bound: ${sent.join(", ")}`);
      await page.screenshot({ path: join(shots, "redis-hgetall.png") });
      await w.check();
    });
    await test(bytesName, async () => {
      const w = watch(page);
      const run = async (line) => {
        const editor = page.locator(".quorvantel-editor .cm-content");
        await editor.click();
        await page.keyboard.press("Control+A");
        await page.keyboard.type(line);
        await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
        await page.keyboard.press("Escape");
        await page.keyboard.press("Control+Enter");
      };
      const result = page.locator(".quorvantel-result[data-surface='console-1']");
      await run('SET bin "\\xff\\x00a"');
      await result.locator("[role=gridcell]", { hasText: /^OK$/ }).waitFor({ timeout: hangGuardMs });
      // The server's own client reads back the three bytes the console sent.
      const held = redis.cli("--no-raw", "GET", "bin");
      expect(held === '"\\xff\\x00a"', `redis-cli reads the bytes ff 00 61: ${held}`);
      await run("GET bin");
      const cell = result.locator("[role=gridcell]", { hasText: /^\\xff0061$/ });
      await cell.waitFor({ timeout: hangGuardMs });
      await cell.click();
      const show = result.getByRole("button", { name: "Show the cell value" });
      if ((await show.getAttribute("aria-pressed")) !== "true") await show.click();
      const pane = result.locator("aside.quorvantel-value");
      await pane.locator("pre", { hasText: "00000000  ff 00 61" }).waitFor({ timeout: hangGuardMs });
      await pane.getByText("3 bytes, not text").waitFor({ timeout: hangGuardMs });
      await page.screenshot({ path: join(shots, "redis-bytes-value.png") });
      await w.check();
    });
    await test(closedName, async () => {
      const w = watch(page);
      await speak(page, bin, program.env, "ru");
      try {
        // The server ends the sockets of the session's statement connection,
        // as CLIENT KILL from elsewhere does.
        const ids = redis
          .cli("CLIENT", "LIST")
          .split("\n")
          .filter((l) => / name=quorvantel-work /.test(l))
          .map((l) => /^id=(\d+) /.exec(l)?.[1])
          .filter(Boolean);
        expect(ids.length > 0, "the console's sockets are listed by the server");
        for (const id of ids) redis.cli("CLIENT", "KILL", "ID", id);
        const editor = page.locator(".quorvantel-editor .cm-content");
        await editor.click();
        await page.keyboard.press("Control+A");
        await page.keyboard.type("PING");
        await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
        await page.keyboard.press("Escape");
        await page.keyboard.press("Control+Enter");
        // Whether the close was read before the line went out decides which
        // of the client's two sentences it is; either is said in Russian.
        const said = page.getByText(/^(сервер закрыл соединение|соединение с сервером пропало: .+)$/).first();
        await said.waitFor({ timeout: hangGuardMs });
        await page.screenshot({ path: join(shots, "redis-closed-ru.png") });
      } finally {
        await speak(page, bin, program.env, "en");
      }
      await w.check();
    });
  } finally {
    await page.close().catch(() => {});
    program.stop();
    redis.stop();
  }
}

/** The MongoDB wire peer the project's tests use, as a program holding "shop"."orders" for the user ann. */
function startMongoPeer(bin) {
  const child = spawn(join(bin, "qv-mongo-peer"), ["--user", "ann", "right"], { stdio: ["pipe", "pipe", "inherit"] });
  const port = new Promise((ok, fail) => {
    let out = "";
    const timer = setTimeout(() => fail(new Error("the MongoDB peer printed no port")), hangGuardMs);
    child.stdout.on("data", (d) => {
      out += d;
      const m = /port (\d+)/.exec(out);
      if (m) (clearTimeout(timer), ok(Number(m[1])));
    });
    child.on("error", (e) => (clearTimeout(timer), fail(e)));
    child.on("exit", (code) => (clearTimeout(timer), fail(new Error(`the MongoDB peer ended (${code})`))));
  });
  return { port, stop: () => (child.stdin.end(), child.kill()) };
}

// The MongoDB console through the page against the wire peer: a single run
// with no document under the caret has nothing to run, and Run everything
// refuses shell syntax with the console's own account of what it takes,
// before anything is sent; a find shows dates and bytes as their cell texts, at the top and
// inside a document, and the value pane reads the bytes.
export async function mongoStatementFlows({ test, skip, expect, watch, context, bin, shots, startProgram }) {
  const shellName =
    "statements: the MongoDB console runs nothing off a document and says it takes one command document for shell syntax or a document it cannot read";
  const cellsName = "statements: MongoDB dates and bytes show as DateTime and Binary at the top and inside documents";
  if (!existsSync(join(bin, "qv-mongo-peer"))) {
    skip(cellsName, "no qv-mongo-peer in the build");
    return skip(shellName, "no qv-mongo-peer in the build");
  }
  const peer = startMongoPeer(bin);
  const program = startProgram(["--headless"]);
  const page = await context.newPage();
  const result = page.locator(".quorvantel-result[data-surface='console-1']");
  const run = async (text) => {
    const editor = page.locator(".quorvantel-editor .cm-content");
    await editor.click();
    await page.keyboard.press("Control+A");
    await page.keyboard.type(text);
    // A completion list left open would take the keys meant for the editor.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    await page.keyboard.press("Escape");
    await page.keyboard.press("Control+Enter");
  };
  try {
    await test(shellName, async () => {
      const address = await program.address;
      const master = "a master password for this run";
      const made = qvCall(bin, program.env, "unlock_secrets", { master, again: master });
      expect(made.ok, `the vault is made: ${made.error}`);
      const saved = qvCall(bin, program.env, "save_connection", {
        draft: connectionDraft({
          name: "Shop",
          kind: "mongo",
          host: "127.0.0.1",
          port: await peer.port,
          database: "shop",
          username: "ann",
        }),
        secrets: { password: "right", keyPassphrase: null, tunnelPassword: null },
      });
      expect(saved.ok, `saves the MongoDB connection: ${saved.error}`);
      const w = watch(page);
      await page.goto(address);
      const root = page
        .locator("[role=treeitem]")
        .filter({ has: page.locator(".quorvantel-tree-label", { hasText: /^Shop$/ }) })
        .first();
      await root.waitFor({ timeout: hangGuardMs });
      await root.dblclick();
      await page
        .locator(".quorvantel-console-strip")
        .filter({ has: page.locator("span", { hasText: /^Shop$/ }) })
        .waitFor({ timeout: hangGuardMs });

      const unwatch = await watchSentCalls(page);
      // A single run with no document under the caret has nothing to run.
      await run("db.orders.find({})");
      await result
        .locator(".quorvantel-status-line", { hasText: /^No statement under the cursor$/ })
        .waitFor({ timeout: hangGuardMs });
      await result.getByText("The caret is not on a statement", { exact: false }).waitFor({ timeout: hangGuardMs });
      await page.screenshot({ path: join(shots, "mongo-no-document-under-caret.png") });
      // Run everything says what the console takes and where the text stops being it.
      await page.locator("[role=menubar] > [role=menuitem]", { hasText: "Run" }).click();
      await page
        .locator("[role=menu] [role=menuitem]")
        .filter({ has: page.locator(".quorvantel-menu-label", { hasText: /^Run everything$/ }) })
        .click();
      await result
        .locator(".quorvantel-status-line", {
          hasText:
            "Not sent: this console takes one command document in Extended JSON, and the text is not one (line 1, column 1).",
        })
        .waitFor({ timeout: hangGuardMs });
      await result.locator("h3", { hasText: "Nothing was sent" }).waitFor({ timeout: hangGuardMs });
      const sent = await page.evaluate(() => window.__qvSentCalls);
      await unwatch();
      expect(!sent.includes("execute_query") && !sent.includes("begin_query"), `nothing ran: ${sent.join(", ")}`);
      expect(
        (await result.getByText("The caret is not on a statement").count()) === 0,
        "the panel does not say the caret is off a statement",
      );
      await page.screenshot({ path: join(shots, "mongo-shell-syntax.png") });
      // A document the console's reader stops in (a comma before its end) is
      // refused by the driver before anything goes to the server: the panel
      // says this application sent nothing, not that the server refused it.
      await run('{"find": "orders",}');
      await result
        .locator(".quorvantel-status-line", {
          hasText: "this console takes one command document, and the text is not one (line 1, column 19)",
        })
        .waitFor({ timeout: hangGuardMs });
      await result
        .getByText("This application did not send the statement, and the reason is above.")
        .waitFor({ timeout: hangGuardMs });
      expect(
        (await result.getByText("The server refused it", { exact: false }).count()) === 0,
        "the panel does not say the server refused it",
      );
      await page.screenshot({ path: join(shots, "mongo-unread-document.png") });
      await w.check();
    });
    await test(cellsName, async () => {
      const w = watch(page);
      await run('{"find": "orders"}');
      const cell = (text) => result.locator("[role=gridcell]", { hasText: text });
      await cell('DateTime("2024-05-06 7:08:09.25 +00:00:00")').waitFor({ timeout: hangGuardMs });
      await cell('DateTime("1969-12-31 23:59:59.999 +00:00:00")').waitFor({ timeout: hangGuardMs });
      await cell('DateTime("253402300800000")').waitFor({ timeout: hangGuardMs });
      await cell('{ "on": DateTime("2024-03-10 2:30:00.0 +00:00:00"), "by": Binary(0x4, AQID) }').waitFor({
        timeout: hangGuardMs,
      });
      const bytes = cell(/^Binary\(0x0, AAEC\/w==\)$/);
      await bytes.click();
      const show = result.getByRole("button", { name: "Show the cell value" });
      if ((await show.getAttribute("aria-pressed")) !== "true") await show.click();
      const pane = result.locator("aside.quorvantel-value");
      await pane.locator("pre", { hasText: "00000000  00 01 02 ff" }).waitFor({ timeout: hangGuardMs });
      await pane.getByText("4 bytes, not text").waitFor({ timeout: hangGuardMs });
      await page.screenshot({ path: join(shots, "mongo-dates-bytes.png") });
      await w.check();
    });
  } finally {
    await page.close().catch(() => {});
    program.stop();
    peer.stop();
  }
}
