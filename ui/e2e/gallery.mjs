// The component gallery: every board in its order, each drawn on its made-up
// state, the result's tools as their rail grows lower, the fallen part, the
// two windows over the page, the stage toolbar's scheme and palette, and the
// colour roles in their three groups.
import { join } from "node:path";

/** The boards of the page, in their order. */
export const BOARDS = [
  "Board — menubar, toolbar, status bar",
  "Board — dock, tabs and crumbs",
  "Board — controls",
  "Connection",
  "Brokers",
  "Settings",
  "Console line",
  "Status bar",
  "Empty panel",
  "Buttons",
  "Pickers",
  "Fields",
  "Tabs",
  "Live lines",
  "Motion",
  "A part that fell",
  "Dialog — head and body",
  "Windows that open over the page",
  "First run",
  "Result grid",
  "Filter row",
  "Diagram",
  "Value pane",
  "Transposed view",
  "Object tree",
  "Editor",
  "Query plan",
  "Result strip",
  "Result rail",
  "Result toggles",
  "Colour roles",
  "Compare rows",
  "Toolbar",
  "Compare schemas",
  "What uses this",
  "History",
  "Server connections",
];

/** What a board shows once its component has drawn its made-up state, and not an empty or failed one. */
const DRAWN = [
  ["Board — menubar, toolbar, status bar", "shop @ pg-17"],
  ["Connection", "warehouse @ snowflake"],
  ["Brokers", "events @ kafka"],
  ["Settings", "Accent colour"],
  ["Console line", "opens a feed for the line under the caret"],
  ["Status bar", "PostgreSQL 17.2"],
  ["Empty panel", "No connection"],
  ["First run", "Take one from another application"],
  ["Result grid", "8 rows"],
  ["Filter row", "1007"],
  ["Diagram", "5 tables · 4 foreign keys"],
  ["Value pane", '"wrap": "red"'],
  ["Transposed view", "Row 4 of 8"],
  ["Object tree", "order_lines"],
  ["Editor", "weekly-orders.sql"],
  ["Query plan", "Hash Join"],
  ["Result strip", "3. select * from public.order"],
  ["Result toggles", "Output"],
  ["Compare rows", "3 cells differ"],
  ["Toolbar", "How a statement lands"],
  ["Compare schemas", "orders.total"],
  ["What uses this", "open_orders"],
  ["History", "select count(*) from public.order_lines"],
  ["Server connections", "shop-api"],
];

/** The roles whose listed value is not the colour their swatch wears. */
const unlike = (rows) =>
  rows
    .filter((r) => {
      const hex = r.querySelector("code").textContent.trim();
      const [red, green, blue] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
      const worn = getComputedStyle(r.querySelector(".quorvantel-swatch")).backgroundColor;
      return worn !== `rgb(${red}, ${green}, ${blue})`;
    })
    .map((r) => `${r.dataset.role} ${r.querySelector("code").textContent}`);

export async function galleryFlows({ test, expect, watch, context, page, launch, shots }) {
  await test("the gallery draws every board on its made-up state", async () => {
    // The gallery is served beside the main window's page (run alone, the flow opens that first).
    if (!page.url().startsWith("http")) await page.goto(launch);
    const g = await context.newPage();
    const gw = watch(g);
    const storedPalette = await page.evaluate(() => localStorage.getItem("quorvantel.palette"));
    await g.goto(new URL("gallery.html", page.url()).href);
    await g.waitForSelector(".quorvantel-board");
    expect((await g.title()) === "Quorvantel — components", "the tab's title");
    expect((await g.locator(".quorvantel-gallery > h1").textContent()) === "Quorvantel — components", "the heading");
    const titles = await g.locator(".quorvantel-board > h2").allTextContents();
    expect(JSON.stringify(titles) === JSON.stringify(BOARDS), `the boards in order: ${titles.join(" | ")}`);
    const board = (title) => g.locator(`section.quorvantel-board[aria-label="${title}"]`);
    for (const [title, text] of DRAWN) await board(title).getByText(text).first().waitFor();

    // The result's tools wrap into more columns as their rail grows lower, and
    // the rail takes their width without an error of the window's script (a
    // size written while a resize observer is told is one).
    const rail = board("Result rail").locator(".quorvantel-result-tools");
    const columns = [];
    for (const high of [400, 180, 90, 180, 400]) {
      columns.push(
        await rail.evaluate(async (el, high) => {
          el.style.height = `${high}px`;
          // The frame it is told in, the frame its width is written in, and one to see it.
          for (let i = 0; i < 3; i++) await new Promise((ok) => requestAnimationFrame(ok));
          const tool = el.firstElementChild.getBoundingClientRect().width;
          return Math.round(el.getBoundingClientRect().width / tool);
        }, high),
      );
    }
    await rail.evaluate((el) => (el.style.height = ""));
    expect(columns.join() === "1,2,3,2,1", `the rail's columns as it grows lower and higher: ${columns.join()}`);
    const faults = await g.evaluate(() => window.__qvWindowErrors.splice(0));
    expect(faults.length === 0, `errors of the window's script: ${faults.join(" | ")}`);

    // A part that fell stays contained, and falls again when drawn again.
    const fell = board("A part that fell").getByRole("alert");
    expect(
      (await fell.textContent()).includes("This part of the window stopped drawing. The rest still works."),
      "the fault boundary's sentence",
    );
    await fell.getByRole("button", { name: "Draw it again" }).click();
    await board("A part that fell").getByRole("alert").getByRole("button", { name: "Draw it again" }).waitFor();

    // The two real dialogs, each closed by Escape.
    for (const [button, title, said] of [
      ["Copy rows", "Copy rows", "Into which connection"],
      ["Change structure", "orders: change structure", "Choose a change and the statement appears here."],
    ]) {
      await board("Windows that open over the page").getByRole("button", { name: button }).click();
      const dialog = g.locator("dialog[open]");
      await dialog.getByRole("heading", { name: title }).waitFor();
      await dialog.getByText(said).waitFor();
      await g.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    }

    // The stage: dark, violet and slate at first; arrow keys between its controls; the scheme and palette it wears.
    const scheme = () => g.evaluate(() => document.documentElement.getAttribute("data-color-scheme"));
    const palette = () => g.evaluate(() => document.head.querySelector("style#quorvantel-palette")?.textContent);
    const stage = g.getByRole("toolbar", { name: "Stage" });
    expect((await scheme()) === "dark", "the stage starts dark");
    const first = await palette();
    expect(!!first, "the palette element is in the head");
    await stage.getByRole("radio", { name: "Light" }).focus();
    for (const [key, name] of [
      ["ArrowRight", "Dark"],
      ["ArrowRight", "Violet"],
      ["ArrowLeft", "Dark"],
    ]) {
      await g.keyboard.press(key);
      const at = await g.evaluate(() => document.activeElement?.textContent?.trim());
      expect(at === name, `${key} moves to ${name}, not ${at}`);
    }
    const roles = board("Colour roles").locator("[data-role]");
    expect((await roles.evaluateAll(unlike)).length === 0, `dark swatches: ${await roles.evaluateAll(unlike)}`);
    await g.screenshot({ path: join(shots, "gallery-dark.png"), fullPage: true });
    await stage.getByRole("radio", { name: "Light" }).click();
    expect((await scheme()) === "light", "Light sets the scheme attribute");
    await stage.getByRole("button", { name: "Accent" }).click();
    await g.getByRole("option", { name: "Teal" }).click();
    const teal = await palette();
    expect(teal !== first && teal.includes(":root{"), "choosing an accent rewrites the palette element");
    expect((await roles.evaluateAll(unlike)).length === 0, `light swatches: ${await roles.evaluateAll(unlike)}`);
    expect(
      (await page.evaluate(() => localStorage.getItem("quorvantel.palette"))) === storedPalette,
      "the stage stores nothing for the program's windows",
    );

    // The colour roles in their three groups.
    const groups = await board("Colour roles")
      .locator(".quorvantel-roles")
      .evaluateAll((sections) =>
        sections.map((s) => ({
          title: s.querySelector("h3").textContent,
          roles: [...s.querySelectorAll("[data-role]")].map((r) => r.dataset.role),
        })),
      );
    expect(
      groups.map((x) => x.title).join("|") === "Surfaces|Words and edges|Meaning",
      `groups: ${groups.map((x) => x.title)}`,
    );
    const edge = (r) => r.startsWith("text.") || r.startsWith("border.");
    expect(
      groups[0].roles.every((r) => r.startsWith("bg.")),
      "surfaces are the bg. roles",
    );
    expect(
      groups[1].roles.length > 0 && groups[1].roles.every(edge),
      "words and edges are the text. and border. roles",
    );
    expect(
      groups[2].roles.every((r) => !r.startsWith("bg.") && !edge(r)),
      "meaning holds the rest",
    );
    expect(groups.flatMap((x) => x.roles).length === 45, "every colour role is listed once");
    await g.screenshot({ path: join(shots, "gallery-light.png"), fullPage: true });
    await gw.check();
    await g.close();
  });
}
