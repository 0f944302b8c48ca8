// Browser flows of a small window: at 1024×640 (and the main window's least,
// 900×560), in English and Russian, at 100 %, 130 % and 150 % type, every
// control the windows show stands inside the window and takes a click (the
// page's own hit test at its centre finds it), reaching it at most by
// scrolling a box made to scroll; the document is never wider or taller than
// the window; the console keeps lines of its text in view under the vault's
// question and the recovered notice; a menu and a dialog longer than the
// window scroll inside it; the child windows at their least and their first
// size keep their Close clickable, and the settings window its own actions
// in sight without scrolling, at 125 % type too; every word stands whole (it wraps between
// words, never inside one, and no box cuts it), and the connection form's
// foot stands under a test's verdict while only the form's body scrolls.
// Then the same in the program's native window on a screen smaller than the
// main window's own size, where the window opens inside the screen, the
// settings window at its least keeps its own actions in sight, a real
// click on the settings window's Close closes it and a click on its strip
// moves nothing, the connections window keeps its foot whole and its edges
// and strip, and under a window manager the main window maximises, restores
// and minimises by its strip and buttons and comes back at a second start;
// on a screen lower than the connections window's own size every window
// opens inside the work area and that window's foot still stands whole.
// Each on a program of its own.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { basename, join } from "node:path";
import { spawn } from "node:child_process";
import { hangGuardMs, until } from "./guard.mjs";
import { startXvfb } from "./ports.mjs";
import { connectionDraft, qvCall } from "./work.mjs";
import { answered, consolePage } from "./console-page.mjs";
import { fromMenu } from "./care.mjs";
import { brokenWordsInPage, wordsVerdict } from "./words.mjs";
import { wordsMainFlows } from "./words-main.mjs";

const LANGS = ["en", "ru"];
const secrets = { password: null, keyPassphrase: null, tunnelPassword: null };
const SCALES = [100, 130, 150];

/**
 * Run in the page: every control under `root` (a selector, or the open modal
 * dialog when there is one, else the document) that is drawn, brought into
 * view only by scrolling boxes that scroll, must lie inside the window and be
 * what the page's hit test finds at its centre. Answers what is not, and the
 * document's size against the window's.
 */
export function reachInPage(rootSelector) {
  const controls =
    "button, input:not([type=hidden]), select, textarea, a[href], [role=menuitem], [role=menuitemcheckbox], [role=tab], [role=switch], [role=radio], [role=treeitem], [contenteditable=true]";
  const dialog = document.querySelector("dialog[open]");
  const root = rootSelector ? document.querySelector(rootSelector) : (dialog ?? document);
  const scroller = document.scrollingElement ?? document.documentElement;
  const said = (el) => {
    if (el === document.documentElement) return "the document";
    const name = el.getAttribute("aria-label") ?? el.getAttribute("title") ?? el.textContent ?? "";
    return `${el.tagName.toLowerCase()}${el.className && typeof el.className === "string" ? `.${el.className.split(" ")[0]}` : ""} "${name.trim().slice(0, 40)}"`;
  };
  const scrolls = (el) => {
    const s = getComputedStyle(el);
    return /(auto|scroll)/.test(s.overflowX + s.overflowY);
  };
  const problems = [];
  let checked = 0;
  // A pop-up named by its selector stands inside the window as a whole.
  if (rootSelector && root) {
    const r = root.getBoundingClientRect();
    if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5)
      problems.push(
        `${said(root)}: box ${Math.round(r.left)},${Math.round(r.top)}–${Math.round(r.right)},${Math.round(r.bottom)} outside ${innerWidth}×${innerHeight}`,
      );
  }
  for (const el of root ? root.querySelectorAll(controls) : []) {
    if (el.closest("[aria-hidden=true], [inert]")) continue;
    if (el.getClientRects().length === 0) continue;
    if (getComputedStyle(el).visibility !== "visible") continue;
    const r0 = el.getBoundingClientRect();
    if (r0.width <= 1 || r0.height <= 1) continue;
    checked++;
    // What scrolling it into view moves, to be put back after.
    const moved = [];
    for (let a = el.parentElement; a; a = a.parentElement) moved.push([a, a.scrollLeft, a.scrollTop]);
    el.scrollIntoView({ block: "nearest", inline: "nearest" });
    const clipped = moved.find(
      ([a, left, top]) => (a.scrollLeft !== left || a.scrollTop !== top) && (a === scroller || !scrolls(a)),
    );
    let r = el.getBoundingClientRect();
    // A control larger than a box that scrolls it (the editor's text) is judged by what that box shows of it.
    for (let a = el.parentElement; a; a = a.parentElement) {
      if (a === scroller || !scrolls(a)) continue;
      const c = a.getBoundingClientRect();
      if (r.height <= a.clientHeight + 0.5 && r.width <= a.clientWidth + 0.5) continue;
      const left = Math.max(r.left, c.left);
      const top = Math.max(r.top, c.top);
      r = { left, top, right: Math.min(r.right, c.right), bottom: Math.min(r.bottom, c.bottom) };
      r.width = r.right - left;
      r.height = r.bottom - top;
    }
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    const hit = document.elementFromPoint(x, y);
    if (clipped)
      problems.push(
        `${said(el)}: hidden in ${said(clipped[0])}, which does not scroll (moved ${clipped[0].scrollLeft - clipped[1]},${clipped[0].scrollTop - clipped[2]})`,
      );
    else if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5)
      problems.push(
        `${said(el)}: box ${Math.round(r.left)},${Math.round(r.top)}–${Math.round(r.right)},${Math.round(r.bottom)} outside ${innerWidth}×${innerHeight}`,
      );
    else if (!hit || !(hit === el || el.contains(hit)))
      problems.push(`${said(el)}: a click at its centre lands on ${hit ? said(hit) : "nothing"}`);
    for (const [a, left, top] of moved) ((a.scrollLeft = left), (a.scrollTop = top));
  }
  // Text that does not fit shortens or wraps in its own box: no box of the page
  // scrolls sideways but those made for wide content (the editor, the grid, the dock's tab strip).
  for (const a of root ? [root, ...root.querySelectorAll("*")] : []) {
    if (!(a instanceof Element) || a.getClientRects().length === 0 || !scrolls(a)) continue;
    if (a.closest(".cm-editor, .quorvantel-grid, .dv-tabs-container")) continue;
    if (a.scrollWidth > a.clientWidth + 1)
      problems.push(`${said(a)}: scrolls sideways, ${a.scrollWidth} px in ${a.clientWidth}`);
  }
  return {
    problems,
    checked,
    width: scroller.scrollWidth,
    height: scroller.scrollHeight,
    view: [innerWidth, innerHeight],
  };
}

/** The lines of the console's text wholly in view, inside its scroller and the window. */
export function editorLinesInView() {
  const box = document.querySelector(".quorvantel-editor .cm-scroller")?.getBoundingClientRect();
  if (!box) return 0;
  return [...document.querySelectorAll(".quorvantel-editor .cm-line")].filter((l) => {
    const r = l.getBoundingClientRect();
    return r.height > 0 && r.top >= Math.max(0, box.top) - 0.5 && r.bottom <= Math.min(innerHeight, box.bottom) + 0.5;
  }).length;
}

/** Whether an element matching `selector` shows at least a strip of itself inside the window. */
function shows(selector) {
  const el = document.querySelector(selector);
  if (!el) return false;
  const r = el.getBoundingClientRect();
  return r.height > 8 && r.top < innerHeight && r.bottom > 0;
}

/**
 * Run in a connection or broker window: its foot's buttons lie wholly in the
 * window, and scrolling the form's body to its end leaves the list's tools
 * and the form's head where they were: only the body scrolls.
 */
export function footStands() {
  const problems = [];
  const inside = (r) => r.left >= -0.5 && r.top >= -0.5 && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5;
  for (const b of document.querySelectorAll(".quorvantel-form-foot button")) {
    const r = b.getBoundingClientRect();
    if (!inside(r)) problems.push(`the foot's "${b.textContent}" at ${r.left},${r.top}–${r.right},${r.bottom}`);
  }
  const tools = document.querySelector(".quorvantel-conn-list [role=toolbar]");
  const before = tools.getBoundingClientRect().top;
  const form = document.querySelector(".quorvantel-conn-form");
  const scrolled = [...form.querySelectorAll("*"), form];
  for (let a = form.parentElement; a; a = a.parentElement) scrolled.push(a);
  const kept = scrolled.map((a) => [a, a.scrollTop]);
  for (const a of scrolled) a.scrollTop = a.scrollHeight;
  const after = tools.getBoundingClientRect();
  if (Math.abs(after.top - before) > 0.5 || !inside(after))
    problems.push(`scrolling the form to its end moved the list's tools from ${before} to ${after.top}`);
  for (const b of document.querySelectorAll(".quorvantel-form-foot button")) {
    const r = b.getBoundingClientRect();
    if (!inside(r))
      problems.push(`after scrolling, the foot's "${b.textContent}" at ${r.left},${r.top}–${r.right},${r.bottom}`);
  }
  for (const [a, top] of kept) a.scrollTop = top;
  return problems;
}

/**
 * Run in the settings window: the window's own actions at the foot of its
 * side column (open settings.json, export, import), each wholly in sight as
 * the window stands, with nothing scrolled, and what the page's hit test
 * finds at its centre. Answers what is not.
 */
export function settingsActionsInSight() {
  const side = document.querySelector(".quorvantel-settings-side");
  if (!side) return ["no side column"];
  const s = side.getBoundingClientRect();
  const out = [];
  const buttons = [...side.querySelectorAll(":scope > .quorvantel-button")];
  if (buttons.length !== 3) out.push(`${buttons.length} actions in the side column`);
  for (const b of buttons) {
    const r = b.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    const inside =
      r.top >= Math.max(0, s.top) - 0.5 &&
      r.bottom <= Math.min(innerHeight, s.bottom) + 0.5 &&
      r.left >= -0.5 &&
      r.right <= innerWidth + 0.5;
    if (!inside || !hit || !b.contains(hit))
      out.push(
        `«${b.textContent.trim()}» at ${[r.left, r.top, r.right, r.bottom].map(Math.round)} in a side column ending at ${Math.round(s.bottom)}`,
      );
  }
  return out;
}

/** Says what the reach check found wrong, or nothing. */
export const verdict = (where, r) =>
  [
    r.width > r.view[0] ? `${where}: the document is ${r.width} px wide in a ${r.view[0]} px window` : "",
    r.height > r.view[1] ? `${where}: the document is ${r.height} px tall in a ${r.view[1]} px window` : "",
    r.checked === 0 ? `${where}: no control was found to check` : "",
    ...r.problems.map((p) => `${where}: ${p}`),
  ].filter(Boolean);

/** Sets the language and type size through the settings file's writer, and waits until the page drew them. */
export async function appearance(bin, env, page, language, fontScale) {
  const s = qvCall(bin, env, "get_settings");
  if (!s.ok) throw new Error(`get_settings: ${s.error}`);
  const saved = qvCall(bin, env, "save_settings", { settings: { ...s.value, language, fontScale } });
  if (!saved.ok) throw new Error(`save_settings: ${saved.error}`);
  await page.waitForFunction(
    ([l, f]) =>
      document.documentElement.lang === l && JSON.parse(localStorage.getItem("quorvantel.font") ?? "{}").scale === f,
    [language, fontScale],
  );
  // What a change of size sets off (the menu bar's fold) has settled two frames later.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

export async function reachFlows({ test, skip, expect, watch, context, bin, repo, shots, startProgram }) {
  await mainWindow({ test, expect, watch, context, bin, shots, startProgram });
  await wordsMainFlows({ test, expect, watch, context, bin, repo, shots, startProgram });
  await childWindows({ test, expect, watch, context, bin, shots, startProgram });
  await nativeWindow({ test, skip, expect, bin, shots, startProgram });
}

async function mainWindow({ test, expect, watch, context, bin, shots, startProgram }) {
  const program = startProgram();
  const env = program.env;
  const page = await context.newPage();
  const pw = watch(page);
  // The console's copies the page hands over, seen on its sockets from the first.
  const kept = answered(page, "keep_console_copy");
  await page.setViewportSize({ width: 1024, height: 640 });
  const check = async (where) => [
    ...verdict(where, await page.evaluate(reachInPage)),
    ...wordsVerdict(where, await page.evaluate(brokenWordsInPage)),
  ];
  try {
    await test("reach: at 1024×640 the first-run page and the vault's question keep every control in the window, in both languages at 100 % to 150 % type", async () => {
      await page.goto(await program.address);
      await page.getByRole("menubar").waitFor();
      // A fresh home with no platform store: the vault's question stands under the dock.
      await page.locator("form.quorvantel-question[data-question=make-vault]").waitFor();
      await page.locator(".quorvantel-first-run").waitFor();
      const wrong = [];
      for (const language of LANGS)
        for (const scale of SCALES) {
          await appearance(bin, env, page, language, scale);
          wrong.push(...(await check(`first run, ${language} ${scale} %`)));
        }
      expect(wrong.length === 0, wrong.join("\n"));
      await pw.check();
    });

    await test("reach: under the vault's question and the recovered notice the console keeps lines in view, and every control, menu entry and the window's buttons stay reachable at 1024×640 and 900×560", async () => {
      await appearance(bin, env, page, "en", 100);
      await fromMenu(page, "File", "New script");
      await page.locator(".quorvantel-editor .cm-content").click();
      const text = Array.from({ length: 8 }, (_, i) => `select ${i + 1};`).join("\n");
      await page.keyboard.type(text);
      await page.keyboard.press("Escape");
      await until(
        () => kept.some((k) => k.text === text),
        () => `the copies handed over: ${JSON.stringify(kept)}`,
      );
      // The page asks before it goes over unsaved text; the text comes back recovered.
      page.once("dialog", (d) => void d.accept());
      await page.reload();
      await page.locator(".quorvantel-script-message").waitFor();
      const wrong = [];
      for (const [width, height] of [
        [1024, 640],
        [900, 560],
      ]) {
        await page.setViewportSize({ width, height });
        for (const language of LANGS)
          for (const scale of SCALES) {
            await appearance(bin, env, page, language, scale);
            const where = `${width}×${height}, ${language} ${scale} %`;
            const seen = {
              lines: await page.evaluate(editorLinesInView),
              question: await page.evaluate(shows, "form.quorvantel-question[data-question=make-vault]"),
              notice: await page.evaluate(shows, ".quorvantel-script-message"),
              buttons: await page.locator(".quorvantel-frame .quorvantel-window-buttons button").count(),
            };
            if (seen.lines < 3) wrong.push(`${where}: ${seen.lines} lines of the console in view`);
            if (!seen.question) wrong.push(`${where}: the vault's question is out of sight`);
            if (!seen.notice) wrong.push(`${where}: the recovered notice is out of sight`);
            if (seen.buttons !== 3) wrong.push(`${where}: ${seen.buttons} window buttons`);
            wrong.push(...(await check(where)));
            // Every group of the menu bar, those folded under its last button too.
            const bar = page.getByRole("menubar");
            const groups = await bar.locator(":scope > [role=menuitem]").count();
            for (let i = 0; i < groups; i++) {
              const button = bar.locator(":scope > [role=menuitem]").nth(i);
              const folded = (await button.getAttribute("aria-label")) !== null;
              await button.click();
              const menu = page.locator(".quorvantel-menu[role=menu]");
              await menu.waitFor();
              const names = folded ? await menu.locator("[role=menuitem]").allTextContents() : [""];
              for (let j = 0; j < names.length; j++) {
                if (folded) {
                  if (j > 0) {
                    await button.click();
                    await menu.waitFor();
                  }
                  await menu.locator("[role=menuitem]").nth(j).click();
                  await page.getByRole("menu", { name: names[j], exact: true }).waitFor();
                }
                const label = await menu.getAttribute("aria-label");
                wrong.push(
                  ...verdict(
                    `${where}, menu ${label}`,
                    await page.evaluate(reachInPage, ".quorvantel-menu[role=menu]"),
                  ),
                  ...wordsVerdict(
                    `${where}, menu ${label}`,
                    await page.evaluate(brokenWordsInPage, ".quorvantel-menu[role=menu]"),
                  ),
                );
                await page.keyboard.press("Escape");
                await menu.waitFor({ state: "detached" });
              }
            }
            await page.screenshot({ path: join(shots, `reach-main-${width}-${language}-${scale}.png`) });
          }
      }
      expect(wrong.length === 0, wrong.join("\n"));
      await pw.check();
    });

    await test("reach: a dialog taller than the window scrolls its body and keeps its buttons in view, the projects dialog four fifths of the window high", async () => {
      await page.setViewportSize({ width: 1024, height: 640 });
      for (let i = 1; i <= 24; i++)
        expect(
          qvCall(bin, env, "save_project", { project: { id: "", name: `Project ${i}` } }).ok,
          "a project is saved",
        );
      await page.reload();
      await page.getByRole("menubar").waitFor();
      const wrong = [];
      for (const language of LANGS)
        for (const scale of [100, 150]) {
          await appearance(bin, env, page, language, scale);
          await page.locator(".quorvantel-project-picker").click();
          const manage = await page.evaluate(() => document.querySelector(".quorvantel-menu[role=menu]") !== null);
          expect(manage, "the project picker opens its menu");
          await page.locator(".quorvantel-menu [role=menuitem]").last().click();
          const dialog = page.locator("dialog.quorvantel-projects[open]");
          await dialog.waitFor();
          const where = `projects, ${language} ${scale} %`;
          const body = await dialog
            .locator(".quorvantel-dialog-body")
            .evaluate((b) => ({ scrolls: b.scrollHeight > b.clientHeight + 1 }));
          if (!body.scrolls) wrong.push(`${where}: the body holds all 25 projects without scrolling`);
          wrong.push(...verdict(where, await page.evaluate(reachInPage)));
          wrong.push(...wordsVerdict(where, await page.evaluate(brokenWordsInPage)));
          // The buttons at its foot are in view as it opens, before any scrolling.
          const foot = await dialog.locator(".quorvantel-dialog-foot").evaluate((f) => {
            const r = f.getBoundingClientRect();
            return r.top >= 0 && r.bottom <= innerHeight;
          });
          if (!foot) wrong.push(`${where}: the dialog's buttons are outside the window`);
          // At most four fifths of the window high, however many projects it lists.
          const high = await dialog.evaluate((d) => d.getBoundingClientRect().height);
          if (high > 0.8 * 640 + 0.5) wrong.push(`${where}: the dialog is ${high} px high, above 80 % of 640`);
          if (scale === 150) await page.screenshot({ path: join(shots, `reach-dialog-${language}.png`) });
          await page.keyboard.press("Escape");
          await dialog.waitFor({ state: "hidden" });
        }
      expect(wrong.length === 0, wrong.join("\n"));
      await pw.check();
    });
  } finally {
    await page.close();
    program.stop();
  }
}

async function childWindows({ test, expect, watch, context, bin, shots, startProgram }) {
  await test("reach: the settings, connections and brokers windows at 800×600, 760×620 and 480×380 keep every control reachable, every word whole, the document still and Close clickable; the connection form's foot stands under a test's verdict while only its body scrolls", async () => {
    const program = startProgram();
    const env = program.env;
    const main = await context.newPage();
    try {
      await main.goto(await program.address);
      await main.getByRole("menubar").waitFor();
      const wrong = [];
      for (const surface of ["settings", "connections", "brokers"]) {
        // Each opening prints an address that opens one page.
        const printed = new RegExp(`window ${surface}: (\\S+)`);
        expect(
          qvCall(bin, env, "open_child_window", { surface, title: surface, page: null }).ok,
          `the ${surface} window opens`,
        );
        const address = (await program.stderrMatch(printed))[1];
        const page = await context.newPage();
        const pw = watch(page);
        const closes = answered(page, "frame_action");
        await page.goto(address);
        await page.locator(".quorvantel-frame [data-action=close]").waitFor();
        const whole = async (where, root) => [
          ...verdict(where, await page.evaluate(reachInPage, root)),
          ...wordsVerdict(where, await page.evaluate(brokenWordsInPage, root)),
        ];
        for (const [width, height] of [
          [800, 600],
          [760, 620],
          [480, 380],
        ]) {
          await page.setViewportSize({ width, height });
          for (const language of LANGS)
            for (const scale of SCALES) {
              await appearance(bin, env, page, language, scale);
              const where = `${surface} ${width}×${height}, ${language} ${scale} %`;
              wrong.push(...(await whole(where)));
              if (surface === "settings")
                wrong.push(...(await page.evaluate(settingsActionsInSight)).map((p) => `${where}: ${p}`));
              await page.screenshot({ path: join(shots, `reach-${surface}-${width}-${language}-${scale}.png`) });
            }
          // Every page of the settings, at the largest type.
          if (surface === "settings") {
            const pages = page.locator(".quorvantel-settings-page");
            for (let i = 0; i < (await pages.count()); i++) {
              await pages.nth(i).click();
              await page.locator(".quorvantel-settings-page[aria-current=page]").nth(0).waitFor();
              const where = `settings ${width}×${height}, ru 150 %, page ${(await pages.nth(i).textContent())?.trim()}`;
              wrong.push(...(await whole(where)));
            }
            await pages.first().click();
          }
        }
        // The settings window's own actions at its least size, as the main
        // window's least and at the other sizes, at 125 % type too.
        if (surface === "settings")
          for (const [width, height] of [
            [480, 380],
            [900, 560],
            [1024, 640],
            [1280, 800],
          ]) {
            await page.setViewportSize({ width, height });
            for (const language of LANGS)
              for (const scale of [100, 125, 150]) {
                await appearance(bin, env, page, language, scale);
                const where = `settings ${width}×${height}, ${language} ${scale} %`;
                wrong.push(...(await page.evaluate(settingsActionsInSight)).map((p) => `${where}: ${p}`));
                if (language === "ru" && scale === 125)
                  await page.screenshot({ path: join(shots, `reach-settings-actions-${width}.png`) });
              }
          }
        if (surface === "connections") {
          // A test's verdict in the foot: the buttons stand whole beside or under
          // it, and only the form's body scrolls, under the list's tools.
          await page.locator("[data-field=name] input").fill("Nobody listens");
          await page.locator("[data-field=port] input").fill("1");
          await page.locator("[data-field=database] input").fill("shop");
          await page.locator("[data-field=username] input").fill("clerk");
          for (const [width, height, language, scale] of [
            [760, 620, "en", 100],
            [800, 600, "ru", 150],
            [480, 380, "ru", 150],
          ]) {
            await page.setViewportSize({ width, height });
            await appearance(bin, env, page, language, scale);
            await page.locator(".quorvantel-form-foot button:not([type=submit])").first().click();
            await page.locator(".quorvantel-form-foot p[role=status].is-bad").waitFor();
            const where = `connections ${width}×${height}, ${language} ${scale} %, with the test's verdict`;
            wrong.push(...(await whole(where)));
            wrong.push(...(await page.evaluate(footStands)).map((p) => `${where}: ${p}`));
            await page.screenshot({ path: join(shots, `reach-connections-verdict-${width}-${language}-${scale}.png`) });
          }
          // The import dialog over the window.
          await page.setViewportSize({ width: 800, height: 600 });
          for (const language of LANGS) {
            await appearance(bin, env, page, language, 150);
            await page.locator(".quorvantel-form-head .quorvantel-button").click();
            await page.locator("dialog[open]").waitFor();
            wrong.push(...(await whole(`import dialog 800×600, ${language} 150 %`)));
            await page.screenshot({ path: join(shots, `reach-import-800-${language}-150.png`) });
            await page.keyboard.press("Escape");
            await page.locator("dialog[open]").waitFor({ state: "detached" });
          }
        }
        await appearance(bin, env, page, "ru", 130);
        await page.setViewportSize({ width: 760, height: 620 });
        await page.locator(".quorvantel-frame [data-action=close]").click();
        await until(
          () => closes.some((c) => c.action === "close"),
          () => `the ${surface} window's Close sent ${JSON.stringify(closes)}`,
        );
        await pw.check();
        await page.close();
      }
      // The main window's note of a printed address keeps its Close in the
      // strip, and a schema's badge in the narrow tree shortens, not cut.
      const file = join(program.home, "words.db");
      for (const [cmd, args] of [
        ["test_dialog_answer", { path: file }],
        ["pick_save_path", { suggested: "database.db", filters: [] }],
        ["create_database", { path: file }],
        ["save_connection", { draft: connectionDraft({ name: "words", kind: "sqlite", database: file }), secrets }],
      ])
        expect(qvCall(bin, env, cmd, args).ok, `${cmd} answers`);
      await appearance(bin, env, main, "en", 100);
      await consolePage(main).pick("words");
      await main.locator(".quorvantel-tree-badges").first().waitFor();
      await main.setViewportSize({ width: 800, height: 600 });
      for (const language of LANGS) {
        await appearance(bin, env, main, language, 150);
        await main.locator("[data-note=window-printed]").waitFor();
        const where = `main window 800×600, ${language} 150 %, with the note of a printed address`;
        wrong.push(...wordsVerdict(where, await main.evaluate(brokenWordsInPage)));
        const cut = await main.evaluate(() => {
          const strip = document.querySelector("[data-note=window-printed]").closest(".quorvantel-strips");
          const s = strip.getBoundingClientRect();
          const b = document.querySelector("[data-note=window-printed] button").getBoundingClientRect();
          return b.top < s.top - 0.5 || b.bottom > s.bottom + 0.5 ? `${b.top}–${b.bottom} in ${s.top}–${s.bottom}` : "";
        });
        if (cut) wrong.push(`${where}: the note's Close is cut by its strip, ${cut}`);
        await main.screenshot({ path: join(shots, `reach-main-printed-800-${language}-150.png`) });
      }
      expect(wrong.length === 0, wrong.join("\n"));
    } finally {
      await main.close();
      program.stop();
    }
  });
}

/** Starts a screen of the given size under Xvfb, with a window manager on it as a desktop has; `stop` ends both. */
export async function desktop(size) {
  const { xvfb, display } = await startXvfb(["-screen", "0", `${size}x24`, "-nolisten", "tcp"]);
  let wm;
  const stop = () => (wm?.kill("SIGTERM"), xvfb.kill("SIGTERM"));
  try {
    // Maximising, minimising and bringing a window forward are asked of the window manager.
    const env = { ...process.env, DISPLAY: display };
    wm = spawn("/usr/bin/openbox", ["--sm-disable"], { env, stdio: "ignore" });
    await until(
      () =>
        /window id/.test(
          spawnSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env, encoding: "utf8" }).stdout ?? "",
        ),
      "the window manager never took the screen",
    );
    return { display, stop };
  } catch (e) {
    stop();
    throw e;
  }
}

/** The program's test calls on its native windows, and xdotool on its screen. */
export function native(bin, env) {
  const call = (cmd, args = {}, window = "main") => qvCall(bin, env, cmd, args, window);
  const xdo = (...args) => {
    const r = spawnSync("xdotool", args, { env, encoding: "utf8" });
    if (r.status !== 0) throw new Error(`xdotool ${args.join(" ")}: ${r.stderr}`);
    return r.stdout.trim();
  };
  const evaluate = (fn, arg, label = "main") => {
    const r = call(
      "test_window_eval",
      { label, script: `return (${fn.toString()})(${arg === undefined ? "" : JSON.stringify(arg)});` },
      "main",
    );
    if (!r.ok) throw new Error(`test_window_eval: ${r.error}`);
    return r.value;
  };
  const loaded = (label, page) => {
    const p = call("test_window_probe", { label });
    return p.ok && !p.value.loading && p.value.uri.includes(page);
  };
  /** A desktop window's place and outer size, as the X server has them. */
  const geometry = (w) =>
    Object.fromEntries(
      xdo("getwindowgeometry", "--shell", w)
        .split("\n")
        .map((l) => l.split("="))
        .map(([k, v]) => [k, Number(v)]),
    );
  /** A picture of a window's page, written where the program's own save dialog is told to choose. */
  const snapshot = (label, path) => {
    call("test_dialog_answer", { path });
    call("pick_save_path", { suggested: basename(path), filters: [] });
    call("test_window_snapshot", { label, path });
  };
  /** Opens a child window and waits until its page has drawn its strip. */
  const openChild = async (surface, title) => {
    const r = call("open_child_window", { surface, title, page: null });
    if (!r.ok) throw new Error(`open_child_window: ${r.error}`);
    await until(() => loaded(surface, "/child.html"), `the native ${surface} window did not load`);
    await until(
      () => evaluate(() => !!document.querySelector(".quorvantel-frame [data-action=close]"), undefined, surface),
      `the ${surface} window's strip`,
    );
  };
  return { call, xdo, evaluate, loaded, geometry, snapshot, openChild };
}

/** The programs a flow on a desktop of its own needs that this machine lacks. */
export const desktopMissing = () =>
  ["/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/openbox", "/usr/bin/xprop"].filter((f) => !existsSync(f));

/** Fills the native connections window's form for a port nobody listens on, presses its test and waits until the verdict stands in the foot, drawn. */
async function verdictInFoot({ evaluate }, what) {
  evaluate(
    () => {
      const put = (field, value) => {
        const box = document.querySelector(`[data-field=${field}] input`);
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(box, value);
        box.dispatchEvent(new Event("input", { bubbles: true }));
      };
      put("name", "Nobody listens");
      put("port", "1");
      put("database", "shop");
      put("username", "clerk");
      document.querySelector(".quorvantel-form-foot button:not([type=submit])").click();
    },
    undefined,
    "connections",
  );
  await until(
    () =>
      evaluate(() => !!document.querySelector(".quorvantel-form-foot p[role=status].is-bad"), undefined, "connections"),
    `the test's verdict never stood in the foot (${what})`,
  );
  await until(
    () =>
      evaluate(
        () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))),
        undefined,
        "connections",
      ),
    `the connections window never drew a frame (${what})`,
  );
}

async function nativeWindow({ test, skip, expect, bin, shots, startProgram }) {
  const name =
    "reach: the native window opens inside a 1280×800 screen, at 1024×640 in Russian at 130 % type keeps its menu, pickers and window buttons inside it, the settings window at its least keeps its own actions in sight in Russian at 125 % type, a click on the settings window's Close closes it and a click on its strip moves nothing, the connections window at its own size keeps its foot whole under a test's verdict in English at 100 % and in Russian at 150 % and still resizes by its edge and moves by its strip, and the main window maximises and restores by a double click on its strip and by its buttons, minimises, and comes back at a second start; on a 1024×600 screen the main and connections windows open inside its work area and the connections window's foot stands whole under a test's verdict";
  const missing = desktopMissing();
  if (missing.length) return skip(name, `${missing.join(" and ")} not installed`);
  await test(name, async () => {
    // A screen smaller than the main window's own size.
    let screen;
    let small;
    let program;
    let smaller;
    try {
      screen = await desktop("1280x800");
      const display = screen.display;
      // Native windows, drawn in software as Xvfb has no GPU.
      program = startProgram([], { DISPLAY: display, LIBGL_ALWAYS_SOFTWARE: "1" });
      const env = program.env;
      const { call, xdo, evaluate, loaded, geometry, snapshot, openChild } = native(bin, env);
      await until(() => loaded("main", "/index.html"), "the native main window did not load");
      // It opened inside the screen, at the most the screen holds.
      await until(
        () => evaluate(() => !!document.querySelector(".quorvantel-frame [role=menubar] [role=menuitem]")),
        "the native window's menu",
      );
      // The window's outer size less its page's is the frame the desktop draws around it.
      const win = xdo("search", "--onlyvisible", "--name", "^Quorvantel$").split("\n")[0];
      const opened = geometry(win);
      expect(
        opened.X >= 0 && opened.Y >= 0 && opened.X + opened.WIDTH <= 1280 && opened.Y + opened.HEIGHT <= 800,
        `the main window opened at ${JSON.stringify(opened)} on a screen of 1280×800`,
      );
      xdo("windowsize", win, "1024", "640");
      await until(() => evaluate(() => innerWidth !== 1440), "the window never took its new size");
      const inner = evaluate(() => [innerWidth, innerHeight]);
      xdo("windowsize", win, String(1024 + 1024 - inner[0]), String(640 + 640 - inner[1]));
      await until(
        () => evaluate(() => innerWidth === 1024 && innerHeight === 640),
        () => `the page is ${JSON.stringify(evaluate(() => [innerWidth, innerHeight]))}, not 1024×640`,
      );
      const s = call("get_settings").value;
      expect(
        call("save_settings", { settings: { ...s, language: "ru", fontScale: 130 } }).ok,
        "the settings are saved",
      );
      await until(
        () =>
          evaluate(
            () =>
              document.documentElement.lang === "ru" &&
              JSON.parse(localStorage.getItem("quorvantel.font") ?? "{}").scale === 130,
          ),
        "the native window never took Russian at 130 %",
      );
      await until(
        () => evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))),
        "the native window never drew a frame",
      );
      // WebKitGTK draws the data text from the pages' own files: Latin in Lilex alone, Cyrillic
      // in JetBrains Mono's subset alone, both 0.6 em wide, as the stack that uses them.
      await until(
        () =>
          evaluate(() =>
            Promise.all([
              document.fonts.load("100px Lilex", "a"),
              document.fonts.load('100px "JetBrains Mono"', "ж"),
            ]).then(() => true),
          ),
        "the native window never loaded the shipped monospaced faces",
      );
      const faces = evaluate(() => {
        const c = document.createElement("canvas").getContext("2d");
        const wide = (font, text) => ((c.font = `100px ${font}`), c.measureText(text.repeat(10)).width);
        const mono = getComputedStyle(document.documentElement).getPropertyValue("--fonts-mono");
        return {
          lilexLatin: wide("Lilex, serif", "i"),
          lilexCyrillic: wide("Lilex, serif", "ж") === wide("serif", "ж"),
          jetBrainsCyrillic: wide('"JetBrains Mono", serif', "ж"),
          jetBrainsLatin: wide('"JetBrains Mono", serif', "i") === wide("serif", "i"),
          stack: [wide(mono, "i"), wide(mono, "ж")],
        };
      });
      const tenAdvances = (x) => Math.abs(x - 600) < 0.5;
      expect(
        tenAdvances(faces.lilexLatin) &&
          faces.lilexCyrillic &&
          tenAdvances(faces.jetBrainsCyrillic) &&
          faces.jetBrainsLatin &&
          faces.stack.every(tenAdvances),
        `the native window's monospaced faces: ${JSON.stringify(faces)}`,
      );
      const boxes = evaluate(() =>
        [".quorvantel-frame [role=menubar]", ".quorvantel-picker", ".quorvantel-window-buttons"].map((q) => {
          const r = document.querySelector(q)?.getBoundingClientRect();
          return r ? [q, r.left, r.top, r.right, r.bottom] : [q];
        }),
      );
      const wrong = [];
      for (const [q, left, top, right, bottom] of boxes)
        if (!(left >= 0 && top >= 0 && right <= 1024 && bottom <= 640))
          wrong.push(`native: ${q} at ${left},${top}–${right},${bottom}`);
      const whole = evaluate(reachInPage);
      wrong.push(...verdict("native window", whole));
      snapshot("main", join(shots, "reach-native-ru-130.png"));
      expect(wrong.length === 0, wrong.join("\n"));

      // The settings window at its first size, its Close pressed with the pointer.
      await openChild("settings", "Settings");
      const settings = evaluate(reachInPage, undefined, "settings");
      // Made as small as it may be, in Russian at 125 % type, the window's own actions stand in sight.
      expect(
        call("save_settings", { settings: { ...call("get_settings").value, language: "ru", fontScale: 125 } }).ok,
        "the settings are saved",
      );
      const least = xdo("search", "--onlyvisible", "--name", "^(Settings|Настройки)$").split("\n")[0];
      xdo("windowsize", least, "200", "200");
      await until(
        () =>
          evaluate(
            () =>
              innerWidth === 480 &&
              innerHeight === 380 &&
              JSON.parse(localStorage.getItem("quorvantel.font") ?? "{}").scale === 125 &&
              new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))),
            undefined,
            "settings",
          ),
        () =>
          `the settings window stands at ${JSON.stringify(evaluate(() => [innerWidth, innerHeight], undefined, "settings"))}, not at its least, 480×380, in Russian at 125 %`,
      );
      const actions = evaluate(settingsActionsInSight, undefined, "settings");
      const leastShot = join(shots, "reach-native-settings-least-ru-125.png");
      call("test_dialog_answer", { path: leastShot });
      call("pick_save_path", { suggested: "reach-native-settings-least-ru-125.png", filters: [] });
      call("test_window_snapshot", { label: "settings", path: leastShot });
      expect(actions.length === 0, `native settings at its least: ${actions.join("\n")}`);
      const close = evaluate(
        () => {
          const r = document.querySelector(".quorvantel-frame [data-action=close]").getBoundingClientRect();
          window.__qvPointer = [];
          addEventListener("mousemove", (e) => window.__qvPointer.push([e.clientX, e.clientY]), true);
          return [r.left + r.width / 2, r.top + r.height / 2];
        },
        undefined,
        "settings",
      );
      expect(verdict("native settings", settings).length === 0, verdict("native settings", settings).join("\n"));
      // Where the page's own corner lies in the desktop's window: learnt from the pointer.
      const child = xdo("search", "--onlyvisible", "--name", "^(Settings|Настройки)$").split("\n")[0];
      xdo("mousemove", "--window", child, "200", "200");
      await until(
        () => evaluate(() => window.__qvPointer.length > 0, undefined, "settings"),
        "the settings page never saw the pointer",
      );
      const [px, py] = evaluate(() => window.__qvPointer.at(-1), undefined, "settings");
      // A click on the strip asks for a move as it is pressed, and that ask
      // arrives after the button is up: then nothing moves, and the page
      // goes on seeing the pointer where it goes (a move begun with no
      // button held would carry the window along and keep the pointer).
      expect(call("frame_action", { action: "startDrag" }, "settings").ok, "the late ask for a move is answered");
      xdo("mousemove", "--window", child, "260", "240");
      await until(
        () => evaluate(() => window.__qvPointer.at(-1), undefined, "settings").join() === [px + 60, py + 40].join(),
        () =>
          `after a move asked with no button held the page saw the pointer at ${evaluate(() => window.__qvPointer.at(-1), undefined, "settings")}, not ${[px + 60, py + 40]}`,
      );
      xdo(
        "mousemove",
        "--window",
        child,
        String(Math.round(close[0] + 200 - px)),
        String(Math.round(close[1] + 200 - py)),
      );
      xdo("click", "1");
      await until(
        () => !call("test_window_probe", { label: "settings" }).ok,
        "a click on Close left the settings window open",
      );

      // The connections window at its own size, in English at 100 % and in
      // Russian at 150 %, with a test's verdict in its foot: the foot stands
      // whole, only the form's body scrolls, no word is cut or broken.
      expect(
        call("save_settings", { settings: { ...call("get_settings").value, language: "en", fontScale: 100 } }).ok,
        "the settings are saved",
      );
      expect(
        call("open_child_window", { surface: "connections", title: "Connections", page: null }).ok,
        "the connections window opens",
      );
      await until(() => loaded("connections", "/child.html"), "the native connections window did not load");
      await until(
        () =>
          evaluate(
            () => document.documentElement.lang === "en" && !!document.querySelector(".quorvantel-form-foot button"),
            undefined,
            "connections",
          ),
        "the connections window's form",
      );
      const conns = xdo("search", "--onlyvisible", "--name", "^Connections$").split("\n")[0];
      const size = evaluate(() => [innerWidth, innerHeight], undefined, "connections");
      const foot = [];
      for (const [language, scale] of [
        ["en", 100],
        ["ru", 150],
      ]) {
        expect(
          call("save_settings", { settings: { ...call("get_settings").value, language, fontScale: scale } }).ok,
          "the settings are saved",
        );
        await until(
          () =>
            evaluate(
              ([l, f]) =>
                document.documentElement.lang === l &&
                JSON.parse(localStorage.getItem("quorvantel.font") ?? "{}").scale === f,
              [language, scale],
              "connections",
            ),
          `the connections window never took ${language} at ${scale} %`,
        );
        await verdictInFoot({ evaluate }, `${language} at ${scale} %`);
        const where = `native connections, ${language} ${scale} %`;
        foot.push(
          ...evaluate(footStands, undefined, "connections").map((p) => `${where}: ${p}`),
          ...wordsVerdict(where, evaluate(brokenWordsInPage, undefined, "connections")),
          ...verdict(where, evaluate(reachInPage, undefined, "connections")),
        );
        snapshot("connections", join(shots, `reach-native-connections-verdict-${language}-${scale}.png`));
      }
      expect(size[0] === 760 && size[1] === 620, `the connections window opened at ${size}, not 760×620`);
      expect(foot.length === 0, foot.join("\n"));

      // It still resizes by its edge and moves by its strip: each pointer
      // step is taken until the window follows.
      const drag = async (from, moved, what) => {
        xdo("mousemove", String(from[0]), String(from[1]));
        xdo("mousedown", "1");
        let step = 0;
        await until(() => {
          step += 4;
          xdo("mousemove", String(from[0] + step), String(from[1] + step));
          return moved();
        }, what);
        xdo("mouseup", "1");
      };
      const before = geometry(conns);
      await drag(
        [before.X + before.WIDTH - 2, before.Y + Math.round(before.HEIGHT / 2)],
        () => evaluate(() => innerWidth, undefined, "connections") > 760,
        "a drag on the window's right edge never widened it",
      );
      const caption = evaluate(
        () => {
          const r = document.querySelector(".quorvantel-frame-caption").getBoundingClientRect();
          return [r.left + 4, r.top + r.height / 2];
        },
        undefined,
        "connections",
      );
      const placed = geometry(conns);
      const edge = (placed.WIDTH - evaluate(() => innerWidth, undefined, "connections")) / 2;
      await drag(
        [placed.X + edge + Math.round(caption[0]), placed.Y + edge + Math.round(caption[1])],
        () => geometry(conns).X !== placed.X,
        "a drag on the window's strip never moved it",
      );

      // The main window: a double click on its strip maximises it and
      // another restores it; so do its own buttons, which name what they
      // will do; its minimise button hides it, and a second start brings it
      // back. No band stands above the page in any of these.
      const probe = () => call("test_window_probe", { label: "main" }).value;
      const strip = () => {
        // A point of the strip that is neither a control nor the menu bar.
        const p = probe();
        const at = evaluate(() => {
          const f = document.querySelector(".quorvantel-frame");
          const r = f.getBoundingClientRect();
          const y = r.top + r.height / 2;
          for (let x = r.right - 1; x > r.left; x--) {
            const hit = document.elementFromPoint(x, y);
            if (hit === f || hit?.getAttribute("role") === "menubar") return [x, y];
          }
          return null;
        });
        expect(at, "the main window's strip has a point that is not a control");
        return [p.outer.x + p.viewX + Math.round(at[0]), p.outer.y + p.viewY + Math.round(at[1])];
      };
      const noBand = (what) => {
        const p = probe();
        expect(
          p.viewY === p.viewX,
          `${what}: the page lies ${p.viewY} px below the frame's top edge and ${p.viewX} px from its side`,
        );
        return p;
      };
      const toggle = () =>
        evaluate(() =>
          document.querySelector(".quorvantel-frame [data-action=toggleMaximize]").getAttribute("aria-label"),
        );
      const named = toggle();
      const doubleClick = () => {
        const [x, y] = strip();
        xdo("mousemove", String(x), String(y));
        xdo("click", "--repeat", "2", "--delay", "80", "1");
      };
      doubleClick();
      await until(() => probe().maximized, "a double click on the main window's strip did not maximise it");
      await until(() => toggle() !== named, "the maximised window's button still offers to maximise");
      const big = noBand("maximised");
      expect(
        big.width === big.workArea.width && big.height === big.workArea.height,
        `the maximised page is ${big.width}×${big.height} in a work area of ${big.workArea.width}×${big.workArea.height}`,
      );
      doubleClick();
      await until(() => !probe().maximized, "a second double click on the main window's strip did not restore it");
      await until(() => toggle() === named, "the restored window's button does not offer to maximise");
      noBand("restored");
      for (const want of [true, false]) {
        evaluate(() => document.querySelector(".quorvantel-frame [data-action=toggleMaximize]").click());
        await until(
          () => probe().maximized === want,
          `the window's own button did not ${want ? "maximise" : "restore"} it`,
        );
        await until(() => (toggle() === named) !== want, "the window's button does not name what it will do");
        noBand(want ? "maximised by its button" : "restored by its button");
      }
      const mapped = () =>
        spawnSync("xprop", ["-id", win, "WM_STATE"], { env, encoding: "utf8" }).stdout?.match(
          /window state: (\w+)/,
        )?.[1];
      evaluate(() => document.querySelector(".quorvantel-frame [data-action=minimize]").click());
      await until(
        () => mapped() === "Iconic",
        () => `the window's own minimise button left it ${mapped()}`,
      );
      const second = spawnSync(join(bin, "quorvantel"), [], { env, encoding: "utf8", timeout: hangGuardMs });
      expect(second.status === 0, `a second start ended ${second.status}: ${second.stderr}`);
      await until(
        () => mapped() === "Normal" && probe().active,
        () => `after a second start the window is ${mapped()}`,
      );
      noBand("brought back by a second start");

      // A screen lower than the connections window's own size: each window
      // opens inside its work area, and the connections window's foot still
      // stands whole there under a test's verdict, only the form scrolling.
      small = await desktop("1024x600");
      smaller = startProgram([], { DISPLAY: small.display, LIBGL_ALWAYS_SOFTWARE: "1" });
      const there = native(bin, smaller.env);
      await until(() => there.loaded("main", "/index.html"), "the main window did not load on the 1024×600 screen");
      expect(
        there.call("open_child_window", { surface: "connections", title: "Connections", page: null }).ok,
        "the connections window opens on the 1024×600 screen",
      );
      await until(() => there.loaded("connections", "/child.html"), "the connections window did not load there");
      await until(
        () => there.evaluate(() => !!document.querySelector(".quorvantel-form-foot button"), undefined, "connections"),
        "the connections window's form on the 1024×600 screen",
      );
      const inside = [];
      for (const label of ["main", "connections"]) {
        const { outer, workArea: area } = there.call("test_window_probe", { label }).value;
        if (!(
          outer.x >= area.x &&
          outer.y >= area.y &&
          outer.x + outer.width <= area.x + area.width &&
          outer.y + outer.height <= area.y + area.height
        ))
          inside.push(
            `the ${label} window opened at ${JSON.stringify(outer)} in a work area of ${JSON.stringify(area)}`,
          );
      }
      await verdictInFoot(there, "1024×600");
      const where = "native connections on a 1024×600 screen";
      inside.push(
        ...there.evaluate(footStands, undefined, "connections").map((p) => `${where}: ${p}`),
        ...wordsVerdict(where, there.evaluate(brokenWordsInPage, undefined, "connections")),
        ...verdict(where, there.evaluate(reachInPage, undefined, "connections")),
      );
      there.snapshot("connections", join(shots, "reach-native-connections-1024x600.png"));
      expect(inside.length === 0, inside.join("\n"));
    } finally {
      program?.stop();
      smaller?.stop();
      small?.stop();
      screen?.stop();
    }
  });
}
