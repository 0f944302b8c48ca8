// Browser flows of the radio groups worked by their keys, as the platform's
// own: every radio group a page draws (the connection form's kinds, its
// Encryption and its colours, the broker form's products, the settings'
// swatches and choices) is one Tab stop, its checked option; the arrows move
// the choice and the caret with it, wrapping at either end; Space keeps the
// option the caret is on. In each window on each of its pages, at the two
// corners of the table of sizes: the keys are the same at every size, and
// between the corners the rows of options fold in every way they can.
import { join } from "node:path";
import { appearance } from "./reach.mjs";
import { childPage } from "./scale.mjs";

const CORNERS = [
  [800, 600, "ru", 150],
  [1280, 800, "en", 100],
];

/** Run in a page: where the caret and the choice stand in the `i`-th drawn radio group. */
function groupState(i) {
  const groups = [...document.querySelectorAll("[role=radiogroup]")].filter((g) => g.checkVisibility());
  const g = groups[i];
  if (!g) return undefined;
  const options = [...g.querySelectorAll("[role=radio], input[type=radio]")];
  const at = (el) => options.findIndex((o) => o === el || o.contains(el));
  return {
    name: g.getAttribute("aria-label") ?? "",
    n: options.length,
    checked: options.findIndex((o) => o.getAttribute("aria-checked") === "true" || o.checked === true),
    focused: at(document.activeElement),
    inside: g.contains(document.activeElement),
  };
}

/** Run in a page: puts the caret on the checked option of the `i`-th drawn radio group (its first when none is). */
function caretOnChecked(i) {
  const g = [...document.querySelectorAll("[role=radiogroup]")].filter((x) => x.checkVisibility())[i];
  const options = [...g.querySelectorAll("[role=radio], input[type=radio]")];
  const el = options.find((o) => o.getAttribute("aria-checked") === "true" || o.checked === true) ?? options[0];
  el.focus();
  return [...document.querySelectorAll("[role=radiogroup]")].filter((x) => x.checkVisibility()).length;
}

/**
 * Works the `i`-th drawn radio group of the page by its keys and answers what
 * did not behave as the platform's radio group; the choice is put back.
 */
async function radioKeys(page, i) {
  const wrong = [];
  const state = () => page.evaluate(groupState, i);
  await page.evaluate(caretOnChecked, i);
  let s = await state();
  const say = (what) => wrong.push(`«${s.name}» (${s.n} options): ${what}`);
  const start = s.checked < 0 ? 0 : s.checked;
  const press = async (key) => (await page.keyboard.press(key), (s = await state()));
  // One Tab stop, both ways.
  await press("Shift+Tab");
  if (s.inside) say(`Shift+Tab from the checked option stays in the group, on option ${s.focused}`);
  await press("Tab");
  if (s.focused !== start) say(`Tab into the group lands on option ${s.focused}, not the checked ${start}`);
  await press("Tab");
  if (s.inside) say(`a second Tab stays in the group, on option ${s.focused}`);
  await press("Shift+Tab");
  if (s.focused !== start) say(`Shift+Tab back into the group lands on option ${s.focused}, not ${start}`);
  // The arrows move the choice and the caret, each way, wrapping at the ends.
  const n = s.n;
  let want = start;
  const step = async (key, by) => {
    await press(key);
    want = (want + by + n) % n;
    if (s.focused !== want || s.checked !== want)
      say(`${key} put the caret on ${s.focused} and the choice on ${s.checked}, not both on ${want}`);
  };
  for (const [key, by] of [
    ["ArrowRight", 1],
    ["ArrowDown", 1],
    ["ArrowLeft", -1],
    ["ArrowUp", -1],
  ])
    await step(key, by);
  // Up to the first and once more, to the last; Down from the last, to the first.
  for (let k = 0; k <= start; k++) await step("ArrowUp", -1);
  await step("ArrowDown", 1);
  await press(" ");
  if (s.checked !== want || s.focused !== want) say(`Space moved the choice to ${s.checked}`);
  for (let k = 0; k < start; k++) await step("ArrowRight", 1);
  return wrong;
}

/** Run in a page: how many radio groups it draws. */
const drawnGroups = () => [...document.querySelectorAll("[role=radiogroup]")].filter((g) => g.checkVisibility()).length;

/** Works every radio group the page draws now; answers what went wrong, with where. */
async function everyGroup(page, where) {
  const wrong = [];
  const count = await page.evaluate(drawnGroups);
  for (let i = 0; i < count; i++) wrong.push(...(await radioKeys(page, i)).map((w) => `${where}: ${w}`));
  return wrong;
}

export async function radioFlows({ test, expect, watch, context, bin, shots, startProgram }) {
  const program = startProgram();
  const env = program.env;
  const child = async (surface, title, ready) => {
    const page = await childPage(context, bin, program, surface, title);
    await page.waitForSelector(ready);
    return page;
  };
  try {
    await program.address;
    // Each window's pages that draw a radio group: the form's general page and its options.
    for (const [surface, title, ready, pages] of [
      ["connections", "Connections", ".quorvantel-conn-pages [role=tab]", ".quorvantel-conn-pages [role=tab]"],
      ["brokers", "Brokers", ".quorvantel-conn-page [role=radiogroup]", null],
      ["settings", "Settings", ".quorvantel-settings-side nav button", ".quorvantel-settings-side nav button"],
    ])
      await test(`radios: every radio group of the ${surface} window is one Tab stop and its arrows move the choice`, async () => {
        const page = await child(surface, title, ready);
        const pw = watch(page);
        const wrong = [];
        try {
          for (const [width, height, language, scale] of CORNERS) {
            await page.setViewportSize({ width, height });
            await appearance(bin, env, page, language, scale);
            const tabs = pages ? page.locator(pages) : null;
            const n = tabs ? await tabs.count() : 1;
            let groups = 0;
            for (let p = 0; p < n; p++) {
              await tabs?.nth(p).click();
              const drawn = await page.evaluate(drawnGroups);
              if (drawn === 0) continue;
              groups += drawn;
              const where = `${surface} ${tabs ? `«${await tabs.nth(p).textContent()}» ` : ""}${width}×${height} ${language} ${scale} %`;
              wrong.push(...(await everyGroup(page, where)));
            }
            if (groups === 0) wrong.push(`${surface} ${width}×${height} ${language} ${scale} %: no radio group drawn`);
            await page.screenshot({ path: join(shots, `radios-${surface}-${width}-${language}-${scale}.png`) });
          }
          expect(wrong.length === 0, wrong.join("\n"));
          await pw.check();
        } finally {
          await page.close();
        }
      });
  } finally {
    program.stop();
  }
}
