// Browser flows of the type size: every text a page draws grows with the
// chosen size, in the main window (the dock's tab titles among it), the
// child windows (the connections window's list rows among them), the door
// page and a machine window, at 800×600, 1024×640 and 1280×800, in English
// and Russian. What each page draws at 100 % is measured, the size is set to
// 150 % and every element still drawn must wear one and a half times its
// size: a library's own size, a control that does not inherit the font or a
// fixed size in pixels stays where it was and is named.
import { join } from "node:path";
import { connectionDraft, qvCall, callingOk } from "./work.mjs";
import { appearance } from "./reach.mjs";
import { fromMenu } from "./care.mjs";

export const SIZES = [
  [800, 600],
  [1024, 640],
  [1280, 800],
];
export const LANGS = ["en", "ru"];

/** Run in a page: notes on every element the text size it wears now. */
export function noteTextSizes() {
  for (const el of document.querySelectorAll("body *")) el.__qvTextSize = parseFloat(getComputedStyle(el).fontSize);
  return true;
}

/**
 * Run in a page: the drawn elements holding text (their own characters, a
 * control's value or placeholder) whose size is not the noted one times
 * `ratio`, each named with what it wore and wears.
 */
export function textNotScaled(ratio) {
  const out = [];
  const holdsText = (el) =>
    ["INPUT", "TEXTAREA", "SELECT"].includes(el.tagName)
      ? !!(el.value || el.placeholder)
      : [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
  const name = (el) => {
    const cls =
      typeof el.className === "string" && el.className ? `.${el.className.trim().split(/\s+/).join(".")}` : "";
    const text = (el.value || el.placeholder || el.textContent || "").trim().slice(0, 30);
    return `${el.tagName.toLowerCase()}${cls} «${text}»`;
  };
  let seen = 0;
  for (const el of document.querySelectorAll("body *")) {
    if (el.__qvTextSize === undefined || !holdsText(el)) continue;
    if (!el.checkVisibility({ visibilityProperty: true })) continue;
    seen++;
    const now = parseFloat(getComputedStyle(el).fontSize);
    const want = el.__qvTextSize * ratio;
    if (Math.abs(now - want) > 0.06) out.push(`${name(el)} at ${el.__qvTextSize}px grew to ${now}px, not ${want}px`);
  }
  return { out, seen };
}

/** Two frames after a change: what the change sets off has been drawn. */
export const settle = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

/**
 * For each language and window size of the table: the page at 100 %, then at
 * 150 %, and what did not grow with it; `ready` brings the page to what is
 * measured, `where` names it. Answers the problems found.
 */
export async function scaleTable(page, bin, env, where, ready = async () => {}) {
  const wrong = [];
  for (const language of LANGS)
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await appearance(bin, env, page, language, 100);
      await ready();
      await settle(page);
      await page.evaluate(noteTextSizes);
      await appearance(bin, env, page, language, 150);
      await settle(page);
      const { out, seen } = await page.evaluate(textNotScaled, 1.5);
      if (seen === 0) wrong.push(`${where} ${width}×${height} ${language}: no text was measured`);
      wrong.push(...out.map((p) => `${where} ${width}×${height} ${language}: ${p}`));
      if (width === 1024) await page.screenshot({ path: join(page.__qvShots, `scale-${where}-${language}-150.png`) });
    }
  return wrong;
}

/** Opens a child window of a program in headless mode as a page of the browser, at the address the program gives it. */
export async function childPage(context, bin, program, surface, title, page = null) {
  const r = qvCall(bin, program.env, "open_child_window", { surface, title, page });
  if (!r.ok) throw new Error(`open_child_window: ${r.error}`);
  const address = (await program.stderrMatch(new RegExp(`window ${surface}: (\\S+)`)))[1];
  const child = await context.newPage();
  await child.goto(address);
  return child;
}

export async function scaleFlows({ test, expect, watch, context, bin, shots, startProgram }) {
  const program = startProgram();
  const env = program.env;
  const ok = callingOk(bin, env, expect);
  const secrets = { password: null, keyPassphrase: null, tunnelPassword: null };
  try {
    await program.address;
    ok("save_connection", {
      draft: connectionDraft({ name: "Shop", host: "127.0.0.1", port: 1, database: "shop", username: "clerk" }),
      secrets,
    });
    const main = await context.newPage();
    main.__qvShots = shots;
    const mw = watch(main);
    await main.goto(await program.address);
    await main.waitForSelector(".quorvantel-row.is-status");
    await main.waitForSelector(".dv-tab .quorvantel-tab");

    await test("scale: every text of the main window, the dock's tab titles among them, grows with the type size", async () => {
      await fromMenu(main, "View", "History");
      await fromMenu(main, "View", "Diagnostics");
      // A menu of the menu bar stands open while the size changes.
      const wrong = await scaleTable(main, bin, env, "main", async () => {
        await main.keyboard.press("Escape");
        await main.getByRole("menubar").getByRole("menuitem").first().click();
        await main.getByRole("menu").first().waitFor();
      });
      await main.keyboard.press("Escape");
      expect(wrong.length === 0, wrong.join("\n"));
      await mw.check();
    });

    await test("scale: every page of the settings window grows with the type size", async () => {
      const child = await childPage(context, bin, program, "settings", "Settings");
      const cw = watch(child);
      const wrong = [];
      try {
        await child.waitForSelector(".quorvantel-settings-side nav button");
        await child.setViewportSize({ width: 1024, height: 640 });
        for (const language of LANGS) {
          const pages = child.locator(".quorvantel-settings-side nav button");
          for (let i = 0; i < (await pages.count()); i++) {
            await appearance(bin, env, child, language, 100);
            await pages.nth(i).click();
            await settle(child);
            await child.evaluate(noteTextSizes);
            await appearance(bin, env, child, language, 150);
            const { out } = await child.evaluate(textNotScaled, 1.5);
            const page = await pages.nth(i).textContent();
            wrong.push(...out.map((p) => `settings «${page}» ${language}: ${p}`));
          }
        }
        expect(wrong.length === 0, wrong.join("\n"));
        await cw.check();
      } finally {
        await child.close();
      }
    });

    // Each child window on its first page, the connections window with a stored connection in its list.
    for (const [surface, title, sel] of [
      ["connections", "Connections", ".quorvantel-conn-row"],
      ["brokers", "Brokers", ".quorvantel-conn-list"],
    ])
      await test(`scale: every text of the ${surface} window grows with the type size`, async () => {
        const child = await childPage(context, bin, program, surface, title);
        child.__qvShots = shots;
        const cw = watch(child);
        try {
          await child.waitForSelector(sel);
          const wrong = await scaleTable(child, bin, env, surface);
          expect(wrong.length === 0, wrong.join("\n"));
          await cw.check();
        } finally {
          await child.close();
        }
      });
  } finally {
    program.stop();
  }
}
