// Browser flows of the console editor, running statements and the object
// tree, against the PostgreSQL cluster the workspace flows start (its
// "orders" table, ids 1 to 40).
import { join } from "node:path";
import { until } from "./guard.mjs";

export async function consoleFlows({
  test,
  expect,
  watch,
  page,
  shots,
  connect,
  typeInConsole,
  runInConsole,
  psql,
  value,
  database,
}) {
  const f = { database };
  const w = watch(page);
  const panel = page.locator(".quorvantel-result[data-surface='console-1']");
  const statusLine = () => panel.locator(".quorvantel-status-line");
  const editorText = () => page.locator(".quorvantel-editor .cm-content").innerText();
  const menu = async (group, entry) => {
    await page.locator("[role=menubar] > [role=menuitem]", { hasText: group }).click();
    // A row's name ends with its chord, when it has one.
    await page
      .locator("[role=menu] [role=menuitem]")
      .filter({ has: page.locator(".quorvantel-menu-label", { hasText: new RegExp(`^${entry}$`) }) })
      .click();
  };
  const waitForText = async (want, what) => {
    await page
      .waitForFunction(
        (t) => document.querySelector(".quorvantel-editor .cm-content")?.innerText.replace(/\u00a0/g, " ") === t,
        want,
      )
      .catch(async () => expect(false, `${what}: the console holds ${JSON.stringify(await editorText())}`));
  };

  await test("runs a script that stops at its failing statement with the notice, binds the values a statement asks for, and points at an error's position", async () => {
    await connect("Scripts");
    psql("delete from orders where id > 100");
    await typeInConsole(
      "insert into orders (id, name) values (101, 'first');\nselect 1 / 0;\ninsert into orders (id, name) values (102, 'second');",
    );
    await menu("Run", "Run everything");
    // The notice follows the past results, and is said there only.
    await panel
      .locator(".quorvantel-past > :last-child.quorvantel-advice", {
        hasText: /^Stopped at statement 2: .*division by zero/,
      })
      .waitFor();
    expect(
      (await panel.getByText(/^Stopped at statement/).count()) === 1,
      "the stop notice is said once, after the past results",
    );
    await statusLine().filter({ hasText: "division by zero" }).waitFor();
    const timing = page.locator(".quorvantel-editor .cm-quorvantel-timing");
    // A write says how many rows it changed, not the none it read.
    expect(
      (await timing.allTextContents()).join("|").match(/^1 row affected · \d+ ms$/),
      `the first insert's timing: ${await timing.allTextContents()}`,
    );
    psql(
      "do $$ begin if (select count(*) from orders where id = 101) <> 1 then raise 'the first insert is missing'; end if; end $$",
    );
    psql(
      "do $$ begin if exists (select 1 from orders where id = 102) then raise 'the third statement ran'; end if; end $$",
    );
    await page.screenshot({ path: join(shots, "script-stopped.png") });

    await runInConsole("select :wanted::int + 1 as answer");
    const dialog = page.locator("dialog[open]", { hasText: "This statement is asking for values" });
    await dialog.waitFor();
    await dialog.locator(".quorvantel-sql-preview .is-parameter", { hasText: ":wanted" }).waitFor();
    const box = dialog.getByLabel("wanted");
    expect(await box.evaluate((el) => el === document.activeElement), "the first box has the caret");
    await box.fill("41");
    await dialog.getByRole("button", { name: "Run", exact: true }).click();
    await panel.locator("[role=gridcell]", { hasText: /^42$/ }).waitFor();
    expect(
      !(await panel.locator(".quorvantel-advice", { hasText: "Stopped at statement" }).count()),
      "the script's notice went with the next run",
    );

    // A server error with a position points at it in the console.
    await runInConsole("select id, nope from orders");
    await panel.locator(".quorvantel-advice", { hasText: "Position 12 — the editor puts the cursor there" }).waitFor();
    expect(
      (await page.locator(".quorvantel-editor .cm-quorvantel-error").textContent()) === "n",
      "the error mark sits on the name's first character",
    );
    // The same text run again without the fault takes the mark away.
    psql("alter table orders add column nope int");
    await page.keyboard.press("Control+Enter");
    await statusLine()
      .filter({ hasText: /rows? ·/ })
      .waitFor();
    await page.locator(".quorvantel-editor .cm-quorvantel-error").waitFor({ state: "detached" });
    psql("alter table orders drop column nope");
    // A result with zoned times says which zone it shows them in.
    await runInConsole("select placed from orders where id = 1");
    await panel.locator(".quorvantel-run-footer", { hasText: /^times in [A-Za-z_/+-]+$/ }).waitFor();
    psql("delete from orders where id > 100");
    await w.check();
  });

  await test("runs a dump's script as psql does: \\restrict and \\unrestrict taken, COPY FROM STDOUT fed, any other psql line refused before anything is sent", async () => {
    await connect("Scripts");
    psql("drop table if exists dumped");
    await typeInConsole(
      '\\restrict Ab9\ncreate table dumped (a text, b int);\nCOPY dumped (a, b) FROM stdout (format csv);\nit\'s,1\n"x;y",2\n\\.\n\\unrestrict Ab9\n',
    );
    await menu("Run", "Run everything");
    await statusLine().filter({ hasText: "2 rows affected" }).waitFor();
    expect(value("select string_agg(a || '=' || b, ' ' order by b) from dumped") === "it's=1 x;y=2", "the rows landed");

    await typeInConsole("insert into dumped values ('more', 3);\n\\connect other\nselect 1;");
    await menu("Run", "Run everything");
    await statusLine()
      .filter({ hasText: "Nothing was sent: line 2 holds \\connect, a command of psql's own, not SQL." })
      .waitFor();
    expect(value("select count(*) from dumped") === "2", "nothing of the refused script was sent");
    await page.screenshot({ path: join(shots, "script-psql-line.png") });
    psql("drop table dumped");
    await w.check();
  });

  await test("marks a name the outline lacks, completes, formats, and finds and replaces in the console", async () => {
    await connect("Scripts");
    await typeInConsole("select * from nosuchtable;\nselect * from orders");
    const unresolved = page.locator(".quorvantel-editor .cm-quorvantel-unresolved");
    await unresolved.first().waitFor();
    expect(
      (await unresolved.allTextContents()).join(",") === "nosuchtable",
      `marked: ${await unresolved.allTextContents()}`,
    );
    expect(
      (await page.locator(".quorvantel-editor .cm-gutters .cm-quorvantel-doubt").count()) === 1,
      "one triangle, on the line holding the name",
    );
    await page.screenshot({ path: join(shots, "console-unresolved.png") });

    await typeInConsole("select * from ord");
    await page.keyboard.press("Control+Space");
    const option = page.locator(".cm-tooltip-autocomplete li", { hasText: "orders" }).first();
    await option.waitFor();
    expect((await option.textContent()).includes("table · public"), `the option's note: ${await option.textContent()}`);
    // Enter takes the chosen option; the editor ignores it for a moment after the list opens, so a hand does not take one by accident.
    await page.locator(".cm-tooltip-autocomplete li[aria-selected=true]").waitFor();
    await page.waitForTimeout(250);
    await page.keyboard.press("Enter");
    await waitForText("select * from orders", "completion inserts the name");

    await typeInConsole("SELECT id,name FROM orders WHERE id=1");
    await menu("Edit", "Format statement");
    await page
      .waitForFunction(
        () => !/SELECT/.test(document.querySelector(".quorvantel-editor .cm-content")?.innerText ?? "SELECT"),
        null,
      )
      .catch(async () => expect(false, `not formatted: ${JSON.stringify(await editorText())}`));
    expect(/select/.test(await editorText()), "keywords in lower case, the setting's default");

    await typeInConsole("select 1 as one, 1 as uno, 'İ' as i");
    await page.keyboard.press("Control+F");
    const bar = page.getByRole("search", { name: "Find in the console" });
    const needle = bar.getByLabel("Find", { exact: true });
    await needle.waitFor();
    expect(await needle.evaluate((el) => el === document.activeElement), "the needle box has the caret");
    await page.keyboard.type("zzz");
    await bar.getByText("Nothing in this console").waitFor();
    await needle.fill("1");
    await bar.getByText("1 of 2").waitFor();
    // Enter is Next from the first press, Shift+Enter Previous, both wrapping.
    for (const [key, want] of [
      ["Enter", "2 of 2"],
      ["Enter", "1 of 2"],
      ["Shift+Enter", "2 of 2"],
    ]) {
      await page.keyboard.press(key);
      await bar.getByText(want).waitFor();
    }
    expect((await page.locator(".quorvantel-editor .cm-quorvantel-find").count()) === 2, "both hits are marked");
    // Escape closes the bar wherever the caret is in it: a pressed Next keeps the caret.
    await bar.getByRole("button", { name: "Next", exact: true }).click();
    await bar.getByText("1 of 2").waitFor();
    await page.keyboard.press("Escape");
    await bar.waitFor({ state: "detached" });
    expect(
      !(await page.locator(".quorvantel-editor .cm-quorvantel-find").count()),
      "closing from a button clears the hits",
    );
    await page.keyboard.press("Control+F");
    await needle.waitFor();
    await page.keyboard.type("1");
    // The caret stands after the first hit, where Next left it.
    await bar.getByText("2 of 2").waitFor();
    await bar.getByRole("button", { name: "Replace", exact: true }).click();
    const swapBox = bar.getByLabel("Replace with");
    await swapBox.fill("7");
    // Enter in the second box is Next as well.
    await swapBox.press("Enter");
    await bar.getByText("1 of 2").waitFor();
    await bar.getByRole("button", { name: "Replace all" }).click();
    await bar.getByText("2 replaced").waitFor();
    await waitForText("select 7 as one, 7 as uno, 'İ' as i", "replace all");
    await needle.fill("i");
    await bar.getByText("1 of 1").waitFor();
    await page.screenshot({ path: join(shots, "console-find.png") });
    await needle.press("Escape");
    await bar.waitFor({ state: "detached" });
    expect(!(await page.locator(".quorvantel-editor .cm-quorvantel-find").count()), "closing clears the hits");

    // A swap that holds the needle is not found again: Replace goes on to the next hit.
    await typeInConsole("select id from t where id = 1");
    await page.keyboard.press("Control+Home");
    await page.keyboard.press("Control+F");
    await needle.waitFor();
    await page.keyboard.type("id");
    await bar.getByText("1 of 2").waitFor();
    await bar.getByRole("button", { name: "Replace", exact: true }).click();
    await swapBox.fill("user_id");
    const swapOne = bar.getByRole("button", { name: "Replace", exact: true }).nth(1);
    await swapOne.click();
    await waitForText("select user_id from t where id = 1", "the first hit replaced");
    await bar.getByText("2 of 2").waitFor();
    await swapOne.click();
    await waitForText("select user_id from t where user_id = 1", "Replace goes on past the text it put in");
    // Swapping the last hits leaves the caret in the bar, though the pressed button can no longer act.
    await swapBox.fill("x");
    await bar.getByRole("button", { name: "Replace all" }).click();
    await waitForText("select user_x from t where user_x = 1", "replace all");
    await bar.getByText("2 replaced").waitFor();
    expect(await swapBox.evaluate((el) => el === document.activeElement), "the caret stays in the bar");
    await page.keyboard.press("Escape");
    await bar.waitFor({ state: "detached" });
    await w.check();
  });

  await test("goes to a line, and back and forward through the caret's jumps", async () => {
    await connect("Scripts");
    await typeInConsole("select 1;\nselect 2;\nselect 3;");
    const marked = page.locator(".quorvantel-editor .cm-quorvantel-statement");
    const on = async (text) =>
      page
        .waitForFunction(
          (t) => document.querySelector(".quorvantel-editor .cm-quorvantel-statement")?.textContent === t,
          text,
        )
        .catch(async () =>
          expect(
            false,
            `the statement under the caret should be ${text}: ${await marked.allTextContents()} in ${JSON.stringify(await editorText())}`,
          ),
        );
    await on("select 3");
    await menu("Navigate", "Go to line");
    const dialog = page.locator("dialog[open]", { hasText: "Go to line" });
    const go = dialog.getByRole("button", { name: "Go", exact: true });
    expect(await go.isDisabled(), "Go waits for a line number");
    await dialog.getByLabel("Line number").fill("0");
    expect(await go.isDisabled(), "line 0 is no line");
    await dialog.getByLabel("Line number").fill("2");
    await go.click();
    await on("select 2");
    await menu("Navigate", "Back");
    await on("select 3");
    await menu("Navigate", "Forward");
    await on("select 2");

    // A run at once after the caret moves runs the statement the caret is in
    // now, not the one read under it before the move: the server's rows say which.
    psql("delete from orders where id > 100");
    const upper = "insert into orders (id, name) values (103, 'upper')";
    const lower = "insert into orders (id, name) values (104, 'lower')";
    await typeInConsole(`${upper};\n${lower};`);
    const ran = async (id) => {
      await until(
        () => value("select count(*) from orders where id > 100") !== "0",
        "the run's insert never reached the server",
      );
      const ids = value("select string_agg(id::text, ',' order by id) from orders where id > 100");
      expect(ids === String(id), `the run inserted ${ids}, where the caret's statement inserts ${id}`);
      psql("delete from orders where id > 100");
    };
    await on(lower);
    await page.keyboard.press("Control+Home");
    await page.keyboard.press("Control+Enter");
    await ran(103);
    await on(upper);
    await page.keyboard.press("Control+End");
    await page.keyboard.press("Control+Enter");
    await ran(104);
    await w.check();
  });

  await test("filters the loaded tree keeping the ancestors, moves through it by keys and letters, and reads it again from the roots", async () => {
    await connect("Scripts");
    const exactly = (label) => new RegExp(`^${label}$`);
    const row = (label) =>
      page
        .locator(".quorvantel-tree [role=treeitem]")
        .filter({ has: page.locator(".quorvantel-tree-label", { hasText: exactly(label) }) })
        .first();
    const open = async (label) => {
      await row(label).waitFor();
      if ((await row(label).getAttribute("aria-expanded")) === "false")
        await row(label).locator(".quorvantel-chevron").click();
    };
    for (const label of ["Scripts", f.database, "public", "Tables"]) await open(label);
    await row("orders").waitFor();
    expect(
      (await row("orders").getByRole("img", { name: "Table" }).count()) === 1,
      "a table's icon is named by its kind",
    );
    const selected = () =>
      page.locator(".quorvantel-tree [role=treeitem][aria-selected=true] .quorvantel-tree-label").textContent();

    await page.getByLabel("Filter loaded objects").fill("ORD");
    await row("Views").waitFor({ state: "detached" });
    const kept = await page.locator(".quorvantel-tree [role=treeitem] .quorvantel-tree-label").allTextContents();
    expect(
      kept.includes(f.database) &&
        kept.includes("public") &&
        kept.includes("Tables") &&
        kept.includes("orders") &&
        !kept.includes("Sequences"),
      `kept: ${kept}`,
    );
    await page.screenshot({ path: join(shots, "tree-filtered.png") });
    await page.getByLabel("Filter loaded objects").fill("");
    await row("Views").waitFor();

    await row("orders").click();
    expect((await selected()) === "orders", "a click selects the row");
    await page.keyboard.press("ArrowLeft");
    if ((await selected()) === "orders") await page.keyboard.press("ArrowLeft");
    expect((await selected()) === "Tables", `Left reaches the parent: ${await selected()}`);
    await page.keyboard.press("v");
    expect((await selected()) === "Views", `typing v jumps to Views: ${await selected()}`);
    await page.keyboard.press("ArrowRight");
    await page.waitForFunction(
      () =>
        document
          .querySelector(".quorvantel-tree [role=treeitem][aria-selected=true]")
          ?.getAttribute("aria-expanded") === "true",
    );
    await page.keyboard.press("Home");
    expect(
      (await selected()) ===
        (await page.locator(".quorvantel-tree [role=treeitem] .quorvantel-tree-label").first().textContent()),
      "Home goes to the first row",
    );

    // Refresh reads the catalogue again from the roots, forgetting what was open under them.
    await page.locator(".quorvantel-tree-head").getByRole("button", { name: "Refresh" }).click();
    await page.waitForFunction(
      (db) =>
        [...document.querySelectorAll(".quorvantel-tree [role=treeitem]")].some(
          (r) => r.textContent.startsWith(db) && r.getAttribute("aria-expanded") === "false",
        ),
      f.database,
    );
    expect((await row("orders").count()) === 0, "nothing stays open under the roots");
    await open(f.database);
    await row("public").waitFor();
    await w.check();
  });
}
