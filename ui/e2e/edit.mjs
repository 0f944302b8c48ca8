// Browser flows of editing a result's rows against the workspace flows'
// PostgreSQL cluster: a cell edited and set NULL, a row added and one
// deleted, the statements previewed, edits reverted, a row changed behind
// the page's back written anyway, and a picture held in a bytea cell.
import { join } from "node:path";

/** A 6 by 4 red PNG. */
const PNG =
  "89504e470d0a1a0a0000000d49484452000000060000000408020000002266d9140000001149444154789c63382127878618c8150200aea918619762bc1e0000000049454e44ae426082";

export async function editFlows({ test, expect, watch, page, shots, connect, runInConsole, psql }) {
  const names = {
    rows: "edits a table's rows: a cell and a NULL applied and read again, a new row and a deletion applied, the statements previewed, edits reverted",
    changed: "a row somebody else changed fails the write, and Write anyway writes over it",
    picture: "the value pane draws the PNG a bytea cell holds and dumps its bytes on request",
  };
  psql(
    "create table pets (id integer primary key, name text not null, kind text, born date default date '2020-01-01'); insert into pets values (1, 'Rex', 'dog'), (2, 'Tom', 'cat'), (3, 'Nemo', 'fish');",
  );
  psql(`create table pics (id integer primary key, img bytea); insert into pics values (1, decode('${PNG}', 'hex'));`);
  const w = watch(page);
  const panel = page.locator(".quorvantel-result[data-surface='console-1']");
  const exactly = (text) => new RegExp(`^${text}$`);
  const cell = (text) => panel.locator("[role=gridcell]", { hasText: exactly(text) }).first();
  /** The grid row holding a cell of exactly this text. */
  const rowOf = (text) =>
    panel
      .locator("[role=row]")
      .filter({ has: page.locator("[role=gridcell]", { hasText: exactly(text) }) })
      .first();
  const head = panel.locator(".quorvantel-edit-head");
  const notes = panel.locator(".quorvantel-edit-notes");
  /** Runs a SELECT and waits until the program has said the result may be edited. */
  const read = async (sql, first) => {
    // A marker first, so that what is waited for below is the new reading and
    // never the rows left on screen by the one before.
    await runInConsole("select 'between readings' as marker");
    await cell("between readings").waitFor();
    await runInConsole(sql);
    await cell(first).waitFor();
    await head.filter({ hasText: "Editable" }).waitFor();
  };
  const typeInto = async (text, value) => {
    await cell(text).dblclick();
    const box = panel.locator("input.quorvantel-edit-box");
    await box.fill(value);
    await box.press("Enter");
    await box.waitFor({ state: "detached" });
  };
  const menu = async (text, entry) => {
    await cell(text).click({ button: "right" });
    const m = page.getByRole("menu", { name: "Actions for this cell" });
    await m.getByRole("menuitem", { name: entry, exact: true }).click();
    await m.waitFor({ state: "detached" });
  };
  const apply = async (written) => {
    await head.getByRole("button", { name: "Apply", exact: true }).click();
    await notes.getByText(written, { exact: true }).waitFor();
  };

  await test(names.rows, async () => {
    await connect("Pets");
    await read("select * from pets", "Rex");
    await typeInto("Tom", "Tom Cat");
    expect((await cell("Tom Cat").getAttribute("class")).includes("is-edited"), "the edited cell is marked");
    expect((await cell("Tom Cat").getAttribute("title")) === "edited, not applied yet", "the mark says what it is");
    await menu("fish", "Set NULL");
    await head.getByText("2 unapplied").waitFor();
    await head.getByRole("button", { name: "Preview" }).click();
    const preview = page.locator("dialog[open]", { hasText: "What will run" });
    await preview.waitFor();
    expect(
      (await preview.textContent()).includes("This text is shown, not executed. The values go as parameters."),
      "the preview warns it runs nothing",
    );
    const statements = await preview.locator(".quorvantel-sql-preview").allTextContents();
    expect(
      statements.length === 2 && statements.every((s) => /update/i.test(s)),
      `two updates are shown: ${statements}`,
    );
    await page.screenshot({ path: join(shots, "edit-preview.png") });
    await preview.getByRole("button", { name: "Close", exact: true }).first().click();
    await apply("2 rows written");
    await read("select * from pets", "Tom Cat");
    const nemo = rowOf("Nemo");
    expect((await nemo.locator("[role=gridcell]").nth(2).textContent()) === "NULL", "the NULL was written");

    await menu("Rex", "Add row");
    const draft = panel.locator("[role=row].is-draft");
    await draft.waitFor();
    expect((await draft.getAttribute("title")) === "a new row, not on the server yet", "the new row is marked");
    await notes.getByText("Row 4 needs a value for id.").waitFor();
    expect(
      await head.getByRole("button", { name: "Apply", exact: true }).isDisabled(),
      "Apply waits for the required values",
    );
    await draft.locator("[role=gridcell]").nth(0).dblclick();
    await panel.locator("input.quorvantel-edit-box").fill("4");
    await panel.locator("input.quorvantel-edit-box").press("Enter");
    await notes.getByText("Row 4 needs a value for name.").waitFor();
    await draft.locator("[role=gridcell]").nth(1).dblclick();
    await panel.locator("input.quorvantel-edit-box").fill("Polly");
    await panel.locator("input.quorvantel-edit-box").press("Enter");
    await apply("1 row written");
    await draft.waitFor({ state: "detached" });
    const born = await rowOf("Polly").locator("[role=gridcell]").nth(3).textContent();
    expect(born !== "NULL" && born.includes("2020"), `the server's default came back: ${born}`);

    await menu("Rex", "Delete row");
    const rex = rowOf("Rex");
    expect((await rex.getAttribute("class")).includes("is-removed"), "the row is marked for deletion");
    await apply("1 row written");
    await page
      .waitForFunction(
        () =>
          [...document.querySelectorAll(".quorvantel-result [role=row]")].some((r) => r.classList.contains("is-gone")),
        null,
      )
      .catch(async () => expect(false, `the deleted row stays, marked gone: ${await rex.getAttribute("class")}`));
    expect((await rex.getAttribute("class")).includes("is-gone"), "the deleted row is the one marked gone");
    expect((await rex.getAttribute("title")) === "the server no longer has this row", "the gone mark says so");
    await page.screenshot({ path: join(shots, "edit-applied.png") });

    await typeInto("Polly", "Polly Parrot");
    await head.getByRole("button", { name: "Revert" }).click();
    await cell("Polly").waitFor();
    expect((await head.getByText(/unapplied/).count()) === 0, "nothing is pending after a revert");
    await read("select * from pets", "Polly");
    // Polly was on screen before the reading too: wait for the new rows, not the old ones.
    await cell("Rex")
      .waitFor({ state: "detached" })
      .catch(() => expect(false, "the deleted row is gone on reading again"));
    await w.check();
  });

  await test(names.changed, async () => {
    await read("select * from pets", "Nemo");
    await typeInto("Nemo", "Nemo Fish");
    psql("update pets set name = 'Nemo II' where id = 3");
    await head.getByRole("button", { name: "Apply", exact: true }).click();
    await notes.getByText(/^Row \d+: somebody else changed the row$/).waitFor();
    expect((await cell("Nemo Fish").getAttribute("class")).includes("is-failed"), "the failed edit stays, marked");
    await notes.getByText("Overwrites what somebody else wrote").waitFor();
    await page.screenshot({ path: join(shots, "edit-write-anyway.png") });
    await notes.getByRole("button", { name: "Write anyway" }).click();
    await notes.getByText("1 row written", { exact: true }).waitFor();
    await read("select * from pets", "Nemo Fish");
    await w.check();
  });

  await test(names.picture, async () => {
    await read("select * from pics", "1");
    await rowOf("1").locator("[role=gridcell]").nth(1).click();
    const pressed = await panel.getByRole("button", { name: "Show the cell value" }).getAttribute("aria-pressed");
    if (pressed !== "true") await panel.getByRole("button", { name: "Show the cell value" }).click();
    const pane = panel.locator("aside.quorvantel-value");
    await pane.getByText("A PNG image, 74 bytes").waitFor();
    await pane.getByText("hex, as the server sent it").waitFor();
    const canvas = pane.getByRole("img", { name: "The picture the bytes hold" });
    await page.waitForFunction(() => document.querySelector("aside.quorvantel-value canvas")?.width === 6, null);
    const red = await canvas.evaluate((c) => [...c.getContext("2d").getImageData(1, 1, 1, 1).data]);
    expect(red[0] === 200 && red[1] === 30, `the picture's pixels are drawn: ${red}`);
    await page.screenshot({ path: join(shots, "value-picture.png") });
    await pane.getByRole("button", { name: "Show the bytes" }).click();
    await pane.locator("pre", { hasText: "00000000  89 50 4e 47 0d 0a 1a 0a" }).waitFor();
    await pane.getByText("74 bytes, not text").waitFor();
    await w.check();
  });
}
