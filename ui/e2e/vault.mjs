// Browser flows on programs of their own: a fresh file vault that a save
// meets locked, made only from a master password typed twice, the same
// question in Russian in the connections and brokers windows, a newcomer with
// no vault at all editing a saved connection, and child windows in headless
// and browser mode.
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { hangGuardMs } from "./guard.mjs";
import { connectionDraft, qvCall, speak } from "./work.mjs";

export async function vaultFlows({ test, expect, watch, context, bin, shots, startProgram }) {
  await test("a save that meets the locked vault asks for the master password in place, and a vault is made only from it typed twice alike", async () => {
    const other = startProgram();
    const page = await context.newPage();
    const pw = watch(page);
    try {
      await page.goto(await other.address);
      await page.waitForSelector(".quorvantel-row.is-status");
      expect(
        qvCall(bin, other.env, "secret_store_info").value?.kind === "locked",
        "a fresh home without a platform store starts locked",
      );
      expect(
        qvCall(bin, other.env, "open_child_window", { surface: "connections", title: "Connections", page: null }).ok,
        "the connections window opens",
      );
      const address = (await other.stderrMatch(/window connections: (\S+)/))[1];
      const cw = await context.newPage();
      const cww = watch(cw);
      await cw.goto(address);
      await cw.waitForSelector(".quorvantel-conn-form");
      await cw.getByLabel("Name", { exact: true }).fill("Vaulted");
      await cw.getByLabel("Host", { exact: true }).fill("127.0.0.1");
      await cw.getByLabel("Port", { exact: true }).fill("5432");
      await cw.getByLabel("Database", { exact: true }).fill("shop");
      await cw.getByLabel("User", { exact: true }).fill("clerk");
      await cw.getByLabel("Password", { exact: true }).fill("a database password");
      await cw.getByRole("button", { name: "Save" }).click();

      // The refusal is a question in the form, not a dead end; with no vault
      // yet it says before any press that the password typed makes one, and
      // asks for it twice.
      const making = cw.locator(".quorvantel-question[data-question=make-vault]");
      await making.waitFor();
      const said = await making.textContent();
      expect(
        said.includes("The password goes to the vault, which is locked. Open it, and the connection is saved."),
        "the form says why it asks",
      );
      expect(said.includes("There is no vault yet"), "before the first press the panel says a vault is being made");
      expect(
        (await cw.locator(".quorvantel-question[data-question=unlock]").count()) === 0,
        "no bare unlock question where there is no vault",
      );
      await cw.screenshot({ path: join(shots, "vault-locked-save.png") });
      const bare = await cw.getByText(/secrets are locked: /).allTextContents();
      expect(bare.length === 0, `no bare refusal stays in the form: ${bare.join(" | ")}`);
      await making.getByLabel("Master password", { exact: true }).fill("correct horse");
      await making.getByLabel("The same password again").fill("correct hrose");
      await making.getByRole("button", { name: "Make the vault" }).click();
      await making
        .locator("[role=alert]", { hasText: "the two typings of the new master password differ, so no vault was made" })
        .waitFor();
      expect(qvCall(bin, other.env, "secret_store_info").value?.kind === "locked", "a mismatch makes no vault");
      expect(!existsSync(join(other.env.XDG_DATA_HOME, "quorvantel", "secrets.bin")), "no vault file after a mismatch");
      expect(!(await cw.locator(".quorvantel-conn-row", { hasText: "Vaulted" }).count()), "nothing saved yet");
      await cw.screenshot({ path: join(shots, "vault-mismatch.png") });

      await making.getByLabel("The same password again").fill("correct horse");
      await making.getByRole("button", { name: "Make the vault" }).click();
      await cw.locator(".quorvantel-conn-row", { hasText: "Vaulted" }).waitFor({ timeout: hangGuardMs });
      await making.waitFor({ state: "detached" });
      expect(qvCall(bin, other.env, "secret_store_info").value?.kind === "encryptedFile", "the vault is made and open");
      expect(existsSync(join(other.env.XDG_DATA_HOME, "quorvantel", "secrets.bin")), "the vault file is made");
      await cw.screenshot({ path: join(shots, "vault-saved.png") });
      await cww.check();
      await cw.close();

      // A vault that exists is opened with one typing: locked again (from
      // the settings window), the panel under the dock says so before any press.
      const locked = qvCall(bin, other.env, "lock_secrets", {}, "settings");
      expect(locked.value?.kind === "locked", `the vault locks: ${JSON.stringify(locked)}`);
      await page.reload();
      const unlock = page.locator("form.quorvantel-question[data-question=unlock]");
      await unlock.waitFor();
      expect(
        (await unlock.textContent()).includes("The secrets are locked. Type the master password to open the vault."),
        "the panel says it opens the vault",
      );
      expect((await unlock.locator("input[type=password]").count()) === 1, "opening asks for one typing");
      await unlock.locator("input[type=password]").fill("correct horse");
      await unlock.getByRole("button", { name: "Unlock" }).click();
      await unlock.waitFor({ state: "detached" });
      expect(qvCall(bin, other.env, "secret_store_info").value?.kind === "encryptedFile", "one typing opens the vault");

      // A headless program's page says where a child window's address went.
      await page.getByRole("button", { name: "Settings", exact: true }).click();
      const note = page.locator("[data-note=window-printed]");
      await note.waitFor();
      expect(
        (await note.textContent()).includes(
          "The Settings window has no browser to open in: its one-time address was printed on the program's standard error",
        ),
        "the page says where the address went",
      );
      await other.stderrMatch(/window settings: (\S+)/);
      await page.screenshot({ path: join(shots, "window-printed.png") });
      // Asked again, the window's address is printed again, a fresh one: the
      // first may have been spent by a tab since closed.
      await page.getByRole("button", { name: "Settings", exact: true }).click();
      const twice = await other.stderrMatch(/window settings: (\S+)\n[\s\S]*window settings: (\S+)\n/);
      expect(twice[1] !== twice[2], "a fresh address the second time");
      await note.waitFor();
      await pw.check();
    } finally {
      await page.close();
      other.stop();
    }
  });

  await test("in Russian, a save with a typed password that meets the locked vault asks for the master password in place, and the save goes on", async () => {
    const other = startProgram();
    const page = await context.newPage();
    const pw = watch(page);
    const master = "a master password for this run";
    const held = () => {
      const r = qvCall(bin, other.env, "held_secrets", {}, "settings");
      return r.ok ? r.value.map((h) => `${h.connectionName} ${h.broker ? "broker" : "connection"} ${h.slot}`) : [];
    };
    try {
      await page.goto(await other.address);
      await page.waitForSelector(".quorvantel-row.is-status");
      // A vault made, then locked from the settings window.
      expect(qvCall(bin, other.env, "unlock_secrets", { master, again: master }, "settings").ok, "the vault is made");
      expect(qvCall(bin, other.env, "lock_secrets", {}, "settings").value?.kind === "locked", "the vault locks");
      await speak(page, bin, other.env, "ru");

      // Opens a child window of `surface`; answers its page, drawn in Russian.
      const child = async (surface) => {
        expect(
          qvCall(bin, other.env, "open_child_window", { surface, title: surface, page: null }).ok,
          `the ${surface} window opens`,
        );
        const address = (await other.stderrMatch(new RegExp(`window ${surface}: (\\S+)`)))[1];
        const w = await context.newPage();
        const ww = watch(w);
        await w.goto(address);
        await w.waitForSelector(".quorvantel-conn-form");
        expect(
          (await w.evaluate(() => document.documentElement.lang)) === "ru",
          `the ${surface} window speaks Russian`,
        );
        return { w, ww, field: (name) => w.locator(`[data-field="${name}"] input`) };
      };
      // Save meets the locked vault: the question stands in the form, with
      // the form's reason, and no bare refusal; the master password opens the
      // vault and the save goes on with the password typed.
      const saveThroughTheQuestion = async (w, why, shot) => {
        await w.getByRole("button", { name: "Сохранить", exact: true }).click();
        const unlock = w.locator(".quorvantel-question[data-question=unlock]");
        await unlock.waitFor();
        const said = await unlock.textContent();
        expect(said.includes(why), `the form says why it asks: ${said}`);
        expect(
          said.includes("Секреты заперты. Введите главный пароль, чтобы открыть хранилище."),
          `the question opens the vault: ${said}`,
        );
        const bare = await w.getByText(/секреты заперты: |secrets are locked: /).allTextContents();
        expect(bare.length === 0, `no bare refusal in the form: ${bare.join(" | ")}`);
        await w.screenshot({ path: join(shots, shot) });
        await unlock.locator("input[type=password]").fill(master);
        await unlock.getByRole("button", { name: "Открыть", exact: true }).click();
        await unlock.waitFor({ state: "detached" });
      };

      const cw = await child("connections");
      await cw.field("name").fill("Vaulted");
      await cw.field("host").fill("127.0.0.1");
      await cw.field("port").fill("5432");
      await cw.field("database").fill("shop");
      await cw.field("username").fill("clerk");
      await cw.field("password").fill("a database password");
      await saveThroughTheQuestion(
        cw.w,
        "Пароль попадёт в хранилище, а оно заперто. Откройте его, и подключение сохранится.",
        "vault-locked-save-ru.png",
      );
      await cw.w.locator(".quorvantel-conn-row", { hasText: "Vaulted" }).waitFor({ timeout: hangGuardMs });
      expect(qvCall(bin, other.env, "secret_store_info").value?.kind === "encryptedFile", "the vault is open");
      expect(
        JSON.stringify(held()) === JSON.stringify(["Vaulted connection databasePassword"]),
        `the typed password went to the vault: ${JSON.stringify(held())}`,
      );
      await cw.ww.check();
      await cw.w.close();

      expect(qvCall(bin, other.env, "lock_secrets", {}, "settings").value?.kind === "locked", "the vault locks again");
      const bw = await child("brokers");
      await bw.field("name").fill("events");
      await bw.field("host-0").fill("127.0.0.1");
      await bw.field("port-0").fill("9092");
      await bw.field("username").fill("clerk");
      await bw.field("password").fill("a broker password");
      await saveThroughTheQuestion(
        bw.w,
        "Пароль уходит в хранилище, а оно заперто. Откройте его, и брокер будет сохранён.",
        "vault-locked-broker-save-ru.png",
      );
      const brokerRows = bw.w.locator(".quorvantel-conn-list .quorvantel-conn-row", { hasText: "events" });
      await brokerRows.first().waitFor();
      // The refused save kept nothing: the broker saved once the vault opened is the only one.
      expect((await brokerRows.count()) === 1, `one broker row: ${await brokerRows.count()}`);
      expect(qvCall(bin, other.env, "list_brokers", {}, "brokers").value?.length === 1, "one broker stored");
      expect(
        JSON.stringify(held()) ===
          JSON.stringify(["Vaulted connection databasePassword", "events broker databasePassword"]),
        `the broker's password went to the vault: ${JSON.stringify(held())}`,
      );
      await bw.ww.check();
      await bw.w.close();
      await pw.check();
    } finally {
      await page.close();
      other.stop();
    }
  });

  await test("a newcomer with no vault renames a saved SQLite connection and saves it, and no vault is asked for", async () => {
    // No session bus at all, as on many a newcomer's machine: no platform
    // store exists, and no vault file is made yet. (The other flows' bus
    // address, "disabled:", is a bus that cannot be reached, behind which a
    // keyring may stand.)
    const other = startProgram(["--headless"], { DBUS_SESSION_BUS_ADDRESS: "" });
    const dir = mkdtempSync(join(tmpdir(), "qv-ui-newcomer-"));
    const file = join(dir, "orchard.db");
    writeFileSync(file, "");
    const page = await context.newPage();
    const pw = watch(page);
    try {
      await page.goto(await other.address);
      await page.waitForSelector(".quorvantel-row.is-status");
      expect(qvCall(bin, other.env, "secret_store_info").value?.kind === "locked", "no platform store, no vault");
      const saved = qvCall(
        bin,
        other.env,
        "save_connection",
        {
          draft: connectionDraft({ name: "orchard", kind: "sqlite", database: file }),
          secrets: { password: null, keyPassphrase: null, tunnelPassword: null },
        },
        "connections",
      );
      expect(saved.ok, `the connection is saved: ${saved.error}`);
      expect(
        qvCall(bin, other.env, "open_child_window", { surface: "connections", title: "Connections", page: null }).ok,
        "the connections window opens",
      );
      const cw = await context.newPage();
      const cww = watch(cw);
      await cw.goto((await other.stderrMatch(/window connections: (\S+)/))[1]);
      await cw.waitForSelector(".quorvantel-conn-form");
      await cw.locator(".quorvantel-conn-row", { hasText: "orchard" }).click();
      await cw.locator(".quorvantel-form-head h2", { hasText: "orchard" }).waitFor();
      await cw.getByLabel("Name", { exact: true }).fill("orchard at home");
      await cw.getByRole("button", { name: "Save" }).click();
      // The save's end: the form turns to a new connection, or a question
      // asks for a vault (the row is renamed either way, as a refused
      // existing connection keeps its row as written).
      const question = cw.locator(".quorvantel-question");
      const cleared = cw.locator(".quorvantel-form-head h2", { hasText: "New connection" });
      await question.or(cleared).first().waitFor({ timeout: hangGuardMs });
      await cw.screenshot({ path: join(shots, "vault-none-rename.png") });
      const asked = await question.count();
      expect(asked === 0, `nothing asks for a vault: ${asked} question(s)`);
      await cw.locator(".quorvantel-conn-row", { hasText: "orchard at home" }).waitFor();
      const said = await cw.locator("[role=alert], .quorvantel-banner.is-bad").allTextContents();
      expect(said.length === 0, `no refusal in the form: ${said.join(" | ")}`);
      const listed = qvCall(bin, other.env, "list_connections", {}, "connections");
      expect(
        listed.ok && listed.value.length === 1 && listed.value[0].name === "orchard at home",
        `the row is renamed: ${JSON.stringify(listed)}`,
      );
      expect(qvCall(bin, other.env, "secret_store_info").value?.kind === "locked", "still no vault");
      expect(!existsSync(join(other.env.XDG_DATA_HOME, "quorvantel", "secrets.bin")), "no vault file was made");
      await cww.check();
      await cw.close();
      await pw.check();
    } finally {
      await page.close();
      other.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  await test("in browser mode a child window opens as a tab of the same browser, and again after its tab was closed", async () => {
    // The default browser only catches the main window's address.
    const dir = mkdtempSync(join(tmpdir(), "qv-ui-browser-"));
    const caught = join(dir, "address");
    const catcher = join(dir, "catch");
    writeFileSync(catcher, `#!/bin/sh\nprintf '%s\\n' "$1" > '${caught}'\n`);
    chmodSync(catcher, 0o755);
    const other = startProgram(["--browser"], { BROWSER: `${catcher} %s` });
    const page = await context.newPage();
    const pw = watch(page);
    try {
      const deadline = Date.now() + 20000;
      while (!existsSync(caught) && Date.now() < deadline) await new Promise((ok) => setTimeout(ok, 100));
      expect(existsSync(caught), "the main window went to the default browser");
      await page.goto(readFileSync(caught, "utf8").trim());
      await page.waitForSelector(".quorvantel-row.is-status");
      const launches = [];
      const seen = (r) => r.url().includes("/launch/") && launches.push(r.url());
      context.on("request", seen);
      const [tab] = await Promise.all([
        context.waitForEvent("page"),
        page.getByRole("button", { name: "Settings", exact: true }).click(),
      ]);
      const tw = watch(tab);
      await tab.waitForLoadState();
      expect(new URL(tab.url()).origin === new URL(page.url()).origin, `the tab is the program's: ${tab.url()}`);
      await tab.locator(".quorvantel-child", { hasText: "Settings" }).waitFor({ timeout: hangGuardMs });
      await tab.screenshot({ path: join(shots, "browser-child-window.png") });
      expect(!(await page.locator("[data-note=window-printed]").count()), "nothing says the address was printed");
      await tw.check();
      await tab.close();

      // The program still holds the window; asked again, it opens as a new
      // tab from a fresh one-time address, and the first stays spent.
      const [again] = await Promise.all([
        context.waitForEvent("page"),
        page.getByRole("button", { name: "Settings", exact: true }).click(),
      ]);
      const aw = watch(again);
      await again.waitForLoadState();
      await again.locator(".quorvantel-child", { hasText: "Settings" }).waitFor({ timeout: hangGuardMs });
      context.off("request", seen);
      expect(
        launches.length === 2 && launches[0] !== launches[1],
        `two different launch addresses: ${launches.join(" ")}`,
      );
      const spent = await page.request.get(launches[0], { maxRedirects: 0 });
      expect(spent.status() === 403, `the first address is refused the second time: ${spent.status()}`);
      await again.screenshot({ path: join(shots, "browser-child-window-again.png") });
      await aw.check();
      await again.close();
      await pw.check();
    } finally {
      await page.close();
      other.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });
}
