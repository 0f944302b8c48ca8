// Flows of the exit question with a child window open: the main window's
// close is held over work nobody saved, and the question "Leave with
// unfinished work?" is seen wherever the child windows stand. Every window
// asks it, so the window standing in front (a child window stands above the
// main one) shows it whole inside itself, its answers under the pointer; Stay
// in one window takes the question from every window. In Chromium (each
// window a page of its own) at 800×600, 1024×640 and 1280×800, at 100 % and
// 150 % type, in English and Russian; and in the program's native windows
// under Xvfb with a window manager, where the window on top of the desktop's
// stack is the one measured.
import { join } from "node:path";
import { spawnSync } from "node:child_process";
import { until } from "./guard.mjs";
import { qvCall, callingOk } from "./work.mjs";
import { desktop, desktopMissing, native } from "./reach.mjs";
import { LANGS, SIZES, childPage } from "./scale.mjs";

const MASTER = "a master password for the exit question";

/**
 * Run in a page: whether it shows the exit question whole inside the window,
 * its Stay and Leave under the pointer at their centres; answers what is
 * wrong, or nothing when it is seen.
 */
export function questionSeen() {
  const d = [...document.querySelectorAll("dialog[open][role=alertdialog]")].find((x) =>
    x.querySelector(".quorvantel-dialog-foot button"),
  );
  if (!d) return "no exit question is open";
  const r = d.getBoundingClientRect();
  if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5)
    return `the question stands at ${Math.round(r.left)},${Math.round(r.top)}–${Math.round(r.right)},${Math.round(r.bottom)} in a ${innerWidth}×${innerHeight} window`;
  for (const b of d.querySelectorAll(".quorvantel-dialog-foot button")) {
    const c = b.getBoundingClientRect();
    const hit = document.elementFromPoint(c.left + c.width / 2, c.top + c.height / 2);
    if (!hit || !b.contains(hit)) return `«${b.textContent}» is not under the pointer at its centre`;
  }
  return "";
}

/** Run in a page: whether any exit question stands open in it. */
const asking = () => !!document.querySelector("dialog[open][role=alertdialog]");

/** Run in a page: presses the open question's first button, Stay. */
const pressStay = () => document.querySelector("dialog[open][role=alertdialog] .quorvantel-dialog-foot button").click();

/**
 * Run in the main window: puts text that is in no file into the console,
 * which holds the window's close; a window that shows no console yet is
 * given a new script first, from its File menu (in English).
 */
async function typeIntoConsole(text) {
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  if (!document.querySelector(".quorvantel-editor .cm-content")) {
    document.querySelector("[role=menubar] [role=menuitem]").click();
    await frame();
    const row = [...document.querySelectorAll("[role=menu] .quorvantel-menu-row")].find(
      (r) => r.querySelector(".quorvantel-menu-label")?.textContent === "New script",
    );
    row?.click();
    await frame();
  }
  const editor = document.querySelector(".quorvantel-editor .cm-content");
  if (!editor) return false;
  editor.focus();
  document.execCommand("insertText", false, text);
  return true;
}

// The pages stand side by side and only one is in front, where frames are
// drawn: the others are polled on a timer rather than waited on by frame
// (each measure lays the page out itself).
const POLL = { polling: 50 };

/** Waits until a page has taken the language and type size the settings hold. */
const drawnIn = (page, language, scale) =>
  page.waitForFunction(
    ([l, f]) =>
      document.documentElement.lang === l && JSON.parse(localStorage.getItem("quorvantel.font") ?? "{}").scale === f,
    [language, scale],
    POLL,
  );

/**
 * Whether the program holds the main window's report of work nobody saved:
 * without it the close would not be held, and the program would end.
 */
const heldElsewhere = (bin, env) => {
  const r = qvCall(bin, env, "unsaved_elsewhere");
  return r.ok && r.value > 0;
};

export async function exitQuestionFlows({ test, skip, expect, watch, context, bin, shots, startProgram }) {
  await test("exit question: with the settings and connections windows open, the main window's close is asked about in every window, each showing it whole, and Stay in a child window ends it in all, at every size and type size in both languages", async () => {
    const program = startProgram();
    const env = program.env;
    const ok = callingOk(bin, env, expect);
    const main = await context.newPage();
    const pages = [main];
    try {
      await program.address;
      ok("unlock_secrets", { master: MASTER, again: MASTER }, "settings");
      await main.goto(await program.address);
      await main.waitForSelector(".quorvantel-row.is-status");
      expect(await main.evaluate(typeIntoConsole, "select 'not in a file'"), "the console takes text");
      await until(() => heldElsewhere(bin, env), "the program never heard of the console's text");
      const children = {};
      for (const [surface, title] of [
        ["settings", "Settings"],
        ["connections", "Connections"],
      ]) {
        const page = await childPage(context, bin, program, surface, title);
        await page.waitForSelector(".quorvantel-child .quorvantel-frame");
        children[surface] = page;
        pages.push(page);
      }
      // Dialogs come and go without their fades: nothing is waited for but the question.
      await Promise.all(pages.map((p) => p.emulateMedia({ reducedMotion: "reduce" })));
      const watched = pages.map(watch);
      const wrong = [];
      for (const language of LANGS)
        for (const [width, height] of SIZES)
          for (const scale of [100, 150]) {
            await Promise.all(pages.map((p) => p.setViewportSize({ width, height })));
            ok("save_settings", { settings: { ...ok("get_settings"), language, fontScale: scale } });
            await Promise.all(pages.map((p) => drawnIn(p, language, scale)));
            const where = `${width}×${height} ${language} ${scale} %`;
            await main.evaluate(() => document.querySelector(".quorvantel-frame [data-action=close]").click());
            await Promise.all(pages.map((p) => p.waitForFunction(asking, undefined, POLL)));
            for (const [surface, p] of Object.entries(children)) {
              const said = await p.evaluate(questionSeen);
              if (said) wrong.push(`${surface} ${where}: ${said}`);
            }
            if (width === 800 && scale === 150)
              await children.settings.screenshot({ path: join(shots, `exit-question-settings-${language}-150.png`) });
            // The person answers in the window in front; the others follow.
            await children.settings.evaluate(pressStay);
            await Promise.all(
              pages.map((p) =>
                p.waitForFunction(() => !document.querySelector("dialog[open][role=alertdialog]"), undefined, POLL),
              ),
            );
          }
      expect(wrong.length === 0, wrong.join("\n"));
      for (const w of watched) await w.check();
    } finally {
      for (const p of pages) await p.close();
      program.stop();
    }
  });

  const name =
    "exit question: in the native windows under a window manager, with the settings window standing above the main window, the main window's close shows the question in the window on top of the desktop, whole, at the main window's sizes down to its least, in English at 100 % and Russian at 150 %, and Stay there ends it in the main window too";
  const missing = desktopMissing();
  if (missing.length) return skip(name, `${missing.join(" and ")} not installed`);
  await test(name, async () => {
    let screen;
    let program;
    try {
      screen = await desktop("1280x800");
      program = startProgram([], { DISPLAY: screen.display, LIBGL_ALWAYS_SOFTWARE: "1" });
      const env = program.env;
      const { call, xdo, evaluate, loaded, geometry, snapshot, openChild } = native(bin, env);
      await until(() => loaded("main", "/index.html"), "the native main window did not load");
      expect(call("unlock_secrets", { master: MASTER, again: MASTER }, "settings").ok, "the vault is made");
      await until(
        () => evaluate(() => !!document.querySelector(".quorvantel-row.is-status")),
        "the native main window's footer",
      );
      await until(
        () => evaluate(typeIntoConsole, "select 'not in a file'"),
        "the native main window's console never took text",
      );
      await until(() => heldElsewhere(bin, env), "the program never heard of the console's text");
      await openChild("settings", "Settings");
      const mainWin = xdo("search", "--onlyvisible", "--name", "^Quorvantel$").split("\n")[0];
      const settingsWin = xdo("search", "--onlyvisible", "--name", "^(Settings|Настройки)$").split("\n")[0];
      /** The program's window the desktop stacks highest: the one a person sees in front. */
      const onTop = () => {
        const said = spawnSync("xprop", ["-root", "_NET_CLIENT_LIST_STACKING"], { env, encoding: "utf8" }).stdout ?? "";
        const stack = (said.split("#")[1] ?? "").split(",").map((x) => Number.parseInt(x.trim(), 16));
        const at = (w) => stack.indexOf(Number(w));
        return at(settingsWin) > at(mainWin) ? "settings" : "main";
      };
      const wrong = [];
      for (const [width, height, language, scale] of [
        [1280, 800, "en", 100],
        [1024, 640, "ru", 150],
        [900, 560, "en", 100],
        [900, 560, "ru", 150],
      ]) {
        const inner = evaluate(() => [innerWidth, innerHeight]);
        const outer = geometry(mainWin);
        xdo("windowsize", mainWin, String(outer.WIDTH + width - inner[0]), String(outer.HEIGHT + height - inner[1]));
        await until(
          () =>
            evaluate(() => innerWidth !== 0 && innerHeight !== 0) &&
            evaluate(() => [innerWidth, innerHeight]).join() === [width, height].join(),
          () => `the main window's page is ${evaluate(() => [innerWidth, innerHeight])}, not ${width}×${height}`,
        );
        expect(
          call("save_settings", { settings: { ...call("get_settings").value, language, fontScale: scale } }).ok,
          "the settings are saved",
        );
        for (const label of ["main", "settings"])
          await until(
            () =>
              evaluate(
                ([l, f]) =>
                  document.documentElement.lang === l &&
                  JSON.parse(localStorage.getItem("quorvantel.font") ?? "{}").scale === f,
                [language, scale],
                label,
              ),
            `the ${label} window never took ${language} at ${scale} %`,
          );
        const where = `main window ${width}×${height}, ${language} ${scale} %`;
        evaluate(() => document.querySelector(".quorvantel-frame [data-action=close]").click());
        await until(() => evaluate(asking, undefined, "main"), `${where}: the main window never asked`);
        const top = onTop();
        if (top !== "settings") wrong.push(`${where}: the settings window no longer stands above the main window`);
        await until(
          () => evaluate(asking, undefined, top),
          () => `${where}: the ${top} window, on top of the desktop, shows no question`,
        );
        await until(
          () =>
            evaluate(
              () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))),
              undefined,
              top,
            ),
          `${where}: the ${top} window never drew a frame`,
        );
        const said = evaluate(questionSeen, undefined, top);
        if (said) wrong.push(`${where}: in the ${top} window, ${said}`);
        snapshot(top, join(shots, `exit-question-native-${top}-${width}-${language}-${scale}.png`));
        evaluate(pressStay, undefined, top);
        for (const label of ["main", "settings"])
          await until(() => !evaluate(asking, undefined, label), `${where}: the ${label} window still asks after Stay`);
      }
      expect(wrong.length === 0, wrong.join("\n"));
    } finally {
      program?.stop();
      screen?.stop();
    }
  });
}
