// Browser flows of what several windows share, each on a program of its own:
// the vault's state reaches every window when it changes, its question on
// first start can wait until a secret is needed and says in plain words why
// there is a vault at all; and a folder the desktop could not show says so
// in the window.
import { chmodSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { until } from "./guard.mjs";
import { qvCall, speak } from "./work.mjs";
import { fromMenu } from "./care.mjs";

const MASTER = "a master password for the windows";

export async function windowFlows({ test, expect, watch, context, bin, shots, startProgram, tmp }) {
  await test("windows: the vault's question waits for a secret, speaks plainly, and every window learns the vault's state", async () => {
    const program = startProgram();
    const main = await context.newPage();
    const mw = watch(main);
    try {
      await main.goto(await program.address);
      await main.waitForSelector(".quorvantel-row.is-status");
      const making = main.locator("form.quorvantel-question[data-question=make-vault]");
      await making.waitFor();
      // The main window says the vault's state in its diagnostics zone.
      await fromMenu(main, "View", "Diagnostics");
      const stateLine = main.locator(".quorvantel-diagnostics .quorvantel-diag-card > p").first();
      // Why there is a vault, in plain words; what the system said, on a line of its own.
      expect(
        (await stateLine.textContent()) ===
          "Secrets locked: this computer has no password store of its own, so an encrypted file keeps them",
        `the state line: ${await stateLine.textContent()}`,
      );
      expect(
        (await making.textContent()).includes("This computer has no password store the program can use"),
        "the question says why a vault is made",
      );
      const said = await making.locator(".is-muted", { hasText: /^What the system said: / }).textContent();
      expect(/session bus/.test(said), `the system's reason: ${said}`);
      const shown = await main.evaluate(() => document.body.innerText);
      expect(
        !shown.includes("the platform secret store is unavailable"),
        "the program's sentence is not the window's words",
      );
      await main.screenshot({ path: join(shots, "windows-vault-first-start-en.png") });
      await speak(main, bin, program.env, "ru");
      expect(
        (await stateLine.textContent()).startsWith("Секреты заперты: на этом компьютере нет своего хранилища паролей"),
        `the state line in Russian: ${await stateLine.textContent()}`,
      );
      await main.screenshot({ path: join(shots, "windows-vault-first-start-ru.png") });
      await speak(main, bin, program.env, "en");

      // Put aside, it comes back when a secret is needed: opening a
      // connection whose password would be in the vault.
      await making.getByRole("button", { name: "Not now" }).click();
      await making.waitFor({ state: "detached" });
      await main.screenshot({ path: join(shots, "windows-vault-put-aside.png") });
      const draft = {
        id: null,
        name: "Needs a secret",
        kind: "postgres",
        host: "127.0.0.1",
        port: 1,
        database: "shop",
        username: "clerk",
        production: false,
        access: "readWrite",
        colour: "",
        shareOneConnection: false,
        projectId: "default",
        noHistory: false,
        tunnel: null,
        hostKey: null,
        tls: { mode: "off" },
      };
      expect(
        qvCall(bin, program.env, "save_connection", {
          draft,
          secrets: { password: null, keyPassphrase: null, tunnelPassword: null },
        }).ok,
        "the connection is saved",
      );
      const root = main
        .locator("[role=treeitem]")
        .filter({ has: main.locator(".quorvantel-tree-label", { hasText: /^Needs a secret$/ }) })
        .first();
      await root.dblclick();
      await making.waitFor();
      const banner = main.locator(".quorvantel-banner[role=status]", {
        hasText: "This connection's password would be read from the vault, which is locked.",
      });
      await banner.waitFor();
      expect(
        !(await main.evaluate(() => document.body.innerText)).includes("secrets are locked"),
        "the program's refusal is said in the window's words",
      );
      await main.screenshot({ path: join(shots, "windows-vault-needed.png") });

      // Made in the connections window, the vault is open in the main window
      // too, which was neither reloaded nor brought forward.
      expect(
        qvCall(bin, program.env, "open_child_window", { surface: "connections", title: "Connections", page: null }).ok,
        "the connections window opens",
      );
      const cw = await context.newPage();
      const cww = watch(cw);
      await cw.goto((await program.stderrMatch(/window connections: (\S+)/))[1]);
      await cw.waitForSelector(".quorvantel-conn-form");
      await cw.getByLabel("Name", { exact: true }).fill("Vaulted");
      await cw.getByLabel("Host", { exact: true }).fill("127.0.0.1");
      await cw.getByLabel("Port", { exact: true }).fill("5432");
      await cw.getByLabel("Database", { exact: true }).fill("shop");
      await cw.getByLabel("User", { exact: true }).fill("clerk");
      await cw.getByLabel("Password", { exact: true }).fill("a database password");
      await cw.getByRole("button", { name: "Save" }).click();
      const inForm = cw.locator(".quorvantel-question[data-question=make-vault]");
      await inForm.getByLabel("Master password", { exact: true }).fill(MASTER);
      await inForm.getByLabel("The same password again").fill(MASTER);
      await inForm.getByRole("button", { name: "Make the vault" }).click();
      await cw.locator(".quorvantel-conn-row", { hasText: "Vaulted" }).waitFor();
      await cww.check();
      await until(
        async () => (await stateLine.textContent()) === "Secrets: encrypted file",
        async () => `the main window's state line stayed: ${await stateLine.textContent()}`,
      );
      expect(
        (await making.count()) === 0 && (await main.getByText("There is no vault yet").count()) === 0,
        "the main window no longer offers to make a vault",
      );
      await banner.waitFor({ state: "detached" });
      await main.screenshot({ path: join(shots, "windows-vault-made-elsewhere.png") });

      // Locked from the settings window: the main window asks to open it.
      expect(qvCall(bin, program.env, "lock_secrets", {}, "settings").value?.kind === "locked", "the vault locks");
      await main.locator("form.quorvantel-question[data-question=unlock]").waitFor();
      expect(
        (await stateLine.textContent()) === "Secrets locked: they were locked in the settings window",
        `after locking: ${await stateLine.textContent()}`,
      );
      await main.screenshot({ path: join(shots, "windows-vault-locked-elsewhere.png") });
      await cw.close();
      await mw.check();
    } finally {
      await main.close();
      program.stop();
    }
  });

  await test("windows: a folder the desktop cannot show says so in the settings window", async () => {
    // An opener like xdg-open when it finds no method: it says so on its
    // error stream and ends with 3. A file beside it makes it succeed.
    const fakeBin = join(tmp, "no-opener-bin");
    const works = join(tmp, "opener-works");
    mkdirSync(fakeBin, { recursive: true });
    writeFileSync(
      join(fakeBin, "xdg-open"),
      `#!/bin/sh\n[ -e '${works}' ] && exit 0\necho "xdg-open: no method available for opening '$1'" >&2\nexit 3\n`,
    );
    chmodSync(join(fakeBin, "xdg-open"), 0o755);
    const program = startProgram(["--headless"], { PATH: `${fakeBin}:${process.env.PATH}` });
    const main = await context.newPage();
    try {
      await main.goto(await program.address);
      await main.waitForSelector(".quorvantel-row.is-status");
      expect(
        qvCall(bin, program.env, "open_child_window", { surface: "settings", title: "Settings", page: null }).ok,
        "the settings window opens",
      );
      const sw = await context.newPage();
      const sww = watch(sw);
      await sw.goto((await program.stderrMatch(/window settings: (\S+)/))[1]);
      await sw.waitForSelector(".quorvantel-settings");
      await sw.getByRole("button", { name: "Open the themes folder" }).click();
      const alert = sw.locator(".quorvantel-opener-failure[data-command=reveal_themes_folder]");
      await alert.waitFor();
      const text = await alert.textContent();
      expect(
        text.startsWith(
          "Nothing could be shown: this computer has no program the desktop opens folders and files with",
        ),
        `the window says: ${text}`,
      );
      expect(
        text.includes(
          "What the system said: the themes folder could not be opened: the desktop opener found no program to open it with (it ended with status 3)",
        ),
        `the detail: ${text}`,
      );
      expect(!text.includes(program.home), "no path in the window");
      await sw.screenshot({ path: join(shots, "windows-opener-failed.png"), fullPage: true });
      // Once the desktop can show it, the sentence goes.
      writeFileSync(works, "");
      await sw.getByRole("button", { name: "Open the themes folder" }).click();
      await alert.waitFor({ state: "detached" });
      rmSync(works);
      await sww.check();
      await sw.close();
    } finally {
      await main.close();
      program.stop();
    }
  });
}
