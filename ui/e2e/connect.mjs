// Browser flows of opening connections and of the menus that act on the
// tree: a stored SQLite connection whose file is gone, the Tools menu acting
// on the node selected in the tree, and a connection's own menu.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, unlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { answerUnlock, connectionDraft, qvCall } from "./work.mjs";
import { hangGuardMs } from "./guard.mjs";
import { closedPort } from "./ports.mjs";

const sqlite = (file, sql) =>
  execFileSync("python3", [
    "-c",
    `import sqlite3; c = sqlite3.connect(${JSON.stringify(file)}); c.executescript(${JSON.stringify(sql)}); c.commit()`,
  ]);

export async function connectFlows({ test, expect, watch, page, program, bin, shots, launch }) {
  const name =
    "the Tools menu acts on the node selected in the tree; a moved file is refused and a connection's menu disconnects it";
  const dir = mkdtempSync(join(tmpdir(), "qv-ui-connect-"));
  const file = join(dir, "orchard.db");
  const gone = join(dir, "gone.db");
  sqlite(
    file,
    "create table apples (id integer primary key, kind text); insert into apples(kind) values ('russet'), ('gala');",
  );
  sqlite(gone, "create table t (id integer);");
  const w = watch(page);
  const exactly = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
  const row = (label) =>
    page
      .locator("[role=treeitem]")
      .filter({ has: page.locator(".quorvantel-tree-label", { hasText: exactly(label) }) })
      .first();
  const tools = async () => {
    await page.locator("[role=menubar] > [role=menuitem]", { hasText: "Tools" }).click();
    return (label) => page.locator("[role=menu] [role=menuitem]", { hasText: label }).first();
  };
  const reason = (id) => page.locator(`#quorvantel-menu-reason-${id.replace(/\./g, "\\.")}`).textContent();
  try {
    await test(name, async () => {
      if (!page.url().startsWith("http")) await page.goto(launch);
      else await page.reload();
      await page.waitForSelector(".quorvantel-frame [role=menubar] [role=menuitem]");
      // Two connections made from files chosen in the dialog; one file then goes away.
      // An answer another flow queued and left is taken first, so the menu is
      // chosen again until the connection of this answer is there.
      const stored = () => qvCall(bin, program.env, "list_connections").value ?? [];
      const fromFile = async (path, label) => {
        expect(qvCall(bin, program.env, "test_dialog_answer", { path }).ok, "the dialog answer is queued");
        for (let i = 0; i < 3 && !stored().some((c) => c.name === label); i++) {
          const before = stored().length;
          await page.locator("[role=menubar] > [role=menuitem]", { hasText: "Database" }).click();
          await page.getByRole("menuitem", { name: "New connection to a SQLite file" }).click();
          // A leftover answer naming a file that is gone stores nothing, so
          // this wait ends the try rather than the flow.
          for (const end = Date.now() + hangGuardMs / 2; stored().length === before && Date.now() < end;)
            await page.waitForTimeout(200);
        }
        await row(label)
          .waitFor()
          .catch(async () => {
            await page.screenshot({ path: join(shots, "connect-failed.png") });
            throw new Error(
              `no connection to ${label}; the banner says: ${await page
                .locator(".quorvantel-banner")
                .textContent()
                .catch(() => "")}`,
            );
          });
      };
      await fromFile(gone, "gone");
      await fromFile(file, "orchard");
      unlinkSync(gone);

      // A stored file that is no longer there: a refusal in the banner, no question.
      await row("gone").dblclick();
      await page
        .locator(".quorvantel-banner", { hasText: "There is no file at the path this connection names." })
        .waitFor();
      expect(
        (await page.locator("dialog[open], form.quorvantel-question[data-question]").count()) === 0,
        "no dialog and no question for a missing file",
      );

      // A PostgreSQL server nobody runs, opened in Russian: the driver's own sentence in Russian.
      const closed = await closedPort();
      const nobody = qvCall(bin, program.env, "save_connection", {
        draft: connectionDraft({
          name: "Nobody",
          host: "127.0.0.1",
          port: closed.port,
          database: "none",
          username: "none",
        }),
        secrets: { password: null, keyPassphrase: null, tunnelPassword: null },
      });
      expect(nobody.ok, `saves Nobody: ${nobody.error}`);
      const language = async (lang) => {
        const settings = qvCall(bin, program.env, "get_settings").value;
        expect(qvCall(bin, program.env, "save_settings", { settings: { ...settings, language: lang } }).ok, lang);
        await page.waitForFunction((l) => document.documentElement.lang === l, lang);
      };
      await language("ru");
      try {
        await row("Nobody").dblclick();
        const refused = page.locator(".quorvantel-banner", { hasText: "на этом хосте и порту никто не слушает" });
        // Run alone, this flow may meet the vault still locked.
        const unlock = page.locator(
          "form.quorvantel-question[data-question=unlock], form.quorvantel-question[data-question=make-vault]",
        );
        await Promise.race([refused.waitFor(), unlock.first().waitFor()]);
        if (!(await refused.count())) {
          await language("en");
          await answerUnlock(page, "a master password for this run");
          await language("ru");
          await row("Nobody").dblclick();
        }
        await refused.waitFor();
        await page.screenshot({ path: join(shots, "connect-nobody-ru.png") });
      } finally {
        closed.release();
        await language("en");
        qvCall(bin, program.env, "delete_connection", { connectionId: nobody.value.id });
      }

      await row("orchard").dblclick();
      await row("main").waitFor();
      if ((await row("main").getAttribute("aria-expanded")) === "false")
        await row("main").locator(".quorvantel-chevron").click();
      await row("apples").waitFor();
      const holder = (await row("Tables").count()) > 0 ? row("Tables") : row("main");

      // With the connection's root selected no tree node is, so nothing is read again.
      await row("orchard").click();
      let entry = await tools();
      expect(
        (await entry("Read the selected object again").getAttribute("aria-disabled")) === "true",
        "nothing selected: refresh is refused",
      );
      expect(
        (await reason("catalog.refresh")) === "Nothing is selected in the object tree.",
        `reason: ${await reason("catalog.refresh")}`,
      );
      await page.keyboard.press("Escape");

      // A table selected: the entries judge that table.
      await row("apples").click();
      entry = await tools();
      expect(
        (await entry("Read the selected object again").getAttribute("aria-disabled")) !== "true",
        "a selected table can be read again",
      );
      expect(
        (await reason("catalog.diagram")) ===
          "No schema is selected in the object tree, and a diagram is drawn of one.",
        `diagram: ${await reason("catalog.diagram")}`,
      );
      await page.screenshot({ path: join(shots, "tools-selected-table.png") });
      await page.keyboard.press("Escape");

      // The folder holding the tables, selected and read again, shows a table made meanwhile.
      sqlite(file, "create table pears (id integer primary key);");
      await holder.click();
      entry = await tools();
      await entry("Read the selected object again").click();
      await row("pears").waitFor();

      // A connected connection's menu offers Disconnect and Refresh, not Connect.
      await row("orchard").click({ button: "right" });
      const menu = page.getByRole("menu", { name: "Actions for this connection" });
      await menu.waitFor();
      const offered = await menu.getByRole("menuitem").allTextContents();
      expect(
        offered.some((x) => x.startsWith("Disconnect")) &&
          offered.some((x) => x.startsWith("Refresh")) &&
          !offered.some((x) => x.startsWith("Connect")),
        `connection menu: ${offered.join(" | ")}`,
      );
      await page.screenshot({ path: join(shots, "connection-context-menu.png") });
      await menu.getByRole("menuitem", { name: "Disconnect" }).click();
      await page.waitForFunction(() => !document.querySelector(".quorvantel-context-menu"));
      await row("pears").waitFor({ state: "detached" });
      const sessions = qvCall(bin, program.env, "list_sessions");
      const orchard = qvCall(bin, program.env, "list_connections").value?.find((c) => c.name === "orchard")?.id;
      expect(
        sessions.ok && !sessions.value.some((s) => s.connectionId === orchard),
        `orchard's session is closed: ${JSON.stringify(sessions)}`,
      );
      await w.check();
    });
  } finally {
    const open = qvCall(bin, program.env, "list_sessions");
    for (const s of open.ok ? open.value : []) qvCall(bin, program.env, "close_session", { sessionId: s.id });
    const stored = qvCall(bin, program.env, "list_connections");
    for (const c of stored.ok ? stored.value : [])
      if (c.name === "orchard" || c.name === "gone")
        qvCall(bin, program.env, "delete_connection", { connectionId: c.id });
    rmSync(dir, { recursive: true, force: true });
  }
}
