// Browser flows at large type (125 % to 200 %), in English and Russian: a
// table's column headers read from their start, end in "…" where they are
// cut with their whole name as the hint, and take widths that follow the
// type size, in a tab that was open as the size changed and in one opened
// fresh, and its row numbers read whole; a wrong master password typed into
// the vault's question under the dock is refused in sight, under the box it
// was typed into, at 1280×720 and at the window's least size; after "Go to
// line" from the Navigate menu and from the palette the editor has the
// caret, and what is typed next lands at the start of that line; and the
// schema comparison beside the History, after the panels are reset, keeps
// five rows of its list in sight with its foot note whole in its hint. One
// program over a PostgreSQL 15 cluster, and one on a home whose vault was
// made by an earlier start.
import { join } from "node:path";
import { connectionDraft as draft, startCluster, callingOk } from "./work.mjs";
import { consolePage } from "./console-page.mjs";
import { fromMenu } from "./care.mjs";
import { appearance } from "./reach.mjs";
import { catalogue } from "./catalogue.mjs";

const MASTER = "a master password for large type";
const LANGS = ["en", "ru"];
const words = { en: catalogue("en"), ru: catalogue("ru") };

/** Two frames after a change: what it sets off (observers, container queries) has been drawn. */
const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

/**
 * Run in the page: each column header of the grid under `root` with its
 * width, and what is wrong with how it reads: a name whose first character
 * stands left of the cell's content (cut at its start), a name cut with no
 * "…" at its end, or no hint holding the whole name.
 */
function headersRead(root) {
  const out = [];
  for (const cell of document.querySelectorAll(`${root} .quorvantel-grid-head [role=columnheader]`)) {
    const name = cell.querySelector(".quorvantel-grid-name");
    if (!name) continue;
    const text = name.textContent;
    const box = cell.getBoundingClientRect();
    const padding = parseFloat(getComputedStyle(cell).paddingLeft);
    const first = document.createRange();
    first.setStart(name.firstChild, 0);
    first.setEnd(name.firstChild, 1);
    const at = first.getBoundingClientRect();
    const problems = [];
    if (at.left < box.left + padding - 0.5)
      problems.push(
        `its first character stands ${Math.round(box.left + padding - at.left)} px before the cell's start`,
      );
    const shown = name.getBoundingClientRect();
    if (shown.left < box.left + padding - 0.5 || shown.right > box.right + 0.5)
      problems.push(
        `the name runs from ${Math.round(shown.left - box.left)} to ${Math.round(shown.right - box.left)} px of a ${Math.round(box.width)} px cell`,
      );
    const cut = name.scrollWidth > name.clientWidth + 1;
    if (cut && getComputedStyle(name).textOverflow !== "ellipsis") problems.push("it is cut with no ellipsis");
    const hinted = [name, cell].some((el) => el.getAttribute("title")?.includes(text));
    if (!hinted) problems.push("no hint holds its whole name");
    out.push({ text, width: Math.round(box.width), cut, problems });
  }
  return out;
}

export async function largeFlows({ test, expect, watch, context, bin, repo, shots, startProgram }) {
  await workspaceFlows({ test, expect, watch, context, bin, repo, shots, startProgram });
  await vaultFlow({ test, expect, watch, context, bin, shots, startProgram });
}

async function workspaceFlows({ test, expect, watch, context, bin, repo, shots, startProgram }) {
  const program = startProgram();
  const cluster = startCluster(repo);
  const f = cluster.facts;
  const env = program.env;
  const ok = callingOk(bin, env, expect);
  // A name longer than any header is wide, a key column of numbers (drawn at
  // the right), a sum, a moment and a note.
  const long = "a_name_longer_than_any_header_is_ever_made_wide_for_it";
  cluster.psql(
    `create table orders (customer_id integer primary key, total numeric, placed_at timestamptz, ${long} text);` +
      " insert into orders select g, g * 10.5, now(), 'note ' || g from generate_series(1, 120) g;" +
      // Six differences between two schemas: tables on the right only.
      " create schema cmp_l; create table cmp_l.keep (id integer); create schema cmp_r; create table cmp_r.keep (id integer);" +
      Array.from({ length: 6 }, (_, i) => ` create table cmp_r.extra_${i + 1} (id integer);`).join(""),
  );
  const page = await context.newPage();
  const pw = watch(page);
  const { tree, expand, editor } = consolePage(page);
  const table = page.locator(".quorvantel-result[data-surface^='table:']");
  const closeTab = (prefix) =>
    page
      .locator(".dv-tab", { has: page.locator(`.quorvantel-tab[data-panel^='${prefix}']`) })
      .locator("button.dv-default-tab-action")
      .click();
  const openOrders = async () => {
    await tree("orders").dblclick();
    await table.locator("[role=gridcell]").first().waitFor();
    await settle(page);
  };
  const headers = () => page.evaluate(headersRead, ".quorvantel-result[data-surface^='table:']");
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
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(await program.address);
    await tree("Shop").dblclick();
    await tree("Shop")
      .filter({ has: page.locator(".quorvantel-tree-detail", { hasText: "Connected" }) })
      .waitFor();
    await expand([f.PGT_DATABASE, "public", "Tables"]);

    await test("large type: a table's column headers read from their start, end in an ellipsis with the whole name in their hint, and take widths that follow the type size, the row numbers' too", async () => {
      const wrong = [];
      try {
        await appearance(bin, env, page, "en", 100);
        await openOrders();
        const base = await headers();
        const widthAt = (scale) => Object.fromEntries(base.map((h) => [h.text, Math.round((h.width * scale) / 100)]));
        for (const language of LANGS)
          for (const scale of [150, 175, 200]) {
            // The tab open as the size changes, then one opened fresh at it.
            for (const fresh of [false, true]) {
              const at = `1280×800, ${language} ${scale} %, ${fresh ? "a tab opened at that size" : "an open tab"}`;
              if (fresh) {
                await closeTab("table:");
                await openOrders();
              } else {
                await appearance(bin, env, page, language, 100);
                await closeTab("table:");
                await openOrders();
                await appearance(bin, env, page, language, scale);
              }
              const seen = await headers();
              const want = widthAt(scale);
              for (const h of seen) {
                for (const p of h.problems) wrong.push(`${at}: ${h.text}: ${p}`);
                if (Math.abs(h.width - want[h.text]) > 2)
                  wrong.push(
                    `${at}: ${h.text} is ${h.width} px wide, ${base.find((b) => b.text === h.text)?.width} px at 100 %, not ${want[h.text]}`,
                  );
              }
              if (!seen.some((h) => h.text === long && h.cut)) wrong.push(`${at}: the long name is not cut`);
              // The row numbers of the last rows, three digits each, read whole too.
              await table.locator(".quorvantel-grid").evaluate((g) => (g.scrollTop = g.scrollHeight));
              await table.locator("[role=rowheader]", { hasText: /^120$/ }).waitFor();
              const numbers = await table.evaluate((t) =>
                [...t.querySelectorAll(".quorvantel-grid-body [role=rowheader]")]
                  .filter((c) => c.scrollWidth > c.clientWidth + 1)
                  .map((c) => c.textContent),
              );
              if (numbers.length > 0) wrong.push(`${at}: the row numbers ${numbers.join(", ")} are cut`);
              if (fresh && scale === 200)
                await page.screenshot({ path: join(shots, `large-headers-${language}-${scale}.png`) });
            }
            // A column of numbers made narrow by its grip still reads its name from the start.
            const grip = table.locator(".quorvantel-grid-head [role=columnheader]").nth(1).locator("[role=separator]");
            for (let i = 0; i < 8; i++) await grip.press("ArrowLeft");
            await settle(page);
            const narrow = (await headers()).find((h) => h.text === "customer_id");
            const at = `1280×800, ${language} ${scale} %, customer_id made ${narrow.width} px wide`;
            if (!narrow.cut) wrong.push(`${at}: its name is not cut`);
            for (const p of narrow.problems) wrong.push(`${at}: ${p}`);
            if (scale === 200) await page.screenshot({ path: join(shots, `large-headers-narrow-${language}.png`) });
          }
        await closeTab("table:");
      } finally {
        await appearance(bin, env, page, "en", 100);
      }
      expect(wrong.length === 0, wrong.join("\n"));
      await pw.check();
    });

    await test("large type: after Go to line from the Navigate menu and from the palette the editor has the caret, and typing lands at that line's start", async () => {
      const wrong = [];
      try {
        for (const language of LANGS)
          for (const scale of [150, 200]) {
            const t = words[language];
            await appearance(bin, env, page, language, scale);
            for (const way of ["menu", "palette"]) {
              const at = `1280×800, ${language} ${scale} %, from the ${way}`;
              await editor.click();
              await page.keyboard.press("Control+A");
              await page.keyboard.type("select 1;\nselect 2;\nselect 3;");
              await page.keyboard.press("Escape");
              if (way === "menu") {
                const bar = page.getByRole("menubar");
                await bar.getByRole("menuitem", { name: t["menu.group.navigate"], exact: true }).click();
                await page
                  .getByRole("menu", { name: t["menu.group.navigate"] })
                  .getByRole("menuitem", { name: new RegExp(`^${t["menu.entry.console.goToLine"]}`) })
                  .click();
              } else {
                await page.keyboard.press("Control+KeyP");
                const palette = page.locator("dialog.quorvantel-palette[open]");
                await palette.getByRole("combobox").fill(t["menu.entry.console.goToLine"]);
                await palette.locator("[role=option]").first().waitFor();
                await page.keyboard.press("Enter");
              }
              const dialog = page.locator("dialog[open]", { hasText: t["goto.title"] });
              await dialog.getByLabel(t["goto.box"]).fill("2");
              await dialog.getByRole("button", { name: t["goto.go"], exact: true }).click();
              await dialog.waitFor({ state: "detached" });
              await settle(page);
              const focused = await page.evaluate(
                () => !!document.activeElement?.closest(".quorvantel-editor .cm-editor"),
              );
              if (!focused) {
                // Keys typed now would go to whatever has the caret instead.
                wrong.push(
                  `${at}: the caret is in ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`,
                );
                continue;
              }
              await page.keyboard.type("-- here\n");
              const lines = await page.locator(".quorvantel-editor .cm-line").allTextContents();
              if (lines[1] !== "-- here" || lines[2] !== "select 2;")
                wrong.push(`${at}: typing after the jump gave ${JSON.stringify(lines)}`);
              if (way === "palette" && scale === 200)
                await page.screenshot({ path: join(shots, `large-go-to-line-${language}.png`) });
            }
          }
      } finally {
        await appearance(bin, env, page, "en", 100);
      }
      expect(wrong.length === 0, wrong.join("\n"));
      await pw.check();
    });

    await test("large type: the schema comparison beside the History after the panels are reset keeps five rows in sight at 1280×800 and 150 %, its foot note whole in its hint", async () => {
      const wrong = [];
      try {
        await appearance(bin, env, page, "en", 150);
        await fromMenu(page, "View", "Reset panel layout");
        await fromMenu(page, "View", "Result");
        await fromMenu(page, "View", "History");
        await page.locator(".quorvantel-history").waitFor();
        await tree("cmp_l").click({ button: "right" });
        await page.getByRole("menuitem", { name: "Compare this schema with another", exact: true }).click();
        const compare = page.locator(".quorvantel-compare");
        await compare.getByRole("button", { name: "Schema", exact: true }).click();
        await compare.getByRole("option", { name: `${f.PGT_DATABASE}.cmp_r`, exact: true }).click();
        await compare.getByRole("button", { name: "Compare", exact: true }).click();
        await compare.locator(".quorvantel-compare-table tbody tr").first().waitFor();
        for (const language of LANGS)
          for (const scale of [150, 200]) {
            const at = `1280×800, ${language} ${scale} %`;
            await appearance(bin, env, page, language, scale);
            await settle(page);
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
              const foot = c.querySelector(".quorvantel-compare-foot > p");
              const build = c.querySelector(".quorvantel-compare-script .quorvantel-panel-head .quorvantel-button");
              const hinted = [];
              for (let el = foot; el && el !== c.parentElement; el = el.parentElement)
                if (el.getAttribute("title")) hinted.push(el.getAttribute("title"));
              return {
                rows: [...list.querySelectorAll("tbody tr")].filter((r) => inSight(r, list)).length,
                all: list.querySelectorAll("tbody tr").length,
                build: !!build && inSight(build, c),
                foot: foot.textContent,
                footCut: foot.scrollWidth > foot.clientWidth + 1 || foot.scrollHeight > foot.clientHeight + 1,
                hinted,
              };
            });
            if (seen.all !== 6) wrong.push(`${at}: ${seen.all} differences listed, not 6`);
            if (scale === 150 && seen.rows < 5) wrong.push(`${at}: ${seen.rows} of the list's rows in sight`);
            if (!seen.build) wrong.push(`${at}: "Build a script" is out of sight`);
            if (seen.footCut && !seen.hinted.includes(seen.foot))
              wrong.push(`${at}: the foot note is cut and no hint holds it: ${JSON.stringify(seen.hinted)}`);
            await page.screenshot({ path: join(shots, `large-compare-history-${language}-${scale}.png`) });
          }
        await appearance(bin, env, page, "en", 100);
        await closeTab("compare:");
      } finally {
        await appearance(bin, env, page, "en", 100);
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

async function vaultFlow({ test, expect, watch, context, bin, shots, startProgram }) {
  await test("large type: a wrong master password in the vault's question under the dock is refused in sight under its box, at 1280×720 and the window's least size, 125 % to 200 %", async () => {
    // The vault made by an earlier start: this one starts with it locked.
    const maker = startProgram();
    await maker.address;
    callingOk(bin, maker.env, expect)("unlock_secrets", { master: MASTER, again: MASTER }, "settings");
    const ended = new Promise((r) => maker.child.once("exit", r));
    maker.child.kill("SIGTERM");
    await ended;
    const home = Object.fromEntries(Object.entries(maker.env).filter(([k]) => k === "HOME" || k.startsWith("XDG_")));
    const program = startProgram(["--headless"], home);
    const env = program.env;
    const page = await context.newPage();
    const pw = watch(page);
    const wrong = [];
    try {
      await page.goto(await program.address);
      const form = page.locator(".quorvantel-work > .quorvantel-questions form[data-question=unlock]");
      await form.waitFor();
      for (const [width, height] of [
        [1280, 720],
        [910, 570],
      ])
        for (const language of LANGS)
          for (const scale of [125, 150, 200]) {
            const at = `${width}×${height}, ${language} ${scale} %`;
            await page.setViewportSize({ width, height });
            await appearance(bin, env, page, language, scale);
            // Each try on a fresh question: a refusal drawn before would already stand.
            await page.reload();
            await form.waitFor();
            const box = form.locator("input[type=password]").first();
            await box.fill("not the master password");
            await box.press("Enter");
            await form.locator("[role=alert]").waitFor();
            await settle(page);
            const seen = await form.evaluate((f) => {
              const strip = f.closest(".quorvantel-questions").getBoundingClientRect();
              const inSight = (el) => {
                const r = el.getBoundingClientRect();
                if (
                  r.height < 1 ||
                  r.top < Math.max(strip.top, 0) - 0.5 ||
                  r.bottom > Math.min(strip.bottom, innerHeight) + 0.5 ||
                  r.left < -0.5 ||
                  r.right > innerWidth + 0.5
                )
                  return false;
                const hit = document.elementFromPoint(r.left + Math.min(r.width / 2, 20), r.top + r.height / 2);
                return !!hit && el.contains(hit);
              };
              return {
                refusal: inSight(f.querySelector("[role=alert]")),
                box: inSight(f.querySelector("input[type=password]")),
                focused: document.activeElement === f.querySelector("input[type=password]"),
              };
            });
            if (!seen.refusal) wrong.push(`${at}: the refusal is out of sight`);
            if (!seen.box) wrong.push(`${at}: the box the password was typed into is out of sight`);
            if (!seen.focused) wrong.push(`${at}: the caret left the box`);
            await page.screenshot({ path: join(shots, `large-vault-${width}-${language}-${scale}.png`) });
          }
      await pw.check();
    } finally {
      await page.close();
      program.stop();
      maker.stop();
    }
    expect(wrong.length === 0, wrong.join("\n"));
  });
}
