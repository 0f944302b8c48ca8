// Browser flows of the schema comparison tab against the workspace flows'
// PostgreSQL cluster: a schema compared with another chosen in the tab, the
// counts of the sides bar, and the script built and copied.
import { join } from "node:path";
import { answerUnlock } from "./work.mjs";

export async function compareFlows({
  test,
  expect,
  watch,
  context,
  page,
  shots,
  connect,
  tree,
  expandRow,
  psql,
  database,
}) {
  const name =
    "compare schemas: another schema chosen in the tab, the counts of each side, and the script built and copied";
  psql(
    "drop schema if exists cmp_left cascade; drop schema if exists cmp_right cascade; create schema cmp_left; create schema cmp_right; " +
      "create table cmp_left.t (id integer not null, a integer, only_l text); create index t_a on cmp_left.t (a); " +
      "create table cmp_right.t (id integer not null, a bigint); create table cmp_right.stray (z integer)",
  );
  const fail = async (e) => {
    await page.screenshot({ path: join(shots, "compare-failed.png") });
    throw e;
  };
  await test(name, async () => {
    const w = watch(page);
    const unlock = page.locator("form.quorvantel-question", { hasText: "Master password" });
    if (await unlock.isVisible()) await answerUnlock(page, "a master password for this run");
    await connect("Pets").catch(fail);
    await tree(database).waitFor();
    // The schemas were made after an earlier flow may have listed them.
    await tree(database).click({ button: "right" });
    await page
      .getByRole("menu", { name: /^Actions for this/ })
      .getByRole("menuitem", { name: "Refresh", exact: true })
      .click();
    await expandRow(database);
    await tree("cmp_left").waitFor().catch(fail);
    await tree("cmp_left").click({ button: "right" });
    const menu = page.getByRole("menu", { name: /^Actions for this/ });
    await menu.getByRole("menuitem", { name: "Compare this schema with another", exact: true }).click();
    const tab = page
      .locator(".quorvantel-compare")
      .filter({ has: page.getByText("Choose the schema to compare this one with.") });
    await tab.waitFor().catch(fail);
    await tab.getByRole("button", { name: "Schema", exact: true }).click();
    await tab
      .getByRole("option", { name: `${database}.cmp_right`, exact: true })
      .click()
      .catch(fail);
    await page.screenshot({ path: join(shots, "compare-choose.png") });
    await tab.getByRole("button", { name: "Compare", exact: true }).click();
    const done = page.locator(".quorvantel-compare[aria-label='Compare']");
    const sides = done.locator(".quorvantel-compare-sides");
    await sides.getByText("2 only here", { exact: true }).waitFor().catch(fail);
    await sides.getByText("1 only there", { exact: true }).waitFor();
    await sides.getByText("1 differ", { exact: true }).waitFor();
    await sides.getByText(`${database}.cmp_left @ Pets`, { exact: true }).waitFor();
    await sides.getByText(`${database}.cmp_right @ Pets`, { exact: true }).waitFor();
    const rows = done.locator(".quorvantel-compare-table tbody tr");
    expect((await rows.count()) === 4, `four differences are listed: ${await rows.count()}`);
    await done.getByRole("cell", { name: "integer → bigint", exact: true }).waitFor();
    await page.screenshot({ path: join(shots, "compare-schemas.png") });

    await done.getByRole("button", { name: "Build a script", exact: true }).click();
    const script = done.locator(".quorvantel-compare-script pre");
    await script.filter({ hasText: "-- right ← left" }).waitFor().catch(fail);
    const text = await script.innerText();
    expect(
      text.includes("-- stray is on the right only; it is not dropped for you"),
      `the kept table is named: ${text}`,
    );
    expect(
      text.includes("cmp_right") && !text.includes("cmp_left"),
      `the statements are about the right schema: ${text}`,
    );
    await page.screenshot({ path: join(shots, "compare-script.png") });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(page.url()).origin });
    await done.getByRole("button", { name: "Copy", exact: true }).click();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    expect(
      copied.startsWith("-- right ← left\n") && copied.includes(";\n"),
      `the script is on the clipboard: ${JSON.stringify(copied)}`,
    );

    // Run on the right side, the script leaves only the table it would not drop.
    psql(copied);
    await done.getByRole("button", { name: "Read again", exact: true }).click();
    await sides.getByText("1 only there", { exact: true }).waitFor().catch(fail);
    expect((await sides.getByText(/only here|differ/).count()) === 0, "nothing else differs");
    await done.getByRole("button", { name: "Build a script", exact: true }).click();
    await script.filter({ hasText: "-- stray is on the right only; it is not dropped for you" }).waitFor().catch(fail);
    const kept = await script.innerText();
    expect(
      kept
        .trim()
        .split("\n")
        .every((l) => l.startsWith("--")),
      `no statement is left to write: ${kept}`,
    );
    expect((await done.getByRole("button", { name: "Copy", exact: true }).count()) === 0, "nothing to copy");
    await page.screenshot({ path: join(shots, "compare-kept-only.png") });
    // Later flows find the dock as they left it.
    await page.getByRole("button", { name: "Close cmp_left · comparison", exact: true }).click();
    await done.waitFor({ state: "detached" });
    await w.check();
  });
}
