// Browser flows of the brokers window and the feed tabs on a program of its
// own: a Kafka cluster of mock brokers in a process of its own with a schema
// registry written here, a NATS server and a RabbitMQ node started on
// loopback by the test servers' scripts.
import { spawn, spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { hangGuardMs, until } from "./guard.mjs";
import { connectionDraft, qvCall } from "./work.mjs";
import { consolePage } from "./console-page.mjs";

// The registry's schema 2: a record of an int and a string.
const ORDER_SCHEMA = {
  type: "record",
  name: "Order",
  fields: [
    { name: "id", type: "int" },
    { name: "item", type: "string" },
  ],
};
// Framed Avro: the zero byte, the schema id in four bytes, then id 1 (zig-zag 2) and "first" (length 5, zig-zag 10).
const FRAMED_FIRST = "\u0000\u0000\u0000\u0000\u0002\u0002\u000afirst";

/** Starts the mock cluster with the topic "orders" and two messages on it; answers its bootstrap list once they are produced. */
function startKafka(bin) {
  const child = spawn(join(bin, "qv-kafka-mock"), ["orders:1"], { stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  const ready = new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error(`the mock cluster never got ready: ${out}`)), hangGuardMs);
    child.stdout.on("data", (d) => {
      out += d;
      const lines = out.split("\n");
      if (lines.includes("ready")) (clearTimeout(timer), ok(lines[0].trim()));
    });
    child.on("exit", (code) => fail(new Error(`the mock cluster ended (${code})`)));
  });
  child.stdin.write(
    JSON.stringify({
      topic: "orders",
      partition: 0,
      key: "order-1",
      value: FRAMED_FIRST,
      headers: [["source", "till <3>"]],
      timestamp: 1700000000000,
    }) + "\n",
  );
  child.stdin.write(
    JSON.stringify({
      topic: "orders",
      partition: 0,
      key: "order-2",
      value: '{"id": 2, "item": "<b>second</b>"}',
      headers: [],
    }) + "\n",
  );
  child.stdin.end();
  return { ready, stop: () => child.kill("SIGTERM") };
}

/** A schema registry that knows schema 2 and nothing else. */
async function startRegistry() {
  const server = createServer((req, res) => {
    if (req.method === "GET" && req.url === "/schemas/ids/2") {
      res.writeHead(200, { "Content-Type": "application/vnd.schemaregistry.v1+json" });
      return res.end(JSON.stringify({ schema: JSON.stringify(ORDER_SCHEMA) }));
    }
    res.writeHead(404, { "Content-Type": "application/vnd.schemaregistry.v1+json" });
    res.end(JSON.stringify({ error_code: 40403, message: "Schema not found" }));
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { url: `http://127.0.0.1:${server.address().port}`, stop: () => server.close() };
}

/** Starts one of the test servers' scripts; answers its facts, or undefined when this machine cannot run it. */
function startServer(repo, script, dir) {
  const r = spawnSync("bash", [join(repo, "scripts", script), "start", dir], { encoding: "utf8", timeout: 180000 });
  if (r.status !== 0) return undefined;
  return Object.fromEntries(
    (r.stdout ?? "")
      .split("\n")
      .filter((l) => l.includes("="))
      .map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)]),
  );
}
const stopServer = (repo, script, dir) =>
  spawnSync("bash", [join(repo, "scripts", script), "stop", dir], { timeout: 120000 });

export async function brokerFlows({ test, skip, expect, watch, context, bin, repo, shots, startProgram, tmp }) {
  if (!existsSync(join(bin, "qv-kafka-mock"))) return skip("brokers", "this build has no qv-kafka-mock");
  const program = startProgram();
  const kafka = startKafka(bin);
  const registry = await startRegistry();
  const rabbitDir = join(tmp, "rabbit");
  const natsDir = join(tmp, "nats");
  let main;
  let mw;
  let bw;
  let bww;
  /** Frames the main window received on its bridge: the feed chunks among them. */
  const received = [];
  const openMain = async () => {
    main = await context.newPage();
    mw = watch(main);
    main.on("websocket", (ws) => ws.on("framereceived", (f) => received.push(String(f.payload))));
    await main.goto(await program.address);
    await main.waitForSelector(".quorvantel-row.is-status");
  };
  const openBrokersWindow = async () => {
    expect(
      qvCall(bin, program.env, "open_child_window", { surface: "brokers", title: "Brokers", page: null }).ok,
      "the brokers window opens",
    );
    const address = (await program.stderrMatch(/window brokers: (\S+)/))[1];
    bw = await context.newPage();
    bww = watch(bw);
    await bw.goto(address);
    await bw.waitForSelector(".quorvantel-conn-form");
  };
  const field = (name) => bw.locator(`[data-field="${name}"] input`);
  const fieldError = () => bw.locator(".quorvantel-field-error").allTextContents();
  const choosePicker = async (name) => {
    await main.locator(".quorvantel-picker:not(.quorvantel-project-picker)").click();
    // The row that chooses it, not the one that closes it once it is open.
    await main.getByRole("menuitem", { name: new RegExp(`^(?!Close ).* ${name}`) }).click();
  };
  const runLine = async (line) => {
    await main.locator(".quorvantel-editor .cm-content").click();
    await main.keyboard.press("Control+A");
    await main.keyboard.type(line);
    await main.waitForFunction(
      (l) => document.querySelector(".quorvantel-editor .cm-content")?.innerText.replace(/\u00a0/g, " ") === l,
      line,
    );
    await main.keyboard.press("Control+Enter");
  };
  const feed = () => main.locator(".quorvantel-feed");
  const rows = () => feed().locator(".quorvantel-feed-scroll [role=row]");

  try {
    const bootstrap = await kafka.ready;
    const [kHost, kPort] = bootstrap.split(",")[0].split(":");
    await openMain();
    await openBrokersWindow();

    await test("brokers: a Kafka broker with a registry is tested and saved", async () => {
      // Tools that cannot act keep their names; why not is their hint and description.
      for (const [name, why] of [
        ["Delete broker", "Choose a broker first"],
        ["Remove this address", "This connection needs at least one broker address"],
      ]) {
        const tool = bw.getByRole("button", { name, exact: true });
        expect((await tool.count()) === 1, `a tool named "${name}"`);
        expect(
          (await tool.getAttribute("aria-disabled")) === "true" &&
            (await tool.getAttribute("aria-description")) === why,
          `"${name}" is refused and says why: ${await tool.getAttribute("aria-description")}`,
        );
        const opacity = await tool.evaluate((el) => getComputedStyle(el).opacity);
        expect(Number(opacity) < 1, `"${name}" looks unavailable: opacity ${opacity}`);
      }
      // Every address problem that holds is said at once.
      await field("host-0").fill("");
      await field("port-0").fill("70000");
      await bw.getByRole("button", { name: "Save" }).click();
      const addressErrors = () => bw.locator(".quorvantel-broker-addresses .quorvantel-field-error").allTextContents();
      expect(
        JSON.stringify(await addressErrors()) ===
          JSON.stringify([
            "Every broker address needs a host",
            "Every broker address needs a port between 1 and 65535",
          ]),
        `the address problems: ${await addressErrors()}`,
      );
      await field("name").fill("events");
      await field("host-0").fill(kHost);
      await field("port-0").fill(kPort);
      await field("registryUrl").fill(registry.url);
      await bw.getByRole("button", { name: "Test connection" }).click();
      await bw.locator(".quorvantel-form-foot [role=status]", { hasText: "The cluster answered" }).waitFor();
      await bw.screenshot({ path: join(shots, "brokers-form-kafka.png"), fullPage: true });
      await bw.getByRole("button", { name: "Save" }).click();
      await bw.locator(".quorvantel-conn-list .quorvantel-conn-row", { hasText: "events" }).waitFor();
      await bw.locator(".quorvantel-form-head h2", { hasText: "events" }).waitFor();
      const listed = qvCall(bin, program.env, "list_brokers", {}, "brokers");
      expect(
        listed.ok &&
          listed.value.length === 1 &&
          listed.value[0].registry?.url === registry.url &&
          listed.value[0].id.length === 36,
        `stored: ${JSON.stringify(listed)}`,
      );
      await bww.check();
    });

    await test("brokers: a chosen broker's footer speaks of the broker, with a database session's open transaction beside it", async () => {
      // A file database, its transaction opened in manual commit.
      const file = join(tmp, "beside.db");
      spawnSync("python3", [
        "-c",
        "import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.execute('create table items (id integer)'); c.commit()",
        file,
      ]);
      expect(qvCall(bin, program.env, "test_dialog_answer", { path: file }).ok, "the dialog answer is queued");
      for (let i = 0; i < 10 && qvCall(bin, program.env, "pick_open_path").value !== file; i++);
      const saved = qvCall(bin, program.env, "save_connection", {
        draft: connectionDraft({ name: "beside", kind: "sqlite", database: file }),
        secrets: { password: null, keyPassphrase: null, tunnelPassword: null },
      });
      expect(saved.ok, `saves beside: ${saved.error}`);
      const { toolbar, mode } = consolePage(main);
      const footer = main.locator(".quorvantel-row.is-status");
      await main.reload();
      await main.waitForSelector(".quorvantel-row.is-status");
      await choosePicker("beside");
      await footer.locator(".quorvantel-footer-session", { hasText: "Connected: beside" }).waitFor();
      await footer.getByText(/^SQLite \d/).waitFor();
      await mode("manual");
      await runLine("insert into items values (1)");
      await footer.locator(".quorvantel-footer-tx:not(.is-elsewhere)", { hasText: /^Transaction open/ }).waitFor();

      // The broker has no transaction, no server release and no size: the
      // footer says none of the session's, and the session's open
      // transaction stands as another connection's, with the way to end it.
      await choosePicker("events");
      await footer.locator(".quorvantel-footer-session", { hasText: "events · Kafka" }).waitFor();
      await footer.locator(".quorvantel-footer-tx.is-elsewhere", { hasText: /^beside: Transaction open/ }).waitFor();
      const said = await footer.innerText();
      expect(
        !/SQLite|No transaction|Transaction open · /.test(said.replace(/beside: Transaction open[^\n]*/, "")),
        `the footer under a chosen broker: ${JSON.stringify(said)}`,
      );
      await main.screenshot({ path: join(shots, "brokers-footer-beside.png") });
      const elsewhere = toolbar.locator(".quorvantel-tx.is-elsewhere", { hasText: "beside" });
      await elsewhere.getByRole("button", { name: "Roll back", exact: true }).click();
      await elsewhere.waitFor({ state: "detached" });
      await footer.locator(".quorvantel-footer-tx").waitFor({ state: "detached" });
      await mw.check();
    });

    await test("brokers: a chosen Kafka broker's topic is tailed, its message decoded, and closing the tab ends the feed", async () => {
      await choosePicker("events");
      const root = main.locator(".quorvantel-tree [role=treeitem]", { hasText: "events" });
      await root.waitFor();
      expect((await root.textContent()).includes("Log broker"), `the root's chip: ${await root.textContent()}`);
      if ((await root.getAttribute("aria-expanded")) !== "true") await root.locator(".quorvantel-chevron").click();
      const topic = main.locator(".quorvantel-tree [role=treeitem]", { hasText: "orders" });
      await topic.waitFor();
      await main.screenshot({ path: join(shots, "brokers-tree.png") });
      await main.locator(".quorvantel-broker-hint", { hasText: "opens a feed for the line under the caret" }).waitFor();
      await runLine("tail orders --from earliest");
      await main.locator(".quorvantel-tab[data-panel^='topic:']", { hasText: "orders" }).waitFor();
      await until(
        async () => (await rows().count()) === 2,
        async () => `messages on screen: ${await rows().count()}`,
      );
      await feed().locator(".quorvantel-chip[data-life=live]", { hasText: "Live" }).waitFor();
      await feed().locator(".quorvantel-chip[data-lag]", { hasText: "0 behind" }).waitFor();
      expect(
        (await feed().locator(".quorvantel-feed-row.is-head").textContent()).startsWith("Partition · offset"),
        "the position column's head",
      );
      await rows().first().click();
      const pane = feed().locator(".quorvantel-feed-pane");
      const widths = await feed().evaluate((f) =>
        [".quorvantel-feed-pane", ".quorvantel-feed-row.is-head > span"].map(
          (sel) => f.querySelector(sel).getBoundingClientRect().width,
        ),
      );
      expect(widths[0] === 380 && widths[1] === 124, `the pane and the position column: ${widths}`);
      await pane.locator(".quorvantel-chip", { hasText: "fields of schema 2" }).waitFor();
      const body = await pane.locator(".quorvantel-feed-text").textContent();
      expect(JSON.parse(body).item === "first" && JSON.parse(body).id === 1, `the decoded body: ${body}`);
      expect((await pane.textContent()).includes("source: till <3>"), "the header is drawn as text");
      expect((await pane.textContent()).includes("partition 0 · offset 0"), "the message's position");
      await main.screenshot({ path: join(shots, "brokers-feed-decoded.png") });
      await rows().nth(1).click();
      await pane.locator(".quorvantel-feed-text .is-string", { hasText: "<b>second</b>" }).waitFor();
      expect((await pane.locator(".quorvantel-feed-text b").count()) === 0, "a body never becomes markup");
      await main.screenshot({ path: join(shots, "brokers-feed-pane.png") });
      expect(
        (await main.locator(".quorvantel-footer-broker").textContent()).includes("1 feed open"),
        "the footer counts the open feed",
      );
      // The broker's facts stand among the facts at the footer's right, after the caret's.
      const order = await main
        .locator(".quorvantel-row.is-status")
        .evaluate((row) =>
          [
            ...row.querySelectorAll(
              ".quorvantel-filler, [title='Where the caret is, line and column'], .quorvantel-footer-broker",
            ),
          ].map((e) =>
            e.classList.contains("quorvantel-filler")
              ? "gap"
              : e.classList.contains("quorvantel-footer-broker")
                ? "broker"
                : "caret",
          ),
        );
      expect(order.join(",") === "gap,caret,broker", `the footer's order: ${order.join(",")}`);

      await main.getByRole("button", { name: "Close orders" }).click();
      await until(
        () => received.some((f) => f.includes('"stop":"unsubscribed"')),
        "the feed never said it ended when its tab closed",
      );
      expect((await main.locator(".quorvantel-tab[data-panel^='topic:']").count()) === 0, "the tab is gone");
      await mw.check();
    });

    const rabbit = startServer(repo, "rabbit-test-server", rabbitDir);
    if (!rabbit) skip("brokers: RabbitMQ", "this machine cannot start a RabbitMQ node");
    else {
      await test("brokers: a RabbitMQ queue is peeked at and put back", async () => {
        const url = `amqp://${rabbit.RQ_USER}:${rabbit.RQ_PASSWORD}@${rabbit.RQ_HOST}:${rabbit.RQ_PORT}`;
        expect(
          spawnSync("amqp-declare-queue", ["--url", url, "-d", "-q", "orders"]).status === 0,
          "the queue is declared",
        );
        for (const b of ["one", "two"])
          expect(
            spawnSync("amqp-publish", ["--url", url, "-r", "orders", "-b", b]).status === 0,
            "a message is published",
          );
        const draft = {
          id: null,
          name: "queues",
          kind: "rabbit",
          endpoints: [{ host: rabbit.RQ_HOST, port: Number(rabbit.RQ_PORT) }],
          virtualHost: "",
          username: rabbit.RQ_USER,
          production: false,
          projectId: "default",
          registry: null,
          tls: { mode: "off" },
        };
        // The broker's password goes to the vault, made here for this run.
        if (qvCall(bin, program.env, "secret_store_info").value?.kind === "locked") {
          await main.getByLabel("Master password", { exact: true }).fill("a master password for this run");
          await main.getByLabel("The same password again").fill("a master password for this run");
          await main.getByRole("button", { name: "Make the vault" }).click();
          await until(
            () => qvCall(bin, program.env, "secret_store_info").value?.kind === "encryptedFile",
            "the vault was never made",
          );
        }
        const saved = qvCall(
          bin,
          program.env,
          "save_broker",
          { draft, given: { password: rabbit.RQ_PASSWORD, registryPassword: null } },
          "brokers",
        );
        expect(saved.ok, `saved: ${JSON.stringify(saved)}`);
        await choosePicker("queues");
        await main.locator(".quorvantel-tree [role=treeitem]", { hasText: "Queue broker" }).waitFor();
        expect(
          (await main.locator(".quorvantel-tree [role=treeitem]", { hasText: "queues" }).textContent()).includes(
            "This protocol cannot list what a server holds",
          ),
          "a RabbitMQ root says it cannot list",
        );
        await runLine("get orders --peek --count 3");
        await main.getByRole("button", { name: /^Peek/ }).waitFor();
        await feed()
          .locator(".quorvantel-feed-note", {
            hasText:
              "Read and put back. The redelivery count of every message here has moved and cannot be moved back.",
          })
          .waitFor();
        await until(
          async () => (await rows().count()) === 2,
          async () => `messages on screen: ${await rows().count()}`,
        );
        expect(
          (await feed().locator(".quorvantel-feed-row.is-head").textContent()).startsWith("Delivery tag"),
          "the position column's head",
        );
        await feed().locator(".quorvantel-chip[data-life=ended]", { hasText: "Stopped" }).waitFor();
        await main.screenshot({ path: join(shots, "brokers-rabbit-peek.png") });
        await mw.check();
      });
    }

    const nats = startServer(repo, "nats-test-server", natsDir);
    if (!nats) skip("brokers: NATS", "this machine cannot start a NATS server");
    else {
      await test("brokers: the NATS form drops a virtual host, refuses a registry in the clear, and reaches the server", async () => {
        await bw.getByRole("button", { name: "Add broker" }).click();
        await bw.locator(".quorvantel-form-head h2", { hasText: "New broker" }).waitFor();
        await bw.getByRole("radio", { name: "RabbitMQ" }).click();
        expect((await field("port-0").inputValue()) === "5672", "the address takes RabbitMQ's port");
        await field("virtualHost").fill("other");
        // Its label stands over its box, as every other box's does.
        const indent = await bw
          .locator('[data-field="virtualHost"]')
          .evaluate((f) => f.querySelector("input").getBoundingClientRect().left - f.getBoundingClientRect().left);
        expect(Math.abs(indent) < 2, `the virtual host's box starts under its label, not beside it: ${indent}`);
        await bw.getByRole("radio", { name: "NATS" }).click();
        expect((await field("port-0").inputValue()) === "4222", "the address takes NATS's port");
        expect((await field("virtualHost").count()) === 0, "a NATS broker has no virtual host box");
        await field("name").fill("subjects");
        await field("host-0").fill(nats.NT_HOST);
        await field("port-0").fill(nats.NT_PORT);
        await bw.getByRole("radio", { name: "Encrypt", exact: true }).click();
        await field("registryUrl").fill("http://127.0.0.1:8081");
        await bw.getByRole("button", { name: "Save" }).click();
        await until(
          async () =>
            (await fieldError()).includes(
              "This connection encrypts, and its registry address says http://: the registry's login would cross in the clear",
            ),
          async () => `problems: ${await fieldError()}`,
        );
        await bw.screenshot({ path: join(shots, "brokers-form-nats-refused.png"), fullPage: true });
        expect(
          qvCall(bin, program.env, "list_brokers", {}, "brokers").value.every((b) => b.name !== "subjects"),
          "nothing was saved",
        );
        await bw.getByRole("radio", { name: "Off" }).click();
        await field("registryUrl").fill("");
        await bw.getByRole("button", { name: "Test connection" }).click();
        await bw.locator(".quorvantel-form-foot [role=status]", { hasText: "The cluster answered" }).waitFor();
        await bww.check();
      });
    }
  } finally {
    await main?.close();
    await bw?.close();
    kafka.stop();
    registry.stop();
    if (existsSync(rabbitDir)) stopServer(repo, "rabbit-test-server", rabbitDir);
    if (existsSync(natsDir)) stopServer(repo, "nats-test-server", natsDir);
    program.stop();
  }
}
