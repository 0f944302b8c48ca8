// Browser flows of the main window's working area from top to bottom: the
// toolbar; the strips above the dock (the refusal banner, the copy the
// clipboard refused, the unanswered problem report, the bookmark that was not
// saved); the dock; the questions under it (a jump host's key, a password,
// the vault's master password); the footer. Each block's place is read
// against the dock's, and at 900×560 with large type the notes above the dock
// and the questions under it each keep a line in sight, every control of
// theirs takes a click, and the dock keeps its room. One program with a file
// vault (shut near the end, so that its question stands), a PostgreSQL 15
// cluster, an OpenSSH jump host on loopback and two SQLite files, one of them
// moved away; the bookmark meets the program's own database held by another
// process.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir, userInfo } from "node:os";
import { join } from "node:path";
import { connectionDraft, startCluster, callingOk } from "./work.mjs";
import { consolePage } from "./console-page.mjs";
import { fromMenu, shoot } from "./care.mjs";
import { startSshd } from "./jump.mjs";
import { appearance, reachInPage, verdict } from "./reach.mjs";

const MASTER = "a master password for the shell";

/** The path of the first file named `name` under `dir`. */
function findFile(dir, name) {
  for (const entry of readdirSync(dir)) {
    const p = join(dir, entry);
    if (entry === name) return p;
    if (statSync(p).isDirectory()) {
      const found = findFile(p, name);
      if (found) return found;
    }
  }
  return undefined;
}

/**
 * Another process holding the write lock of a SQLite file, as a second
 * program or a backup tool would: resolves once the lock is held, to the
 * function that lets it go.
 */
function holdWriteLock(file) {
  const child = spawn(
    "python3",
    [
      "-c",
      "import sqlite3, sys\n" +
        "c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=60)\n" +
        "c.execute('begin exclusive')\n" +
        "print('held', flush=True)\n" +
        "sys.stdin.read()\n" +
        "c.execute('rollback')\n",
      file,
    ],
    { stdio: ["pipe", "pipe", "inherit"] },
  );
  return new Promise((ok, fail) => {
    child.once("exit", (code) => fail(new Error(`the lock holder ended (${code}) before it held the lock`)));
    child.stdout.on("data", (d) => {
      if (!String(d).includes("held")) return;
      child.removeAllListeners("exit");
      ok(() => new Promise((done) => (child.once("exit", done), child.stdin.end())));
    });
  });
}

export async function shellFlows({ test, skip, expect, watch, context, bin, repo, shots, startProgram }) {
  const name =
    "shell: the refusal banner, the problem report and the failed bookmark stand above the dock, the jump host's key, the password and the vault's question under it";
  try {
    execFileSync("test", ["-x", "/usr/sbin/sshd"]);
  } catch {
    return skip(name, "sshd is not installed");
  }
  const tmp = mkdtempSync(join(tmpdir(), "qv-ui-shell-"));
  const cluster = startCluster(repo);
  const sshd = await startSshd();
  const program = startProgram();
  const env = program.env;
  const ok = callingOk(bin, env, expect);
  const page = await context.newPage();
  const pw = watch(page);
  const { tree: row, expand } = consolePage(page);
  const work = page.locator("main.quorvantel-work");
  // The blocks of the working area, each found by what it says.
  const blocks = {
    toolbar: work.locator(":scope > .quorvantel-row.is-toolbar"),
    refusal: work.locator(".quorvantel-banner[role=status]", {
      hasText: "There is no file at the path this connection names.",
    }),
    problem: work.locator(".quorvantel-strip[role=status]", { hasText: "Reporting a problem is not set up" }),
    bookmark: work.locator(".quorvantel-bookmark-problem", { hasText: "The bookmark was not saved: " }),
    clipboard: work.locator("[data-note=clipboard]", { hasText: "Nothing was copied: the system would not take it." }),
    dock: work.locator(":scope > .quorvantel-zones"),
    hostKey: work.getByRole("region", { name: "Check this jump host's key before connecting" }),
    password: work.locator("form.quorvantel-question[data-question=password]"),
    vault: work.locator("form.quorvantel-question[data-question=unlock]"),
    footer: work.locator(":scope > .quorvantel-row.is-status"),
  };
  /** Each named block is drawn, and each ends at or above where the next begins. */
  const inOrder = async (names) => {
    const boxes = [];
    for (const n of names) {
      expect((await blocks[n].count()) === 1, `${n}: ${await blocks[n].count()} drawn`);
      const b = await blocks[n].boundingBox();
      expect(b && b.height > 0, `${n} has no height`);
      boxes.push([n, b]);
    }
    const wrong = [];
    for (let i = 0; i + 1 < boxes.length; i++) {
      const [a, ab] = boxes[i];
      const [b, bb] = boxes[i + 1];
      if (ab.y + ab.height > bb.y + 0.5)
        wrong.push(
          `${a} (${Math.round(ab.y)}–${Math.round(ab.y + ab.height)}) reaches below ${b}'s top (${Math.round(bb.y)})`,
        );
    }
    expect(wrong.length === 0, wrong.join("\n"));
  };
  const none = { password: null, keyPassphrase: null, tunnelPassword: null };
  try {
    await program.address;
    const f = cluster.facts;
    // The vault is made first: a locked one would refuse the connections before their questions.
    ok("unlock_secrets", { master: MASTER, again: MASTER }, "settings");
    // A database whose password is stored nowhere.
    ok("save_connection", {
      draft: connectionDraft({
        name: "Shop",
        host: f.PGT_HOST,
        port: Number(f.PGT_PORT),
        database: f.PGT_DATABASE,
        username: f.PGT_USER,
      }),
      secrets: none,
    });
    // The same server behind a jump host nobody has confirmed.
    ok("test_dialog_answer", { path: sshd.key });
    ok("pick_open_path");
    ok("save_connection", {
      draft: connectionDraft({
        name: "Bastion",
        host: f.PGT_HOST,
        port: Number(f.PGT_PORT),
        database: f.PGT_DATABASE,
        username: f.PGT_USER,
        tunnel: {
          host: "127.0.0.1",
          port: sshd.port,
          username: userInfo().username,
          auth: { method: "keyFile", data: { path: sshd.key } },
        },
      }),
      secrets: none,
    });
    // A SQLite file with a table to bookmark, and one moved away after it was saved.
    for (const file of ["garden", "moved"]) {
      const path = join(tmp, `${file}.db`);
      execFileSync("python3", [
        "-c",
        `import sqlite3; c = sqlite3.connect(${JSON.stringify(path)}); c.execute("create table plants (id integer)"); c.commit()`,
      ]);
      ok("test_dialog_answer", { path });
      ok("pick_open_path");
      ok("save_connection", { draft: connectionDraft({ name: file, kind: "sqlite", database: path }), secrets: none });
    }
    rmSync(join(tmp, "moved.db"));
    const store = findFile(program.home, "quorvantel.db");
    expect(store, "the program's own database file was not found under its home");

    await page.goto(await program.address);
    await page.getByRole("menubar").waitFor();
    await row("garden").waitFor();

    await test(name, async () => {
      try {
        await steps();
      } catch (e) {
        await page.screenshot({ path: join(shots, "shell-failed.png") }).catch(() => {});
        throw e;
      }
    });
    async function steps() {
      // A bookmark the store would not take: another process holds its write lock.
      await row("garden").dblclick();
      await expand(["main"]);
      await page
        .locator("[role=treeitem]", { hasText: /^(Tables|plants)/ })
        .first()
        .waitFor();
      if ((await row("Tables").count()) > 0) await expand(["Tables"]);
      await row("plants").click({ button: "right" });
      const menu = page.getByRole("menu", { name: "Actions for this object" });
      const release = await holdWriteLock(store);
      try {
        await menu.getByRole("menuitem", { name: "Bookmark" }).click();
        await blocks.bookmark.waitFor();
      } finally {
        await release();
      }
      // A report with no address to send it to.
      await fromMenu(page, "Help", "Report a problem…");
      await blocks.problem.waitFor();
      // A file that is no longer where the connection says.
      await row("moved").dblclick();
      await blocks.refusal.waitFor();
      // A copy the system would not take: its line stands with the notes.
      await page.evaluate(() => {
        navigator.clipboard.writeText = () => Promise.reject(new DOMException("refused", "NotAllowedError"));
      });
      await fromMenu(page, "Help", "Copy this installation's details");
      await blocks.clipboard.waitFor();
      await inOrder(["toolbar", "refusal", "clipboard", "problem", "bookmark", "dock", "footer"]);
      await shoot(page, shots, "shell-strips-above", bin, env);
      // Only a copy that goes through takes the line away; the other notes stay.
      await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(page.url()).origin });
      await page.evaluate(() => delete navigator.clipboard.writeText);
      await fromMenu(page, "Help", "Copy this installation's details");
      await blocks.clipboard.waitFor({ state: "detached" });
      const copied = await page.evaluate(() => navigator.clipboard.readText());
      expect(copied.includes("Quorvantel"), `the details are on the clipboard: ${JSON.stringify(copied)}`);
      await inOrder(["toolbar", "refusal", "problem", "bookmark", "dock", "footer"]);

      // The jump host's key: asked under the dock.
      await row("Bastion").dblclick();
      await blocks.hostKey
        .getByText("You have no known_hosts file yet. This host offers an ssh-ed25519 key with this fingerprint:")
        .waitFor();
      await inOrder(["toolbar", "problem", "bookmark", "dock", "hostKey", "footer"]);
      await shoot(page, shots, "shell-host-key-below", bin, env);
      await blocks.hostKey.getByRole("button", { name: "Not now" }).click();
      await blocks.hostKey.waitFor({ state: "detached" });

      // The password: asked under the dock, its box with the caret.
      await row("Shop").dblclick();
      await blocks.password.waitFor();
      await page.waitForFunction(() => document.activeElement?.matches("form[data-question=password] input"));
      // The vault shut meanwhile: its question stands under the password's.
      ok("lock_secrets", {}, "settings");
      await blocks.vault.waitFor();
      await inOrder(["toolbar", "problem", "bookmark", "dock", "password", "vault", "footer"]);
      await shoot(page, shots, "shell-password-below", bin, env);

      // A short window and large type: the questions give up their room and
      // scroll, every control of theirs still takes a click, the dock keeps its lines.
      await page.setViewportSize({ width: 900, height: 560 });
      for (const language of ["en", "ru"]) {
        await appearance(bin, env, page, language, 150);
        const where = `900×560, ${language} 150 %`;
        const wrong = [
          ...verdict(`${where}, above the dock`, await page.evaluate(reachInPage, ".quorvantel-strips")),
          ...verdict(`${where}, under the dock`, await page.evaluate(reachInPage, ".quorvantel-questions")),
        ];
        const dock = await blocks.dock.boundingBox();
        const room = await work.evaluate((el) => el.getBoundingClientRect().height);
        const em = await work.evaluate((el) => parseFloat(getComputedStyle(el).fontSize));
        if (dock.height + 0.5 < Math.min(15 * em, 0.6 * room))
          wrong.push(`${where}: the dock is ${Math.round(dock.height)} px of ${Math.round(room)}`);
        // Neither the notes nor the questions shrink out of sight: each keeps at least a line of itself.
        for (const box of [".quorvantel-strips", ".quorvantel-questions"]) {
          const h = await work.locator(`:scope > ${box}`).evaluate((el) => el.getBoundingClientRect().height);
          if (h < 1.5 * em) wrong.push(`${where}: ${box} is ${Math.round(h)} px tall, under a line`);
        }
        expect(wrong.length === 0, wrong.join("\n"));
        await page.screenshot({ path: join(shots, `shell-questions-small-${language}.png`) });
      }
      await appearance(bin, env, page, "en", 100);
      await pw.check();
    }
  } finally {
    await page.close();
    program.stop();
    await sshd.stop();
    cluster.stop();
    rmSync(tmp, { recursive: true, force: true });
  }
}
