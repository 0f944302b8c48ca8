// Browser flows of work that comes back after the program or the tab went
// without the person choosing to lose it: console text in a file and not
// saved comes back after SIGTERM, text in no file after SIGKILL, each marked
// unsaved and said to be recovered; a file another program changed before
// the next start is said to have changed, and a save over it asks first;
// Leave anyway leaves no copy behind; the
// tab asks before a reload over unsaved text and not otherwise; a page whose
// socket to the program closed reports its work again on the next one; the
// tree and the footer say a connection the server ended is lost; a
// connection form typed into asks before its tab goes. A tab closed or
// reloaded while the program runs on says so of its text, not that the
// program ended; a text too large to send says it is neither kept nor run,
// and a call that large is answered while its socket goes on. Each
// program runs on a home of its own, started again on the same home where
// the flow ends it; the copies are read on disk, the logs searched for them.
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync, rmSync, writeFileSync, mkdtempSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { until } from "./guard.mjs";
import { connectionDraft as draft, qvCall, speak, startCluster } from "./work.mjs";
import { fromMenu, shoot } from "./care.mjs";
import { answered, consolePage, exactly } from "./console-page.mjs";
import { appearance } from "./reach.mjs";
import { brokenWordsInPage, wordsVerdict } from "./words.mjs";

/** Waits for the program to end; answers its exit code and signal. */
const ended = (program) =>
  program.child.exitCode !== null || program.child.signalCode !== null
    ? Promise.resolve({ code: program.child.exitCode, signal: program.child.signalCode })
    : new Promise((ok) => program.child.once("exit", (code, signal) => ok({ code, signal })));

/** The environment that starts a program again on the home of an earlier one. */
const sameHome = (env) =>
  Object.fromEntries(
    Object.entries(env).filter(([k]) => k === "HOME" || k === "XDG_RUNTIME_DIR" || /^XDG_.*_HOME$/.test(k)),
  );

const copiesIn = (env) => {
  const folder = join(env.XDG_DATA_HOME, "quorvantel", "recovery");
  return existsSync(folder) ? readdirSync(folder).filter((n) => n.endsWith(".json")) : [];
};

/** Every log line the program wrote under its state folder. */
const logText = (env) => {
  const folder = join(env.XDG_STATE_HOME, "quorvantel", "logs");
  if (!existsSync(folder)) return "";
  return readdirSync(folder)
    .map((n) => readFileSync(join(folder, n), "utf8"))
    .join("\n");
};

export async function recoveredFlows({ test, expect, watch, context, bin, repo, shots, startProgram }) {
  const tmp = mkdtempSync(join(tmpdir(), "qv-ui-recovered-"));
  try {
    await afterAnEnd({ test, expect, watch, context, bin, shots, startProgram, tmp });
    await socketAgain({ test, expect, watch, context, bin, shots, startProgram });
    await lostConnection({ test, expect, watch, context, bin, repo, shots, startProgram });
  } finally {
    rmSync(tmp, { recursive: true, force: true });
  }
}

async function afterAnEnd({ test, expect, watch, context, bin, shots, startProgram, tmp }) {
  const a = join(tmp, "a.sql");
  writeFileSync(a, "select 1;\n");
  let program = startProgram();
  const home = program.home;
  const env = program.env;
  const again = () => (program = startProgram(["--headless"], sameHome(env)));
  let page;
  // The page open now, with what its sockets were answered since it opened (reloads included).
  let current;
  const open = async () => {
    page = await context.newPage();
    const pw = watch(page);
    const saved = answered(page, "mark_unsaved");
    const kept = answered(page, "keep_console_copy");
    const taken = answered(page, "take_console_copy");
    await page.goto(await program.address);
    await page.getByRole("menubar").waitFor();
    current = { pw, saved, kept, taken, ...consolePage(page) };
    return current;
  };
  const said = (p, text) => p.strip.locator(".quorvantel-script-message", { hasText: exactly(text) });
  const recovered = (p) =>
    said(
      p,
      "Recovered: the program ended last time before this text was saved. Save it to keep it, or choose File > New script to drop it.",
    );
  // Where only the tab went and the program ran on.
  const windowClosed = {
    en: "Recovered: the window that held this text was closed or reloaded before the text was saved, and the program held on to it. Save it to keep it, or choose File > New script to drop it.",
    ru: "Восстановлено: окно с этим текстом закрыли или перезагрузили раньше, чем текст был сохранён, и программа его сберегла. Сохраните его, чтобы оставить, или выберите «Файл > Новый скрипт», чтобы выбросить.",
  };
  const exitQuestion = () => page.locator("dialog[open]", { hasText: "Leave with unfinished work?" });
  try {
    await test("recovered: a file's edits nobody saved come back after SIGTERM, marked unsaved and said to be recovered", async () => {
      let p = await open();
      expect(qvCall(bin, env, "test_dialog_answer", { path: a }).ok, "the open answer is queued");
      await fromMenu(page, "File", "Open a SQL file…");
      await p.strip.locator(".quorvantel-script-name", { hasText: "a.sql" }).waitFor();
      await p.editor.click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type("select 'typed, never saved';");
      await page.keyboard.press("Escape");
      // The copy follows the edit a moment later; the signal waits for it to
      // land (the program also asks the page for it before it ends, which the
      // native tests of the exit hold on their clock).
      await until(
        () => p.kept.some((k) => k.text === "select 1;\nselect 'typed, never saved';" && k.path === a),
        () => `the copies handed over: ${JSON.stringify(p.kept)}`,
      );
      await p.pw.check();
      // A desktop session that ends sends SIGTERM: the program ends cleanly.
      program.child.kill("SIGTERM");
      const end = await ended(program);
      expect(end.code === 0, `the program ended with ${JSON.stringify(end)}`);
      expect(copiesIn(env).length === 1, `the copies on disk: ${copiesIn(env)}`);
      expect(!logText(env).includes("typed, never saved"), "the console's text reached the log");
      await page.close();

      again();
      p = await open();
      await recovered(p).waitFor();
      await p.strip.locator(".quorvantel-script-name", { hasText: "a.sql" }).waitFor();
      await p.strip.getByRole("img", { name: "Not saved" }).waitFor();
      expect(
        (await p.editor.innerText()) === "select 1;\nselect 'typed, never saved';",
        `the console holds ${JSON.stringify(await p.editor.innerText())}`,
      );
      expect(readFileSync(a, "utf8") === "select 1;\n", "the file was written behind the person's back");
      await shoot(page, shots, "recovered-after-term", bin, program.env);
      await p.pw.check();
    });

    await test("recovered: Leave anyway in the exit question leaves no copy for the next start", async () => {
      await page.locator(".quorvantel-frame [data-action=close]").click();
      await exitQuestion().waitFor();
      const said = await exitQuestion().locator(".quorvantel-dialog-body p").allTextContents();
      expect(
        said.includes("a.sql has work nobody has saved, and leaving now loses it."),
        `the exit question says: ${JSON.stringify(said)}`,
      );
      await exitQuestion().getByRole("button", { name: "Leave anyway" }).click();
      const end = await ended(program);
      expect(end.code === 0, `the program ended with ${JSON.stringify(end)}`);
      expect(copiesIn(env).length === 0, `copies left: ${copiesIn(env)}`);
      await page.close();
      again();
      const p = await open();
      // The page asked for a copy at its start, and there was none.
      await until(
        () => p.taken.length === 1,
        () => `the page's asks for a copy: ${JSON.stringify(p.taken)}`,
      );
      expect((await recovered(p).count()) === 0, "a recovery was announced");
      expect((await page.getByText("typed, never saved").count()) === 0, "the dropped text came back");
      await p.pw.check();
    });

    await test("recovered: text in no file comes back after SIGKILL, and saving it removes its copy", async () => {
      let p = current;
      await fromMenu(page, "File", "New script");
      await p.editor.click();
      await page.keyboard.type("select 'before the crash'");
      await page.keyboard.press("Escape");
      // The copy follows an edit a moment later; the kill waits for it to land.
      await until(
        () => p.kept.some((k) => k.text === "select 'before the crash'" && k.path === null),
        () => `the copies handed over: ${JSON.stringify(p.kept)}`,
      );
      await p.pw.check();
      program.child.kill("SIGKILL");
      await ended(program);
      await page.close();

      again();
      p = await open();
      await recovered(p).waitFor();
      expect(
        (await p.editor.innerText()) === "select 'before the crash'",
        `the console holds ${JSON.stringify(await p.editor.innerText())}`,
      );
      expect((await p.strip.locator(".quorvantel-script-name").count()) === 0, "the text is on a file");
      await shoot(page, shots, "recovered-after-kill", bin, program.env);
      const b = join(tmp, "b.sql");
      expect(qvCall(bin, program.env, "test_dialog_answer", { path: b }).ok, "the save answer is queued");
      await p.editor.click();
      await page.keyboard.press("Control+s");
      await p.strip.locator(".quorvantel-script-name", { hasText: "b.sql" }).waitFor();
      await until(
        () => copiesIn(env).length === 0,
        () => `copies left: ${copiesIn(env)}`,
      );
      expect(readFileSync(b, "utf8") === "select 'before the crash'", "the saved file");
      await p.pw.check();
    });

    await test("recovered: a file changed on disk after the end is said so, and a save over it asks first", async () => {
      let p = current;
      const b = join(tmp, "b.sql");
      await p.editor.click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type(" -- mine");
      await page.keyboard.press("Escape");
      await until(
        () => p.kept.some((k) => k.text === "select 'before the crash' -- mine" && k.path === b && k.savedDigest),
        () => `the copies handed over: ${JSON.stringify(p.kept)}`,
      );
      program.child.kill("SIGKILL");
      await ended(program);
      await page.close();
      // Another program (git, an editor) writes the file before the next start.
      writeFileSync(b, "select 'theirs';\n");

      again();
      p = await open();
      await p.strip
        .locator(".quorvantel-script-message", {
          hasText: exactly(
            "Recovered: the program ended last time before this text was saved, and b.sql was changed on disk since (by another program or by git). Saving asks before it writes over that change.",
          ),
        })
        .waitFor();
      const question = page.getByRole("alertdialog", { name: "b.sql changed on disk" });
      await p.editor.click();
      await page.keyboard.press("Control+s");
      await question.getByRole("button", { name: "Keep editing" }).click();
      await p.strip.getByText("Not saved: b.sql changed on disk since this console read it.").waitFor();
      expect(readFileSync(b, "utf8") === "select 'theirs';\n", "the other program's change was written over");
      await p.editor.click();
      await page.keyboard.press("Control+s");
      await question.getByRole("button", { name: "Write over it" }).click();
      await until(
        () => readFileSync(b, "utf8") === "select 'before the crash' -- mine" && copiesIn(env).length === 0,
        () => `the file holds ${JSON.stringify(readFileSync(b, "utf8"))}, copies left: ${copiesIn(env)}`,
      );
      await p.pw.check();
    });

    await test("recovered: the tab asks before a reload over unsaved text, and reloads without a question otherwise", async () => {
      const asked = [];
      const record = (d) => (asked.push(d.type()), void d.accept());
      page.on("dialog", record);
      // Nothing at risk: the reload goes through without a question.
      await page.reload();
      await page.getByRole("menubar").waitFor();
      expect(asked.length === 0, `asked: ${JSON.stringify(asked)}`);
      page.off("dialog", record);
      const p = current;
      // The console is not drawn after a reload with nothing in it: New brings it.
      await fromMenu(page, "File", "New script");
      await p.editor.click();
      await page.keyboard.type("select 'before the reload'");
      await page.keyboard.press("Escape");
      await until(
        () => p.kept.some((k) => k.text === "select 'before the reload'"),
        () => `the copies handed over: ${JSON.stringify(p.kept)}`,
      );
      // Refused: the page and its text stay.
      const question = new Promise((ok) => page.once("dialog", ok));
      await page.evaluate(() => setTimeout(() => location.reload(), 0));
      const refused = await question;
      expect(refused.type() === "beforeunload", `the page asked with a ${refused.type()} dialog`);
      await refused.dismiss();
      expect((await p.editor.innerText()) === "select 'before the reload'", "the text went");
      // Accepted: the page reloads, and the text it held comes back, said to
      // be left by its window: the program ran on.
      page.once("dialog", (d) => void d.accept());
      await page.reload();
      await said(consolePage(page), windowClosed.en).waitFor();
      expect((await recovered(consolePage(page)).count()) === 0, "the page said the program had ended");
      expect(
        (await consolePage(page).editor.innerText()) === "select 'before the reload'",
        "the reloaded page lost the text",
      );
      await shoot(page, shots, "recovered-after-reload", bin, program.env);
    });

    await test("recovered: a tab closed over unsaved text comes back at the address a second start prints, said to be left by its tab in both languages", async () => {
      const held = () => qvCall(bin, env, "unsaved_elsewhere").value;
      await until(
        () => held() === 1,
        () => `the program holds ${held()} unsaved documents of other pages`,
      );
      // The tab goes without a question (as a closed browser would), the program runs on.
      await page.close();
      await until(
        () => held() === 0,
        () => `the closed tab's work is still counted: ${held()}`,
      );
      const second = startProgram(["--headless"], sameHome(env));
      const address = await second.address;
      await ended(second);
      page = await context.newPage();
      const pw = watch(page);
      await page.goto(address);
      const p = consolePage(page);
      await said(p, windowClosed.en).waitFor();
      expect(
        (await p.editor.innerText()) === "select 'before the reload'",
        `the console holds ${JSON.stringify(await p.editor.innerText())}`,
      );
      await speak(page, bin, env, "ru");
      await said(p, windowClosed.ru).waitFor();
      await shoot(page, shots, "recovered-after-tab-closed", bin, program.env);
      await speak(page, bin, env, "en");
      await said(p, windowClosed.en).waitFor();
      await pw.check();
      current = { ...current, pw, ...p };
    });

    await test("recovered: a console text above the program's limit is said not to be kept, the copy before stays, and a call of 17 MiB is answered on a socket that goes on", async () => {
      const p = current;
      const onDisk = () =>
        copiesIn(env).map(
          (n) => JSON.parse(readFileSync(join(env.XDG_DATA_HOME, "quorvantel", "recovery", n), "utf8")).text,
        );
      expect(
        JSON.stringify(onDisk()) === JSON.stringify(["select 'before the reload'"]),
        `the copies on disk: ${JSON.stringify(onDisk())}`,
      );
      const closedSockets = [];
      page.on("websocket", (ws) => ws.on("close", () => closedSockets.push(ws.url())));
      // A person pastes a text of some 17 MiB into the console.
      await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(page.url()).origin });
      await page.evaluate(() => navigator.clipboard.writeText(("-- " + "x".repeat(997) + "\n").repeat(17500)));
      await p.editor.click();
      await page.keyboard.press("Control+A");
      await page.keyboard.press("Control+V");
      await p.strip
        .locator(".quorvantel-script-message", {
          hasText:
            /^No recovery copy was made: this text is too large to send to the program \(the request that carries it is 16\.8 MiB, and the program reads at most 16 MiB in one request\)\. If the program ended now, only an earlier copy, if there is one, would come back\.$/,
        })
        .waitFor();
      // The figure is the request's, larger than the text by its quoting, and the sentence says so in Russian too.
      await speak(page, bin, env, "ru");
      await p.strip
        .locator(".quorvantel-script-message", {
          hasText:
            /^Копия для восстановления не сделана: этот текст слишком велик, чтобы отправить его программе \(обращение к программе с ним занимает 16[.,]8 МиБ, а она читает не больше 16 МиБ за одно обращение\)\./,
        })
        .waitFor();
      await speak(page, bin, env, "en");
      await shoot(page, shots, "recovered-too-large", bin, program.env);
      // Nor can a statement of it be found to run.
      const file = join(tmp, "shop.db");
      execFileSync("python3", [
        "-c",
        `import sqlite3; c = sqlite3.connect(${JSON.stringify(file)}); c.execute("create table t (x integer)"); c.commit()`,
      ]);
      expect(qvCall(bin, env, "test_dialog_answer", { path: file }).ok, "the open answer is queued");
      await fromMenu(page, "Database", "New connection to a SQLite file");
      await p.tree("shop").dblclick();
      await p.strip.locator("span", { hasText: exactly("shop") }).waitFor();
      // The text runs far past the editor's box, and a click at its middle
      // would land on whatever panel lies there: the caret is put into it.
      await p.editor.focus();
      await page.keyboard.press("Control+Enter");
      await p.statusLine
        .filter({
          hasText:
            /^Not sent: this console's text is too large to send to the program \(the request that carries it is 16\.8 MiB, and the program reads at most 16 MiB in one request\), so no statement of it can be found or run\. Move what you want to run into a smaller script\.$/,
        })
        .waitFor();
      await page.screenshot({ path: join(shots, "recovered-too-large-to-run.png") });
      // At every size the refusal reads whole: in the head over no rows, its
      // whole sentence also the hint, nothing of it cut or shortened past reading.
      const head = ".quorvantel-result[data-surface='console-1'] .quorvantel-result-head";
      const unread = [];
      try {
        for (const [width, height] of [
          [800, 600],
          [1024, 640],
          [1280, 800],
        ])
          for (const language of ["en", "ru"])
            for (const scale of [100, 150]) {
              await page.setViewportSize({ width, height });
              await appearance(bin, env, page, language, scale);
              const where = `the refusal at ${width}×${height}, ${language} ${scale} %`;
              unread.push(...wordsVerdict(where, await page.evaluate(brokenWordsInPage, head)));
              const said = await p.statusLine.evaluate((l) => ({
                text: l.querySelector(".quorvantel-status-text").textContent,
                hint: l.closest("[title]")?.getAttribute("title") ?? "",
              }));
              if (!said.text.startsWith(language === "ru" ? "Не отправлено" : "Not sent") || said.hint !== said.text)
                unread.push(
                  `${where}: the status says «${said.text.slice(0, 40)}», its hint «${said.hint.slice(0, 40)}»`,
                );
              if (width === 800 && scale === 150)
                await page.screenshot({ path: join(shots, `recovered-too-large-to-run-800-${language}.png`) });
            }
      } finally {
        await appearance(bin, env, page, "en", 100);
        await page.setViewportSize({ width: 1280, height: 760 });
      }
      expect(unread.length === 0, unread.join("\n"));
      // The copy kept before is still there, as it was.
      expect(
        JSON.stringify(onDisk()) === JSON.stringify(["select 'before the reload'"]),
        `the copies on disk: ${JSON.stringify(onDisk())}`,
      );
      // A call of 17 MiB on a socket of its own is answered with its size,
      // and the same socket answers the next call.
      const answers = await page.evaluate(async () => {
        const info = window.__QUORVANTEL__;
        const url = new URL(info.ipc, location.href);
        url.protocol = "ws:";
        const ws = new WebSocket(url.toString());
        // The next answer, or how the socket closed.
        const next = () =>
          new Promise((ok) => {
            ws.addEventListener("message", (e) => ok(JSON.parse(e.data)), { once: true });
            ws.addEventListener("close", (e) => ok({ closed: e.code }), { once: true });
          });
        await new Promise((ok, fail) => ((ws.onopen = ok), (ws.onerror = fail)));
        const call = (sql) =>
          JSON.stringify({ id: 1, cmd: "execute_query", args: { sessionId: "s", requestId: "r", sql } });
        // Exactly 17 MiB on the wire.
        const sql = "x".repeat(17 * 1048576 - call("").length);
        const got = [];
        ws.send(call(sql));
        got.push(await next());
        if (ws.readyState !== WebSocket.OPEN) return got;
        ws.send(JSON.stringify({ id: 2, cmd: "app_info", args: {} }));
        got.push(await next());
        ws.close();
        return got;
      });
      expect(
        JSON.stringify(answers[0]) ===
          JSON.stringify({
            id: 1,
            err: {
              kind: "Refused",
              data: {
                message:
                  "this request is 17.0 MiB, larger than the 16 MiB the program reads in one request, so none of it was carried out",
              },
            },
          }),
        `the answer to 17 MiB: ${JSON.stringify(answers[0])}`,
      );
      expect(answers[1]?.id === 2 && "ok" in answers[1], `the next call: ${JSON.stringify(answers[1])}`);
      // The window's own socket went on throughout: a smaller text is kept at once, over the older copy.
      await p.editor.focus();
      await page.keyboard.press("Control+A");
      await page.keyboard.type("select 'small again'");
      await until(
        () => JSON.stringify(onDisk()) === JSON.stringify(["select 'small again'"]),
        () => `the copies on disk: ${JSON.stringify(onDisk())}`,
      );
      expect(
        (await p.strip.locator(".quorvantel-script-message", { hasText: /^No recovery copy was made/ }).count()) === 0,
        "the console still says its text is not kept",
      );
      expect(closedSockets.length <= 1, `sockets closed: ${JSON.stringify(closedSockets)}`);
      await p.pw.check();
    });
  } finally {
    await page?.close().catch(() => {});
    program.child.kill("SIGKILL");
    rmSync(home, { recursive: true, force: true });
  }
}

/** A page whose socket to the program closed says again what it holds on the next one. */
async function socketAgain({ test, expect, watch, context, bin, shots, startProgram }) {
  const program = startProgram();
  const page = await context.newPage();
  const sockets = [];
  // The page holds its socket itself, as where no worker starts, and every
  // socket of the page goes through here, so the flow can close one as a
  // suspended laptop or a listener started again would.
  await page.addInitScript(() => Object.defineProperty(window, "Worker", { value: undefined }));
  await page.routeWebSocket(/\/ipc/, (ws) => {
    ws.connectToServer();
    sockets.push(ws);
  });
  const saved = answered(page, "mark_unsaved");
  const exitQuestion = page.locator("dialog[open]", { hasText: "Leave with unfinished work?" });
  const { editor } = consolePage(page);
  try {
    await page.goto(await program.address);
    await page.getByRole("menubar").waitFor();
    await test("recovered: a page whose socket closed reports its unsaved text again, and the exit still asks", async () => {
      await fromMenu(page, "File", "New script");
      await editor.click();
      await page.keyboard.type("select 'held across sockets'");
      await page.keyboard.press("Escape");
      await until(
        () => saved.at(-1)?.count === 1,
        () => `the page's counts: ${JSON.stringify(saved)}`,
      );
      const before = saved.length;
      const count = sockets.length;
      expect(count >= 1, "the page's socket was not routed");
      await sockets.at(-1).close();
      // The page opens the next socket itself and says its count there.
      await until(
        () => sockets.length > count && saved.length > before && saved.at(-1).count === 1,
        () => `sockets ${sockets.length}, counts ${JSON.stringify(saved)}`,
      );
      await page.locator(".quorvantel-frame [data-action=close]").click();
      await exitQuestion.waitFor();
      const said = await exitQuestion.locator(".quorvantel-dialog-body p").allTextContents();
      expect(
        said.includes("The console holds text that is in no file, and leaving now loses it."),
        `the exit question says: ${JSON.stringify(said)}`,
      );
      await shoot(page, shots, "recovered-socket-again", bin, program.env);
      await exitQuestion.getByRole("button", { name: "Stay" }).click();
      await exitQuestion.waitFor({ state: "detached" });
    });
  } finally {
    await page.close();
    program.stop();
  }
}

/** The tree and the footer over a connection the server ended, with no transaction open. */
async function lostConnection({ test, expect, watch, context, bin, repo, shots, startProgram }) {
  const program = startProgram();
  const cluster = startCluster(repo);
  const f = cluster.facts;
  const env = program.env;
  const page = await context.newPage();
  const pw = watch(page);
  const { tree, typeInConsole, statusLine, run } = consolePage(page);
  const detail = (text) =>
    tree("Shop").filter({ has: page.locator(".quorvantel-tree-detail", { hasText: exactly(text) }) });
  try {
    await program.address;
    const master = "a master password for the lost connection";
    expect(qvCall(bin, env, "unlock_secrets", { master, again: master }, "settings").ok, "the vault was not made");
    const saved = qvCall(bin, env, "save_connection", {
      draft: draft({
        name: "Shop",
        host: f.PGT_HOST,
        port: Number(f.PGT_PORT),
        database: f.PGT_DATABASE,
        username: f.PGT_USER,
      }),
      secrets: { password: f.PGT_PASSWORD, keyPassphrase: null, tunnelPassword: null },
    });
    expect(saved.ok, `save_connection: ${saved.error}`);
    await page.goto(await program.address);
    await test("recovered: the tree and the footer say a connection the server ended is lost, and a double click connects again", async () => {
      await tree("Shop").dblclick();
      await detail("Connected").waitFor();
      cluster.value(
        "select count(pg_terminate_backend(pid)) from pg_stat_activity where application_name = 'quorvantel work'",
      );
      await typeInConsole("select 1");
      await page.keyboard.press("Control+Enter");
      await statusLine.waitFor();
      await detail("Connection lost").waitFor();
      await page.locator(".quorvantel-footer-session", { hasText: "Connection lost: Shop" }).waitFor();
      await shoot(page, shots, "recovered-connection-lost", bin, env);
      // A double click on the root connects again, on a session of its own.
      await tree("Shop").dblclick();
      await detail("Connected").waitFor();
      await run("select 2");
      await page.locator(".quorvantel-footer-session", { hasText: "Connected: Shop" }).waitFor();
      await pw.check();
    });

    await test("recovered: a connection form typed into and not saved asks before its tab reloads, and not after Cancel", async () => {
      const shop = qvCall(bin, env, "list_connections").value.find((x) => x.name === "Shop");
      expect(
        qvCall(bin, env, "open_child_window", { surface: "connections", title: "Connections", page: shop.id }).ok,
        "the connections window opens",
      );
      const address = (await program.stderrMatch(/window connections: (\S+)/))[1];
      const cw = await context.newPage();
      const cww = watch(cw);
      await cw.goto(address);
      const port = cw.getByLabel("Port", { exact: true });
      await cw.locator(".quorvantel-form-head h2", { hasText: exactly("Shop") }).waitFor();
      await port.fill("1");
      const question = new Promise((ok) => cw.once("dialog", ok));
      await cw.evaluate(() => setTimeout(() => location.reload(), 0));
      const asked = await question;
      expect(asked.type() === "beforeunload", `the tab asked with a ${asked.type()} dialog`);
      await asked.dismiss();
      expect((await port.inputValue()) === "1", "the typed port went");
      await cw.getByRole("button", { name: "Cancel" }).click();
      await until(async () => (await port.inputValue()) === f.PGT_PORT, "the form still shows the cancelled port");
      await cww.check();
      // Nothing typed any more: the tab closes without a question.
      const dialogs = [];
      cw.on("dialog", (d) => (dialogs.push(d.type()), void d.accept()));
      await cw.close({ runBeforeUnload: true });
      await until(
        () => cw.isClosed(),
        () => `the tab stayed open (asked: ${JSON.stringify(dialogs)})`,
      );
      expect(dialogs.length === 0, `asked: ${JSON.stringify(dialogs)}`);
    });
  } finally {
    await page.close();
    program.stop();
    cluster.stop();
  }
}
