// Browser flows of the console's script file: a file with a byte-order mark
// and CRLF endings opened through the scripted dialog, edited and saved back
// byte for byte; its git mark in a repository of the run's own (consent,
// state, the diff drawn by lines, a commit of that one file); an untracked
// file; and the unsaved count sent once when an edit is undone.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { hangGuardMs, until } from "./guard.mjs";
import { qvCall } from "./work.mjs";

const BOM = "\xEF\xBB\xBF";

export async function scriptFlows({ test, expect, watch, context, bin, shots, startProgram }) {
  const tmp = mkdtempSync(join(tmpdir(), "qv-ui-scripts-"));
  const home = join(tmp, "home");
  mkdirSync(home);
  // git as the program runs it: no system configuration, an identity of its own.
  const gitEnv = {
    GIT_CONFIG_NOSYSTEM: "1",
    GIT_AUTHOR_NAME: "Test Person",
    GIT_AUTHOR_EMAIL: "person@example.invalid",
    GIT_COMMITTER_NAME: "Test Person",
    GIT_COMMITTER_EMAIL: "person@example.invalid",
  };
  const git = (args) =>
    execFileSync("git", args, { cwd: repo, env: { ...process.env, ...gitEnv, HOME: home }, encoding: "utf8" });
  const repo = join(tmp, "repo");
  mkdirSync(repo);
  const script = join(repo, "q.sql");
  const original = Buffer.from(`${BOM}select 1;\r\nselect 2;\r\n`, "latin1");
  writeFileSync(script, original);
  git(["init", "-q", "-b", "main"]);
  git(["add", "q.sql"]);
  git(["commit", "-q", "-m", "first"]);

  const program = startProgram(["--headless"], gitEnv);
  const page = await context.newPage();
  const sent = [];
  page.on("websocket", (ws) =>
    ws.on("framesent", (f) => {
      try {
        const m = JSON.parse(typeof f.payload === "string" ? f.payload : f.payload.toString());
        if (m.cmd === "mark_unsaved") sent.push(m.args.count);
      } catch {
        // Not a command frame.
      }
    }),
  );
  const pw = watch(page);
  const strip = page.locator(".quorvantel-console-strip");
  const editor = page.locator(".quorvantel-editor .cm-content");
  const unsavedMark = strip.getByRole("img", { name: "Not saved" });
  const fromMenu = async (entry) => {
    await page.getByRole("menubar").getByRole("menuitem", { name: "File", exact: true }).click();
    const label = page.locator(".quorvantel-menu-label", {
      hasText: new RegExp(`^${entry.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`),
    });
    await page.getByRole("menu", { name: "File" }).locator(".quorvantel-menu-row").filter({ has: label }).click();
  };
  const openFile = async (path) => {
    expect(qvCall(bin, program.env, "test_dialog_answer", { path }).ok, "the open answer is queued");
    await fromMenu("Open a SQL file…");
    await strip
      .locator(".quorvantel-script-name", { hasText: path.split("/").pop() })
      .waitFor({ timeout: hangGuardMs });
  };

  try {
    await page.goto(await program.address);
    // A fresh home starts on the first-run page: opening a script brings the console.
    await page.getByRole("menubar").waitFor();

    await test("script: a file with a byte-order mark and CRLF endings is saved back with only the edit changed", async () => {
      await openFile(script);
      expect((await editor.textContent()).includes("select 2;"), "the file's text is in the console");
      await editor.click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type("select 3;");
      await page.keyboard.press("Escape");
      await unsavedMark.waitFor();
      await fromMenu("Save");
      await unsavedMark.waitFor({ state: "detached" });
      const bytes = readFileSync(script);
      expect(
        bytes.equals(Buffer.concat([original, Buffer.from("select 3;")])),
        `the file is the old bytes and the edit: ${JSON.stringify(bytes.toString("latin1"))}`,
      );
      await page.screenshot({ path: join(shots, "script-saved.png") });
    });

    await test("script: git reads the folder only once let, and the commit dialog commits the one file", async () => {
      const trust = strip.getByRole("button", { name: "let git read this folder" });
      await trust.waitFor();
      expect(git(["log", "--format=%s"]).trim() === "first", "nothing committed yet");
      await trust.click();
      const changed = strip.getByRole("button", { name: "not committed" });
      await changed.waitFor();
      await changed.click();
      const dialog = page.locator("dialog.quorvantel-dialog[open]", { hasText: "q.sql against the last commit" });
      await dialog.waitFor();
      const added = dialog.locator(".quorvantel-diff-line.is-added");
      await added.first().waitFor();
      const rows = await added.allTextContents();
      expect(
        rows.some((r) => r.startsWith("3+select 3;")),
        `the added line is numbered 3: ${rows.join(" | ")}`,
      );
      const kept = await dialog.locator(".quorvantel-diff-line.is-same").allTextContents();
      expect(
        kept.length === 2 && kept[0].startsWith("1") && kept[1].startsWith("2"),
        `the unchanged lines keep their numbers: ${kept.join(" | ")}`,
      );
      expect(
        (await dialog.locator(".quorvantel-diff-line.is-note").count()) === 1,
        "git's note on the missing last line break is drawn",
      );
      await page.screenshot({ path: join(shots, "script-commit-dialog.png") });
      const commit = dialog.getByRole("button", { name: "Commit this file" });
      expect(await commit.isDisabled(), "no commit without a message");
      await dialog.getByLabel("Commit message").fill("  add a third  ");
      await commit.click();
      await dialog.waitFor({ state: "detached" }).catch(() => {});
      await until(async () => !(await page.locator("dialog.quorvantel-dialog[open]").count()), "the dialog closes");
      await changed.waitFor({ state: "detached" });
      expect(git(["log", "-1", "--format=%s"]).trim() === "add a third", "the commit carries the trimmed message");
      expect(git(["status", "--porcelain"]).trim() === "", "nothing is left uncommitted");
      await page.screenshot({ path: join(shots, "script-committed.png") });
    });

    await test("script: an untracked file says so, and undoing back to the saved text sends a count of 0 once", async () => {
      const other = join(repo, "other.sql");
      writeFileSync(other, "select 'other';\n");
      await openFile(other);
      await strip.getByRole("button", { name: "not in git" }).waitFor();
      const before = sent.length;
      await editor.click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type("x");
      await unsavedMark.waitFor();
      await page.keyboard.press("Control+z");
      await unsavedMark.waitFor({ state: "detached" });
      await until(async () => sent.length >= before + 2, "both counts were sent");
      const after = sent.slice(before);
      expect(JSON.stringify(after) === "[1,0]", `one count up and one back to 0: ${JSON.stringify(after)}`);
      expect(readFileSync(other, "utf8") === "select 'other';\n", "the file is untouched");
      await page.screenshot({ path: join(shots, "script-untracked.png") });
    });

    await test("script: a file git does not track yet, and one in a repository with no commit, show whole as new and commit", async () => {
      // other.sql from the flow before, and the first file of a repository nothing was committed in.
      const fresh = join(tmp, "fresh");
      mkdirSync(fresh);
      execFileSync("git", ["init", "-q", "-b", "main"], { cwd: fresh, env: { ...process.env, ...gitEnv, HOME: home } });
      const first = join(fresh, "first.sql");
      writeFileSync(first, "select 'a';\nselect 'b';\n");
      for (const [file, lines, shot] of [
        [join(repo, "other.sql"), ["1+select 'other';"], "script-untracked-diff.png"],
        [first, ["1+select 'a';", "2+select 'b';"], "script-first-commit-diff.png"],
      ]) {
        const name = file.split("/").pop();
        if (file === first) {
          await openFile(first);
          await strip.getByRole("button", { name: "let git read this folder" }).click();
        }
        await strip.getByRole("button", { name: "not in git" }).click();
        const dialog = page.locator("dialog.quorvantel-dialog[open]", { hasText: `${name} against the last commit` });
        await dialog.locator(".quorvantel-diff-line.is-added").first().waitFor();
        const added = await dialog.locator(".quorvantel-diff-line.is-added").allTextContents();
        expect(
          JSON.stringify(added.map((r) => r.replace(/\s+/g, ""))) ===
            JSON.stringify(lines.map((r) => r.replace(/\s+/g, ""))),
          `${name}: every line is drawn as added: ${added.join(" | ")}`,
        );
        expect(
          (await dialog.getByText("Nothing differs from the last commit.").count()) === 0 &&
            (await dialog.getByText("The diff could not be read").count()) === 0,
          `${name}: the dialog does not say nothing differs, nor that the diff failed`,
        );
        await page.screenshot({ path: join(shots, shot) });
        await dialog.getByLabel("Commit message").fill(`add ${name}`);
        await dialog.getByRole("button", { name: "Commit this file" }).click();
        await until(async () => !(await page.locator("dialog.quorvantel-dialog[open]").count()), "the dialog closes");
        await strip.getByRole("button", { name: "not in git" }).waitFor({ state: "detached" });
        const shown = execFileSync("git", ["show", "--name-only", "--format=%s", "HEAD"], {
          cwd: file === first ? fresh : repo,
          env: { ...process.env, ...gitEnv, HOME: home },
          encoding: "utf8",
        });
        expect(
          shown === `add ${name}\n\n${name}\n`,
          `${name}: the commit took that file alone: ${JSON.stringify(shown)}`,
        );
      }
    });

    await test("script: a dump that is not UTF-8 is not opened, and the console says from which line and names --hex-blob", async () => {
      // A default mariadb-dump of a binary column: its bytes inside a quoted text.
      const raw = join(repo, "raw.sql");
      writeFileSync(raw, Buffer.from("-- dump\nINSERT INTO `t` VALUES\n(1,'\x00\xff\\'');\n", "latin1"));
      expect(qvCall(bin, program.env, "test_dialog_answer", { path: raw }).ok, "the open answer is queued");
      await fromMenu("Open a SQL file…");
      await strip
        .locator(".quorvantel-script-message", {
          hasText:
            "That did not work: that file is not text this application can read: its bytes are not UTF-8 from line 3 on.",
        })
        .filter({ hasText: "restores when it is made with --hex-blob" })
        .waitFor();
      expect(
        (await page.locator(".quorvantel-editor .cm-content", { hasText: "INSERT INTO" }).count()) === 0,
        "nothing of the file is in the console",
      );
      await page.screenshot({ path: join(shots, "script-not-utf8.png") });
    });

    await test("script: the strip names the connection, then › and the file, then the production mark", async () => {
      const db = join(tmp, "ledger.db");
      for (const [cmd, args] of [
        ["test_dialog_answer", { path: db }],
        ["pick_save_path", { suggested: "database.db", filters: [] }],
        ["create_database", { path: db }],
        [
          "save_connection",
          {
            draft: {
              id: null,
              name: "Ledger",
              kind: "sqlite",
              host: "",
              port: 0,
              database: db,
              username: "",
              production: true,
              access: "readWrite",
              colour: "",
              shareOneConnection: false,
              projectId: "default",
              noHistory: false,
              tunnel: null,
              hostKey: null,
              tls: { mode: "off" },
            },
            secrets: { password: null, keyPassphrase: null, tunnelPassword: null },
          },
        ],
      ]) {
        const r = qvCall(bin, program.env, cmd, args);
        expect(r.ok, `${cmd}: ${r.error}`);
      }
      await page
        .locator("[role=treeitem]")
        .filter({ has: page.locator(".quorvantel-tree-label", { hasText: /^Ledger$/ }) })
        .dblclick();
      await strip.locator("span", { hasText: /^Ledger$/ }).waitFor();
      await openFile(script);
      const words = (await strip.innerText()).split("\n").filter((x) => x.trim());
      expect(
        JSON.stringify(words.slice(0, 4)) === JSON.stringify(["Ledger", "›", "q.sql", "PRODUCTION"]),
        `the strip reads: ${JSON.stringify(words)}`,
      );
      await page.screenshot({ path: join(shots, "script-strip-production.png") });
    });
    await pw.check();
  } finally {
    await page.close();
    program.stop();
    rmSync(tmp, { recursive: true, force: true });
  }
}
