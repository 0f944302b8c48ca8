// Browser flows of the result panel on one program over a SQLite file of
// pictures: the view tabs' keys move the caret with the selection and raise
// no error; the value pane draws a whole PNG and says of one cut at the
// display limit that it is cut, in both languages; and at the main window's
// least size (900×560) the find bar keeps every control inside the window and
// every word whole, in both languages at 100 % and 150 % type.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { callingOk, connectionDraft } from "./work.mjs";
import { consolePage, exactly } from "./console-page.mjs";
import { appearance } from "./reach.mjs";
import { brokenWordsInPage, wordsVerdict } from "./words.mjs";
import { catalogue } from "./catalogue.mjs";
import { until } from "./guard.mjs";

const MASTER = "a master password for the result panel";

/**
 * A SQLite file with a table of two PNGs: "dot", small and whole, and
 * "noise", whose bytes' hexadecimal text is longer than the grid's display
 * limit. Answers the noise picture's size in bytes.
 */
function picturesFile(file) {
  const script = `
import random, sqlite3, struct, sys, zlib
def png(w, h, seed):
    r = random.Random(seed)
    raw = b"".join(b"\\x00" + bytes(r.getrandbits(8) for _ in range(3 * w)) for _ in range(h))
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    return (b"\\x89PNG\\r\\n\\x1a\\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
noise = png(140, 140, 7)
c = sqlite3.connect(sys.argv[1])
c.execute("create table pics (name text, img blob)")
c.execute("insert into pics values ('dot', ?), ('noise', ?)", (png(4, 4, 1), noise))
c.commit()
print(len(noise))
`;
  return Number(execFileSync("python3", ["-c", script, file], { encoding: "utf8" }).trim());
}

/**
 * Run in the page: every control of the bar `selector` where it stands, with
 * nothing scrolled: inside the bar, inside the window, and what the page's
 * hit test finds at its centre. Answers what is not.
 */
function controlsInPlace(selector) {
  const bar = document.querySelector(selector);
  if (!bar) return [`no ${selector}`];
  const b = bar.getBoundingClientRect();
  const out = [];
  for (const el of bar.querySelectorAll("button, input")) {
    const r = el.getBoundingClientRect();
    const name = `${el.tagName.toLowerCase()} «${(el.textContent || el.getAttribute("aria-label") || "").trim()}»`;
    const at = `${Math.round(r.left)}–${Math.round(r.right)} × ${Math.round(r.top)}–${Math.round(r.bottom)}`;
    if (r.left < Math.max(0, b.left) - 0.5 || r.right > Math.min(innerWidth, b.right) + 0.5)
      out.push(
        `${name} stands at x ${at}, outside the bar's ${Math.round(b.left)}–${Math.round(b.right)} or the window's ${innerWidth}`,
      );
    else if (r.top < Math.max(0, b.top) - 0.5 || r.bottom > Math.min(innerHeight, b.bottom) + 0.5)
      out.push(`${name} stands at y ${at}, outside the bar's ${Math.round(b.top)}–${Math.round(b.bottom)}`);
    else {
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!hit || !(hit === el || el.contains(hit))) out.push(`${name}: a click at its centre lands elsewhere`);
    }
  }
  return out;
}

export async function resultsAgainFlows({ test, expect, watch, context, bin, shots, startProgram }) {
  const tmp = mkdtempSync(join(tmpdir(), "qv-ui-results-"));
  const program = startProgram();
  const env = program.env;
  const ok = callingOk(bin, env, expect);
  const page = await context.newPage();
  // Each flow watches the page from its start: an error is the failure of the flow it happened in.
  const watchFromHere = async () => {
    await page.evaluate(() => (window.__qvWindowErrors?.splice(0), window.__qvViolations?.splice(0)));
    return watch(page);
  };
  let pw = watch(page);
  const { result, run, pick, strip } = consolePage(page);
  const tabs = result.getByRole("tablist");
  try {
    await program.address;
    ok("unlock_secrets", { master: MASTER, again: MASTER }, "settings");
    const file = join(tmp, "pictures.db");
    const noiseBytes = picturesFile(file);
    expect(2 + 2 * noiseBytes > 65536, `the noise picture's text, ${2 + 2 * noiseBytes} bytes, is cut in the grid`);
    ok("test_dialog_answer", { path: file });
    ok("pick_open_path");
    const none = { password: null, keyPassphrase: null, tunnelPassword: null };
    ok("save_connection", {
      draft: connectionDraft({ name: "Pictures", kind: "sqlite", database: file }),
      secrets: none,
    });
    await page.setViewportSize({ width: 1280, height: 760 });
    await page.goto(await program.address);
    await page.getByRole("menubar").waitFor();
    await pick("Pictures");
    await strip.locator(":scope > span", { hasText: exactly("Pictures") }).waitFor();
    await run("select name, img from pics order by name");

    await test("results again: the view tabs' Left, Right, Home and End move the caret and the one tab stop with the selection", async () => {
      // A run writes the output log: Rows and Output.
      const tab = (name) => tabs.getByRole("tab", { name, exact: true });
      await tab("Rows").click();
      const wrong = [];
      for (const [key, to] of [
        ["ArrowRight", "Output"],
        ["ArrowRight", "Rows"],
        ["ArrowLeft", "Output"],
        ["Home", "Rows"],
        ["End", "Output"],
      ]) {
        await page.keyboard.press(key);
        let seen;
        await until(
          async () =>
            (seen = await tabs.evaluate((list) => {
              const all = [...list.querySelectorAll("[role=tab]")];
              return {
                selected: all.filter((t) => t.getAttribute("aria-selected") === "true").map((t) => t.textContent),
                stop: all.filter((t) => t.tabIndex === 0).map((t) => t.textContent),
                caret: list.contains(document.activeElement) ? document.activeElement.textContent : null,
              };
            })).caret === to,
          () => `after ${key} the caret is on ${JSON.stringify(seen)}, not ${to}`,
        ).catch((e) => wrong.push(e.message));
        if (seen.selected.join() !== to || seen.stop.join() !== to)
          wrong.push(`after ${key}: ${JSON.stringify(seen)}, not all on ${to}`);
      }
      await page.screenshot({ path: join(shots, "results-again-view-tabs.png") });
      await tab("Rows").click();
      expect(wrong.length === 0, wrong.join("\n"));
      await pw.check();
    });

    pw = await watchFromHere();
    await test("results again: the value pane draws a whole PNG, and says of one cut at the display limit that it is cut, in both languages", async () => {
      const cell = (name) =>
        result
          .locator(".quorvantel-grid-body [role=row]")
          .filter({ has: page.locator("[role=gridcell]", { hasText: exactly(name) }) })
          .locator("[role=gridcell]")
          .nth(1);
      const pane = page.locator("aside.quorvantel-value");
      const wrong = [];
      for (const language of ["en", "ru"]) {
        const words = catalogue(language);
        await appearance(bin, env, page, language, 100);
        if (!(await pane.count())) await result.getByRole("button", { name: words["value.show"] }).click();
        // The whole picture: drawn, with the way to its bytes.
        await cell("dot").click();
        await pane.getByRole("button", { name: words["value.showBytes"] }).waitFor();
        await until(
          () => pane.locator("canvas").evaluate((c) => c.width === 4 && c.height === 4),
          `${language}: the whole picture was not drawn 4×4`,
        );
        await page.screenshot({ path: join(shots, `results-again-whole-picture-${language}.png`) });
        // The cut one: said to be cut, dumped, and no way to a picture that cannot be drawn.
        await cell("noise").click();
        const cut = new RegExp(
          "^" +
            words["value.imageCut"]
              .replace(/[.*+?^${}()|[\]\\]/g, "\\$&")
              .replace("\\{\\{format\\}\\}", "PNG")
              .replace("\\{\\{count, count\\}\\}", "32[\\s,\u00a0\u202f]?767") +
            "$",
        );
        await pane.getByText(cut).waitFor();
        const seen = await pane.evaluate((p) => ({
          buttons: [...p.querySelectorAll("button")].map((b) => b.textContent),
          canvas: !!p.querySelector("canvas"),
          dump: p.querySelector("pre")?.textContent.split("\n")[0] ?? null,
        }));
        const want = {
          buttons: [],
          canvas: false,
          dump: "00000000  89 50 4e 47 0d 0a 1a 0a 00 00 00 0d 49 48 44 52  .PNG........IHDR",
        };
        if (JSON.stringify(seen) !== JSON.stringify(want))
          wrong.push(`${language}: the cut picture's pane holds ${JSON.stringify(seen)}, not ${JSON.stringify(want)}`);
        await page.screenshot({ path: join(shots, `results-again-cut-picture-${language}.png`) });
      }
      await appearance(bin, env, page, "en", 100);
      await result.getByRole("button", { name: "Show the cell value" }).click();
      await pane.waitFor({ state: "detached" });
      expect(wrong.length === 0, wrong.join("\n"));
      await pw.check();
    });

    pw = await watchFromHere();
    await test("results again: at 900×560 the find bar keeps every control inside the window and every word whole, in both languages at 100 % and 150 % type", async () => {
      const bar = result.locator("[role=search]");
      await result.getByRole("button", { name: "Find in results…" }).click();
      await bar.waitFor();
      await page.setViewportSize({ width: 900, height: 560 });
      // No hint of a tool stands over the bar in the pictures.
      await page.mouse.move(0, 0);
      const wrong = [];
      for (const language of ["en", "ru"])
        for (const scale of [100, 150]) {
          await appearance(bin, env, page, language, scale);
          const where = `900×560, ${language} ${scale} %`;
          // Empty, then with a text found: the line between the box and the buttons changes its words.
          for (const typed of ["", "o"]) {
            await bar.getByRole("textbox").fill(typed);
            wrong.push(
              ...(await page.evaluate(controlsInPlace, ".quorvantel-result [role=search]")).map(
                (p) => `${where}, «${typed}»: ${p}`,
              ),
              ...wordsVerdict(
                `${where}, «${typed}»`,
                await page.evaluate(brokenWordsInPage, ".quorvantel-result [role=search]"),
              ),
            );
          }
          await page.screenshot({ path: join(shots, `results-again-find-900-${language}-${scale}.png`) });
        }
      // Escape in the box still closes the bar.
      await bar.getByRole("textbox").press("Escape");
      await bar.waitFor({ state: "detached" });
      await appearance(bin, env, page, "en", 100);
      await page.setViewportSize({ width: 1280, height: 760 });
      expect(wrong.length === 0, wrong.join("\n"));
      await pw.check();
    });
  } finally {
    await page.close();
    program.stop();
    rmSync(tmp, { recursive: true, force: true });
  }
}
