// Browser flows of the connection form's Test against real servers and the
// project's peers: a Redis user without a password, tested with the box
// empty, is reached as that user; a ClickHouse user without a password is
// reached, and a login the server refuses with the box empty or a password
// typed says what the server answered; Snowflake's encryption note says that
// a host without http:// before it is reached over https:// whatever the
// switch says, and the failure at a port that serves plain HTTP says to
// write http:// before the host, which then reaches it; a PostgreSQL address
// that closes every connection at once is refused with the program's own
// sentence in the page's language, the client library's words after it as
// psql prints them.
import { execFile, execFileSync, spawn } from "node:child_process";
import { createServer } from "node:net";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { hangGuardMs, until } from "./guard.mjs";
import { qvCall, speak } from "./work.mjs";
import { catalogue } from "./catalogue.mjs";

/** A program that prints a line on its standard output: the process and the first match. */
function startPrinting(command, args, re, options = {}) {
  const child = spawn(command, args, { stdio: ["pipe", "pipe", "pipe"], ...options });
  const found = new Promise((ok, fail) => {
    let out = "";
    const timer = setTimeout(() => fail(new Error(`${command} never printed ${re}: ${out}`)), hangGuardMs);
    child.stdout.on("data", (d) => {
      out += d;
      const m = re.exec(out);
      if (m) (clearTimeout(timer), ok(m));
    });
    child.on("exit", (code) => fail(new Error(`${command} ended (${code}): ${out}`)));
  });
  return { child, found };
}

export async function formTestFlows({ test, skip, expect, watch, context, bin, repo, shots, startProgram }) {
  const names = {
    redis: "form test: a Redis user without a password, the box left empty, is reached as that user",
    clickhouse:
      "form test: a ClickHouse user without a password is reached, and a refused login says what the server answered",
    snowflake:
      "form test: Snowflake's Off says what reaches it unencrypted, and a plain HTTP port says to write http://",
    closing:
      "form test: a PostgreSQL address that closes the connection at once is refused in the page's language, the client library's words after it as psql prints them",
  };
  const program = startProgram(["--headless"]);
  const page = await context.newPage();
  const call = (cmd, args = {}) => qvCall(bin, program.env, cmd, args);
  let windows = 0;
  /** The connections window, a fresh page on the form each time. */
  const form = async () => {
    expect(
      call("open_child_window", { surface: "connections", title: "Connections", page: null }).ok,
      "the connections window opens",
    );
    windows++;
    const nth = new RegExp(`(?:window connections: \\S+[\\s\\S]*?){${windows - 1}}window connections: (\\S+)`);
    const cw = await context.newPage();
    await cw.goto((await program.stderrMatch(nth))[1]);
    await cw.waitForSelector(".quorvantel-conn-form");
    return cw;
  };
  const fill = async (cw, kind, fields) => {
    await cw.getByRole("radio", { name: kind }).click();
    for (const [label, value] of Object.entries(fields)) await cw.getByLabel(label, { exact: true }).fill(value);
  };
  const verdict = async (cw, text) => {
    const status = cw.locator(".quorvantel-conn-form [role=status]", { hasText: text });
    await status.waitFor().catch(async () => {
      const shown = await cw.locator(".quorvantel-conn-form [role=status]").allTextContents();
      throw new Error(`the test's line is not "${text}": ${shown.join(" | ")}`);
    });
  };
  const testIt = (cw) => cw.getByRole("button", { name: "Test connection" }).click();
  const reached = "The connection can be opened. Nothing has been saved yet.";
  try {
    await page.goto(await program.address);
    await page.waitForSelector(".quorvantel-row.is-status");

    // ---- PostgreSQL: an address that takes each connection and closes it at once.
    await test(names.closing, async () => {
      const closer = createServer((socket) => socket.destroy());
      await new Promise((ok) => closer.listen(0, "127.0.0.1", ok));
      const port = closer.address().port;
      try {
        // The client library's words, as psql (the same library) prints them after its own "psql: error: ";
        // it runs beside this process, whose listener has to take its connection.
        const psql = await new Promise((done) =>
          execFile(
            "psql",
            ["-X", "-w", `host=127.0.0.1 port=${port} user=clerk dbname=shop connect_timeout=30`, "-c", "select 1"],
            { encoding: "utf8", env: { ...process.env, PGSSLMODE: undefined, PGPASSWORD: undefined } },
            (error, stdout, stderr) => done({ status: error?.code ?? 0, stderr }),
          ),
        );
        const library = psql.stderr.replace(/^psql: error: /, "").trimEnd();
        expect(
          psql.status !== 0 && library.includes("server closed the connection unexpectedly"),
          `psql's words: ${psql.stderr}`,
        );
        const cw = await form();
        const w = watch(cw);
        await fill(cw, "PostgreSQL", {
          Name: "Closing",
          Host: "127.0.0.1",
          Port: String(port),
          Database: "shop",
          User: "clerk",
        });
        const line = cw.locator(".quorvantel-conn-form [role=status].is-bad");
        for (const language of ["en", "ru"]) {
          const words = catalogue(language);
          await speak(cw, bin, program.env, language);
          await cw.getByRole("button", { name: words["form.test"] }).click();
          const want = words["said.errorConnecting"].replace("{{rest}}", library);
          // The refusal's line, once it reads as it should; the hang guard names what it read instead.
          let shown;
          await until(
            async () => (shown = (await line.count()) ? await line.textContent() : null) === want,
            () => `${language}: the verdict reads ${JSON.stringify(shown)}, not ${JSON.stringify(want)}`,
          );
          await cw.screenshot({ path: join(shots, `form-test-closed-at-once-${language}.png`) });
        }
        await speak(cw, bin, program.env, "en");
        await w.check();
        await cw.close();
      } finally {
        closer.close();
      }
    });

    // ---- Redis: a user made without a password, on a server that asks the default user for one.
    let redisDir;
    try {
      redisDir = mkdtempSync(join(tmpdir(), "qv-ui-form-redis-"));
      execFileSync("bash", [join(repo, "scripts/redis-test-server"), "start", redisDir], {
        stdio: ["ignore", "ignore", "inherit"],
      });
    } catch (e) {
      skip(names.redis, `no Redis server: ${e.message}`);
      redisDir = undefined;
    }
    if (redisDir)
      await test(names.redis, async () => {
        const facts = Object.fromEntries(
          readFileSync(join(redisDir, "server.env"), "utf8")
            .trim()
            .split("\n")
            .map((l) => l.split(/=(.*)/s).slice(0, 2)),
        );
        const cli = (...args) =>
          execFileSync("redis-cli", ["-h", "127.0.0.1", "-p", facts.RT_PORT, ...args], {
            env: { ...process.env, REDISCLI_AUTH: facts.RT_PASSWORD },
            encoding: "utf8",
          }).trim();
        expect(cli("ACL", "SETUSER", "qv_reader", "reset", "on", "nopass", "~*", "&*", "+@all") === "OK", "the user");
        const cw = await form();
        const w = watch(cw);
        await fill(cw, "Redis", { Name: "Reader", Host: "127.0.0.1", Port: facts.RT_PORT, User: "qv_reader" });
        await testIt(cw);
        await verdict(cw, reached);
        await cw.screenshot({ path: join(shots, "form-test-redis-no-password.png") });
        await w.check();
        await cw.close();
      });
    if (redisDir)
      try {
        execFileSync("bash", [join(repo, "scripts/redis-test-server"), "stop", redisDir], { stdio: "ignore" });
      } finally {
        rmSync(redisDir, { recursive: true, force: true });
      }

    // ---- ClickHouse: the peer's one user has no password.
    const chData = mkdtempSync(join(tmpdir(), "qv-ui-form-ch-"));
    const ch = startPrinting(
      "node",
      [join(repo, "testing/clickhouse-peer/peer.js"), "--data", chData, "--user", "reader"],
      /CH_PORT=(\d+)/,
    );
    let chPort;
    try {
      chPort = (await ch.found)[1];
    } catch (e) {
      skip(names.clickhouse, `no ClickHouse peer: ${e.message}`);
    }
    if (chPort)
      await test(names.clickhouse, async () => {
        const cw = await form();
        const w = watch(cw);
        await fill(cw, "ClickHouse", {
          Name: "Analytics",
          Host: "127.0.0.1",
          Port: chPort,
          Database: "default",
          User: "reader",
        });
        await testIt(cw);
        await verdict(cw, reached);
        await cw.screenshot({ path: join(shots, "form-test-clickhouse-no-password.png") });
        // A user name the server does not know: the empty box went, and the server says why it refused.
        await cw.getByLabel("User", { exact: true }).fill("nobody");
        await testIt(cw);
        await verdict(
          cw,
          "Type the password to try it: a test sends only what is in the form, never the stored one. The server " +
            "refused the login with no password: Code: 516. DB::Exception: nobody: Authentication failed",
        );
        // The long line stays readable: scrolled to, it lies whole inside the window.
        const line = cw.locator(".quorvantel-conn-form [role=status]");
        await line.scrollIntoViewIfNeeded();
        const box = await line.boundingBox();
        const height = await cw.evaluate(() => window.innerHeight);
        expect(
          box && box.y >= 0 && box.y + box.height <= height,
          `the line lies inside the window: ${JSON.stringify(box)}`,
        );
        await cw.screenshot({ path: join(shots, "form-test-clickhouse-unknown-user.png") });
        // A password typed and refused is not met with a request to type one.
        await cw.getByLabel("User", { exact: true }).fill("reader");
        await cw.getByLabel("Password", { exact: true }).fill("not one");
        await testIt(cw);
        await verdict(cw, "the server refused that password: Code: 516. DB::Exception: reader: Authentication failed");
        expect((await cw.getByText("Type the password to try it").count()) === 0, "no request to type a password");
        await w.check();
        await cw.close();
      });
    ch.child.kill("SIGTERM");
    rmSync(chData, { recursive: true, force: true });

    // ---- Snowflake: the project's peer serves plain HTTP.
    const sf = startPrinting(join(bin, "qv-snowflake-peer"), [], /port (\d+)/);
    let sfPort;
    try {
      sfPort = (await sf.found)[1];
    } catch (e) {
      skip(names.snowflake, `no Snowflake peer: ${e.message}`);
    }
    if (sfPort)
      await test(names.snowflake, async () => {
        // The handshake that is never answered is waited on for the connect time-out.
        const settings = call("get_settings").value;
        expect(call("save_settings", { settings: { ...settings, connectTimeoutSecs: 1 } }).ok, "a short time-out");
        const cw = await form();
        const w = watch(cw);
        await fill(cw, "Snowflake", {
          Name: "Warehouse",
          Host: "127.0.0.1",
          Port: sfPort,
          Database: "SALES",
          User: "ann",
          Password: "pw",
        });
        const note = cw.locator(".quorvantel-tls .quorvantel-note").first();
        await note.getByText("Snowflake is reached over https:// all the same").waitFor();
        expect(
          (await cw.getByRole("radio", { name: "Off", exact: true }).getAttribute("aria-checked")) === "true",
          "encryption is off",
        );
        await testIt(cw);
        await verdict(
          cw,
          "that port likely serves plain HTTP. Write http:// before the host, or give the port its TLS",
        );
        await cw.screenshot({ path: join(shots, "form-test-snowflake-https.png") });
        await cw.getByLabel("Host", { exact: true }).fill("http://127.0.0.1");
        await note.getByText("Not encrypted: statements and rows cross the network as they are").waitFor();
        await testIt(cw);
        await verdict(cw, reached);
        await cw.screenshot({ path: join(shots, "form-test-snowflake-http.png") });
        await w.check();
        await cw.close();
        call("save_settings", { settings });
      });
    sf.child.stdin.end();
  } finally {
    await page.close();
    program.stop();
  }
}
