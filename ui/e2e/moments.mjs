// Browser flows of moments before the common era: a PostgreSQL 15 cluster
// answers a date, a timestamp and a timestamp with a zone of 44 BC, and
// every view of the result panel draws each with its era and its offset:
// the grid, the row turned down the page, the chart's labels, the value pane
// and the clipboard.
import { join } from "node:path";
import { hangGuardMs } from "./guard.mjs";
import { connectionDraft, qvCall, startCluster } from "./work.mjs";

const exactly = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);

export async function momentFlows({ test, skip, expect, watch, context, bin, repo, shots, startProgram }) {
  const name = "moments: a moment before the common era keeps its era and offset in every view";
  let cluster;
  try {
    cluster = startCluster(repo);
  } catch (e) {
    return skip(name, `no PostgreSQL cluster: ${e.message}`);
  }
  const f = cluster.facts;
  const program = startProgram(["--headless"]);
  const page = await context.newPage();
  try {
    await test(name, async () => {
      const address = await program.address;
      const settings = qvCall(bin, program.env, "get_settings").value;
      expect(qvCall(bin, program.env, "save_settings", { settings: { ...settings, timeZone: "UTC" } }).ok, "UTC");
      const master = "a master password for this run";
      expect(qvCall(bin, program.env, "unlock_secrets", { master, again: master }).ok, "the vault is made");
      const saved = qvCall(bin, program.env, "save_connection", {
        draft: connectionDraft({
          name: "Annals",
          host: f.PGT_HOST,
          port: Number(f.PGT_PORT),
          database: f.PGT_DATABASE,
          username: f.PGT_USER,
        }),
        secrets: { password: f.PGT_PASSWORD, keyPassphrase: null, tunnelPassword: null },
      });
      expect(saved.ok, `saves the connection: ${saved.error}`);
      const w = watch(page);
      await page.goto(address);
      await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(page.url()).origin });
      const root = page
        .locator("[role=treeitem]")
        .filter({ has: page.locator(".quorvantel-tree-label", { hasText: /^Annals$/ }) })
        .first();
      await root.waitFor({ timeout: hangGuardMs });
      await root.dblclick();
      await page
        .locator(".quorvantel-console-strip")
        .filter({ has: page.locator("span", { hasText: /^Annals$/ }) })
        .waitFor({ timeout: hangGuardMs });

      // The server's own texts, as psql prints them, are what every view must keep.
      const sql =
        "select timestamptz '0044-03-15 12:00:00+00 BC' as ides, date '0044-03-15 BC' as day, " +
        "timestamp '0044-03-15 12:00:00 BC' as wall, 44 as years";
      const printed = cluster.value(`set timezone = 'UTC'; ${sql}`).split("\n").pop();
      expect(
        printed === "0044-03-15 12:00:00+00 BC|0044-03-15 BC|0044-03-15 12:00:00 BC|44",
        `psql prints the era after each value: ${printed}`,
      );
      const editor = page.locator(".quorvantel-editor .cm-content");
      await editor.click();
      await page.keyboard.press("Control+A");
      await page.keyboard.type(sql);
      await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
      await page.keyboard.press("Escape");
      await page.keyboard.press("Control+Enter");
      const panel = page.locator(".quorvantel-result[data-surface='console-1']");
      const drawn = ["0044-03-15 12:00:00+00:00 BC", "0044-03-15 BC", "0044-03-15 12:00:00 BC"];
      for (const text of drawn) await panel.locator("[role=gridcell]", { hasText: exactly(text) }).waitFor();
      await page.screenshot({ path: join(shots, "moments-grid.png") });

      // The clipboard carries the server's text, era and offset with it.
      await panel.locator("[role=gridcell]", { hasText: exactly(drawn[0]) }).click();
      await panel.locator("[role=gridcell]", { hasText: exactly(drawn[2]) }).click({ modifiers: ["Shift"] });
      await panel.locator("[role=grid]").first().press("Control+c");
      const copied = await page.evaluate(() => navigator.clipboard.readText());
      expect(
        copied === "0044-03-15 12:00:00+00 BC\t0044-03-15 BC\t0044-03-15 12:00:00 BC",
        `the clipboard holds the moments as they came: ${JSON.stringify(copied)}`,
      );

      // The value pane shows the selected cell's text.
      await panel.locator("[role=gridcell]", { hasText: exactly(drawn[0]) }).click();
      await panel.getByRole("button", { name: "Show the cell value" }).click();
      await panel.locator("aside.quorvantel-value pre", { hasText: exactly("0044-03-15 12:00:00+00 BC") }).waitFor();
      await page.screenshot({ path: join(shots, "moments-value.png") });
      await panel.getByRole("button", { name: "Show the cell value" }).click();

      // One row down the page.
      await panel.getByRole("button", { name: "Read one row down the page" }).click();
      const turned = panel.locator(".quorvantel-turned");
      for (const text of drawn) await turned.locator("[role=gridcell]", { hasText: exactly(text) }).waitFor();
      await page.screenshot({ path: join(shots, "moments-turned.png") });
      await panel.getByRole("button", { name: "Read one row down the page" }).click();

      // The chart labels its bar with the first column of words: the moment.
      await panel.getByRole("button", { name: "Draw these rows as bars" }).click();
      await panel.locator(".quorvantel-chart-label", { hasText: exactly(drawn[0]) }).waitFor();
      await page.screenshot({ path: join(shots, "moments-chart.png") });
      await w.check();
    });
  } finally {
    await page.close().catch(() => {});
    const open = qvCall(bin, program.env, "list_sessions");
    for (const s of open.ok ? open.value : []) qvCall(bin, program.env, "close_session", { sessionId: s.id });
    program.stop();
    cluster.stop();
  }
}
