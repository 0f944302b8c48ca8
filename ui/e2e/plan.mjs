// Browser flows of the plan view and the result panel's find bar, against
// the PostgreSQL cluster the workspace flows start (its "orders" table).
import { join } from "node:path";

export async function planFlows({ test, expect, watch, page, shots, connect, typeInConsole, runInConsole }) {
  const w = watch(page);
  const panel = page.locator(".quorvantel-result[data-surface='console-1']");
  const tab = (name) => panel.locator("[role=tablist] [role=tab]", { hasText: name });
  const planTree = () => panel.getByRole("tree", { name: "Query plan" });
  /** Waits until Explain can be pressed (the statement under the caret is known), then presses it. */
  const explainButton = () =>
    page.getByRole("toolbar", { name: "Statement controls" }).getByRole("button", { name: "Explain", exact: true });
  const explain = async () => {
    const button = explainButton();
    await page.waitForFunction((b) => b && !b.disabled, await button.elementHandle());
    await button.click();
  };

  await test("explains and analyses a statement into the plan view, shows what the server will not plan, and a new run returns to rows", async () => {
    await connect("Plans");
    await page.locator(".quorvantel-editor .cm-content").click();
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Delete");
    await page.waitForFunction((b) => b?.disabled, await explainButton().elementHandle());
    const why = await explainButton().getAttribute("title");
    expect(
      why === "No statement is under the cursor, so there is nothing to ask the server about",
      `Explain without a statement: ${why}`,
    );
    await typeInConsole("select a.id, b.name from orders a join orders b on b.id = a.id where a.id < 30");
    await explain();
    await planTree().waitFor();
    expect((await tab("Plan").getAttribute("aria-selected")) === "true", "the plan view comes to the front");
    await panel.getByText("Nothing was run: this is what the server intends to do").waitFor();
    const heads = await panel.locator(".quorvantel-plan-head span").allTextContents();
    expect(heads.join(",") === "Node,Detail,Cost,Rows", `plan columns: ${heads}`);
    const items = planTree().locator("[role=treeitem]");
    const all = await items.count();
    expect(all >= 3, `a join plans as a tree of steps: ${all}`);
    expect(
      (await items.first().locator(".quorvantel-plan-figure.is-rows").textContent()).startsWith("~"),
      "estimated rows carry a tilde",
    );
    // The tree's keys: Left folds the root, Right unfolds it, Down moves on.
    await items.first().click();
    await page.keyboard.press("ArrowLeft");
    await page.waitForFunction(
      () => document.querySelectorAll("[role=tree][aria-label='Query plan'] [role=treeitem]").length === 1,
    );
    expect((await items.first().getAttribute("aria-expanded")) === "false", "the root is folded");
    await page.keyboard.press("ArrowRight");
    await page.waitForFunction(
      (n) => document.querySelectorAll("[role=tree][aria-label='Query plan'] [role=treeitem]").length === n,
      all,
    );
    await page.keyboard.press("ArrowDown");
    expect((await items.nth(1).getAttribute("aria-selected")) === "true", "Down selects the next step");
    await page.screenshot({ path: join(shots, "plan.png") });

    // Analyse runs the statement, so it asks first.
    await page.locator("[role=menubar] > [role=menuitem]", { hasText: "Run" }).click();
    await page.getByRole("menuitem", { name: "Analyse the statement" }).click();
    const dialog = page.locator("dialog[open]", { hasText: "Run this statement?" });
    await dialog.waitFor();
    expect(
      (await dialog.textContent()).includes("Analysing runs this statement. Run it?"),
      "the question says the statement will run",
    );
    await dialog.getByRole("button", { name: "Run anyway" }).click();
    await panel.getByText("The statement was run to measure this").waitFor();
    const measured = await panel.locator(".quorvantel-plan-head span").allTextContents();
    expect(measured.join(",") === "Node,Detail,Rows,Time,Share", `analysed columns: ${measured}`);
    expect(
      /^\d[\d,]*\.\d ms$/.test(await items.first().locator(".quorvantel-plan-figure.is-time").textContent()),
      "times in milliseconds with one decimal",
    );
    const counted = await items.first().locator(".quorvantel-plan-figure.is-rows").textContent();
    expect(/^\d[\d,]*$/.test(counted), `measured rows carry no tilde: ${counted}`);
    await panel.locator(".quorvantel-plan-share").first().waitFor();
    await page.screenshot({ path: join(shots, "plan-analysed.png") });

    await typeInConsole("select nope from orders");
    await explain();
    await panel.getByText("The server would not plan this statement").waitFor();
    const said = await panel.locator(".quorvantel-plan-failure[role=alert]").textContent();
    expect(said.includes("nope"), `the server's words: ${said}`);
    await page.screenshot({ path: join(shots, "plan-failed.png") });

    await runInConsole("select id, name from orders order by id");
    await panel.locator("[role=gridcell]", { hasText: /^order 1$/ }).waitFor();
    expect((await tab("Plan").count()) === 0, "a new run forgets the plan");
    expect((await tab("Rows").getAttribute("aria-selected")) === "true", "and the panel shows the rows");
    await w.check();
  });

  await test("finds in the rows loaded, cycles through the hits both ways and clears on closing", async () => {
    await connect("Plans");
    await runInConsole("select id, name from orders order by id");
    await panel.locator("[role=gridcell]", { hasText: /^order 1$/ }).waitFor();
    const tools = panel.getByRole("toolbar", { name: "Result tools" });
    await tools.getByRole("button", { name: "Find in results…" }).click();
    const bar = panel.getByRole("search");
    const said = bar.locator("[aria-live]");
    expect((await said.textContent()) === "Type to search the rows loaded", "the empty bar asks for a text");
    await bar.getByLabel("Find in the rows loaded").fill("ORDER 1");
    // "order 1" and "order 10" to "order 19".
    await said.filter({ hasText: /^1 of 11 in the rows loaded$/ }).waitFor();
    expect(
      (await panel.locator(".quorvantel-grid-cell.is-found", { hasText: /^order 1$/ }).count()) === 1,
      "the matches are tinted",
    );
    await page.screenshot({ path: join(shots, "find.png") });
    await bar.getByRole("button", { name: "Next" }).click();
    await said.filter({ hasText: /^2 of 11 / }).waitFor();
    await bar.getByRole("button", { name: "Previous" }).click();
    await bar.getByRole("button", { name: "Previous" }).click();
    await said.filter({ hasText: /^11 of 11 / }).waitFor();
    expect(
      (await panel.locator(".quorvantel-grid-cell.is-selected").textContent()) === "order 19",
      "the hit is selected",
    );
    await bar.getByRole("button", { name: "Next" }).click();
    await said.filter({ hasText: /^1 of 11 / }).waitFor();
    await bar.getByLabel("Find in the rows loaded").fill("no such order");
    await said.filter({ hasText: /^Nothing in the rows loaded$/ }).waitFor();
    await bar.getByRole("button", { name: "Close" }).click();
    expect((await panel.getByRole("search").count()) === 0, "the bar closes");
    expect((await panel.locator(".quorvantel-grid-cell.is-found").count()) === 0, "and its tint goes");
    await tools.getByRole("button", { name: "Find in results…" }).click();
    expect((await panel.getByLabel("Find in the rows loaded").inputValue()) === "", "it opens empty again");
    await panel.getByRole("search").getByRole("button", { name: "Close" }).click();
    await w.check();
  });
}
