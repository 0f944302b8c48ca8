// Browser flows of the building blocks as the main window wears them: the
// arrow keys in the result panel's tool rail (a toolbar drawn by hand), the
// console's SQL colours from the grammar in both schemes, and the hints of
// the glyph-only buttons in place of the browser's tooltips. One program and
// one SQLite file; screenshots in both schemes.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { connectionDraft, callingOk } from "./work.mjs";
import { consolePage, exactly } from "./console-page.mjs";
import { shoot } from "./care.mjs";

/** The hint on the page (none, or one) and the box of the control it belongs to. */
async function hintBeside(page, control) {
  return page.evaluate(
    (el) => {
      const tips = [...document.querySelectorAll("[role=tooltip]")].filter((t) => t.matches(":popover-open"));
      const r = (b) => ({ left: b.left, top: b.top, right: b.right, bottom: b.bottom });
      return {
        count: tips.length,
        text: tips[0]?.textContent,
        hint: tips[0] && r(tips[0].getBoundingClientRect()),
        control: r(el.getBoundingClientRect()),
        view: { width: innerWidth, height: innerHeight },
      };
    },
    await control.elementHandle(),
  );
}

export async function toolkitFlows({ test, expect, watch, context, bin, shots, startProgram }) {
  const tmp = mkdtempSync(join(tmpdir(), "qv-ui-toolkit-"));
  const file = join(tmp, "notes.db");
  execFileSync("python3", [
    "-c",
    `import sqlite3; c = sqlite3.connect(${JSON.stringify(file)}); c.execute("create table t (x integer, name text)"); c.commit()`,
  ]);
  const program = startProgram();
  const env = program.env;
  const ok = callingOk(bin, env, expect);
  const page = await context.newPage();
  const pw = watch(page);
  const { editor, result, strip, run, typeInConsole, pick } = consolePage(page);
  const rail = result.getByRole("toolbar", { name: "Result tools" });
  /** The hint shown for a control: exactly one, its text, 4 pixels below it (or above when there is no room) and inside the window. */
  const expectHint = async (control, text, what) => {
    await page.waitForFunction(() =>
      [...document.querySelectorAll("[role=tooltip]")].some(
        (t) => t.matches(":popover-open") && t.style.visibility !== "hidden",
      ),
    );
    const h = await hintBeside(page, control);
    expect(h.count === 1 && h.text === text, `${what}: the hint reads ${JSON.stringify(h)}`);
    const below = Math.abs(h.hint.top - (h.control.bottom + 4)) < 0.5;
    const tall = h.hint.bottom - h.hint.top;
    const above = Math.abs(h.hint.bottom - (h.control.top - 4)) < 0.5 && h.control.bottom + 4 + tall > h.view.height;
    expect(below || above, `${what}: the hint stands ${JSON.stringify(h)}`);
    expect(
      h.hint.left >= 0 && h.hint.right <= h.view.width && h.hint.top >= 0 && h.hint.bottom <= h.view.height,
      `${what}: the hint leaves the window ${JSON.stringify(h)}`,
    );
  };
  const noHint = () =>
    page.waitForFunction(
      () => ![...document.querySelectorAll("[role=tooltip]")].some((t) => t.matches(":popover-open")),
    );
  const focusedName = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label"));
  try {
    await program.address;
    // A file is the program's to read only once chosen in its own dialog.
    ok("test_dialog_answer", { path: file });
    ok("pick_open_path");
    ok("save_connection", {
      draft: connectionDraft({ name: "notes", kind: "sqlite", database: file }),
      secrets: { password: null, keyPassphrase: null, tunnelPassword: null },
    });
    await page.goto(await program.address);
    await page.getByRole("menubar").waitFor();
    await pick("notes");
    await strip.locator("span", { hasText: exactly("notes") }).waitFor();

    await test("toolkit: the result rail's arrow keys step over the tools that cannot be used, wrap and go to its ends", async () => {
      // Columns and no rows: turning a row and drawing bars are refused, the rest may be used.
      await run("select x, name from t where x > 0");
      const tool = (name) => rail.getByRole("button", { name, exact: true });
      for (const name of ["Read one row down the page", "Draw these rows as bars"])
        expect(await tool(name).isDisabled(), `${name} is refused without rows`);
      const usable = await rail.locator("button:not([disabled])").evaluateAll((bs) => bs.map((b) => b.ariaLabel));
      expect(
        JSON.stringify(usable.filter((n) => n !== "Filter and order the whole table")) ===
          JSON.stringify([
            "Show a filter box over every column",
            "Find in results…",
            "Show the cell value",
            "Export the result",
          ]),
        `the usable tools: ${usable}`,
      );
      // The caret comes by the keyboard, as it would by Tab.
      await page.keyboard.press("Shift");
      await tool("Find in results…").focus();
      const steps = [
        ["ArrowDown", "Show the cell value"],
        ["ArrowDown", "Export the result"],
        ["ArrowDown", usable[0]],
        ["ArrowUp", usable.at(-1)],
        ["Home", usable[0]],
        ["End", usable.at(-1)],
        // A vertical rail leaves the sideways arrows alone.
        ["ArrowLeft", usable.at(-1)],
        ["ArrowRight", usable.at(-1)],
        ["ArrowUp", usable.at(-2)],
      ];
      for (const [key, want] of steps) {
        await page.keyboard.press(key);
        const at = await focusedName();
        expect(at === want, `${key} puts the caret on ${at}, not ${want}`);
      }
      // The tool the caret came to by the keyboard shows its hint.
      await expectHint(tool(usable.at(-2)), usable.at(-2), "the tool under the caret");
      await shoot(page, shots, "toolkit-rail", bin, env);
      await pw.check();
    });

    await test("toolkit: a glyph button's hint comes on hover and on the keyboard's caret, below it and inside the window, and the browser draws none", async () => {
      // The caret leaves the rail: the hint it showed goes with it.
      await editor.click();
      await noHint();
      const glyphTitles = await page
        .locator(".quorvantel-button.is-glyph[title], .dv-default-tab-action[title]")
        .count();
      expect(glyphTitles === 0, `${glyphTitles} glyph buttons still carry a title for the browser's tooltip`);
      // The window's close button stands at the right edge: its hint is kept inside the window.
      const close = page.locator(".quorvantel-window-buttons [data-action=close]");
      await close.hover();
      await expectHint(close, "Close", "the window's close button");
      await shoot(page, shots, "toolkit-close-hint", bin, env);
      await page.mouse.move(400, 400);
      await noHint();
      // A refused tool says why on hover, and its description says the same.
      const turn = rail.getByRole("button", { name: "Read one row down the page", exact: true });
      await turn.hover();
      await expectHint(turn, "No rows to turn on their side", "a refused tool");
      expect(
        (await turn.getAttribute("aria-description")) === "No rows to turn on their side",
        "the refused tool's description says why",
      );
      await page.mouse.move(400, 400);
      await noHint();
      // On the keyboard's caret, and put away by Escape.
      const add = page.getByRole("button", { name: "Add a connection", exact: true });
      await page.keyboard.press("Shift");
      await add.focus();
      await expectHint(add, "Add a connection", "the tree's add button");
      await page.keyboard.press("Escape");
      await noHint();
      await editor.click();
      await pw.check();
    });

    await test("toolkit: the console colours the grammar's words apart from names, in the theme's colours of both schemes", async () => {
      await typeInConsole("select x, 'a' as name, 42 from t -- note");
      const colours = () =>
        page.evaluate(() => {
          const line = document.querySelector(".quorvantel-editor .cm-line");
          const colourOf = (text) => {
            const walk = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
            for (let n = walk.nextNode(); n; n = walk.nextNode())
              if (n.textContent.includes(text)) return getComputedStyle(n.parentElement).color;
            return null;
          };
          const role = (name) => {
            const probe = document.createElement("span");
            probe.style.color = `var(--colors-${name})`;
            line.append(probe);
            const c = getComputedStyle(probe).color;
            probe.remove();
            return c;
          };
          return {
            keyword: colourOf("select"),
            name: colourOf("x,"),
            string: colourOf("'a'"),
            number: colourOf("42"),
            comment: colourOf("-- note"),
            roles: {
              keyword: role("sql-keyword"),
              text: role("text-default"),
              string: role("sql-string"),
              number: role("sql-number"),
              comment: role("sql-comment"),
            },
          };
        });
      const settings = ok("get_settings");
      const seen = {};
      try {
        for (const scheme of ["light", "dark"]) {
          ok("save_settings", { settings: { ...settings, colorScheme: scheme } });
          await page.waitForFunction((s) => document.documentElement.getAttribute("data-color-scheme") === s, scheme);
          const c = (seen[scheme] = await colours());
          const said = `${scheme}: ${JSON.stringify(c)}`;
          expect(c.keyword === c.roles.keyword && c.keyword !== c.name, `a keyword wears its colour, ${said}`);
          expect(c.name === c.roles.text, `a name stays in the text colour, ${said}`);
          for (const k of ["string", "number", "comment"]) expect(c[k] === c.roles[k], `the ${k} colour, ${said}`);
          await page.screenshot({
            path: join(shots, `toolkit-console-${scheme}.png`),
            clip: { x: 0, y: 0, width: 1280, height: 360 },
          });
        }
      } finally {
        ok("save_settings", { settings });
      }
      expect(seen.light.keyword !== seen.dark.keyword, `the keyword follows the scheme: ${seen.light.keyword}`);
      await pw.check();
    });
  } finally {
    await page.close().catch(() => {});
    program.stop();
    rmSync(tmp, { recursive: true, force: true });
  }
}
