// Browser flows of a small window, on one program over a PostgreSQL 15
// cluster: at 800×600 and 1024×640, at 100 % and 150 % type, in English and
// Russian, the console's result and a table's rows with an edit pending keep
// rows in sight (three, five at 1024×640) while the tool bar, the result's
// head, the notes under the rows and the footers keep to a line each and fold
// what does not fit under "more", where the keyboard and the pointer reach
// it; no control is drawn over another; the splitter over the result gives
// it rows; the schema comparison beside the History keeps rows of its list
// (five at 1280×800) and two lines of its script in sight, its foot note one
// line that reads whole, its script pane at the side where the tab is wide
// enough; the command palette ends above the footer and what the footer
// folds opens inside the window; and after a reload beside the result and
// the History the console keeps three lines of its text in sight under its
// strip, whose connection advice and recovery note keep to a line each and
// read whole when asked. Up to 1280×800 where a check says so.
import { join } from "node:path";
import { connectionDraft as draft, startCluster, callingOk } from "./work.mjs";
import { answered, choose, consolePage, exactly } from "./console-page.mjs";
import { until } from "./guard.mjs";
import { editorLinesInView } from "./reach.mjs";
import { fromMenu } from "./care.mjs";
import { brokenWordsInPage, wordsVerdict } from "./words.mjs";

const MASTER = "a master password for the small window";

/** How many of a surface's grid rows stand whole in sight: inside the grid's box and the window, drawn over by nothing. */
const rowsInSight = (page, surface) =>
  page.evaluate((surface) => {
    const grid = document.querySelector(`.quorvantel-result[data-surface${surface}] .quorvantel-grid`);
    if (!grid) return 0;
    const box = grid.getBoundingClientRect();
    const head = grid.querySelector(".quorvantel-grid-top")?.getBoundingClientRect();
    const top = Math.max(head ? head.bottom : box.top, 0);
    const bottom = Math.min(box.top + grid.clientHeight, innerHeight);
    let n = 0;
    for (const r of grid.querySelectorAll(".quorvantel-grid-body > [role=row]")) {
      const b = r.getBoundingClientRect();
      if (b.height === 0 || b.top < top - 0.5 || b.bottom > bottom + 0.5) continue;
      const hit = document.elementFromPoint(Math.min(b.left + 60, box.right - 4), b.top + b.height / 2);
      if (hit && r.contains(hit)) n++;
    }
    return n;
  }, surface);

/**
 * The controls and sentences under the selectors that are cut by the window,
 * or whose boxes cross another's (the way one is drawn over the other).
 */
const overlaps = (page, roots) =>
  page.evaluate((roots) => {
    const out = [];
    const els = [];
    for (const r of document.querySelectorAll(roots))
      for (const el of r.querySelectorAll("button, select, input, [role=tab], [role=status], p, .quorvantel-chip")) {
        if (el.closest("[inert], [aria-hidden=true]") || !el.checkVisibility({ visibilityProperty: true })) continue;
        const b = el.getBoundingClientRect();
        if (b.width >= 1 && b.height >= 1) els.push([el, b]);
      }
    const name = (el) => (el.getAttribute("aria-label") ?? el.textContent ?? "").trim().slice(0, 30);
    for (let i = 0; i < els.length; i++) {
      const [a, ra] = els[i];
      if (ra.left < -0.5 || ra.top < -0.5 || ra.right > innerWidth + 0.5 || ra.bottom > innerHeight + 0.5)
        out.push(`«${name(a)}» is cut by the window`);
      for (let j = i + 1; j < els.length; j++) {
        const [b, rb] = els[j];
        if (a.contains(b) || b.contains(a)) continue;
        const w = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
        const h = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
        if (w > 1 && h > 1) out.push(`«${name(a)}» over «${name(b)}»`);
      }
    }
    return out;
  }, roots);

/** Whether the controls and sentences a strip shows stand on one line: one level crosses them all. */
const oneLine = (page, selector) =>
  page.evaluate((sel) => {
    let top = -Infinity;
    let bottom = Infinity;
    for (const el of document
      .querySelector(sel)
      ?.querySelectorAll("button, select, input, [role=status], p, [data-line]") ?? []) {
      if (el.closest("[inert], [aria-hidden=true], [popover]") || !el.checkVisibility({ visibilityProperty: true }))
        continue;
      const r = el.getBoundingClientRect();
      if (r.height < 1) continue;
      top = Math.max(top, r.top);
      bottom = Math.min(bottom, r.bottom);
    }
    return top < bottom;
  }, selector);

/** The window sizes a check of every size measures at. */
const EVERY_SIZE = [
  [800, 600],
  [1024, 640],
  [1280, 800],
];

/**
 * Runs `fn` in every window size of `sizes` ([width, height, and what a check
 * asks at that size]), at 100 % and 150 % type, in English and Russian.
 */
const everyLookIn = (page, look) => async (sizes, fn) => {
  for (const [width, height, ...rest] of sizes)
    for (const fontScale of [100, 150])
      for (const language of ["en", "ru"]) {
        await page.setViewportSize({ width, height });
        await look({ fontScale, language });
        await fn({ width, height, fontScale, language, rest, at: `${width}×${height}, ${fontScale} %, ${language}` });
      }
};

export async function smallFlows({ test, expect, watch, context, bin, repo, shots, startProgram }) {
  const program = startProgram();
  const cluster = startCluster(repo);
  const f = cluster.facts;
  const env = program.env;
  const ok = callingOk(bin, env, expect);
  // A zoned column brings the run footer's zone line under the rows; ORDER BY the note that they are not written back.
  cluster.psql(
    "create table клиенты (id integer primary key, имя text not null, город text, создан timestamptz);" +
      " insert into клиенты select g, 'клиент ' || g, 'город ' || g, now() from generate_series(1, 30) g;" +
      " create schema other; create table other.клиенты (id integer primary key, имя text);" +
      // Nine differences between the two schemas: two columns here only, one nullable there, six tables there only.
      Array.from({ length: 6 }, (_, i) => ` create table other.склад_${i + 1} (id integer);`).join(""),
  );
  const page = await context.newPage();
  const pw = watch(page);
  // The console's copies the page hands the program, seen on its sockets from the first.
  const kept = answered(page, "keep_console_copy");
  const { tree, run } = consolePage(page);
  const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const saved = () => ok("get_settings");
  const look = async (patch) => {
    ok("save_settings", { settings: { ...saved(), ...patch } });
    if (patch.language) await page.waitForFunction((l) => document.documentElement.lang === l, patch.language);
    if (patch.fontScale)
      await page.waitForFunction(
        (s) => JSON.parse(localStorage.getItem("quorvantel.font") ?? "{}").scale === s,
        patch.fontScale,
      );
    await settle();
  };
  const everyLook = everyLookIn(page, look);
  const front = (panel) => page.locator(`.dv-tab .quorvantel-tab[data-panel^='${panel}']`).click();
  const everything = ".quorvantel-result, .quorvantel-row.is-toolbar, .quorvantel-row.is-status";
  try {
    await program.address;
    ok("unlock_secrets", { master: MASTER, again: MASTER }, "settings");
    ok("save_connection", {
      draft: draft({
        name: "Shop",
        host: f.PGT_HOST,
        port: Number(f.PGT_PORT),
        database: f.PGT_DATABASE,
        username: f.PGT_USER,
      }),
      secrets: { password: f.PGT_PASSWORD, keyPassphrase: null, tunnelPassword: null },
    });
    await page.goto(await program.address);
    await tree("Shop").dblclick();
    await tree("Shop")
      .filter({ has: page.locator(".quorvantel-tree-detail", { hasText: "Connected" }) })
      .waitFor();
    const original = saved();
    // The window as the flows leave it: its first size, in English at the type size it had.
    const restore = async () => {
      await look({ fontScale: original.fontScale, language: "en" });
      await page.setViewportSize({ width: 1280, height: 760 });
    };

    await test("small: the console's result and a table's rows with an edit pending keep rows in sight at 800×600 and 1024×640, nothing drawn over anything", async () => {
      await run("select * from клиенты order by id");
      for (const label of [f.PGT_DATABASE, "public", "Tables"]) {
        await tree(label).waitFor();
        if ((await tree(label).getAttribute("aria-expanded")) === "false")
          await tree(label).locator(".quorvantel-chevron").click();
      }
      await tree("клиенты").dblclick();
      const table = page.locator(".quorvantel-result[data-surface^='table:']");
      await table.locator(".quorvantel-edit-head", { hasText: "Editable" }).waitFor();
      await table.locator("[role=gridcell]", { hasText: /^клиент 2$/ }).dblclick();
      await table.locator("input.quorvantel-edit-box").fill("другой");
      await page.keyboard.press("Enter");
      await table.locator(".quorvantel-edit-head", { hasText: "1 unapplied" }).waitFor();
      const wrong = [];
      try {
        await everyLook(
          [
            [800, 600, 3],
            [1024, 640, 5],
          ],
          async ({ width, height, fontScale, language, rest: [least] }) => {
            for (const [panel, surface] of [
              ["result", "='console-1'"],
              ["table:", "^='table:'"],
            ]) {
              await front(panel);
              await page
                .locator(`.quorvantel-result[data-surface${surface}] .quorvantel-grid`)
                .waitFor({ state: "attached" });
              await settle();
              const at = `${panel} at ${width}×${height}, ${fontScale} %, ${language}`;
              const rows = await rowsInSight(page, surface);
              if (rows < least) wrong.push(`${at}: ${rows} rows in sight`);
              for (const o of await overlaps(page, everything)) wrong.push(`${at}: ${o}`);
              for (const strip of [
                ".quorvantel-row.is-toolbar",
                ".quorvantel-row.is-status",
                `.quorvantel-result[data-surface${surface}] .quorvantel-result-head`,
              ])
                if (!(await oneLine(page, strip))) wrong.push(`${at}: ${strip} takes more than one line`);
              await page.screenshot({
                path: join(
                  shots,
                  `small-${panel === "result" ? "console" : "table"}-${width}-${fontScale}-${language}.png`,
                ),
              });
            }
          },
        );
      } finally {
        await restore();
      }
      expect(wrong.length === 0, wrong.join("\n"));
      await pw.check();
    });

    await test("small: what folds under more is one press away, by the keyboard and the pointer, and the notes read whole", async () => {
      await page.setViewportSize({ width: 800, height: 600 });
      try {
        await look({ fontScale: 150, language: "ru" });
        await front("table:");
        const table = page.locator(".quorvantel-result[data-surface^='table:']");
        // What of the head's edit state does not stand in its line stands under "more": the keyboard
        // opens it there, Escape closes it and gives the caret back.
        const head = table.locator(".quorvantel-result-head");
        const actions = ["Просмотр", "Отменить", "Применить"];
        const inLine = [];
        for (const name of actions)
          if (await head.getByRole("button", { name, exact: true }).count()) inLine.push(name);
        expect(inLine.length < actions.length, `every edit button stands in the head at 800 pixels: ${inLine}`);
        const more = head.getByRole("button", { name: "Ещё об этом результате" });
        await more.focus();
        await page.keyboard.press("Enter");
        const panel = page.getByRole("group", { name: "Ещё об этом результате" });
        for (const name of actions.filter((n) => !inLine.includes(n)))
          await panel.getByRole("button", { name, exact: true }).waitFor();
        const focused = await page.evaluate(() => document.activeElement?.closest("[role=group]")?.ariaLabel);
        expect(focused === "Ещё об этом результате", `the caret went to ${focused}`);
        const box = await panel.boundingBox();
        expect(
          box.x >= 0 && box.y >= 0 && box.x + box.width <= 800.5 && box.y + box.height <= 600.5,
          `the panel at ${JSON.stringify(box)}`,
        );
        await page.screenshot({ path: join(shots, "small-more-head.png") });
        await page.keyboard.press("Escape");
        await panel.waitFor({ state: "detached" });
        expect(await more.evaluate((b) => b === document.activeElement), "Escape gives the caret back to more");
        // The pointer: Preview from wherever it stands opens what will run, and a panel it stood in closes.
        if (!inLine.includes("Просмотр")) await more.click();
        await head.getByRole("button", { name: "Просмотр", exact: true }).click();
        await panel.waitFor({ state: "detached" });
        const preview = page.locator("dialog[open]", { hasText: "Что будет выполнено" });
        await preview.waitFor();
        await preview.getByRole("button", { name: "Закрыть", exact: true }).last().click();
        await preview.waitFor({ state: "detached" });
        // The tool bar's folded Settings and the footer's facts, the same way.
        const bar = page.locator(".quorvantel-row.is-toolbar");
        await bar.getByRole("button", { name: "Другие элементы управления запросом" }).click();
        const folded = page.getByRole("group", { name: "Другие элементы управления запросом" });
        await folded.getByRole("button", { name: "Настройки", exact: true }).waitFor();
        await folded.getByRole("searchbox", { name: "Искать в базе данных" }).fill("клиен");
        await folded.locator(".quorvantel-search-hits button", { hasText: "клиенты" }).first().waitFor();
        await page.screenshot({ path: join(shots, "small-more-toolbar.png") });
        await folded.getByRole("searchbox", { name: "Искать в базе данных" }).fill("");
        // The selects folded there work there: the list opens above the
        // panel and inside the window, Escape closes the list alone, a choice
        // by the keys lands and leaves the caret on its select in the panel.
        const mode = folded.getByRole("button", { name: "Как применяется запрос", exact: true });
        await mode.filter({ hasText: exactly("Автофиксация") }).waitFor();
        await mode.focus();
        await page.keyboard.press("ArrowDown");
        const list = folded.getByRole("listbox");
        await list.getByRole("option", { name: "Автофиксация", exact: true }).and(page.locator(":focus")).waitFor();
        const on = await list.evaluate((l) => {
          const r = l.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return {
            inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
            above: l.contains(hit),
            at: [r.left, r.top, r.right, r.bottom, innerWidth, innerHeight],
          };
        });
        expect(on.inside && on.above, `the folded select's list: ${JSON.stringify(on)}`);
        await page.screenshot({ path: join(shots, "small-more-select.png") });
        await page.keyboard.press("Escape");
        await list.waitFor({ state: "detached" });
        expect(await mode.evaluate((b) => b === document.activeElement), "Escape closed the list and left the panel");
        await page.keyboard.press("ArrowDown");
        await page.keyboard.press("ArrowDown");
        await page.keyboard.press("Enter");
        await mode.filter({ hasText: exactly("Ручная фиксация") }).waitFor();
        expect(await mode.evaluate((b) => b === document.activeElement), "the caret is on the select in the panel");
        await choose(folded, "Как применяется запрос", "Автофиксация");
        await mode.filter({ hasText: exactly("Автофиксация") }).waitFor();
        // The schema chosen in the panel is the one the tree selects.
        await choose(folded, "Схема", `${f.PGT_DATABASE}.other`);
        await page
          .locator("[role=treeitem][aria-selected=true]")
          .filter({ has: page.locator(".quorvantel-tree-label", { hasText: exactly("other") }) })
          .waitFor();
        await folded
          .getByRole("button", { name: "Схема", exact: true })
          .filter({ hasText: exactly(`${f.PGT_DATABASE}.other`) })
          .waitFor();
        await page.keyboard.press("Escape");
        await folded.waitFor({ state: "detached" });
        await page.locator(".quorvantel-row.is-status").getByRole("button", { name: "Другие сведения окна" }).click();
        await page
          .getByRole("group", { name: "Другие сведения окна" })
          .getByText(/PostgreSQL 15/)
          .waitFor();
        await page.keyboard.press("Escape");
        // The console's note under its rows keeps to a line, and reads whole when asked.
        await front("result");
        const notes = page.locator(".quorvantel-result[data-surface='console-1'] .quorvantel-edit-notes");
        const note = notes.locator("p", { hasText: /^Использован ORDER BY или LIMIT/ });
        const high = () => note.evaluate((p) => Math.round(p.getBoundingClientRect().height));
        const one = await high();
        await notes.getByRole("button", { name: "Весь текст", exact: true }).click();
        const all = await high();
        expect(all > one * 1.5, `the note is ${one} px high on its line and ${all} px read whole`);
        await page.screenshot({ path: join(shots, "small-note-whole.png") });
        await notes.getByRole("button", { name: "Свернуть", exact: true }).click();
        expect((await high()) === one, "the note keeps to its line again");
      } finally {
        await restore();
      }
      await pw.check();
    });

    await test("small: the splitter over the result, dragged up, gives it rows", async () => {
      await page.setViewportSize({ width: 800, height: 600 });
      try {
        await look({ fontScale: 150, language: "ru" });
        await front("result");
        await page
          .locator(".quorvantel-result[data-surface='console-1'] .quorvantel-grid")
          .waitFor({ state: "attached" });
        const before = await rowsInSight(page, "='console-1'");
        const sash = await page.evaluate(() => {
          const group = document.querySelector(".quorvantel-result[data-surface='console-1']").closest(".dv-groupview");
          const top = group.getBoundingClientRect().top;
          const s = [...document.querySelectorAll(".dv-sash")]
            .map((x) => x.getBoundingClientRect())
            .find((r) => r.width > r.height && Math.abs(r.top + r.height / 2 - top) < 6);
          return s && { x: s.left + s.width / 2, y: s.top + s.height / 2 };
        });
        expect(sash, "a splitter runs over the result");
        await page.mouse.move(sash.x, sash.y);
        await page.mouse.down();
        await page.mouse.move(sash.x, sash.y - 100, { steps: 5 });
        await page.mouse.up();
        await settle();
        const after = await rowsInSight(page, "='console-1'");
        expect(after >= before + 3, `${before} rows in sight before the drag, ${after} after`);
        await page.screenshot({ path: join(shots, "small-dragged.png") });
      } finally {
        await restore();
      }
      await pw.check();
    });

    await test("small: the schema comparison beside the History keeps rows of its list and lines of its script in sight, its foot note read whole, and its script pane at the side where there is room", async () => {
      await page.setViewportSize({ width: 1280, height: 800 });
      const wrong = [];
      try {
        await tree("public").click({ button: "right" });
        await page.getByRole("menuitem", { name: "Compare this schema with another", exact: true }).click();
        const compare = page.locator(".quorvantel-compare");
        await compare.getByRole("button", { name: "Schema", exact: true }).click();
        await compare.getByRole("option", { name: `${f.PGT_DATABASE}.other`, exact: true }).click();
        await compare.getByRole("button", { name: "Compare", exact: true }).click();
        await compare.locator(".quorvantel-compare-table").waitFor();
        const script = compare.getByRole("complementary", { name: "Script" });
        await script.getByRole("button", { name: "Build a script" }).click();
        await script.getByRole("button", { name: "Copy", exact: true }).waitFor();
        const widths = () =>
          compare.evaluate((c) => ({
            list: Math.round(c.querySelector(".quorvantel-compare-list").getBoundingClientRect().width),
            script: Math.round(c.querySelector(".quorvantel-compare-script").getBoundingClientRect().width),
          }));
        // Alone the tab is wide: the pane at its side, 470 pixels.
        const alone = await widths();
        expect(Math.abs(alone.script - 470) <= 1 && alone.list >= 400, `the tab alone: ${JSON.stringify(alone)}`);
        const history = page.getByRole("button", { name: "Show or hide History" });
        await history.click();
        await page.locator(".quorvantel-history").waitFor();
        await everyLook(
          [
            [1280, 800, 5],
            [1024, 640, 3],
            [800, 600, 2],
          ],
          async ({ width, height, fontScale, language, at, rest: [rows] }) => {
            const seen = await compare.evaluate((c) => {
              // Whole in sight: inside the box that scrolls it and the window, and what the page's hit test finds there.
              const inSight = (el, box) => {
                const r = el.getBoundingClientRect();
                const b = box.getBoundingClientRect();
                if (
                  r.height < 1 ||
                  r.top < Math.max(b.top, 0) - 0.5 ||
                  r.bottom > Math.min(b.bottom, innerHeight) + 0.5
                )
                  return false;
                const hit = document.elementFromPoint(r.left + Math.min(r.width / 2, 40), r.top + r.height / 2);
                return !!hit && el.contains(hit);
              };
              const list = c.querySelector(".quorvantel-compare-list .quorvantel-panel-body");
              const pane = c.querySelector(".quorvantel-compare-script .quorvantel-panel-body");
              const pre = pane.querySelector("pre");
              const line = parseFloat(getComputedStyle(pre).lineHeight) || 16;
              const shown = pane.getBoundingClientRect();
              const text = pre.getBoundingClientRect();
              const foot = c.querySelector(".quorvantel-compare-list .quorvantel-panel-foot");
              return {
                rows: [...list.querySelectorAll("tbody tr")].filter((r) => inSight(r, list)).length,
                all: list.querySelectorAll("tbody tr").length,
                // The script's lines the pane shows, without scrolling it.
                lines: Math.floor(
                  (Math.min(shown.bottom, text.bottom, innerHeight) - Math.max(shown.top, text.top)) / line + 0.01,
                ),
                foot: foot.scrollHeight <= foot.clientHeight + 1,
              };
            });
            if (seen.all !== 9) wrong.push(`${at}: ${seen.all} differences listed, not 9`);
            if (seen.rows < rows) wrong.push(`${at}: ${seen.rows} of the list's rows in sight`);
            if (seen.lines < 2) wrong.push(`${at}: ${seen.lines} lines of the script in sight`);
            if (!seen.foot) wrong.push(`${at}: the foot note is cut, with no way to read it whole`);
            const list = await widths();
            if (width === 1280 && list.list < 400) wrong.push(`${at}: the list is ${list.list} px wide`);
            for (const o of await overlaps(page, ".quorvantel-compare")) wrong.push(`${at}: ${o}`);
            wrong.push(...wordsVerdict(at, await page.evaluate(brokenWordsInPage, ".quorvantel-compare")));
            if (fontScale === 150)
              await page.screenshot({ path: join(shots, `small-compare-history-${width}-${language}.png`) });
            // The foot note shortened to its line reads whole when asked.
            const readAll = compare.locator(".quorvantel-compare-foot [data-lines-toggle]");
            if (width === 1280 && fontScale === 150 && (await readAll.count())) {
              await readAll.click();
              const whole = await compare
                .locator(".quorvantel-compare-foot > p")
                .evaluate((p) => p.scrollWidth <= p.clientWidth + 1 && p.getBoundingClientRect().height > 30);
              if (!whole) wrong.push(`${at}: read whole, the foot note is still cut`);
              await readAll.click();
            } else if (width === 1280 && fontScale === 150) wrong.push(`${at}: no "Read all" under the list`);
          },
        );
        await look({ fontScale: original.fontScale, language: "en" });
        await history.click();
        await page
          .locator(".dv-tab", { has: page.locator(".quorvantel-tab[data-panel^='compare:']") })
          .locator("[aria-label^='Close ']")
          .click();
      } finally {
        await restore();
      }
      expect(wrong.length === 0, wrong.join("\n"));
      await pw.check();
    });

    await test("small: the command palette ends above the footer's top and the footer's other facts inside the window, in every size, type and language", async () => {
      const wrong = [];
      const more = { en: "More facts of this window", ru: "Другие сведения окна" };
      try {
        await everyLook(
          [
            [800, 600],
            [1024, 640],
            [1280, 800],
          ],
          async ({ width, height, fontScale, language, at }) => {
            const footTop = await page
              .locator(".quorvantel-row.is-status")
              .evaluate((f) => f.getBoundingClientRect().top);
            await page.keyboard.press("Control+KeyP");
            const palette = page.locator("dialog.quorvantel-palette[open]");
            await palette.waitFor();
            await settle();
            const box = await palette.evaluate((d) => {
              const r = d.getBoundingClientRect();
              return {
                top: r.top,
                bottom: r.bottom,
                hint: d.querySelector(".quorvantel-palette-hint").getBoundingClientRect().bottom,
              };
            });
            if (box.bottom > footTop + 0.5 || box.hint > box.bottom + 0.5)
              wrong.push(
                `${at}: the palette ends at ${box.bottom}, its hint at ${box.hint}, the footer's top is at ${footTop}`,
              );
            if (width === 800 && fontScale === 150)
              await page.screenshot({ path: join(shots, `small-palette-${language}.png`) });
            await page.keyboard.press("Escape");
            await palette.waitFor({ state: "detached" });
            // What the footer folds opens above it, inside the window.
            const button = page
              .locator(".quorvantel-row.is-status")
              .getByRole("button", { name: more[language], exact: true });
            if (!(await button.isVisible())) {
              if (width === 800 && fontScale === 150) wrong.push(`${at}: the footer folds nothing under more`);
              return;
            }
            await button.click();
            const panel = page.getByRole("group", { name: more[language], exact: true });
            await panel.waitFor();
            await settle();
            const r = await panel.evaluate((p) => {
              const b = p.getBoundingClientRect();
              return [b.left, b.top, b.right, b.bottom].map(Math.round);
            });
            if (r[0] < 0 || r[1] < 0 || r[2] > width || r[3] > height)
              wrong.push(`${at}: the footer's other facts stand at ${r} in ${width}×${height}`);
            if (r[3] > footTop + 0.5)
              wrong.push(`${at}: the footer's other facts end at ${r[3]}, below the footer's top ${footTop}`);
            if (width === 800 && fontScale === 150)
              await page.screenshot({ path: join(shots, `small-footer-more-${language}.png`) });
            await button.click();
            await panel.waitFor({ state: "detached" });
          },
        );
      } finally {
        await restore();
      }
      expect(wrong.length === 0, wrong.join("\n"));
      await pw.check();
    });

    await test("small: the footer's other facts, which hold nothing the caret stands on, close on Escape wherever the caret is, and give it back to their button", async () => {
      await page.setViewportSize({ width: 800, height: 600 });
      try {
        await look({ fontScale: 150, language: "ru" });
        const facts = page.locator(".quorvantel-row.is-status").getByRole("button", { name: "Другие сведения окна" });
        const panel = page.getByRole("group", { name: "Другие сведения окна" });
        for (const caret of ["on the button", "in the console", "nowhere"]) {
          await facts.click();
          await panel.getByText(/PostgreSQL 15/).waitFor();
          if (caret === "in the console") await page.locator(".quorvantel-editor .cm-content").focus();
          if (caret === "nowhere") await page.evaluate(() => document.activeElement?.blur());
          await page.keyboard.press("Escape");
          await panel.waitFor({ state: "detached", timeout: 5000 });
          expect(
            await facts.evaluate((b) => b === document.activeElement),
            `with the caret ${caret}, Escape gives it back to the footer's more`,
          );
        }
      } finally {
        await restore();
      }
      await pw.check();
    });

    await test("small: History's rows keep their buttons whole inside the panel and the window, in every size, type and language", async () => {
      await page.setViewportSize({ width: 1280, height: 800 });
      const toggle = page.getByRole("button", { name: "Show or hide History" });
      const history = page.locator(".quorvantel-history");
      const shown = await history.isVisible();
      if (!shown) await toggle.click();
      await history.locator(".quorvantel-history-row, .quorvantel-empty").first().waitFor();
      // The statements the flows before ran are listed; a run of this flow alone runs its own.
      if ((await history.locator(".quorvantel-history-row").count()) === 0)
        await run("select id, имя, город, создан from клиенты where id between 3 and 5 order by id");
      await history.locator(".quorvantel-history-row").first().waitFor();
      const wrong = [];
      try {
        await everyLook(EVERY_SIZE, async ({ width, fontScale, language, at }) => {
          const seen = await history.evaluate((h) => {
            const body = h.querySelector(".quorvantel-panel-body");
            const b = body.getBoundingClientRect();
            // What the panel's body shows: inside its border, short of a scroll bar, and inside the window.
            const left = Math.max(b.left + body.clientLeft, 0);
            const right = Math.min(b.left + body.clientLeft + body.clientWidth, innerWidth);
            const top = Math.max(b.top, 0);
            const bottom = Math.min(b.top + body.clientTop + body.clientHeight, innerHeight);
            const crosses = (p, q) =>
              Math.min(p.right, q.right) - Math.max(p.left, q.left) > 1 &&
              Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top) > 1;
            return {
              sideways: body.scrollWidth - body.clientWidth,
              rows: [...h.querySelectorAll(".quorvantel-history-row")]
                .filter((row) => {
                  const r = row.getBoundingClientRect();
                  return r.bottom > top + 1 && r.top < bottom - 1;
                })
                .map((row) => {
                  const button = row.querySelector("button");
                  const r = button.getBoundingClientRect();
                  const over = [...row.children].filter((c) => c !== button && crosses(c.getBoundingClientRect(), r));
                  return {
                    inside: r.left >= left - 0.5 && r.right <= right + 0.5,
                    whole: button.scrollWidth <= button.clientWidth + 1,
                    over: over.map((c) => c.textContent.slice(0, 20)),
                    at: [r.left, r.right, left, right].map(Math.round),
                    statement: Math.round(row.querySelector(".quorvantel-history-text").getBoundingClientRect().width),
                  };
                }),
            };
          });
          if (seen.sideways > 1) wrong.push(`${at}: the History's rows run ${seen.sideways} px past its side`);
          if (seen.rows.length === 0) wrong.push(`${at}: no row of the History in sight, even in part`);
          seen.rows.forEach((r, i) => {
            if (!r.inside)
              wrong.push(
                `${at}: row ${i + 1}'s button stands at ${r.at[0]}…${r.at[1]}, the panel shows ${r.at[2]}…${r.at[3]}`,
              );
            if (!r.whole) wrong.push(`${at}: row ${i + 1}'s button is cut`);
            if (r.over.length) wrong.push(`${at}: row ${i + 1}'s button is drawn over ${r.over.join(", ")}`);
            if (r.statement < 40) wrong.push(`${at}: row ${i + 1}'s statement is ${r.statement} px wide`);
          });
          if (width === 800) await page.screenshot({ path: join(shots, `small-history-${fontScale}-${language}.png`) });
        });
      } finally {
        await restore();
        if (!shown) await toggle.click();
      }
      expect(wrong.length === 0, wrong.join("\n"));
      await pw.check();
    });

    await test("small: after a reload beside the result and the History the console keeps lines in sight under its strip, whose connection advice and recovery note keep to a line each and read whole when asked", async () => {
      await page.setViewportSize({ width: 1280, height: 800 });
      // The panels as they first open: the result under the console, the History beside it.
      await fromMenu(page, "View", "Reset panel layout");
      // The table tab's edit not applied goes with it.
      await page
        .getByRole("alertdialog", { name: "Reset the panel layout?" })
        .getByRole("button", { name: "Reset and drop them" })
        .click();
      await fromMenu(page, "View", "Result");
      await fromMenu(page, "View", "History");
      await page.locator(".quorvantel-history").waitFor();
      await page.locator(".quorvantel-result[data-surface='console-1']").waitFor();
      // Text nobody saved, its copy handed to the program, comes back recovered after a reload.
      const text = Array.from({ length: 8 }, (_, i) => `select ${i + 1};`).join("\n");
      await page.locator(".quorvantel-editor .cm-content").click();
      await page.keyboard.press("Control+A");
      await page.keyboard.type(text);
      await page.keyboard.press("Escape");
      await until(
        () => kept.some((k) => k.text === text),
        () => `the copies handed over: ${JSON.stringify(kept.map((k) => k.text))}`,
      );
      page.once("dialog", (d) => void d.accept());
      await page.reload();
      const strip = page.locator(".quorvantel-console-strip");
      const note = strip.locator(".quorvantel-script-message");
      await note.waitFor();
      await page.locator(".quorvantel-history").waitFor();
      await page.locator(".quorvantel-result[data-surface='console-1']").waitFor();
      const wrong = [];
      try {
        await everyLook(
          [
            [800, 600],
            [1024, 640],
            [1280, 800],
          ],
          async ({ width, height, fontScale, language, at }) => {
            // Each text of the strip stands in sight on the strip's one line.
            const texts = () =>
              strip.evaluate((s) =>
                [...s.querySelectorAll("[data-line]")].map((el) => {
                  const r = el.getBoundingClientRect();
                  return {
                    text: el.textContent.slice(0, 24),
                    width: Math.round(r.width),
                    inside: r.left >= -0.5 && r.right <= innerWidth + 0.5,
                    whole: el.scrollWidth <= el.clientWidth + 1,
                  };
                }),
              );
            const short = await texts();
            if (short.length < 2) wrong.push(`${at}: the strip says ${JSON.stringify(short)}`);
            for (const x of short)
              if (x.width < 40 || !x.inside)
                wrong.push(`${at}: «${x.text}» stands ${x.width} px wide, inside: ${x.inside}`);
            if (!(await oneLine(page, ".quorvantel-console-strip")))
              wrong.push(`${at}: the strip takes more than one line`);
            const lines = await page.evaluate(editorLinesInView);
            if (lines < 3) wrong.push(`${at}: ${lines} lines of the console in sight under the strip`);
            wrong.push(...wordsVerdict(at, await page.evaluate(brokenWordsInPage, ".quorvantel-console-strip")));
            if (fontScale === 150)
              await page.screenshot({ path: join(shots, `small-recovered-${width}-${language}.png`) });
            // Read whole, the texts wrap in the strip and the editor still keeps its lines.
            const readAll = strip.locator("[data-lines-toggle]");
            if (!(await readAll.count())) {
              wrong.push(`${at}: no "Read all" in the strip`);
              return;
            }
            await readAll.click();
            await settle();
            const whole = await texts();
            if (whole.some((x) => !x.whole))
              wrong.push(`${at}: read whole, the strip still cuts ${JSON.stringify(whole)}`);
            const still = await page.evaluate(editorLinesInView);
            if (still < 3) wrong.push(`${at}: ${still} lines of the console in sight under the strip read whole`);
            if (width === 800 && fontScale === 150)
              await page.screenshot({ path: join(shots, `small-recovered-whole-${language}.png`) });
            await readAll.click();
            await settle();
            if (!(await oneLine(page, ".quorvantel-console-strip")))
              wrong.push(`${at}: shortened again, the strip takes more than one line`);
          },
        );
      } finally {
        await restore();
      }
      expect(wrong.length === 0, wrong.join("\n"));
      await pw.check();
    });
  } finally {
    await page.close();
    program.stop();
    cluster.stop();
  }
}
