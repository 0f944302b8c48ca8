// Browser flows of the screens around the workspace: the connection form's
// checks and its jump-host page, the command palette and a shortcut, a
// bookmark saved from the tree's context menu and opened again, a cell's
// context menu copying its value, and a switch
// of projects with an open session.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { until } from "./guard.mjs";
import { qvCall } from "./work.mjs";

export async function screenFlows({ test, skip, expect, watch, context, page, program, bin, shots }) {
  const names = {
    form: "the connection form checks its fields and its jump-host page",
    palette: "the palette opens by its chord and runs a command; a shortcut runs one too",
    bookmark:
      "a tree node's context menu bookmarks it, the Navigate menu opens its rows and a cell's menu copies its value",
    project: "switching projects with an open session asks first and closes it",
  };
  const w = watch(page);
  const zones = () => page.evaluate(() => [...document.querySelectorAll(".dv-tab")].map((t) => t.textContent?.trim()));

  await test(names.form, async () => {
    // Each opening prints a new address; take the one after those printed before.
    const nth = (n) => new RegExp(`(?:window connections: \\S+[\\s\\S]*?){${n}}window connections: (\\S+)`);
    let before = 0;
    while (
      await program.stderrMatch(nth(before), 10).then(
        () => true,
        () => false,
      )
    )
      before++;
    expect(
      qvCall(bin, program.env, "open_child_window", { surface: "connections", title: "Connections", page: null }).ok,
      "the connections window opens",
    );
    // A window's address opens one page only; a window still held by an
    // earlier page prints none.
    const address = (await program.stderrMatch(nth(before), 5000).catch(() => undefined))?.[1];
    if (!address) return skip(names.form, "the connections window is still held by an earlier page");
    const cw = await context.newPage();
    const cww = watch(cw);
    await cw.goto(address);
    await cw.waitForSelector(".quorvantel-conn-form");
    // Each kind's note under the chooser, Oracle's naming where each system looks for its library.
    const card = (name) => cw.locator("[role=radiogroup] [role=radio]", { hasText: new RegExp(`^${name}$`) });
    for (const [kind, note] of [
      [
        "ODBC",
        "The driver is the ODBC driver installed on this machine for the database, named in the DSN or the connection string",
      ],
      [
        "Oracle",
        "The driver is built in, and it loads Oracle Instant Client, which Oracle licenses separately: download it and add its folder to PATH on Windows or LD_LIBRARY_PATH on Linux",
      ],
      ["PostgreSQL", "The driver is built into Quorvantel: there is nothing to download and nothing to choose"],
    ]) {
      await card(kind).click();
      const shown = await cw.locator(".quorvantel-conn-page p.is-muted").first().textContent();
      expect(shown === note, `${kind}'s note: ${shown}`);
    }
    // Each kind is drawn as its own product's mark; ODBC, which has none, as a plain database.
    const glyphs = [];
    for (const kind of ["PostgreSQL", "MySQL", "Oracle", "ODBC"])
      glyphs.push(
        await card(kind)
          .locator(".quorvantel-kind svg")
          .evaluate((g) => g.innerHTML),
      );
    expect(new Set(glyphs).size === glyphs.length, "every kind's card draws a mark of its own");
    // With nothing chosen the two tools that need a connection keep their names; why they
    // cannot act is their hint and description.
    const tools = cw.getByRole("toolbar", { name: "Connection tools" });
    for (const name of [
      "Delete the connection chosen in the list",
      "Make a new connection from the one chosen in the list. Its password is not copied: a secret is kept under the connection it belongs to.",
    ]) {
      const tool = tools.getByRole("button", { name, exact: true });
      expect((await tool.count()) === 1, `a tool named "${name}"`);
      expect(
        (await tool.getAttribute("aria-disabled")) === "true" &&
          (await tool.getAttribute("aria-description")) === "Choose a connection in the list first",
        `"${name}" is refused, and says why: ${await tool.getAttribute("aria-description")}`,
      );
      // ...and is seen to be unavailable beside the tool that can act.
      const looks = async (b) => b.evaluate((el) => getComputedStyle(el).opacity);
      const [refused, able] = [
        await looks(tool),
        await looks(tools.getByRole("button", { name: "New connection", exact: true })),
      ];
      expect(Number(refused) < Number(able), `"${name}" looks unavailable: opacity ${refused} beside ${able}`);
    }
    // The toolbar's arrows step over the refused tools; Tab still stops on them, and the hint says why.
    const newTool = tools.getByRole("button", { name: "New connection", exact: true });
    await newTool.focus();
    await cw.keyboard.press("ArrowRight");
    const focused = () => cw.evaluate(() => document.activeElement?.getAttribute("aria-label"));
    expect((await focused()) === "New connection", `the arrow stays on the one tool that can act: ${await focused()}`);
    await cw.keyboard.press("Tab");
    expect(
      (await focused()) === "Delete the connection chosen in the list",
      `Tab reaches the refused tool: ${await focused()}`,
    );
    await cw.getByRole("tooltip").filter({ hasText: "Choose a connection in the list first" }).waitFor();
    await cw.screenshot({ path: join(shots, "connections-refused-tool.png") });
    await cw.keyboard.press("ArrowLeft");
    expect((await focused()) === "New connection", `the arrow goes back to the tool before it: ${await focused()}`);
    const readOnlyNote = await cw
      .getByRole("switch", { name: "Read-only" })
      .evaluate((s) => s.closest("label, .quorvantel-switch")?.nextElementSibling?.textContent);
    expect(
      readOnlyNote ===
        "Only statements that read are sent. A function call that writes cannot be told apart from one that reads.",
      `the Read-only switch's note: ${readOnlyNote}`,
    );
    await cw.getByRole("button", { name: "Save" }).click();
    const errors = async () => (await cw.locator(".quorvantel-field-error").allTextContents()).join(" | ");
    for (const m of ["Give the connection a name", "Give a database name", "Give a user name"])
      expect((await errors()).includes(m), `"${m}" in ${await errors()}`);
    expect(!(await errors()).includes("Give a host"), "the host has its default");
    await cw.getByRole("switch", { name: "Reach it through an SSH jump host" }).click();
    const tunnelTab = cw.getByRole("tab", { name: "SSH tunnel" });
    expect((await tunnelTab.getAttribute("aria-selected")) === "true", "turning the jump host on shows its page");
    await cw.waitForFunction(() => document.activeElement?.closest("[data-field=tunnelHost]") !== null);
    await cw.getByLabel("Jump host port", { exact: true }).fill("");
    await cw.getByRole("radio", { name: "Key file" }).click();
    await cw.getByRole("button", { name: "Save" }).click();
    for (const m of [
      "Give the jump host an address",
      "Jump host port must be between 1 and 65535",
      "Give a user name on the jump host",
      "Name the private key file",
    ])
      expect((await errors()).includes(m), `"${m}" in ${await errors()}`);
    await cw.screenshot({ path: join(shots, "connection-tunnel.png") });
    await cw.getByRole("tab", { name: "General" }).click();
    await cw.getByRole("radio", { name: "Encrypt and verify" }).click();
    await cw.getByLabel("CA file", { exact: true }).waitFor();
    expect(!(await errors()).includes("Name the CA file"), "an empty CA box is no problem");
    await cw.getByRole("switch", { name: "Reach it through an SSH jump host" }).click();
    expect((await cw.getByRole("tab", { name: "SSH tunnel" }).count()) === 0, "turning it off takes the page away");
    await cw.screenshot({ path: join(shots, "connection-form.png") });
    await cww.check();
    await cw.locator(".quorvantel-frame [data-action=close]").click();
    await cw.close();
  });

  const dir = mkdtempSync(join(tmpdir(), "qv-ui-screens-"));
  const file = join(dir, "garden.db");
  try {
    execFileSync("python3", [
      "-c",
      `import sqlite3; c = sqlite3.connect(${JSON.stringify(file)}); c.execute("create table plants (id integer primary key, name text)"); c.executemany("insert into plants(name) values (?)", [("plant %d" % i,) for i in range(1, 13)]); c.commit()`,
    ]);
    const saved = qvCall(bin, program.env, "test_dialog_answer", { path: file });
    const bookmarks = qvCall(bin, program.env, "read_bookmarks", { projectId: "default" });
    const row = (label) => page.locator("[role=treeitem]", { hasText: label }).first();

    const whyNot = !saved.ok
      ? `the dialog answer cannot be queued: ${saved.error}`
      : !bookmarks.ok
        ? `the program does not answer read_bookmarks: ${bookmarks.error}`
        : undefined;
    if (whyNot) skip(names.bookmark, whyNot);
    else
      await test(names.bookmark, async () => {
        await page.reload();
        await page.waitForSelector(".quorvantel-frame [role=menubar] [role=menuitem]");
        await page.locator("[role=menubar] > [role=menuitem]", { hasText: "Database" }).click();
        await page.getByRole("menuitem", { name: "New connection to a SQLite file" }).click();
        await row("garden")
          .waitFor()
          .catch(async (e) => {
            await page.screenshot({ path: join(shots, "screens-failed.png") });
            throw e;
          });
        await row("garden").dblclick();
        await row("main")
          .waitFor()
          .catch(async (e) => {
            await page.screenshot({ path: join(shots, "screens-failed.png") });
            throw e;
          });
        // The schema holds the tables, in a folder of their own where the driver makes one.
        await row("main").locator(".quorvantel-chevron").click();
        await page
          .locator("[role=treeitem]", { hasText: /^(Tables|plants)/ })
          .first()
          .waitFor();
        if ((await row("Tables").count()) > 0 && (await row("Tables").getAttribute("aria-expanded")) === "false")
          await row("Tables").locator(".quorvantel-chevron").click();
        await row("plants")
          .waitFor()
          .catch(async (e) => {
            await page.screenshot({ path: join(shots, "screens-failed.png") });
            throw e;
          });
        await row("plants").click({ button: "right" });
        const menu = page.getByRole("menu", { name: "Actions for this object" });
        await menu.waitFor();
        expect(
          (await menu.getByRole("menuitem", { name: "Open data" }).count()) === 1,
          "the node menu offers its rows",
        );
        // The branches' glyphs keep a blank as wide on the other rows: every label starts at one x.
        const starts = await menu
          .locator(":scope > [role=menuitem] > .quorvantel-menu-label")
          .evaluateAll((ls) => ls.map((l) => `${l.textContent}@${l.getBoundingClientRect().left.toFixed(1)}`));
        expect(
          starts.length > 3 && new Set(starts.map((x) => x.split("@").pop())).size === 1,
          `the node menu's labels start at ${starts}`,
        );
        await menu.getByRole("menuitem", { name: "New", exact: true }).hover();
        await page.getByRole("menu", { name: "New" }).getByRole("menuitem", { name: "New index…" }).waitFor();
        await page.screenshot({ path: join(shots, "tree-context-menu.png") });
        await menu.getByRole("menuitem", { name: "Bookmark" }).click();
        await page.waitForFunction(() => !document.querySelector(".quorvantel-context-menu"));
        const stored = qvCall(bin, program.env, "read_bookmarks", { projectId: "default" });
        expect(
          stored.ok && stored.value.some((b) => b.label === "plants"),
          `the bookmark is stored: ${JSON.stringify(stored)}`,
        );
        await page.locator("[role=menubar] > [role=menuitem]", { hasText: "Navigate" }).click();
        await page.getByRole("menuitem", { name: "plants" }).click();
        const cell = page.locator(".quorvantel-result[data-surface^='table:'] [role=gridcell]", {
          hasText: "plant 12",
        });
        await cell.waitFor();
        await page.screenshot({ path: join(shots, "bookmark-opened.png") });
        // A cell's menu: copying its value, and an entry that cannot run saying why.
        await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(page.url()).origin });
        await cell.click({ button: "right" });
        const cellMenu = page.getByRole("menu", { name: "Actions for this cell" });
        await cellMenu.waitFor();
        expect((await cell.getAttribute("aria-selected")) === "true", "the right-clicked cell becomes the selection");
        const apply = cellMenu.getByRole("menuitem", { name: /^Apply/ });
        expect((await apply.getAttribute("aria-disabled")) === "true", "applying with nothing changed is refused");
        expect(
          ((await apply.textContent()) ?? "").includes("Nothing has been changed yet"),
          `the refusal is said: ${await apply.textContent()}`,
        );
        await apply.hover();
        await cellMenu.getByRole("tooltip").waitFor();
        await page.screenshot({ path: join(shots, "cell-context-menu.png") });
        await cellMenu.getByRole("menuitem", { name: "Copy cell", exact: true }).click();
        await page.waitForFunction(() => !document.querySelector(".quorvantel-context-menu"));
        const copied = await page.evaluate(() => navigator.clipboard.readText());
        expect(copied === "plant 12", `the cell's value is on the clipboard: ${JSON.stringify(copied)}`);

        // A node with no rows of its own (a folder, here the database) opens as the tree opens it.
        const db = page.locator("[role=treeitem]", {
          has: page.locator(".quorvantel-tree-label", { hasText: /^main$/ }),
        });
        await db.click({ button: "right" });
        await menu.waitFor();
        await menu.getByRole("menuitem", { name: "Bookmark" }).click();
        await page.waitForFunction(() => !document.querySelector(".quorvantel-context-menu"));
        await db.locator(".quorvantel-chevron").click();
        await page.waitForFunction(
          () =>
            [...document.querySelectorAll("[role=treeitem]")]
              .find((r) => r.querySelector(".quorvantel-tree-label")?.textContent === "main")
              ?.getAttribute("aria-expanded") === "false",
        );
        await row("garden").click();
        await page.locator("[role=menubar] > [role=menuitem]", { hasText: "Navigate" }).click();
        await page.getByRole("menuitem", { name: "main", exact: true }).click();
        await page.waitForFunction(() => {
          const r = [...document.querySelectorAll("[role=treeitem]")].find(
            (x) => x.querySelector(".quorvantel-tree-label")?.textContent === "main",
          );
          return r?.getAttribute("aria-expanded") === "true" && r?.getAttribute("aria-selected") === "true";
        });
        await row("plants").waitFor();
        expect(!(await zones()).includes("main"), `no data tab opens for it: ${JSON.stringify(await zones())}`);
        await page.screenshot({ path: join(shots, "bookmark-folder-opened.png") });
        await w.check();
      });

    await test(names.palette, async () => {
      await page.reload();
      await page.waitForSelector(".quorvantel-frame [role=menubar] [role=menuitem]");
      await page.keyboard.press("Control+KeyP");
      const palette = page.locator("dialog.quorvantel-palette[open]");
      await palette.waitFor();
      const field = palette.getByRole("combobox");
      expect(
        (await page.evaluate(() => document.activeElement?.getAttribute("role"))) === "combobox",
        "the caret is in the palette's field",
      );
      // Eleven whole rows before the list scrolls, refused rows (two lines) among them, once the
      // list has taken the size it follows (in the frame after it opens).
      const listed = () =>
        palette.locator("[role=listbox]").evaluate((ul) => {
          const box = ul.getBoundingClientRect();
          const seen = [...ul.children].map((li) => li.getBoundingClientRect());
          return {
            whole: seen.filter((r) => r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5).length,
            cut: seen.filter((r) => r.top < box.bottom - 0.5 && r.bottom > box.bottom + 0.5).length,
            all: seen.length,
            scrolls: ul.scrollHeight > ul.clientHeight,
          };
        });
      let rows = {};
      await until(
        async () => ((rows = await listed()), rows.whole === 11 && rows.cut === 0 && rows.scrolls),
        () => `the palette's list shows ${JSON.stringify(rows)}`,
      );
      await page.screenshot({ path: join(shots, "palette-open.png") });
      // In Russian at a small window: eleven rows at 100 % type; at 150 % the list scrolls sooner and
      // the palette, its hint and the row the arrows reach stay inside the window.
      const before = qvCall(bin, program.env, "get_settings").value;
      const size = page.viewportSize();
      await page.setViewportSize({ width: 1024, height: 640 });
      try {
        for (const scale of [100, 150]) {
          qvCall(bin, program.env, "save_settings", { settings: { ...before, language: "ru", fontScale: scale } });
          await page.waitForFunction(
            (s) =>
              document.documentElement.lang === "ru" && JSON.parse(localStorage.getItem("quorvantel.font")).scale === s,
            scale,
          );
          const whole = await palette.evaluate((d) => {
            const list = d.querySelector("[role=listbox]").getBoundingClientRect();
            return [...d.querySelectorAll("[role=option]")]
              .map((li) => li.getBoundingClientRect())
              .filter((r) => r.top >= list.top - 0.5 && r.bottom <= list.bottom + 0.5).length;
          });
          for (let i = 0; i < 12; i++) await field.press("ArrowDown");
          const seen = await palette.evaluate((d) => {
            const list = d.querySelector("[role=listbox]").getBoundingClientRect();
            const on = d.querySelector("[role=option][aria-selected=true]").getBoundingClientRect();
            const hint = d.querySelector(".quorvantel-palette-hint").getBoundingClientRect();
            return {
              bottom: d.getBoundingClientRect().bottom,
              window: innerHeight,
              hint: hint.bottom,
              highlight: [on.top, on.bottom],
              list: [list.top, list.bottom],
            };
          });
          expect(
            seen.bottom <= seen.window &&
              seen.hint <= seen.bottom &&
              seen.highlight[0] >= seen.list[0] - 0.5 &&
              seen.highlight[1] <= seen.list[1] + 0.5 &&
              (scale === 150 || whole === 11),
            `the palette at ${scale} % in Russian: ${whole} whole rows, ${JSON.stringify(seen)}`,
          );
          await page.screenshot({ path: join(shots, `palette-ru-${scale}.png`) });
        }
      } finally {
        qvCall(bin, program.env, "save_settings", { settings: before });
        await page.setViewportSize(size);
      }
      await page.waitForFunction(() => document.documentElement.lang === "en");
      await field.fill("DATABASE panel");
      expect((await palette.locator("[role=option]").count()) === 1, "two words narrow to one row");
      await page.screenshot({ path: join(shots, "palette.png") });
      await page.keyboard.press("Enter");
      await palette.waitFor({ state: "detached" }).catch(() => {});
      await page.waitForFunction(() => !document.querySelector("dialog.quorvantel-palette[open]"));
      // Hiding the tree hides its edge group; the tree keeps its place there.
      await page.locator(".quorvantel-tree").waitFor({ state: "hidden" });
      await page.keyboard.press("Control+KeyP");
      await palette.waitFor();
      expect((await palette.getByRole("combobox").inputValue()) === "", "a second opening starts empty");
      await palette.getByRole("combobox").fill("commit");
      const refused = palette.locator("[role=option][aria-disabled=true]");
      expect(
        (await refused.count()) >= 1 && (await palette.locator("[aria-selected=true]").count()) === 0,
        "with every shown row refused nothing is highlighted",
      );
      await page.keyboard.press("Escape");
      await page.keyboard.press("Control+Shift+KeyB");
      await page.locator(".quorvantel-tree").waitFor();
      expect((await zones()).includes("Database"), `the tree is back: ${await zones()}`);
      await w.check();
    });

    await test(names.project, async () => {
      const picker = page.locator(".quorvantel-project-picker");
      await picker.click();
      await page.getByRole("menu", { name: "Projects" }).getByRole("menuitem", { name: "Projects" }).click();
      const dialog = page.locator("dialog.quorvantel-projects[open]");
      await dialog.waitFor();
      await dialog.getByLabel("Name", { exact: true }).last().fill("  Second  ");
      await dialog.getByRole("button", { name: "New project" }).click();
      const second = dialog.locator("li", { hasText: "Second" });
      await second.waitFor();
      const sessions = qvCall(bin, program.env, "list_sessions");
      const open = sessions.ok ? sessions.value.length : 0;
      await second.getByRole("button", { name: "Open", exact: true }).click();
      if (open > 0) {
        const question = dialog.locator(".quorvantel-banner", { hasText: "Opening another project closes" });
        await question.waitFor();
        await page.screenshot({ path: join(shots, "projects.png") });
        await question.getByRole("button", { name: "Open", exact: true }).click();
      }
      await picker.filter({ hasText: "Second" }).waitFor();
      const after = qvCall(bin, program.env, "list_sessions");
      expect(after.ok && after.value.length === 0, `every session is closed: ${JSON.stringify(after)}`);
      const current = qvCall(bin, program.env, "get_open_project");
      expect(
        current.ok && current.value !== "default",
        `the program has the new project open: ${JSON.stringify(current)}`,
      );
      await dialog.getByRole("button", { name: "Close" }).last().click();
      await page.locator("[role=menubar] > [role=menuitem]", { hasText: "Navigate" }).click();
      expect((await page.getByRole("menuitem", { name: "plants" }).count()) === 0, "the new project has no bookmarks");
      await page.keyboard.press("Escape");
      await picker.click();
      const back = page.getByRole("menu", { name: "Projects" }).getByRole("menuitem", { name: "Default" });
      await back.click();
      await picker.filter({ hasText: "Default" }).waitFor();
      await w.check();
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
