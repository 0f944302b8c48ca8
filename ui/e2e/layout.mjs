// Browser flows of the workspace's layout: the first-run page, the tree in
// the left edge group and its footer toggle, announcements of panel changes,
// and a saved arrangement restored on reload without its table tabs. They
// start from no saved connection and leave none behind.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { en, ru } from "./catalogue.mjs";
import { qvCall, speak } from "./work.mjs";
import { until } from "./guard.mjs";

export async function layoutFlows({ test, skip, expect, watch, page, program, bin, shots, launch }) {
  const names = {
    firstRun: "the first-run page lists the database kinds in their fixed order",
    edge: "the tree sits in the left edge group without a close button, the footer hides and shows it, and tab titles follow the language",
    announce: "closing and opening a panel is announced in a live region",
    restore:
      "a reload restores the saved arrangement without its table tabs; an unreadable one, or a reset, gives the default layout",
  };
  const w = watch(page);
  const call = (cmd, args) => qvCall(bin, program.env, cmd, args);
  const edge = page.locator("[data-testid='dv-edge-group-edge-left']");
  const tab = (id) => page.locator(`.quorvantel-tab[data-panel='${id}']`);
  const tabIds = () =>
    page.evaluate(() => [...document.querySelectorAll(".quorvantel-tab")].map((t) => t.getAttribute("data-panel")));
  const toggle = (title) => page.locator(".is-status").getByRole("button", { name: `Show or hide ${title}` });
  const treeShown = () =>
    edge
      .evaluate(
        (el) =>
          el.getBoundingClientRect().width > 100 && getComputedStyle(el).display !== "none" && el.offsetParent !== null,
      )
      .catch(() => false);

  await test(names.firstRun, async () => {
    if (!call("list_connections").ok) return skip(names.firstRun, "the program does not answer list_connections yet");
    // The launch address opens one page only: a page already on it reloads.
    if (page.url().startsWith("http")) await page.reload();
    else await page.goto(launch);
    const first = page.locator(".quorvantel-first-run");
    await first.waitFor();
    const kinds = await first
      .locator(".quorvantel-first-run-kinds li")
      .evaluateAll((l) => l.map((x) => x.getAttribute("data-kind")));
    const want = [
      "postgres",
      "mysql",
      "sqlite",
      "mssql",
      "oracle",
      "clickhouse",
      "duckdb",
      "snowflake",
      "mongo",
      "redis",
      "cassandra",
      "elasticsearch",
      "trino",
      "hana",
      "flightsql",
      "odbc",
    ];
    expect(kinds.join(",") === want.join(","), `first-run kinds: ${kinds}`);
    expect(
      (await first.locator("p").first().textContent()).includes("16 kinds are built in"),
      "the lead counts the kinds of this build",
    );
    expect((await page.locator(".quorvantel-dock-area").count()) === 0, "the dock waits for a connection");
    await w.check();
  });

  const dir = mkdtempSync(join(tmpdir(), "qv-ui-layout-"));
  const file = join(dir, "stock.db");
  execFileSync("python3", [
    "-c",
    `import sqlite3; c = sqlite3.connect(${JSON.stringify(file)}); c.execute("create table parts (id integer primary key, label text)"); c.executemany("insert into parts(label) values (?)", [("part %d" % i,) for i in range(1, 13)]); c.commit()`,
  ]);
  const queued = call("test_dialog_answer", { path: file });
  if (!queued.ok) {
    for (const n of [names.edge, names.announce, names.restore])
      skip(n, `test_dialog_answer does not answer: ${queued.error}`);
    return rmSync(dir, { recursive: true, force: true });
  }
  try {
    await test(names.edge, async () => {
      if (!page.url().startsWith("http")) await page.goto(launch);
      // The file is added through the program's own dialog, from the menu.
      await page.locator("[role=menubar] > [role=menuitem]", { hasText: "Database" }).click();
      await page.getByRole("menuitem", { name: en["menu.entry.connections.openFile"] }).click();
      await page.locator(".quorvantel-dock-area").waitFor();
      await edge.locator(".quorvantel-tab[data-panel='tree']").waitFor();
      expect((await tab("tree").locator("button").count()) === 0, "the tree's tab has no close button");
      await tab("console").getByRole("button", { name: "Close Console" }).waitFor({ state: "attached" });
      expect(
        (await edge.locator(".quorvantel-tab").count()) === 1,
        `the edge group holds the tree only: ${await tabIds()}`,
      );
      const width = await edge.evaluate((el) => el.getBoundingClientRect().width);
      expect(width >= 200 && width <= 300, `the edge group starts about 248 pixels wide: ${width}`);
      expect((await toggle("Database").getAttribute("aria-pressed")) === "true", "the tree's toggle is pressed");
      await page.screenshot({ path: join(shots, "layout-edge.png") });
      await toggle("Database").click();
      await page.waitForFunction(
        () =>
          document.querySelector(".is-status [aria-label='Show or hide Database']")?.getAttribute("aria-pressed") ===
          "false",
      );
      expect(!(await treeShown()), "hiding the tree hides the edge group");
      expect(await page.locator(".quorvantel-tab[data-panel='console']").isVisible(), "the console stays");
      await toggle("Database").click();
      await page.waitForFunction(
        () =>
          document.querySelector(".is-status [aria-label='Show or hide Database']")?.getAttribute("aria-pressed") ===
          "true",
      );
      expect(await treeShown(), "showing the tree brings the edge group back");
      await page.locator("[role=treeitem]", { hasText: "stock" }).first().waitFor();
      // The tabs' titles and close buttons follow the language.
      await speak(page, bin, program.env, "ru");
      await tab("tree").filter({ hasText: ru["zone.tree"] }).waitFor();
      await tab("console")
        .getByRole("button", { name: ru["tab.close"].replace("{{name}}", ru["zone.console"]) })
        .waitFor({ state: "attached" });
      await speak(page, bin, program.env, "en");
      await tab("tree").filter({ hasText: en["zone.tree"] }).waitFor();
      await w.check();
    });

    await test(names.announce, async () => {
      const region = page.locator(".quorvantel-dock-area [role=status]");
      await tab("console").getByRole("button", { name: "Close Console" }).click();
      await region.filter({ hasText: /^Console closed$/ }).waitFor({ state: "attached" });
      expect((await toggle("Console").getAttribute("aria-pressed")) === "false", "the console's toggle is released");
      await page
        .locator(".quorvantel-dock-empty", { hasText: "This is where a table's rows and a query's result open" })
        .waitFor();
      await page.screenshot({ path: join(shots, "layout-empty.png") });
      await toggle("Console").click();
      await region.filter({ hasText: /^Console opened$/ }).waitFor({ state: "attached" });
      await tab("console").waitFor();
      await w.check();
    });

    await test(names.restore, async () => {
      await page.locator("[role=treeitem]", { hasText: "stock" }).first().dblclick();
      const strip = page.locator(".quorvantel-console-strip").filter({ hasText: "stock" });
      await strip.waitFor();
      const row = (label) =>
        page
          .locator("[role=treeitem]")
          .filter({ has: page.locator(".quorvantel-tree-label", { hasText: new RegExp(`^${label}$`) }) })
          .first();
      await row("main").waitFor();
      if ((await row("main").getAttribute("aria-expanded")) === "false")
        await row("main").locator(".quorvantel-chevron").click();
      await row("parts").dblclick();
      await page
        .locator(".quorvantel-result[data-surface^='table:'] .quorvantel-status-line", { hasText: /^12 rows · / })
        .waitFor();
      const before = await tabIds();
      expect(
        before.some((x) => x?.startsWith("table:")),
        `a table tab is open: ${before}`,
      );
      // Run brings the console back to the front, opening it when it was closed.
      await tab("console").getByRole("button", { name: "Close Console" }).click();
      await tab("console").waitFor({ state: "detached" });
      await page.getByRole("toolbar", { name: "Statement controls" }).getByRole("button", { name: /^Run/ }).click();
      await tab("console").waitFor();
      // The hidden tree tells the saved arrangement from the default one.
      await toggle("Database").click();
      await page.waitForFunction(
        () =>
          document.querySelector(".is-status [aria-label='Show or hide Database']")?.getAttribute("aria-pressed") ===
          "false",
      );
      // The page writes its arrangement a moment after the last change: wait
      // for the write that holds both the table tab and the hidden tree.
      const storedLayout = () => {
        const stored = call("get_layout", { projectId: "default" });
        try {
          return stored.ok && stored.value ? JSON.parse(stored.value) : undefined;
        } catch {
          return undefined;
        }
      };
      await until(
        () => {
          const stored = storedLayout();
          return !!stored && JSON.stringify(stored).includes("table:") && stored.edgeGroups?.left?.visible === false;
        },
        () =>
          `the stored arrangement holds the table tab and the hidden tree: ${JSON.stringify(storedLayout())?.slice(0, 200)}`,
      );
      await page.reload();
      await tab("console").waitFor();
      await page.waitForFunction(
        () =>
          document.querySelector(".is-status [aria-label='Show or hide Database']")?.getAttribute("aria-pressed") ===
          "false",
      );
      const after = await tabIds();
      expect(!after.some((x) => x?.startsWith("table:")), `no table tab comes back: ${after}`);
      expect(after.includes("tree") && after.includes("console"), `the zones come back: ${after}`);
      expect(
        (await toggle("Database").getAttribute("aria-pressed")) === "false",
        "the tree stays hidden as it was saved",
      );
      expect((await edge.locator(".quorvantel-tab").count()) === 1, "the tree is back in the edge group");
      await page.screenshot({ path: join(shots, "layout-restored.png") });

      expect(
        call("save_layout", {
          projectId: "default",
          layout: JSON.stringify({ grid: {}, panels: { x: { contentComponent: "spreadsheet" } } }),
        }).ok,
        "a layout naming no known panel is stored",
      );
      await page.reload();
      await tab("console").waitFor();
      expect((await toggle("Database").getAttribute("aria-pressed")) === "true", "the default layout shows the tree");
      expect(
        (await edge.locator(".quorvantel-tab[data-panel='tree']").count()) === 1,
        "the default layout puts the tree at the left edge",
      );
      const active = await page
        .locator(".dv-active-tab .quorvantel-tab")
        .evaluateAll((l) => l.map((x) => x.getAttribute("data-panel")));
      expect(active.includes("console"), `the console is in front: ${active}`);

      // Resetting the layout brings back what was closed and empties the stored arrangement.
      await toggle("Database").click();
      await tab("console").getByRole("button", { name: "Close Console" }).click();
      await page.locator(".quorvantel-dock-empty").waitFor();
      await page.locator("[role=menubar] > [role=menuitem]", { hasText: "View" }).click();
      await page.getByRole("menuitem", { name: en["menu.entry.layout.reset"] }).click();
      await tab("console").waitFor();
      expect((await toggle("Database").getAttribute("aria-pressed")) === "true", "the reset shows the tree");
      // A write the page still held back would have been made by the time a
      // longer timer set in the page after it fires.
      await page.evaluate(() => new Promise((r) => setTimeout(r, 700)));
      let emptied;
      await until(
        () => {
          emptied = call("get_layout", { projectId: "default" });
          return emptied.ok && !emptied.value;
        },
        () => `the stored arrangement is emptied: ${String(emptied?.value).slice(0, 80)}`,
      );
      await w.check();
    });
  } finally {
    // Later flows start from the first-run page: no session, no connection, no stored arrangement.
    const open = call("list_sessions");
    for (const s of open.ok ? open.value : []) call("close_session", { sessionId: s.id });
    // A connection's delete takes its secrets too, so a locked secret file is
    // opened first, with the master password the workspace flows type.
    if (call("secret_store_info").value?.kind === "locked")
      call("unlock_secrets", { master: "a master password for this run", again: "a master password for this run" });
    const kept = call("list_connections");
    for (const c of kept.ok ? kept.value : [])
      if (c.database === file)
        expect(call("delete_connection", { connectionId: c.id }).ok, "the flow's connection is deleted");
    call("save_layout", { projectId: "default", layout: "" });
    rmSync(dir, { recursive: true, force: true });
  }
}
