// A browser flow of feed tabs on a program of its own, over two Kafka
// clusters of mock brokers in processes of their own: a feed's list draws the
// rows it holds after the chosen broker went to the other cluster and back.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { hangGuardMs, until } from "./guard.mjs";
import { qvCall } from "./work.mjs";

/** A mock cluster with the topic "orders" holding `count` messages; answers its bootstrap list once they are produced. */
function startKafka(bin, count) {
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
  for (let i = 1; i <= count; i++)
    child.stdin.write(
      JSON.stringify({ topic: "orders", partition: 0, key: `order-${i}`, value: `{"n": ${i}}`, headers: [] }) + "\n",
    );
  child.stdin.end();
  return { ready, stop: () => child.kill("SIGTERM") };
}

export async function feedsAgainFlows({ test, skip, expect, watch, context, bin, shots, startProgram }) {
  if (!existsSync(join(bin, "qv-kafka-mock"))) return skip("feeds again", "this build has no qv-kafka-mock");
  const program = startProgram();
  const first = startKafka(bin, 80);
  const second = startKafka(bin, 3);
  const main = await context.newPage();
  const mw = watch(main);
  try {
    const save = (name, bootstrap) => {
      const [host, port] = bootstrap.split(",")[0].split(":");
      const draft = {
        id: null,
        name,
        kind: "kafka",
        endpoints: [{ host, port: Number(port) }],
        virtualHost: "",
        username: "",
        production: false,
        projectId: "default",
        registry: null,
        tls: { mode: "off" },
      };
      const saved = qvCall(
        bin,
        program.env,
        "save_broker",
        { draft, given: { password: null, registryPassword: null } },
        "brokers",
      );
      expect(saved.ok, `${name}: ${JSON.stringify(saved)}`);
    };
    save("first cluster", await first.ready);
    save("second cluster", await second.ready);
    await main.goto(await program.address);
    await main.waitForSelector(".quorvantel-row.is-status");
    const choose = async (name) => {
      await main.locator(".quorvantel-picker:not(.quorvantel-project-picker)").click();
      await main.getByRole("menuitem", { name: `Log broker ${name}`, exact: true }).click();
      await main.locator(".quorvantel-picker:not(.quorvantel-project-picker)", { hasText: name }).waitFor();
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
    const feed = (key) =>
      main
        .locator(".quorvantel-feed")
        .filter({ has: main.locator(".quorvantel-feed-row [role=gridcell]", { hasText: key }) });
    /** The rows of the feed's list that lie inside its scrolled box. */
    const rowsInView = () =>
      main.evaluate(() => {
        const out = [];
        for (const box of document.querySelectorAll(".quorvantel-feed-scroll")) {
          const b = box.getBoundingClientRect();
          if (b.height === 0) continue;
          for (const r of box.querySelectorAll("[role=row]")) {
            const x = r.getBoundingClientRect();
            if (x.bottom > b.top && x.top < b.bottom)
              out.push(r.querySelector("[role=gridcell]:nth-child(2)")?.textContent);
          }
        }
        return out;
      });

    /** Waits for a key among the rows in view; on the guard's end says what is in view, with a picture. */
    const inView = async (key, what) => {
      let seen = [];
      await until(
        async () => (seen = await rowsInView()).includes(key),
        () => `${what}: in view ${JSON.stringify(seen)}`,
      ).catch(async (e) => {
        await main.screenshot({ path: join(shots, "feeds-again-failed.png") });
        throw e;
      });
    };

    await test("feeds again: a feed's list draws the rows it holds after the chosen broker went elsewhere and came back", async () => {
      await choose("first cluster");
      await runLine("tail orders --from earliest");
      await main.locator(".quorvantel-feed .quorvantel-chip[data-life=live]").waitFor();
      await inView("order-80", "the list's end");
      await main.screenshot({ path: join(shots, "feeds-again-first.png") });
      await choose("second cluster");
      await runLine("tail orders --from earliest");
      await inView("order-3", "the second feed");
      await main.screenshot({ path: join(shots, "feeds-again-second.png") });
      // Back to the first cluster and its tab: its rows are drawn where they are, unscrolled.
      await choose("first cluster");
      await main.locator(".quorvantel-tab[data-panel^='topic:']", { hasText: "first cluster" }).click();
      await inView("order-80", "after coming back");
      expect(await feed("order-80").count(), "the first feed's rows are there");
      await main.screenshot({ path: join(shots, "feeds-again-back.png") });
      // Scrolled up to the middle, the list stops following and comes back where it was.
      await main.evaluate(() => {
        const box = [...document.querySelectorAll(".quorvantel-feed-scroll")].find((b) => b.clientHeight > 0);
        box.scrollTop = 22 * 30;
      });
      await inView("order-31", "scrolled to the middle");
      await choose("second cluster");
      await main.locator(".quorvantel-tab[data-panel^='topic:']", { hasText: "second cluster" }).click();
      await inView("order-3", "the second feed again");
      await choose("first cluster");
      await main.locator(".quorvantel-tab[data-panel^='topic:']", { hasText: "first cluster" }).click();
      await inView("order-31", "back in the middle");
      expect(!(await rowsInView()).includes("order-80"), "the list did not jump to its end");
      await mw.check();
    });
  } finally {
    await main.close();
    first.stop();
    second.stop();
    program.stop();
  }
}
