// Browser flows of what several windows share, each on a program of its own:
// the vault's state reaches every window when it changes, its question on
// first start can wait until a secret is needed and says in plain words why
// there is a vault at all; and a folder the desktop could not show says so
// in the window. A child window asked again, in browser and in headless
// mode, shows what was asked this time: another connection, the import
// dialog, even when the ask came while its page was still loading.
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { until } from "./guard.mjs";
import { connectionDraft, qvCall, speak } from "./work.mjs";
import { fromMenu } from "./care.mjs";

/** Two stored SQLite connections, "sqlite test" and "other db": their identifiers by name. */
function twoConnections(bin, env, dir, expect) {
  const none = { password: null, keyPassphrase: null, tunnelPassword: null };
  for (const name of ["sqlite test", "other db"]) {
    const file = join(dir, `${name.replace(" ", "-")}.db`);
    writeFileSync(file, "");
    // A file reaches a connection only through the program's own dialog.
    expect(qvCall(bin, env, "test_dialog_answer", { path: file }).ok, "the dialog answer is queued");
    expect(qvCall(bin, env, "pick_open_path").value === file, `${file} is chosen`);
    const saved = qvCall(bin, env, "save_connection", {
      draft: connectionDraft({ name, kind: "sqlite", database: file }),
      secrets: none,
    });
    expect(saved.ok, `${name} is saved: ${saved.error}`);
  }
  const listed = qvCall(bin, env, "list_connections").value ?? [];
  return Object.fromEntries(listed.map((c) => [c.name, c.id]));
}

const exactly = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);

/** The main window's "Edit connection…" of a connection in its tree. */
async function editFromTree(main, name) {
  await main
    .locator("[role=treeitem]")
    .filter({ has: main.locator(".quorvantel-tree-label", { hasText: exactly(name) }) })
    .first()
    .click({ button: "right" });
  await main
    .getByRole("menu", { name: "Actions for this connection" })
    .getByRole("menuitem", { name: "Edit connection…" })
    .click();
}

/** The connections window's form shows the stored connection `name`. */
const formOf = (cw, name) => cw.locator(".quorvantel-form-head h2", { hasText: exactly(name) }).waitFor();
const importDialog = (cw) => cw.locator("dialog[open]", { hasText: "Import connections" });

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

  await test("windows: in browser mode a child window asked again after its tab closed opens the connection or the dialog asked this time", async () => {
    const dir = join(tmp, "browser-asked-again");
    mkdirSync(dir, { recursive: true });
    // The default browser only catches the main window's address.
    const caught = join(dir, "address");
    const catcher = join(dir, "catch");
    writeFileSync(catcher, `#!/bin/sh\nprintf '%s\\n' "$1" > '${caught}'\n`);
    chmodSync(catcher, 0o755);
    const program = startProgram(["--browser"], { BROWSER: `${catcher} %s` });
    const main = await context.newPage();
    const mw = watch(main);
    try {
      await until(() => existsSync(caught), "the main window never went to the default browser");
      twoConnections(bin, program.env, dir, expect);
      await main.goto(readFileSync(caught, "utf8").trim());
      await main.waitForSelector(".quorvantel-row.is-status");
      /** The tab the next ask opens, once `ask` is made. */
      const tabOf = async (ask) => {
        const [tab] = await Promise.all([context.waitForEvent("page"), ask()]);
        return tab;
      };

      const first = await tabOf(() => editFromTree(main, "sqlite test"));
      const fw = watch(first);
      await formOf(first, "sqlite test");
      await fw.check();
      await first.close();

      // The program still holds the window: its tab opens again, on the
      // connection asked this time.
      const second = await tabOf(() => editFromTree(main, "other db"));
      const sw = watch(second);
      await formOf(second, "other db");
      await second.screenshot({ path: join(shots, "windows-asked-again-browser-other.png") });
      // Its tab still open, the window turns to the next connection asked.
      await editFromTree(main, "sqlite test");
      await formOf(second, "sqlite test");
      await sw.check();
      await second.close();

      // The main window's Import connections: the window opens on its dialog.
      const third = await tabOf(() => fromMenu(main, "File", "Import connections"));
      const tw = watch(third);
      await importDialog(third).waitFor();
      await third.screenshot({ path: join(shots, "windows-asked-again-browser-import.png") });
      await tw.check();
      await third.close();
      await mw.check();
    } finally {
      await main.close();
      program.stop();
    }
  });

  await test("windows: headless, a connections window asked again opens the connection asked this time, and a page loading while it was asked turns to it", async () => {
    const dir = join(tmp, "headless-asked-again");
    mkdirSync(dir, { recursive: true });
    const program = startProgram();
    const main = await context.newPage();
    const mw = watch(main);
    // The address printed by the (n+1)th opening of the connections window.
    const printed = async (n) =>
      (
        await program.stderrMatch(new RegExp(`(?:window connections: \\S+[\\s\\S]*?){${n}}window connections: (\\S+)`))
      )[1];
    try {
      await main.goto(await program.address);
      await main.waitForSelector(".quorvantel-row.is-status");
      const ids = twoConnections(bin, program.env, dir, expect);
      expect(
        qvCall(bin, program.env, "open_child_window", {
          surface: "connections",
          title: "Connections",
          page: ids["sqlite test"],
        }).ok,
        "the connections window opens",
      );
      const first = await context.newPage();
      const fw = watch(first);
      await first.goto(await printed(0));
      await formOf(first, "sqlite test");
      await fw.check();
      await first.close();

      // Asked again from the tree, after its page was closed.
      await editFromTree(main, "other db");
      const second = await context.newPage();
      const sw = watch(second);
      await second.goto(await printed(1));
      await formOf(second, "other db");
      await sw.check();
      await second.close();

      // Asked for a connection, then, before that address was opened, for
      // the import dialog: the page that loads from the earlier address was
      // listening to nothing when the dialog was asked, and opens it all the same.
      expect(
        qvCall(bin, program.env, "open_child_window", {
          surface: "connections",
          title: "Connections",
          page: ids["sqlite test"],
        }).ok,
        "the connections window is asked again",
      );
      const earlier = await printed(2);
      await fromMenu(main, "File", "Import connections");
      await printed(3);
      const third = await context.newPage();
      const tw = watch(third);
      await third.goto(earlier);
      await importDialog(third).waitFor();
      await third.screenshot({ path: join(shots, "windows-asked-while-loading-import.png") });
      await tw.check();
      await third.close();

      // The settings window the same way: asked for About, then, before
      // that address was opened, for the keymap from the Help menu.
      expect(
        qvCall(bin, program.env, "open_child_window", { surface: "settings", title: "Settings", page: "about" }).ok,
        "the settings window opens",
      );
      const about = (await program.stderrMatch(/window settings: (\S+)/))[1];
      await fromMenu(main, "Help", "Keymap");
      await program.stderrMatch(/window settings: \S+[\s\S]*?window settings: (\S+)/);
      const settings = await context.newPage();
      const stw = watch(settings);
      await settings.goto(about);
      await settings.locator(".quorvantel-settings-panel h2", { hasText: "Keymap" }).waitFor();
      await stw.check();
      await settings.close();
      await mw.check();
    } finally {
      await main.close();
      program.stop();
    }
  });
}
