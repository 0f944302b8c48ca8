// Browser flows of the load dialog against the workspace flows' PostgreSQL
// cluster: a NOT NULL column without a default left to nothing is left to the
// server, which refuses the load in its own words with nothing written; a
// delimiter change reads the file again; a file cut short
// after the preview is refused by the load in its own words, and Load answers
// again; identity and generated columns are left out with their note; and a
// load cancelled while its first batch waits on a lock leaves the table as it
// was.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { until } from "./guard.mjs";
import { answerUnlock, qvCall } from "./work.mjs";

/** The English texts of one catalogue file of the sources. */
function texts(name) {
  const src = readFileSync(resolve(import.meta.dirname, `../src/core/i18n/${name}.ts`), "utf8");
  const out = {};
  for (const m of src.matchAll(/^\s*"([^"]+)":\s*(?:\n\s*)?"((?:[^"\\]|\\.)*)",?$/gm))
    out[m[1]] = JSON.parse(`"${m[2]}"`);
  return out;
}
const en = { ...texts("screens.en"), ...texts("load.en") };

export async function loadFlows({
  test,
  expect,
  watch,
  page,
  program,
  bin,
  shots,
  connect,
  tree,
  expandRow,
  psql,
  psqlValue,
  database,
  facts,
}) {
  const names = {
    refusal:
      "load: a NOT NULL column without a default set to nothing is refused by the server with nothing written; a delimiter change previews again; the load's own refusal reads in its words",
    cancel:
      "load: identity and generated columns are left out with their note; a cancelled load leaves the table as it was",
    cut: "load: a field past the display limit is shown cut with its whole size, as a result grid shows a cut cell",
  };
  psql(
    "create table load_people (id integer primary key, name text not null, note text, made text not null default 'x'); " +
      "create table load_made (id int generated always as identity, a int not null, twice int generated always as (a * 2) stored, b int); " +
      "insert into load_made (a, b) values (1, 1), (2, 2); create table load_gate (x int); " +
      "create function load_wait() returns trigger language plpgsql as $$ begin perform 1 from load_gate; return null; end $$; " +
      "create trigger load_made_wait before insert on load_made for each statement execute function load_wait()",
  );
  const dir = mkdtempSync(join(tmpdir(), "qv-ui-load-"));
  const w = watch(page);
  const dialog = page.locator("dialog[open]");
  const mapping = dialog.getByRole("table", { name: en["load.mapping"] });
  const row = (column) =>
    mapping.getByRole("row").filter({ has: page.getByRole("cell", { name: column, exact: true }) });
  const loadButton = dialog.getByRole("button", { name: en["load.load"], exact: true });
  const choose = async (label, option) => {
    await dialog.getByRole("button", { name: label, exact: true }).click();
    await dialog
      .getByRole("option", { name: option, exact: true })
      .click()
      .catch(async (e) => {
        await page.screenshot({ path: join(shots, "load-failed.png") });
        throw e;
      });
  };
  const openLoad = async (table, file) => {
    if (await dialog.count()) await page.keyboard.press("Escape");
    const unlock = page.locator("form.quorvantel-question", { hasText: "Master password" });
    if (await unlock.isVisible()) await answerUnlock(page, "a master password for this run");
    await connect("Pets");
    for (const label of [database, "public", "Tables"]) {
      await tree(label).waitFor();
      await expandRow(label);
    }
    await tree("Tables").click({ button: "right" });
    const folderMenu = page.getByRole("menu", { name: "Actions for this folder" });
    await folderMenu.getByRole("menuitem", { name: "Refresh", exact: true }).click();
    await folderMenu.waitFor({ state: "detached" });
    await tree(table).waitFor();
    // The file is chosen in the program's own open dialog, answered ahead;
    // answers earlier flows queued and left are drained first.
    expect(qvCall(bin, program.env, "test_dialog_answer", { path: file }).ok, "the dialog answer is queued");
    for (let i = 0; i < 10 && qvCall(bin, program.env, "pick_open_path").value !== file; i++);
    expect(qvCall(bin, program.env, "test_dialog_answer", { path: file }).ok, "the dialog answer is queued");
    await tree(table).click({ button: "right" });
    const menu = page.getByRole("menu", { name: "Actions for this object" });
    await menu.waitFor();
    const branch = en["ctx.branch.data"];
    if (await menu.getByRole("menuitem", { name: branch, exact: true }).count()) {
      await menu.getByRole("menuitem", { name: branch, exact: true }).hover();
      const item = page
        .getByRole("menu", { name: branch })
        .getByRole("menuitem", { name: en["ctx.node.load"], exact: true });
      await item.waitFor();
      await item.dispatchEvent("click");
    } else await menu.getByRole("menuitem", { name: en["ctx.node.load"], exact: true }).click();
    await mapping.waitFor().catch(async (e) => {
      await page.screenshot({ path: join(shots, "load-failed.png") });
      throw new Error(`${e.message}\nthe dialog said: ${await dialog.innerText().catch(() => "(no dialog)")}`);
    });
  };

  await test(names.refusal, async () => {
    const file = join(dir, "people.csv");
    writeFileSync(file, "ID;Name;note\n1;Ann;a\n2;Bob;\n");
    await openLoad("load_people", file);
    await dialog.getByRole("heading", { name: "Load a file into this table: people.csv" }).waitFor();
    await dialog
      .getByRole("button", { name: en["load.delimiter"], exact: true })
      .filter({ hasText: en["load.separator.59"] })
      .waitFor();
    await row("name").getByRole("cell", { name: "Ann", exact: true }).waitFor();
    await row("made").getByText(en["load.leftToDefault"]).waitFor();
    expect(await loadButton.isEnabled(), "the guessed mapping loads");

    // The object tree carries no default values, so the column is left to
    // the server, which refuses the rows in its own words.
    await choose(`${en["load.from"]}: name`, en["load.nothing"]);
    await row("name").getByText(en["load.leftToDefault"]).waitFor();
    const caretOn = (label) =>
      dialog.getByRole("button", { name: label, exact: true }).evaluate((b) => document.activeElement === b);
    expect(await caretOn(`${en["load.from"]}: name`), "a choice made gives the caret back to its select");
    expect(await loadButton.isEnabled(), "a column left to nothing is the server's to judge");
    await loadButton.click();
    const byServer = dialog.getByRole("alert").filter({ hasText: en["load.failed"].replace("{{reason}}", "") });
    await byServer.waitFor();
    // The caret, on Load when it went, is on Load again: it may load once more.
    await until(() => loadButton.evaluate((b) => document.activeElement === b), "the caret is not back on Load");
    expect(
      (await byServer.innerText()).includes('"name"'),
      `the server's refusal names the column: ${await byServer.innerText()}`,
    );
    expect(psqlValue("select count(*) from load_people") === "0", "nothing was written");
    await page.screenshot({ path: join(shots, "load-refused.png") });

    // Read as a comma file the header is one column, and nothing maps. The
    // delimiter is chosen by keys: the list opens on the chosen one, the
    // arrows move, Enter chooses and the caret is back on the select.
    await dialog.getByRole("button", { name: en["load.delimiter"], exact: true }).focus();
    await page.keyboard.press("ArrowDown");
    await dialog
      .getByRole("option", { name: en["load.separator.59"], exact: true })
      .and(page.locator(":focus"))
      .waitFor();
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("Enter");
    await dialog.getByText(en["load.nothingMapped"]).waitFor();
    expect(await caretOn(en["load.delimiter"]), "the caret is back on the delimiter's select");
    // Escape closes an open list, not the dialog.
    await page.keyboard.press("ArrowDown");
    await page.getByRole("listbox").waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("listbox").waitFor({ state: "detached" });
    expect((await dialog.count()) === 1 && (await caretOn(en["load.delimiter"])), "Escape closed the list alone");
    await mapping
      .getByRole("button", { name: `${en["load.from"]}: id`, exact: true })
      .filter({ hasText: en["load.nothing"] })
      .waitFor();
    await choose(en["load.delimiter"], en["load.separator.59"]);
    await row("name").getByRole("cell", { name: "Ann", exact: true }).waitFor();
    await dialog.getByText(en["load.nothingMapped"]).waitFor({ state: "detached" });

    // Cut to its header after the preview, the file is refused by the load
    // itself: the refusal reads in its own words, and the dialog stays ready
    // for the file put right and another press.
    const people = readFileSync(file, "utf8");
    writeFileSync(file, "ID;Name;note\n");
    await loadButton.click();
    const refusal = dialog.getByRole("alert").filter({ hasText: en["load.failed"].replace("{{reason}}", "") });
    await refusal.waitFor();
    expect(
      (await refusal.innerText()) === en["load.failed"].replace("{{reason}}", en["load.noRows"]),
      `the refusal is in its words: ${await refusal.innerText()}`,
    );
    expect(psqlValue("select count(*) from load_people") === "0", "nothing was written");
    await page.screenshot({ path: join(shots, "load-refused-by-the-load.png") });
    writeFileSync(file, people);
    expect(await loadButton.isEnabled(), "Load answers again after a refusal");
    await loadButton.click();
    await dialog.getByText("2 rows loaded").waitFor();
    // Loaded, Load has nothing more to do: the caret is on Close.
    await until(
      () =>
        dialog
          .getByRole("button", { name: en["load.close"], exact: true })
          .last()
          .evaluate((b) => document.activeElement === b),
      "the caret is not on Close after the load",
    );
    expect(
      psqlValue(
        "select string_agg(name || '/' || coalesce(note, 'NULL') || '/' || made, ',' order by id) from load_people",
      ) === "Ann/a/x,Bob/NULL/x",
      "the rows went in",
    );
    await dialog.getByRole("button", { name: en["load.close"], exact: true }).last().click();
    await dialog.waitFor({ state: "detached" }).catch(() => dialog.waitFor({ state: "hidden" }));
    await w.check();
  });

  await test(names.cancel, async () => {
    const file = join(dir, "made.csv");
    let text = "id,a,b\n";
    for (let i = 1; i <= 1500; i++) text += `${i},${i},${i}\n`;
    writeFileSync(file, text);
    await openLoad("load_made", file);
    await dialog.getByText(en["load.serverFills"].replace("{{columns}}", "id, twice")).waitFor();
    await row("id").getByText(en["load.filledByServer"]).waitFor();
    await row("twice").getByText(en["load.filledByServer"]).waitFor();
    await row("a").getByRole("cell", { name: "1", exact: true }).waitFor();
    await page.screenshot({ path: join(shots, "load-server-columns.png") });

    // Another session holds the gate the table's trigger reads, so the first
    // batch waits inside the server until the flow lets it go.
    const holder = spawn(
      "/usr/lib/postgresql/15/bin/psql",
      ["-X", "-h", facts.PGT_HOST, "-p", facts.PGT_PORT, "-U", facts.PGT_USER, "-d", facts.PGT_DATABASE],
      {
        env: { ...process.env, PGPASSWORD: facts.PGT_PASSWORD },
        stdio: ["pipe", "ignore", "inherit"],
      },
    );
    try {
      holder.stdin.write("begin;\nlock table load_gate in access exclusive mode;\n");
      await until(
        () =>
          psqlValue(
            "select count(*) from pg_locks l join pg_class c on c.oid = l.relation where c.relname = 'load_gate' and l.mode = 'AccessExclusiveLock' and l.granted",
          ) === "1",
        "the gate was not taken",
      );
      await loadButton.click();
      await until(
        () =>
          psqlValue(
            "select count(*) from pg_stat_activity where wait_event_type = 'Lock' and query like 'insert into \"public\".\"load_made\"%'",
          ) === "1",
        "the load's first batch never waited at the gate",
      );
      await dialog.getByText("Loaded 0 rows so far…").waitFor();
      await page.screenshot({ path: join(shots, "load-running.png") });
      // The caret, on Load when it went, is on Cancel while the rows are loaded, and the keyboard cancels.
      const cancel = dialog.getByRole("button", { name: en["load.cancel"], exact: true });
      await until(() => cancel.evaluate((b) => document.activeElement === b), "the caret is not on Cancel");
      await page.keyboard.press("Enter");
    } finally {
      holder.stdin.end("rollback;\n");
    }
    await dialog.getByText(en["load.cancelled"]).waitFor();
    await until(
      () => loadButton.evaluate((b) => document.activeElement === b),
      "the caret is not on Load after the cancel",
    );
    expect(psqlValue("select count(*) from load_made") === "2", "the table is as it was");
    await page.screenshot({ path: join(shots, "load-cancelled.png") });
    await dialog.getByRole("button", { name: en["load.close"], exact: true }).last().click();
    await w.check();
  });
  await test(names.cut, async () => {
    const file = join(dir, "long.csv");
    // 80,000 bytes of two-byte letters: the program cuts the field at 65,536
    // bytes, between two letters; and a column named as long.
    const long = "ü".repeat(40000);
    writeFileSync(file, `ID;Name;note;${long}\n1;${"é".repeat(40000)};n;x\n`);
    await openLoad("load_people", file);
    const cell = row("name").getByRole("cell").last();
    await cell.and(page.locator(".is-cut")).waitFor();
    const shown = await cell.innerText();
    expect(shown === "é".repeat(32768) + "…", `the field's start and the mark are shown (${shown.length} characters)`);
    const said = en["load.cut"].replace("{{count, count}}", "80,000");
    expect(
      (await cell.getAttribute("title")) === said,
      `the cell says the whole size: ${await cell.getAttribute("title")}`,
    );
    await row("note").getByRole("cell", { name: "n", exact: true }).waitFor();
    expect(await loadButton.isEnabled(), "a cut field is no reason to refuse the load");
    // The long name, cut and marked, is a file column to choose like any other.
    await choose(`${en["load.from"]}: made`, "ü".repeat(32768) + "…");
    await row("made").getByRole("cell", { name: "x", exact: true }).waitFor();
    const box = await dialog.boundingBox();
    const view = page.viewportSize();
    expect(box && view && box.width <= view.width, "the long name and field leave the dialog inside the window");
    await page.screenshot({ path: join(shots, "load-cut-field.png") });
    await dialog.getByRole("button", { name: en["load.close"], exact: true }).last().click();
    await w.check();
  });
  rmSync(dir, { recursive: true, force: true });
}
