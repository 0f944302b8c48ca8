// Browser flows of the row generator and the connection import against the
// workspace flows' PostgreSQL cluster: moment bounds sent as typed or as
// seconds, a bound that is no whole number refused by the sample, rows
// written with their count, and a DataGrip list with one entry skipped.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { answerUnlock, qvCall } from "./work.mjs";

export async function transferFlows({
  test,
  expect,
  watch,
  context,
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
}) {
  const names = {
    generate:
      "generate rows: a moment bound of a real date goes as seconds, 2021-02-30 as typed, a bound that is no whole number is the sample's refusal",
    imported:
      "import connections: a DataGrip list with one entry lacking a database reports one imported and one skipped with its reason",
  };
  psql(
    "create table gen_events (id integer primary key, happened timestamp not null, score integer, note text, made integer generated always as identity)",
  );
  const w = watch(page);
  const dialog = page.locator("dialog[open]");
  const sample = dialog.locator(".quorvantel-gen-sample");

  /** The row editor of one column in the generate dialog. */
  const ruleOf = (column) =>
    dialog.locator(".quorvantel-gen-rules tr", { has: page.locator("strong", { hasText: new RegExp(`^${column}$`) }) });

  await test(names.generate, async () => {
    const unlock = page.locator("form.quorvantel-question", { hasText: "Master password" });
    if (await unlock.isVisible()) await answerUnlock(page, "a master password for this run");
    await connect("Pets");
    for (const label of [database, "public", "Tables"]) {
      await tree(label).waitFor();
      await expandRow(label);
    }
    await tree("Tables").click({ button: "right" });
    await page
      .getByRole("menu", { name: "Actions for this folder" })
      .getByRole("menuitem", { name: "Refresh", exact: true })
      .click();
    await tree("gen_events").click({ button: "right" });
    const menu = page.getByRole("menu", { name: "Actions for this object" });
    await menu.getByRole("menuitem", { name: "Data", exact: true }).hover();
    const entry = page
      .getByRole("menu", { name: "Data" })
      .getByRole("menuitem", { name: "Fill this table with generated rows…", exact: true });
    await entry.waitFor();
    await entry.dispatchEvent("click");
    await dialog.getByText("The server fills made itself.", { exact: false }).waitFor();
    // The sample of the defaults: counting for the key, a moment, a whole number, words.
    await sample.locator("tbody tr").first().waitFor();
    expect((await sample.locator("tbody tr").count()) === 10, "the sample shows ten rows");
    expect(
      (await sample.locator("tbody tr").first().locator("td").first().textContent()) === "1",
      "the key counts from 1",
    );

    const happened = ruleOf("happened");
    await happened.getByLabel("from", { exact: true }).fill("2021-02-28 12:00");
    await happened.getByLabel("to", { exact: true }).fill("2021-02-28 12:00");
    await sample
      .locator("tbody tr td:nth-child(2)", { hasText: /^2021-02-28 12:00:00$/ })
      .first()
      .waitFor();
    // Not a real day: sent as typed, and the program names the bound.
    await happened.getByLabel("from", { exact: true }).fill("2021-02-30");
    await sample.getByText("These rules cannot make a row yet: column 2: from is not a whole number").waitFor();
    expect(
      await dialog.getByRole("button", { name: "Generate", exact: true }).isEnabled(),
      "a spec the sample refuses can still be pressed; the program refuses it",
    );
    await page.screenshot({ path: join(shots, "generate-refused.png") });
    await happened.getByLabel("from", { exact: true }).fill("2021-02-28 12:00");
    await sample.locator("tbody tr").first().waitFor();
    await ruleOf("score").getByLabel("at most", { exact: true }).fill("ten");
    await sample.getByText("These rules cannot make a row yet: column 3: max is not a whole number").waitFor();
    await ruleOf("score").getByLabel("at most", { exact: true }).fill("10");
    await sample.locator("tbody tr").first().waitFor();
    // A rule is chosen by keys too: the list opens on the rule in force, End
    // goes to the last, Enter takes it and the caret is back on the choice.
    const noteRule = dialog.getByRole("button", { name: "What note holds", exact: true });
    await noteRule.focus();
    await page.keyboard.press("ArrowDown");
    await page.getByRole("option", { name: "Words", exact: true }).and(page.locator(":focus")).waitFor();
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    await noteRule.filter({ hasText: "Always empty" }).waitFor();
    expect(await noteRule.evaluate((b) => document.activeElement === b), "the caret is back on the rule's choice");
    await sample
      .locator("tbody tr td:nth-child(4)", { hasText: /^NULL$/ })
      .first()
      .waitFor();
    await page.screenshot({ path: join(shots, "generate-sample.png") });

    // The press asks first, then writes in one transaction.
    await dialog.getByLabel("Rows", { exact: true }).fill("25");
    await dialog.getByRole("button", { name: "Generate", exact: true }).click();
    await dialog.getByText("Write 25 rows into public.gen_events? Nothing undoes this but a delete.").waitFor();
    await dialog.getByRole("button", { name: "Write them", exact: true }).click();
    await dialog.getByText("25 rows written").waitFor();
    expect(
      await dialog.getByRole("button", { name: "Generate", exact: true }).evaluate((b) => document.activeElement === b),
      "once the question is answered and the rows written, the caret is on Generate again",
    );
    expect(psqlValue("select count(*) from gen_events") === "25", "the rows are in the table");
    expect(
      psqlValue("select min(happened)::text from gen_events") === "2021-02-28 12:00:00",
      "the moment bound was sent as seconds",
    );
    await dialog.getByRole("button", { name: "Close", exact: true }).last().click();
    await w.check();
  });

  await test(names.imported, async () => {
    const dir = mkdtempSync(join(tmpdir(), "qv-ui-import-"));
    const file = join(dir, "dataSources.xml");
    writeFileSync(
      file,
      `<?xml version="1.0" encoding="UTF-8"?><project version="4"><component name="DataSourceManagerImpl" format="xml">
  <data-source source="LOCAL" name="Warehouse" uuid="1"><driver-ref>postgresql</driver-ref><jdbc-url>jdbc:postgresql://wh.example:5432/stock</jdbc-url><user-name>clerk</user-name></data-source>
  <data-source source="LOCAL" name="Nameless" uuid="2"><driver-ref>postgresql</driver-ref><jdbc-url>jdbc:postgresql://wh.example:5432/</jdbc-url><user-name>clerk</user-name></data-source>
</component></project>`,
    );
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
      qvCall(bin, program.env, "open_child_window", { surface: "connections", title: "Connections", page: "import" })
        .ok,
      "the connections window opens",
    );
    const address = (await program.stderrMatch(nth(before), 5000).catch(() => undefined))?.[1];
    expect(address, "the connections window printed its address");
    const cw = await context.newPage();
    const cww = watch(cw);
    try {
      await cw.goto(address);
      const imp = cw.locator("dialog[open]", { hasText: "Import connections" });
      await imp.waitFor();
      expect(qvCall(bin, program.env, "test_dialog_answer", { path: file }).ok, "the dialog answer is queued");
      await imp.getByRole("radio", { name: "DataGrip" }).waitFor();
      // The caret stands on the dialog's first field: the chosen source.
      await cw.waitForFunction(() => document.activeElement?.textContent === "DataGrip");
      await imp.getByRole("button", { name: "Choose a file" }).click();
      await imp
        .getByText("Imported 1, skipped 1")
        .waitFor({ timeout: 15000 })
        .catch(async (e) => {
          const again = qvCall(
            bin,
            program.env,
            "import_connections",
            { path: file, source: "dataGrip", projectId: "default" },
            "connections",
          );
          throw new Error(
            `no report; the dialog says: ${await imp.textContent()}; asked again: ${JSON.stringify(again)}`,
          );
        });
      const skipped = imp.locator(".quorvantel-import-skipped li");
      expect((await skipped.count()) === 1, "one skipped entry is listed");
      expect(
        (await skipped.textContent()) === "Namelessnames no database, and a connection cannot be opened without one",
        `the skipped line: ${await skipped.textContent()}`,
      );
      await cw.locator(".quorvantel-conn-row", { hasText: "Warehouse" }).waitFor();
      await cw.screenshot({ path: join(shots, "import-connections.png") });
      // The dialog's box: 640 pixels at most and 94 % of the window's width, 80 % of its height.
      for (const [width, height] of [
        [1280, 760],
        [520, 300],
      ]) {
        await cw.setViewportSize({ width, height });
        const box = await imp.evaluate((d) => {
          const r = d.getBoundingClientRect();
          return { width: r.width, height: r.height };
        });
        const wide = Math.min(640, 0.94 * width);
        expect(
          Math.abs(box.width - wide) < 0.5 && box.height <= 0.8 * height + 0.5,
          `at ${width}×${height} the import dialog is ${box.width}×${box.height}, not ${wide} wide and at most ${0.8 * height} high`,
        );
        if (width < 640) await cw.screenshot({ path: join(shots, "import-connections-small.png") });
      }
      // At the window's least size in Russian at 150 % type the source line folds between its
      // controls, and no word of it is broken.
      const before = qvCall(bin, program.env, "get_settings").value;
      try {
        qvCall(bin, program.env, "save_settings", { settings: { ...before, language: "ru", fontScale: 150 } });
        await cw.setViewportSize({ width: 480, height: 380 });
        await cw.waitForFunction(
          () =>
            document.documentElement.lang === "ru" && JSON.parse(localStorage.getItem("quorvantel.font")).scale === 150,
        );
        const words = await cw.locator("dialog[open] .quorvantel-import-line").evaluate((line) => {
          const out = [];
          const walk = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
          for (let t = walk.nextNode(); t; t = walk.nextNode()) {
            if (!t.textContent.trim()) continue;
            const range = document.createRange();
            range.selectNodeContents(t);
            const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
            out.push([t.textContent.trim(), lines.size]);
          }
          return out;
        });
        expect(
          words.length >= 4 && words.every(([, n]) => n === 1),
          `the source line's words at 480×380: ${JSON.stringify(words)}`,
        );
        await cw.screenshot({ path: join(shots, "import-connections-least-ru.png") });
      } finally {
        qvCall(bin, program.env, "save_settings", { settings: before });
      }
      await imp.getByRole("radio", { name: "DataGrip" }).waitFor();
      await cw.setViewportSize({ width: 1280, height: 760 });
      const saved = qvCall(bin, program.env, "list_connections");
      expect(
        saved.ok &&
          saved.value.filter((c) => c.name === "Warehouse" && c.port === 5432 && c.database === "stock").length === 1,
        "Warehouse is saved",
      );
      await imp.getByRole("button", { name: "Close", exact: true }).last().click();
      await cww.check();
    } finally {
      // Closed through its own button, the window forgets the import page
      // and can be opened again by later flows.
      await cw
        .locator(".quorvantel-frame [data-action=close]")
        .click({ timeout: 5000 })
        .catch(() => {});
      await cw.close();
      rmSync(dir, { recursive: true, force: true });
    }
  });
}
