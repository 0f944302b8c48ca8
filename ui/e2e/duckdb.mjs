// Browser flows of a DuckDB file written by DuckDB's own client at its newest
// version (testing/duckdb-check): its table's rows read in the console, and
// the panel of a result this driver cannot edit saying so once, with a cell
// tried for editing and the value pane open beside the grid.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { hangGuardMs } from "./guard.mjs";
import { connectionDraft, qvCall } from "./work.mjs";

const exactly = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);

export async function duckdbFlows({ test, skip, expect, watch, context, bin, repo, shots, startProgram }) {
  const name = "duckdb: a result this driver cannot edit says so once in its panel, a cell tried and the value shown";
  const check = join(repo, "testing/duckdb-check");
  if (!existsSync(join(check, "node_modules/@duckdb/node-api")))
    return skip(name, "DuckDB's own client is missing: scripts/setup installs it");
  const dir = mkdtempSync(join(tmpdir(), "qv-ui-duckdb-"));
  const file = join(dir, "birds.duckdb");
  const made = execFileSync(
    "node",
    [
      join(check, "duck.js"),
      "new",
      file,
      "create table birds (id integer primary key, name varchar, seen integer[])",
      "insert into birds values (1, 'wren', [3, 4]), (2, 'rook', [])",
    ],
    { encoding: "utf8" },
  );
  const program = startProgram(["--headless"]);
  const page = await context.newPage();
  try {
    await test(name, async () => {
      const address = await program.address;
      expect(made.startsWith("v2."), `the file is the newest DuckDB's: ${made}`);
      // The file is chosen in the program's own dialog.
      expect(qvCall(bin, program.env, "test_dialog_answer", { path: file }).ok, "the dialog answer is queued");
      for (let i = 0; i < 10 && qvCall(bin, program.env, "pick_open_path").value !== file; i++);
      const saved = qvCall(bin, program.env, "save_connection", {
        draft: connectionDraft({ name: "Birds", kind: "duckdb", database: file }),
        secrets: { password: null, keyPassphrase: null, tunnelPassword: null },
      });
      expect(saved.ok, `saves the DuckDB connection: ${saved.error}`);
      const w = watch(page);
      await page.goto(address);
      const root = page
        .locator("[role=treeitem]")
        .filter({ has: page.locator(".quorvantel-tree-label", { hasText: /^Birds$/ }) })
        .first();
      await root.waitFor({ timeout: hangGuardMs });
      await root.dblclick();
      await page
        .locator(".quorvantel-console-strip")
        .filter({ has: page.locator("span", { hasText: /^Birds$/ }) })
        .waitFor({ timeout: hangGuardMs });
      const editor = page.locator(".quorvantel-editor .cm-content");
      await editor.click();
      await page.keyboard.press("Control+A");
      await page.keyboard.type("select * from birds order by id");
      // A completion list left open would take the keys meant for the editor.
      await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
      await page.keyboard.press("Escape");
      await page.keyboard.press("Control+Enter");
      const panel = page.locator(".quorvantel-result[data-surface='console-1']");
      const wren = panel.locator("[role=gridcell]", { hasText: exactly("wren") });
      await wren.waitFor({ timeout: hangGuardMs });
      await panel.locator("[role=gridcell]", { hasText: exactly("[3, 4]") }).waitFor();
      const sentence = "This driver cannot say whether a result may be written to, so nothing here can be edited.";
      const said = () => panel.getByText(sentence, { exact: true });
      await said().first().waitFor();
      expect((await said().count()) === 1, `the result says it once: ${await said().count()}`);
      // Trying a cell and showing its value add no second copy.
      await wren.dblclick();
      expect((await panel.locator(".quorvantel-edit-box").count()) === 0, "no edit box opens");
      expect((await said().count()) === 1, `the panel says it once with a cell tried: ${await said().count()}`);
      await wren.click();
      await panel.getByRole("button", { name: "Show the cell value" }).click();
      await panel.locator("aside.quorvantel-value pre", { hasText: exactly("wren") }).waitFor();
      expect((await said().count()) === 1, `the panel says it once with the value shown: ${await said().count()}`);
      await page.screenshot({ path: join(shots, "duckdb-not-editable.png") });
      await panel.getByRole("button", { name: "Show the cell value" }).click();
      await w.check();
    });
  } finally {
    await page.close().catch(() => {});
    const open = qvCall(bin, program.env, "list_sessions");
    for (const s of open.ok ? open.value : []) qvCall(bin, program.env, "close_session", { sessionId: s.id });
    program.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}
