// Browser flows of the settings window on a program of its own: every page
// drawn, the search, the number rules, the keymap page, a damaged
// settings.json, export and import through the scripted dialogs, and a theme
// made from the colours in force. A fake file manager first on PATH records
// what it was asked to open.
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { hangGuardMs, until } from "./guard.mjs";
import { qvCall, speak } from "./work.mjs";
import { catalogue } from "./catalogue.mjs";

const PAGES = [
  "Appearance",
  "Editor",
  "Grid",
  "Object tree",
  "Connection",
  "Passwords",
  "Result",
  "Privacy",
  "This machine",
  "Machines",
  "Keymap",
  "About",
];

export async function settingsFlows({ test, expect, watch, context, bin, shots, startProgram, tmp }) {
  const fakeBin = join(tmp, "fake-bin");
  const opened = join(tmp, "opened.txt");
  mkdirSync(fakeBin, { recursive: true });
  writeFileSync(join(fakeBin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$#" "$@" >> '${opened}'\n`);
  chmodSync(join(fakeBin, "xdg-open"), 0o755);
  const program = startProgram(["--headless"], { PATH: `${fakeBin}:${process.env.PATH}` });
  const file = join(program.env.XDG_CONFIG_HOME, "quorvantel", "settings.json");
  const settingsNow = () => qvCall(bin, program.env, "get_settings").value;
  let sw;
  let sww;
  const openWindow = async () => {
    const main = await context.newPage();
    await main.goto(await program.address);
    await main.waitForSelector(".quorvantel-row.is-status");
    expect(
      qvCall(bin, program.env, "open_child_window", { surface: "settings", title: "Settings", page: null }).ok,
      "the settings window opens",
    );
    const address = (await program.stderrMatch(/window settings: (\S+)/))[1];
    sw = await context.newPage();
    sww = watch(sw);
    await sw.goto(address);
    await sw.waitForSelector(".quorvantel-settings");
    await main.close();
  };
  const pages = () => sw.locator(".quorvantel-settings-side nav button").allTextContents();
  const search = (text) => sw.getByRole("searchbox", { name: "Search settings" }).fill(text);
  const goTo = (name) =>
    sw.locator(".quorvantel-settings-side nav button", { hasText: new RegExp(`^${name}$`) }).click();

  try {
    await test("every page of the settings window draws, and the search narrows them", async () => {
      await openWindow();
      expect((await pages()).join(",") === PAGES.join(","), `pages: ${await pages()}`);
      for (const [i, name] of PAGES.entries()) {
        await goTo(name);
        await sw.locator(".quorvantel-settings-panel h2", { hasText: name }).waitFor();
        await sw.screenshot({
          path: join(shots, `settings-${i + 1}-${name.toLowerCase().replace(/ /g, "-")}.png`),
          fullPage: true,
        });
      }
      // The font boxes: their placeholders, and the families offered, the shipped ones first.
      await goTo("Appearance");
      for (const [name, placeholder] of [
        ["Interface font", "DejaVu Sans"],
        ["Data and SQL font", "DejaVu Sans Mono"],
      ])
        expect(
          (await sw.getByRole("textbox", { name, exact: true }).getAttribute("placeholder")) === placeholder,
          `${name}'s placeholder`,
        );
      const offer = sw.getByRole("button", { name: "Show the font families this machine has" }).last();
      await offer.click();
      const offered = await sw.locator(".quorvantel-settings-families button").allTextContents();
      expect(
        offered.slice(0, 3).join(",") === "IBM Plex Sans,Lilex,JetBrains Mono",
        `the families offered: ${offered.join(", ")}`,
      );
      await offer.click();
      // A row's hint at the foot of the window stands above its button, whole and inside the window.
      const size = sw.viewportSize();
      await sw.setViewportSize({ width: 900, height: 480 });
      await goTo("Result");
      const more = sw.getByRole("button", { name: "More about Export byte order mark" });
      await more.evaluate((b) => b.scrollIntoView({ block: "end" }));
      await more.hover();
      const tip = sw.getByRole("tooltip");
      await tip.waitFor();
      const box = await tip.evaluate((e) => {
        const r = e.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, right: r.right, height: innerHeight, width: innerWidth };
      });
      expect(
        box.top >= 0 && box.bottom <= box.height && box.right <= box.width,
        `the hint stands inside the window: ${JSON.stringify(box)}`,
      );
      expect((await tip.textContent()) === "Marks a CSV as UTF-8; some readers break on it.", "the hint's sentence");
      await sw.screenshot({ path: join(shots, "settings-hint-at-foot.png") });
      await sw.mouse.move(0, 0);
      await sw.setViewportSize(size);
      await search("zone");
      await sw.waitForFunction(() => document.querySelectorAll(".quorvantel-settings-side nav button").length === 1);
      expect((await pages()).join(",") === "Result", `"zone" offers: ${await pages()}`);
      const rows = await sw
        .locator(".quorvantel-settings-row")
        .evaluateAll((els) => els.map((e) => e.getAttribute("data-key")));
      expect(rows.join(",") === "timeZone", `"zone" rows: ${rows}`);
      await search("Keymap");
      await sw.waitForFunction(() => document.querySelectorAll(".quorvantel-settings-side nav button").length === 1);
      expect((await pages()).join(",") === "Keymap", `"Keymap" offers: ${await pages()}`);
      await search("");
      // Asked again for a page while it stands, the window brings that page forward.
      expect(
        qvCall(bin, program.env, "open_child_window", { surface: "settings", title: "Settings", page: "keymap" }).ok,
        "asked again",
      );
      await sw.locator(".quorvantel-settings-panel h2", { hasText: "Keymap" }).waitFor();
      await goTo("Appearance");
      expect(
        (await sw.getByText("The theme in force sets these colours.").count()) === 0,
        "no theme is in force, so the swatches are free",
      );
      await sww.check();
    });

    await test("a number outside its rule is marked and not written; a group threshold of 0 is taken", async () => {
      await goTo("Grid");
      const height = sw.getByRole("textbox", { name: "Row height, pixels" });
      await height.fill("0");
      await height.blur();
      await sw.getByText("A whole number between 16 and 48").waitFor();
      expect((await height.getAttribute("aria-invalid")) === "true", "the box is marked invalid");
      expect(settingsNow().gridRowHeight === 26, "nothing was written");
      expect(!existsSync(file), "no settings.json was written for a refused value");
      await sw.screenshot({ path: join(shots, "settings-row-height-refused.png") });
      await goTo("Object tree");
      const group = sw.getByRole("textbox", { name: "Group names sharing a prefix, from" });
      await group.fill("5");
      await group.blur();
      for (const end = Date.now() + hangGuardMs; settingsNow().treeGroupAt !== 5 && Date.now() < end;)
        await sw.waitForTimeout(100);
      await group.fill("0");
      await group.blur();
      for (const end = Date.now() + hangGuardMs; settingsNow().treeGroupAt !== 0 && Date.now() < end;)
        await sw.waitForTimeout(100);
      expect(settingsNow().treeGroupAt === 0, "0 is taken and means never");
      expect((await group.getAttribute("aria-invalid")) !== "true", "0 is not marked");
      expect(JSON.parse(readFileSync(file, "utf8")).treeGroupAt === 0, "settings.json holds 0");
      await sww.check();
    });

    await test("the font family box narrows its list at every keystroke and writes the family only on leaving, in both languages", async () => {
      if (!sw) await openWindow();
      const wrong = [];
      for (const language of ["en", "ru"]) {
        const words = catalogue(language);
        await speak(sw, bin, program.env, language);
        await sw
          .locator(".quorvantel-settings-side nav button", { hasText: new RegExp(`^${words["sw.page.appearance"]}$`) })
          .click();
        const row = sw.locator(".quorvantel-settings-font").filter({
          has: sw.getByRole("textbox", { name: words["sw.row.fontMono"], exact: true }),
        });
        const box = row.getByRole("textbox");
        const listed = () => row.locator(".quorvantel-settings-families button").allTextContents();
        await row.getByRole("button", { name: words["sw.families"] }).click();
        const all = await listed();
        await box.click();
        // Typed key by key, as a person types: the list follows each one, ignoring case.
        for (const typed of ["M", "Mo", "MoN", "MoNo"]) {
          await box.press(typed.slice(-1));
          const want = JSON.stringify(all.filter((f) => f.toLowerCase().includes(typed.toLowerCase())));
          let shown;
          await until(
            async () => (shown = JSON.stringify(await listed())) === want,
            () => `${language}: for «${typed}» the list shows ${shown}, not ${want}`,
          );
        }
        await sw.screenshot({ path: join(shots, `settings-font-filter-${language}.png`) });
        await box.press("x");
        await row.getByText(words["sw.noFamily"]).waitFor();
        await sw.screenshot({ path: join(shots, `settings-font-none-${language}.png`) });
        if (settingsNow().fontMono !== null) wrong.push(`${language}: typing wrote ${settingsNow().fontMono}`);
        // Leaving the box writes what it holds; an emptied box writes the default again.
        await box.fill("JetBrains Mono");
        await box.press("Tab");
        await until(
          () => settingsNow().fontMono === "JetBrains Mono",
          () => `${language}: leaving the box wrote ${settingsNow().fontMono}`,
        );
        await box.fill("");
        await box.press("Tab");
        await until(
          () => settingsNow().fontMono === null,
          () => `${language}: the emptied box left ${settingsNow().fontMono}`,
        );
        await row.getByRole("button", { name: words["sw.families"] }).click();
      }
      await speak(sw, bin, program.env, "en");
      expect(wrong.length === 0, wrong.join("\n"));
      await sww.check();
    });

    await test("the keymap refuses a key another command answers to, takes a key away and gives it back", async () => {
      await goTo("Keymap");
      const row = sw.locator("tr[data-command='catalog.refresh']");
      const key = row.locator(".quorvantel-key-button");
      expect((await key.textContent()) === "F5", `Refresh's key: ${await key.textContent()}`);
      await key.click();
      await key.press("Control+Enter");
      await sw
        .getByRole("alert")
        .filter({ hasText: "Run the statement under the cursor already answers to that key, so it was not taken." })
        .waitFor();
      expect((await key.textContent()) === "Press a key", "recording goes on after a refusal");
      // The editor's keys of every platform: the other platform's redo too.
      await key.press("Control+Shift+KeyZ");
      await sw
        .getByRole("alert")
        .filter({ hasText: "Redo already answers to that key, so it was not taken." })
        .waitFor();
      expect((await key.textContent()) === "Press a key", "recording goes on after the second refusal");
      await key.press("Backspace");
      await sw.waitForFunction(
        () =>
          document.querySelector("tr[data-command='catalog.refresh'] .quorvantel-key-button")?.textContent === "None",
      );
      for (const end = Date.now() + hangGuardMs; settingsNow().keymap["catalog.refresh"] !== "" && Date.now() < end;)
        await sw.waitForTimeout(100);
      expect(settingsNow().keymap["catalog.refresh"] === "", "the key was taken away in the document");
      await sw.screenshot({ path: join(shots, "settings-keymap-changed.png") });
      // The reset button is a glyph: its hint comes on hover and on the keyboard's caret.
      const back = "Back to F5 for Read the selected object again";
      const reset = row.getByRole("button", { name: back });
      const tip = sw.getByRole("tooltip").filter({ hasText: back });
      await reset.hover();
      await tip.waitFor();
      await sw.screenshot({ path: join(shots, "settings-keymap-reset-hint.png") });
      await sw.mouse.move(0, 0);
      await tip.waitFor({ state: "detached" });
      await key.press("Shift+Tab");
      await tip.waitFor();
      expect(
        (await sw.evaluate(() => document.activeElement?.getAttribute("aria-label"))) === back,
        "Shift+Tab from the key puts the caret on the reset button",
      );
      await reset.click();
      await sw.waitForFunction(
        () => document.querySelector("tr[data-command='catalog.refresh'] .quorvantel-key-button")?.textContent === "F5",
      );
      for (const end = Date.now() + hangGuardMs; "catalog.refresh" in settingsNow().keymap && Date.now() < end;)
        await sw.waitForTimeout(100);
      expect(!("catalog.refresh" in settingsNow().keymap), "the reset removes the entry");
      await sww.check();
    });

    await test("a save from a window that has not heard of another window's save leaves that save alone", async () => {
      // What another window holds until it hears of the next save.
      const stale = settingsNow();
      await goTo("Grid");
      const striped = sw.getByRole("switch", { name: "Alternate row colours" });
      const was = (await striped.getAttribute("aria-checked")) === "true";
      await striped.click();
      for (const end = Date.now() + hangGuardMs; settingsNow().gridStripedRows === was && Date.now() < end;)
        await sw.waitForTimeout(100);
      expect(settingsNow().gridStripedRows === !was, "the switch was saved");
      // The other window changes the scheme from its older copy and names what it changed.
      expect(
        qvCall(bin, program.env, "save_settings", {
          settings: { ...stale, colorScheme: "dark" },
          fields: ["colorScheme"],
        }).ok,
        "the older copy's save is taken",
      );
      await sw.waitForFunction(() => document.documentElement.getAttribute("data-color-scheme") === "dark");
      const now = settingsNow();
      expect(now.colorScheme === "dark", `the scheme: ${now.colorScheme}`);
      expect(now.gridStripedRows === !was, "the switch's save stays");
      expect((await striped.getAttribute("aria-checked")) === String(!was), "the window still shows the switch's save");
      expect(
        qvCall(bin, program.env, "save_settings", {
          settings: { ...now, colorScheme: stale.colorScheme, gridStripedRows: was },
        }).ok,
        "a whole document is written as sent",
      );
      // The window follows the announcement of the whole document.
      await striped.and(sw.locator(`[aria-checked="${was}"]`)).waitFor();
      expect(settingsNow().colorScheme === stale.colorScheme, "the scheme is back");
      await sww.check();
    });

    await test("export and import go through the program's own dialogs", async () => {
      const target = join(tmp, "exported-settings.json");
      expect(qvCall(bin, program.env, "test_dialog_answer", { path: target }).ok, "the save answer is queued");
      await sw.getByRole("button", { name: "Export settings…" }).click();
      for (const end = Date.now() + hangGuardMs; !existsSync(target) && Date.now() < end;) await sw.waitForTimeout(100);
      expect(readFileSync(target, "utf8") === readFileSync(file, "utf8"), "the export is a byte copy of settings.json");
      const source = join(tmp, "imported-settings.json");
      writeFileSync(source, JSON.stringify({ gridRowHeight: 30, editorTabWidth: "y" }));
      expect(qvCall(bin, program.env, "test_dialog_answer", { path: source }).ok, "the open answer is queued");
      await sw.getByRole("button", { name: "Import settings…" }).click();
      await sw.getByText("settings.json names values this application cannot use: editorTabWidth").waitFor();
      expect(settingsNow().gridRowHeight === 30, "the import is in force");
      await sww.check();
    });

    await test("the passwords page locks the vault and says what it holds", async () => {
      await goTo("Passwords");
      await sw.getByRole("heading", { name: "What is stored" }).waitFor();
      await sw.getByRole("button", { name: "Lock now" }).click();
      const said = await sw
        .getByRole("status")
        .filter({ hasText: /locked|Nothing to lock/ })
        .textContent();
      const kind = qvCall(bin, program.env, "secret_store_info").value?.kind;
      expect(
        said ===
          (kind === "locked"
            ? "The encrypted file is locked. It opens again with the master password."
            : "Nothing to lock: the platform's own store is opened by this machine, and nothing here could open it again."),
        `after Lock now: ${said}`,
      );
      await sww.check();
    });

    await test("a theme is made from the colours in force", async () => {
      await goTo("Appearance");
      await sw.getByRole("button", { name: "Create a theme" }).click();
      await sw.getByText("My theme holds every colour now in force. Open the folder to edit it.").waitFor();
      expect(settingsNow().theme === "My theme", "the new theme is in force");
      expect(
        existsSync(join(program.env.XDG_CONFIG_HOME, "quorvantel", "themes", "theme-1.json")),
        "the theme file was written",
      );
      await sw.screenshot({ path: join(shots, "settings-theme-made.png"), fullPage: true });
      await sww.check();
    });

    await test("a settings.json with a syntax error is reported with its line and column", async () => {
      writeFileSync(file, '{"a":1}x');
      await sw.reload();
      await sw.waitForSelector(".quorvantel-settings");
      const report = sw.locator(".quorvantel-settings-report");
      await report
        .getByText(/^settings\.json has a syntax error at line 1, column \d+\. Every setting below is the default/)
        .waitFor();
      await sw.screenshot({ path: join(shots, "settings-damaged.png") });
      rmSync(opened, { force: true });
      await report.getByRole("button", { name: "Open the folder settings.json is in" }).click();
      const asked = () => (existsSync(opened) ? readFileSync(opened, "utf8") : "");
      for (const end = Date.now() + hangGuardMs; asked().split("\n").length < 3 && Date.now() < end;)
        await sw.waitForTimeout(100);
      expect(
        readFileSync(opened, "utf8") === `1\n${join(program.env.XDG_CONFIG_HOME, "quorvantel")}\n`,
        `the file manager was asked: ${readFileSync(opened, "utf8")}`,
      );
      expect(readFileSync(file, "utf8") === '{"a":1}x', "the damaged file stays as it was");
      await sww.check();
    });
  } finally {
    program.stop();
  }
}
