// Browser flows of the program's own store held by another program: Debian's
// sqlite3 shell keeps a write transaction open on the store's file while the
// person clears the history, and the history zone says what became of it,
// as the shell reads the table afterwards.
import { spawn, spawnSync } from "node:child_process";
import { join } from "node:path";
import { hangGuardMs } from "./guard.mjs";
import { qvCall } from "./work.mjs";
import { shoot } from "./care.mjs";

const CONNECTION = "00000000-0000-4000-8000-00000000c1ea";

/** A sqlite3 shell holding a write transaction on `file` until `release()`; resolves once it holds it. */
function holdForWriting(file) {
  const shell = spawn("sqlite3", [file], { stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  let said = "";
  shell.stderr.on("data", (d) => (said += d));
  const held = new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error(`sqlite3 never took the lock: ${said}`)), hangGuardMs);
    shell.stdout.on("data", (d) => {
      out += d;
      if (out.includes("held")) (clearTimeout(timer), ok());
    });
    shell.on("exit", (code) => fail(new Error(`sqlite3 ended (${code}): ${said}`)));
  });
  shell.stdin.write("BEGIN IMMEDIATE;\nSELECT 'held';\n");
  const ended = new Promise((ok) => shell.on("exit", ok));
  return {
    held,
    async release() {
      shell.stdin.end("ROLLBACK;\n.quit\n");
      await ended;
    },
  };
}

export async function heldFlows({ test, expect, watch, context, bin, shots, startProgram }) {
  const program = startProgram();
  const env = program.env;
  const store = join(env.XDG_DATA_HOME, "quorvantel", "quorvantel.db");
  const count = () =>
    spawnSync("sqlite3", [store, "SELECT count(*) FROM history WHERE project_id = 'default'"], {
      encoding: "utf8",
    }).stdout.trim();
  const page = await context.newPage();
  const pw = watch(page);
  const history = page.locator(".quorvantel-history");
  try {
    await program.address;
    for (const statement of ["select 'first kept'", "select 'second kept'"]) {
      const r = qvCall(bin, env, "remember_statement", {
        entry: {
          projectId: "default",
          connectionId: CONNECTION,
          statement,
          outcome: "executed",
          txId: null,
          rows: "1",
          affected: null,
          elapsedMs: 2,
          errorCode: null,
          device: null,
        },
      });
      expect(r.ok, `remember_statement: ${r.error}`);
    }
    await page.goto(await program.address);
    await page.getByRole("menubar").waitFor();

    await test("held: a clear the store's write lock refused says nothing was cleared, and the statements stay", async () => {
      await page.locator("[role=menubar] > [role=menuitem]", { hasText: /^View$/ }).click();
      await page.getByRole("menuitemcheckbox", { name: /^History/ }).click();
      await history.locator(".quorvantel-history-row").nth(1).waitFor();
      const lock = holdForWriting(store);
      try {
        await lock.held;
        await history.getByRole("button", { name: "Clear this project" }).click();
        await history.getByRole("alertdialog").getByRole("button", { name: "Clear the project's statements" }).click();
        const said = history.getByRole("status");
        await said.waitFor({ timeout: hangGuardMs });
        const text = await said.textContent();
        expect(
          text === "Clearing the history did not go through, so every statement is still here: database is locked",
          `the zone said: ${text}`,
        );
        expect((await history.locator(".quorvantel-history-row").count()) === 2, "both statements are listed");
        await shoot(page, shots, "held-clear-refused", bin, env);
      } finally {
        await lock.release();
      }
      expect(count() === "2", `the store holds ${count()} statements of the project`);

      // Once the shell let go, the same clear goes through.
      await history.getByRole("button", { name: "Clear this project" }).click();
      await history.getByRole("alertdialog").getByRole("button", { name: "Clear the project's statements" }).click();
      await history
        .getByRole("status")
        .filter({ hasText: /^2 statements cleared$/ })
        .waitFor();
      expect(count() === "0", `the store holds ${count()} statements after the clear`);
      await pw.check();
    });
  } finally {
    await page.close();
    program.stop();
  }
}
