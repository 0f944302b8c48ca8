// Browser flows of the diagram tab against the workspace flows' PostgreSQL
// cluster: a schema's tables and foreign keys drawn from the tree's menu, a
// key into another schema ending on a stub box, the drawing panned and
// zoomed, and the picture exported through the scripted save dialog with
// its styles inlined.
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { answerUnlock, qvCall } from "./work.mjs";
import { until } from "./guard.mjs";

export async function diagramFlows({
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
  facts,
}) {
  const names = {
    draw: "diagram: a schema's keys drawn as lines, one into another schema ending on a stub, panned and zoomed",
    export:
      "diagram: exported through the save dialog as SVG with its styles inlined, from the button and from the File menu",
  };
  // A table whose name holds markup: it must be drawn, and written, as text.
  psql(
    "drop schema if exists diagram_ui cascade; drop schema if exists diagram_far cascade; create schema diagram_far; create schema diagram_ui; " +
      "create table diagram_far.country (code text primary key, name text not null); " +
      "create table diagram_ui.customer (id integer primary key, name text not null, country text references diagram_far.country (code)); " +
      "insert into diagram_far.country values ('NZ', 'New Zealand'); insert into diagram_ui.customer values (1, 'Ada Diagram', 'NZ'); " +
      "create table diagram_ui.orders (id bigint primary key, customer_id integer not null references diagram_ui.customer (id), placed timestamptz); " +
      "create table diagram_ui.order_line (order_id bigint references diagram_ui.orders (id), line integer, amount numeric(12,2), primary key (order_id, line)); " +
      'create table diagram_ui."<b>note</b>" (id integer primary key, parent integer references diagram_ui."<b>note</b>" (id), body text)',
  );
  const w = watch(page);
  const dir = mkdtempSync(join(tmpdir(), "qv-ui-diagram-"));
  const panel = page.locator(".quorvantel-diagram-panel");
  const svg = panel.locator("svg.quorvantel-diagram");
  const viewBox = async () => (await svg.getAttribute("viewBox")).split(" ").map(Number);
  const openDiagram = async () => {
    const unlock = page.locator("form.quorvantel-question", { hasText: "Master password" });
    if (await unlock.isVisible()) await answerUnlock(page, "a master password for this run");
    await connect("Pets");
    await tree(facts.PGT_DATABASE).waitFor();
    await expandRow(facts.PGT_DATABASE);
    // The schemas were made after an earlier flow may have listed the database.
    await tree(facts.PGT_DATABASE).click({ button: "right" });
    await page.getByRole("menu").getByRole("menuitem", { name: "Refresh", exact: true }).click();
    await tree("diagram_ui").waitFor();
    await tree("diagram_ui").click({ button: "right" });
    await page
      .getByRole("menu")
      .getByRole("menuitem", { name: "Show the diagram of this schema", exact: true })
      .click();
    await svg
      .locator("[data-table]")
      .first()
      .waitFor()
      .catch(async (e) => {
        throw new Error(`${e.message}\nthe tab says: ${await panel.textContent().catch(() => "")}`);
      });
  };

  const consoleToggle = page.locator(".is-status [aria-label='Show or hide Console']");
  const showConsole = async (shown) => {
    if ((await consoleToggle.getAttribute("aria-pressed")) !== String(shown)) await consoleToggle.click();
    await page.waitForFunction(
      (want) =>
        document.querySelector(".is-status [aria-label='Show or hide Console']")?.getAttribute("aria-pressed") === want,
      String(shown),
    );
  };

  try {
    await test(names.draw, async () => {
      await openDiagram();
      // The diagram gets the console's room while it is looked at.
      await showConsole(false);
      await panel.getByRole("heading", { name: "diagram_ui — diagram" }).waitFor();
      await panel.getByText("4 tables · 4 foreign keys", { exact: true }).waitFor();
      const boxes = await svg
        .locator("[data-table]")
        .evaluateAll((els) =>
          els.map((e) => e.getAttribute("data-table") + (e.classList.contains("is-outside") ? " (stub)" : "")),
        );
      expect(
        JSON.stringify(boxes.sort()) ===
          JSON.stringify([
            "diagram_far.country (stub)",
            "diagram_ui.<b>note</b>",
            "diagram_ui.customer",
            "diagram_ui.order_line",
            "diagram_ui.orders",
          ]),
        `boxes: ${boxes}`,
      );
      // The key into another schema ends on the stub, whose box has no rows.
      const stub = svg.locator("[data-table='diagram_far.country']");
      expect((await stub.locator(".quorvantel-diagram-row").count()) === 0, "the stub draws no columns");
      const toStub = svg.locator(".quorvantel-diagram-link[data-to='diagram_far.country']");
      expect((await toStub.count()) === 1, "one line runs to the stub");
      const ends = await page.evaluate(() => {
        const line = document.querySelector(".quorvantel-diagram-link[data-to='diagram_far.country']");
        const [, last] = [...line.querySelectorAll("circle")].map((c) => ({
          x: Number(c.getAttribute("cx")),
          y: Number(c.getAttribute("cy")),
        }));
        const box = document
          .querySelector("[data-table='diagram_far.country'] .quorvantel-diagram-box")
          .getBoundingClientRect();
        const m = line.querySelector("path").getScreenCTM();
        const at = new DOMPoint(last.x, last.y).matrixTransform(m);
        return { x: at.x, y: at.y, box: { left: box.left, right: box.right, top: box.top, bottom: box.bottom } };
      });
      expect(
        ends.x >= ends.box.left - 2 &&
          ends.x <= ends.box.right + 2 &&
          ends.y >= ends.box.top - 2 &&
          ends.y <= ends.box.bottom + 2,
        `the line ends on the stub's box: ${JSON.stringify(ends)}`,
      );
      // A referenced table sits above the tables that point at it.
      const top = async (name) => (await svg.locator(`[data-table='${name}'] .quorvantel-diagram-box`).boundingBox()).y;
      expect(
        (await top("diagram_ui.customer")) < (await top("diagram_ui.orders")) &&
          (await top("diagram_ui.orders")) < (await top("diagram_ui.order_line")),
        "referenced tables sit above",
      );
      // The name with markup is text, not elements.
      const marked = svg.locator("[data-table='diagram_ui.<b>note</b>'] .quorvantel-diagram-name");
      expect((await marked.textContent()) === "diagram_ui.<b>note</b>", "the name is drawn as it is");
      expect((await svg.locator("b").count()) === 0, "no name became markup");
      const pk = svg.locator("[data-table='diagram_ui.order_line'] .quorvantel-diagram-row.is-key");
      expect((await pk.count()) === 2, "both key columns are marked");
      await page.screenshot({ path: join(shots, "diagram.png") });

      // Dragging pans against the pointer's travel.
      const area = await svg.boundingBox();
      const before = await viewBox();
      expect(
        before[2] >= area.width - 1 && before[3] >= area.height - 1,
        `the fitted view fills the panel: ${before} in ${JSON.stringify(area)}`,
      );
      const from = { x: area.x + area.width - 30, y: area.y + area.height - 30 };
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(from.x - 60, from.y - 40, { steps: 4 });
      await page.mouse.up();
      const moved = await viewBox();
      expect(moved[0] > before[0] && moved[1] > before[1] && moved[2] === before[2], `panned: ${before} → ${moved}`);
      // The wheel zooms in around the pointer, and out no further than four times the fitted width.
      const orders = await svg.locator("[data-table='diagram_ui.orders'] .quorvantel-diagram-box").boundingBox();
      await page.mouse.move(orders.x + orders.width / 2, orders.y + orders.height / 2);
      for (let i = 0; i < 5; i++) await page.mouse.wheel(0, -100);
      await until(async () => (await viewBox())[2] < moved[2] / 1.5, "the wheel never zoomed in");
      // The point under the pointer stays there: the box is still under it.
      const still = await svg.locator("[data-table='diagram_ui.orders'] .quorvantel-diagram-box").boundingBox();
      expect(
        Math.abs(still.x + still.width / 2 - (orders.x + orders.width / 2)) < 2 && still.width > orders.width * 1.5,
        `zoomed around the box: ${JSON.stringify(still)}`,
      );
      await page.screenshot({ path: join(shots, "diagram-zoomed.png") });
      for (let i = 0; i < 40; i++) await page.mouse.wheel(0, 100);
      await until(
        async () => Math.abs((await viewBox())[2] - before[2] * 4) < 0.5,
        "zooming out did not stop at four times the fitted width",
      );
      // A double click on the background fits the drawing again; pressing a box chooses it.
      await page.mouse.dblclick(area.x + 4, area.y + area.height - 4);
      await until(
        async () => JSON.stringify(await viewBox()) === JSON.stringify(before),
        "a double click did not fit the drawing again",
      );
      await svg.locator("[data-table='diagram_ui.customer'] .quorvantel-diagram-box").click();
      expect((await svg.locator(".quorvantel-diagram-ring").count()) === 1, "the pressed box is chosen");
      // A double click on a box reads its rows; a stub opens nothing.
      await svg.locator("[data-table='diagram_ui.customer'] .quorvantel-diagram-box").dblclick();
      await page
        .locator(".quorvantel-result[data-surface^='table:'] [role=gridcell]", { hasText: /^Ada Diagram$/ })
        .waitFor();
      await showConsole(true);
      await w.check();
    });

    await test(names.export, async () => {
      const tab = page.locator(".quorvantel-tab[data-panel^='diagram:']");
      if (await tab.count()) await tab.click();
      else await openDiagram();
      await svg.locator("[data-table]").first().waitFor();
      await svg.locator("[data-table='diagram_ui.customer'] .quorvantel-diagram-box").click();
      const target = join(dir, "diagram_ui.svg");
      expect(qvCall(bin, program.env, "test_dialog_answer", { path: target }).ok, "the save answer is queued");
      await panel.getByRole("button", { name: "Export", exact: true }).click();
      await until(() => existsSync(target), "the picture was never written").catch(async (e) => {
        await page.screenshot({ path: join(shots, "diagram-export-failed.png") });
        throw new Error(
          `${e.message}\nthe tab's head says: ${await panel
            .locator("header")
            .textContent()
            .catch(() => "")}`,
        );
      });
      const text = readFileSync(target, "utf8");
      expect(
        text.startsWith("<svg") && text.includes('xmlns="http://www.w3.org/2000/svg"'),
        `an SVG file: ${text.slice(0, 200)}`,
      );
      const style = /<style>([\s\S]*?)<\/style>/.exec(text)?.[1] ?? "";
      expect(
        style.includes(".quorvantel-diagram .quorvantel-diagram-box") && style.includes("fill:"),
        `the diagram's rules are inlined: ${style.slice(0, 300)}`,
      );
      expect(!/var\(--colors/.test(style), `every colour variable is resolved: ${style.slice(0, 300)}`);
      expect(!text.includes('class="quorvantel-diagram-ring"'), "the choice ring is not in the file");
      expect(
        text.includes("diagram_far.country") &&
          text.includes("diagram_ui.&lt;b&gt;note&lt;/b&gt;") &&
          !text.includes("<b>"),
        "names are written as text",
      );
      const [, , vw, vh] = /viewBox="([^"]+)"/.exec(text)[1].split(" ").map(Number);
      expect(text.includes(`width="${vw}"`) && text.includes(`height="${vh}"`), "the size is the view box's");
      expect(!existsSync(`${target}.quorvantel-part`), "no part file is left");
      writeFileSync(join(shots, "diagram-export.svg"), text);

      // The File menu's command exports the diagram in front, over an older file.
      const second = join(dir, "again.svg");
      writeFileSync(second, "an older picture");
      expect(qvCall(bin, program.env, "test_dialog_answer", { path: second }).ok, "the second save answer is queued");
      await page.locator("[role=menubar] > [role=menuitem]", { hasText: "File" }).click();
      await page.getByRole("menuitem", { name: "Export the diagram" }).click();
      await until(
        () => readFileSync(second, "utf8").startsWith("<svg"),
        "the menu's export never replaced the older file",
      );
      expect(!existsSync(`${second}.quorvantel-part`), "no part file is left after the menu's export");
      await page.screenshot({ path: join(shots, "diagram-exported.png") });
      await w.check();
    });
  } finally {
    await showConsole(true).catch(() => {});
    rmSync(dir, { recursive: true, force: true });
  }
}
