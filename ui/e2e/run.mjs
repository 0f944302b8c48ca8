// Browser tests of the pages against the program in headless mode, in
// Debian's Chromium. Every test fails on a console error or a content-policy
// violation. Screenshots go to test-output/ui/.
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { en, ru } from "./catalogue.mjs";
import { speak, workFlows } from "./work.mjs";
import { screenFlows } from "./screens.mjs";
import { layoutFlows } from "./layout.mjs";
import { connectFlows } from "./connect.mjs";
import { vaultFlows } from "./vault.mjs";
import { machinesFlows } from "./machines.mjs";
import { settingsFlows } from "./settings.mjs";
import { scriptFlows } from "./scripts.mjs";
import { diagFlows } from "./diag.mjs";
import { hangGuardMs } from "./guard.mjs";
import { brokerFlows } from "./brokers.mjs";
import { jumpFlows } from "./jump.mjs";
import { mongoStatementFlows, statementFlows } from "./statements.mjs";
import { lookFlows } from "./looks.mjs";
import { windowFlows } from "./windows.mjs";
import { machinesAgainFlows } from "./machines-again.mjs";
import { feedsAgainFlows } from "./feeds-again.mjs";
import { careFlows } from "./care.mjs";
import { workdayFlows } from "./workday.mjs";
import { momentFlows } from "./moments.mjs";
import { closingFlows } from "./closing.mjs";
import { stoppedFlows } from "./stopped.mjs";
import { keptFlows } from "./kept.mjs";
import { recoveredFlows } from "./recovered.mjs";
import { heldFlows } from "./held.mjs";
import { duckdbFlows } from "./duckdb.mjs";
import { odbcFlows } from "./odbc.mjs";
import { formTestFlows } from "./form-tests.mjs";
import { reachFlows } from "./reach.mjs";
import { labelFlows } from "./labels.mjs";
import { sideRoadFlows } from "./sideroads.mjs";
import { shellFlows } from "./shell.mjs";
import { galleryFlows } from "./gallery.mjs";
import { toolkitFlows } from "./toolkit.mjs";
import { smallFlows } from "./small.mjs";
import { meetsFlows } from "./meets.mjs";
import { scaleFlows } from "./scale.mjs";
import { radioFlows } from "./radios.mjs";
import { exitQuestionFlows } from "./exit-question.mjs";
import { latestFlows } from "./latest.mjs";
import { resultsAgainFlows } from "./results-again.mjs";
import { largeFlows } from "./large.mjs";

const repo = resolve(import.meta.dirname, "../..");
const bin = process.env.QV_BIN_DIR ?? join(repo, "build/bin");
const shots = join(repo, "test-output/ui");
mkdirSync(shots, { recursive: true });

/** Starts the program on a home of its own: headless unless other arguments are given, with any extra environment. */
function startProgram(args = ["--headless"], extraEnv = {}) {
  const home = mkdtempSync(join(tmpdir(), "qv-ui-"));
  const env = { ...process.env, HOME: home, DBUS_SESSION_BUS_ADDRESS: "disabled:" };
  for (const d of ["CONFIG", "DATA", "STATE", "CACHE", "RUNTIME"]) {
    env[`XDG_${d}_HOME`] = join(home, d.toLowerCase());
    mkdirSync(env[`XDG_${d}_HOME`], { recursive: true, mode: 0o700 });
  }
  env.XDG_RUNTIME_DIR = env.XDG_RUNTIME_HOME;
  env.QUORVANTEL_SCRIPTED_DIALOGS = "1";
  // No display of the machine's own: a flow that wants native windows names one.
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  Object.assign(env, extraEnv);
  const child = spawn(join(bin, "quorvantel"), args, { env, stdio: ["ignore", "pipe", "pipe"] });
  let err = "";
  const waiters = [];
  child.stderr.on("data", (d) => {
    err += d;
    for (const w of [...waiters]) {
      const m = w.re.exec(err);
      if (m) (waiters.splice(waiters.indexOf(w), 1), w.ok(m));
    }
  });
  /** Waits for a line the program writes to its error stream (child windows' addresses in headless mode). */
  const stderrMatch = (re, ms = hangGuardMs) =>
    new Promise((ok, fail) => {
      const m = re.exec(err);
      if (m) return ok(m);
      const timer = setTimeout(() => fail(new Error(`the program never said ${re}`)), ms);
      waiters.push({ re, ok: (x) => (clearTimeout(timer), ok(x)) });
    });
  const address = new Promise((ok, fail) => {
    let out = "";
    const timer = setTimeout(() => fail(new Error(`no launch address from the program: ${err}`)), hangGuardMs);
    child.stdout.on("data", (d) => {
      out += d;
      const line = out.split("\n").find((l) => l.startsWith("http"));
      if (line) (clearTimeout(timer), ok(line.trim()));
    });
    child.on("exit", (code) => fail(new Error(`the program ended (${code}): ${err}`)));
  });
  // A program in browser mode prints no address: nobody waits for one then.
  address.catch(() => {});
  return {
    child,
    address,
    home,
    env,
    stderrMatch,
    stderrText: () => err,
    stop: () => (child.kill("SIGTERM"), setTimeout(() => rmSync(home, { recursive: true, force: true }), 500)),
  };
}

const results = [];
let skipped = 0;
function skip(name, why) {
  skipped++;
  console.log(`skip ${name}: ${why}`);
}
// QV_E2E_ONLY narrows a run to the flows whose names match it (a pattern).
const only = process.env.QV_E2E_ONLY ? new RegExp(process.env.QV_E2E_ONLY) : null;
// QV_E2E_LANE (1 or 2) runs one of two halves of the flows, so that two runs
// side by side cover them all: most of a flow's time is spent waiting on the
// program, a server or the browser, so two halves take much less than one
// whole (on two cores 303 s side by side, 495 s one after the other). Each
// half starts its own programs and browser; the flows of one group
// (which may share a program or a server) stay in one half.
const lane = process.env.QV_E2E_LANE ? Number(process.env.QV_E2E_LANE) : 0;
let flowLane = 1;
const inLane = (n) => ((flowLane = n), lane === 0 || lane === n);
async function test(name, fn) {
  if (only && !only.test(name)) return;
  if (lane !== 0 && flowLane !== lane) return;
  const t0 = Date.now();
  try {
    await fn();
    results.push([name, true]);
    console.log(`ok   ${name} (${Date.now() - t0} ms)`);
  } catch (e) {
    results.push([name, false]);
    console.log(`FAIL ${name}: ${e?.stack ?? e}`);
  }
}
function expect(cond, what) {
  if (!cond) throw new Error(what);
}

/**
 * A whole-page picture stretches the page's viewport to its full height and
 * back inside one frame, where the browser tells the page's resize observers
 * of sizes past their loop and reports that as an error of the window's
 * script; nobody using the window meets it, so those reports are not the
 * page's faults.
 */
function forgetWholePictureLoops(page) {
  if (page.__qvWholePictures) return;
  page.__qvWholePictures = true;
  const shoot = page.screenshot.bind(page);
  page.screenshot = async (options) => {
    if (!options?.fullPage) return shoot(options);
    const before = await page.evaluate(() => window.__qvWindowErrors?.length ?? 0).catch(() => 0);
    try {
      return await shoot(options);
    } finally {
      await page
        .evaluate((n) => {
          const e = window.__qvWindowErrors;
          if (e) e.splice(n, e.length - n, ...e.slice(n).filter((m) => !m.startsWith("ResizeObserver loop")));
        }, before)
        .catch(() => {});
    }
  };
}

/** Watches a page for console errors, errors of its script and content-policy violations. */
function watch(page) {
  forgetWholePictureLoops(page);
  const problems = [];
  page.on("console", (m) => m.type() === "error" && problems.push(`console: ${m.text()}`));
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  return {
    async check() {
      const csp = await page.evaluate(() => window.__qvViolations ?? []).catch(() => []);
      for (const v of csp) problems.push(`content policy: ${v}`);
      const faults = await page.evaluate(() => window.__qvWindowErrors ?? []).catch(() => []);
      for (const f of faults) problems.push(`window error: ${f}`);
      expect(problems.length === 0, problems.join("\n"));
    },
  };
}

const program = startProgram();
const browser = await chromium.launch({
  executablePath: process.env.QV_CHROMIUM ?? "/usr/bin/chromium",
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
  // Playwright starts the browser on an empty profile folder of its own.
});
try {
  const launch = await program.address;
  const context = await browser.newContext({ viewport: { width: 1280, height: 760 } });
  context.setDefaultTimeout(hangGuardMs);
  await context.addInitScript(() => {
    window.__qvViolations = [];
    // What the window's own handler counts as a fault outside every part of
    // it ("window.script"): the browser tells it of some (a resize observer's
    // loop) without a word on the console.
    window.__qvWindowErrors = [];
    window.addEventListener("error", (e) => window.__qvWindowErrors.push(`${e.message} at ${e.filename}:${e.lineno}`));
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__qvViolations.push(
        `${e.violatedDirective} ${e.blockedURI} at ${e.sourceFile}:${e.lineNumber}:${e.columnNumber} ${e.target instanceof Element ? e.target.outerHTML.slice(0, 160) : ""}`,
      ),
    );
    document.addEventListener("DOMContentLoaded", () => {
      const root = document.documentElement;
      window.__qvAtLoad = {
        scheme: root.getAttribute("data-color-scheme"),
        md: getComputedStyle(root).getPropertyValue("--font-sizes-md").trim(),
        canvas: getComputedStyle(root).getPropertyValue("--colors-slate-1").trim(),
        shellDrawn: !!document.querySelector(".quorvantel-frame"),
        // Under reduced motion the dots stand still and the fade still runs.
        fade: getComputedStyle(document.querySelector(".quorvantel-splash") ?? root).transitionDuration,
        dots: getComputedStyle(document.querySelector(".quorvantel-splash-wait span") ?? root).animationName,
      };
    });
  });
  const page = await context.newPage();
  const w = watch(page);

  await test("the main window boots to its shell", async () => {
    await page.emulateMedia({ colorScheme: "dark" });
    await page.goto(launch);
    await page.waitForSelector(".quorvantel-frame [role=menubar] [role=menuitem]");
    await page.waitForSelector(".quorvantel-row.is-status");
    await page.waitForFunction(() => !document.querySelector(".quorvantel-splash"), null);
    const groups = await page.locator("[role=menubar] > [role=menuitem]").allTextContents();
    expect(groups.join(",") === "File,Edit,View,Navigate,Database,Run,Tools,Window,Help", `menu groups: ${groups}`);
    await page.locator("[role=menubar] > [role=menuitem]").nth(5).click();
    const run = page.locator("[role=menu] [role=menuitem]", { hasText: "Run the statement under the cursor" });
    expect((await run.getAttribute("aria-disabled")) === "true", "running a statement without a session is refused");
    const reason = await page.locator(`#${"quorvantel-menu-reason-query.run".replace(".", "\\.")}`).textContent();
    expect(reason === "No connection is open, so there is no session to run this on", `reason: ${reason}`);
    await page.keyboard.press("Escape");
    await page.screenshot({ path: join(shots, "main-dark-en.png") });
    await w.check();
  });

  await test("another server on this host learns nothing that calls a command", async () => {
    // A second listener on 127.0.0.1 (cookies are not kept apart by port),
    // visited by the same browser after the window opened.
    const seen = [];
    const other = createServer((req, res) => {
      seen.push({ url: req.url, headers: req.headers });
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end("<!doctype html><title>elsewhere</title><p>elsewhere</p>");
    });
    await new Promise((ok) => other.listen(0, "127.0.0.1", ok));
    const otherPort = other.address().port;
    try {
      const foreign = await context.newPage();
      await foreign.goto(`http://127.0.0.1:${otherPort}/`);
      await foreign.close();
      expect(seen.length > 0, "the browser visited the other listener");
      const credential = new URL(page.url()).pathname.split("/")[2] ?? "";
      expect(/^[0-9a-f]{64}$/.test(credential), `the window's own path: ${page.url()}`);
      for (const r of seen) {
        expect(r.headers.cookie === undefined, `a cookie reached the other listener: ${r.headers.cookie}`);
        expect(!JSON.stringify(r).includes(credential), "the window's credential reached the other listener");
      }
      // What it could replay (any header it received) opens nothing, even with a forged Origin.
      const bridge = new URL(launch).origin;
      const replayed = seen[0].headers;
      for (const path of ["/", "/qv-shell.js?window=main", "/ipc?window=main"]) {
        const r = await fetch(`${bridge}${path}`, {
          headers: {
            ...(replayed.cookie ? { cookie: replayed.cookie } : {}),
            origin: bridge,
            "sec-fetch-site": "same-origin",
          },
        });
        expect(r.status === 401, `${path} answered ${r.status} to a replayed request`);
      }
    } finally {
      other.close();
    }
    await w.check();
  });

  await test("the colour scheme and font scale apply before first paint on reload", async () => {
    await page.evaluate(() => {
      localStorage.setItem("quorvantel.color-scheme", "light");
      localStorage.setItem("quorvantel.font", JSON.stringify({ body: null, mono: null, scale: 150, editorScale: 100 }));
      localStorage.setItem("quorvantel.palette", "teal sand");
    });
    await page.emulateMedia({ colorScheme: "light", reducedMotion: "reduce" });
    await page.reload();
    await page.waitForSelector(".quorvantel-frame");
    const at = await page.evaluate(() => window.__qvAtLoad);
    await page.emulateMedia({ reducedMotion: "no-preference" });
    expect(at.shellDrawn === false, "nothing but the splash is drawn when the modules have run");
    expect(at.fade === "0.26s" && at.dots === "none", `the splash under reduced motion: ${at.fade} ${at.dots}`);
    expect(at.scheme === "light", `scheme at load: ${at.scheme}`);
    expect(at.md === "21px", `--font-sizes-md at load: ${at.md}`);
    expect(at.canvas === "#fdfdfc", `sand's step 1 at load: ${at.canvas}`);
    await page.screenshot({ path: join(shots, "main-light-en.png") });
    await page.evaluate(() => {
      localStorage.setItem("quorvantel.font", JSON.stringify({ scale: 100 }));
      localStorage.removeItem("quorvantel.palette");
    });
    await w.check();
  });

  await test("the marks follow the colour scheme and both monospaced faces keep one grid", async () => {
    for (const [scheme, mark] of [
      ["dark", "brand/icon-mark.svg"],
      ["light", "brand/mark.svg"],
    ]) {
      // The settings' scheme is the system's: the window follows what it prefers.
      await page.emulateMedia({ colorScheme: scheme });
      await page.evaluate((s) => localStorage.setItem("quorvantel.color-scheme", s), scheme);
      await page.reload();
      await page.waitForSelector(".quorvantel-frame");
      const visible = () =>
        [...document.querySelectorAll("img.quorvantel-frame-mark")].filter((i) => i.offsetParent !== null);
      await page.waitForFunction(`(${visible})().every((i) => i.complete)`);
      const shown = await page.evaluate(
        `(${visible})().map((i) => ({ src: i.getAttribute("src"), drawn: i.naturalWidth > 0 }))`,
      );
      expect(shown.length === 1 && shown[0].src === mark && shown[0].drawn, `${scheme} mark: ${JSON.stringify(shown)}`);
      await page.screenshot({
        path: join(shots, `main-mark-${scheme}.png`),
        clip: { x: 0, y: 0, width: 480, height: 40 },
      });
    }
    // Latin in Lilex, Cyrillic in JetBrains Mono's subset, each 0.6 em
    // wide, from the files the table serves under /fonts/.
    const grid = await page.evaluate(async () => {
      const el = document.createElement("span");
      el.style.cssText = "position:absolute;white-space:pre;font:100px var(--fonts-mono)";
      document.body.append(el);
      await document.fonts.load(`100px ${getComputedStyle(el).fontFamily}`, "MЖ");
      const width = (t) => ((el.textContent = t), el.getBoundingClientRect().width);
      const out = {
        latin: width("MMMMMMMMMM"),
        cyrillic: width("ЖЖЖЖЖЖЖЖЖЖ"),
        mixed: width("MЖMЖMЖMЖMЖ"),
        loaded: [...document.fonts].filter((f) => f.status === "loaded").map((f) => `${f.family} ${f.weight}`),
        files: performance
          .getEntriesByType("resource")
          .map((r) => r.name)
          .filter((n) => n.includes("/fonts/"))
          .map((n) => n.slice(n.indexOf("/fonts/"))),
      };
      el.remove();
      return out;
    });
    for (const k of ["latin", "cyrillic", "mixed"])
      expect(Math.abs(grid[k] - 600) < 0.5, `ten ${k} characters at 100px: ${grid[k]}px`);
    for (const family of ["Lilex", "JetBrains Mono"])
      expect(
        grid.loaded.includes(`"${family}" 400`) || grid.loaded.includes(`${family} 400`),
        `loaded: ${grid.loaded}`,
      );
    for (const f of ["/fonts/lilex-400.woff2", "/fonts/jetbrains-mono-cyrillic-400.woff2"])
      expect(grid.files.includes(f), `fetched: ${grid.files}`);
    await w.check();
  });

  await test("switching the language to Russian redraws every visible text", async () => {
    await page.reload();
    await page.waitForSelector(".quorvantel-row.is-status");
    await speak(page, bin, program.env, "ru");
    const groups = await page.locator("[role=menubar] > [role=menuitem]").allTextContents();
    expect(groups[0] === "Файл" && groups[8] === "Справка", `menu groups: ${groups}`);
    const texts = await page.evaluate(() => {
      const out = [];
      const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        const el = n.parentElement;
        if (el && el.offsetParent !== null && n.textContent.trim()) out.push(n.textContent.trim());
      }
      for (const el of document.querySelectorAll("[aria-label], [title]"))
        out.push(el.getAttribute("aria-label") ?? el.getAttribute("title"));
      return out;
    });
    // Texts that read the same in both languages (names of products and
    // languages) are not English left behind.
    const english = new Set(
      Object.keys(en)
        .filter((k) => en[k] !== ru[k])
        .map((k) => en[k]),
    );
    const left = texts.filter(
      (x) => english.has(x) || /^(File|Edit|View|Help|Console|Database|Close|Minimize|Maximize)$/.test(x),
    );
    expect(left.length === 0, `English left on screen: ${left.join(" | ")}`);
    await page.screenshot({ path: join(shots, "main-light-ru.png") });
    await page.evaluate(() => localStorage.setItem("quorvantel.color-scheme", "dark"));
    await page.emulateMedia({ colorScheme: "dark" });
    await page.reload();
    await page.waitForSelector(".quorvantel-row.is-status");
    await page.waitForFunction(() => document.documentElement.lang === "ru");
    await page.screenshot({ path: join(shots, "main-dark-ru.png") });
    await speak(page, bin, program.env, "en");
    await w.check();
  });

  await galleryFlows({ test, expect, watch, context, page, launch, shots });
  if (inLane(1)) {
    await layoutFlows({ test, skip, expect, watch, page, program, bin, shots, launch });
    await workFlows({ test, skip, expect, watch, context, page, program, bin, repo, shots });
    await screenFlows({ test, skip, expect, watch, context, page, program, bin, shots });
    await connectFlows({ test, expect, watch, page, program, bin, shots, launch });
    await vaultFlows({ test, expect, watch, context, bin, shots, startProgram });
  }
  if (inLane(1) && (!only || only.test("the host shares|door")))
    await machinesFlows({ test, expect, watch, browser, context, bin, repo, shots, startProgram });
  if (inLane(1) && (!only || only.test("script: ")))
    await scriptFlows({ test, expect, watch, context, bin, shots, startProgram });
  if (inLane(1) && (!only || only.test("settings"))) {
    const tmp = mkdtempSync(join(tmpdir(), "qv-ui-settings-"));
    await settingsFlows({
      test: (name, fn) => test(`settings: ${name}`, fn),
      expect,
      watch,
      context,
      bin,
      shots,
      startProgram,
      tmp,
    });
    rmSync(tmp, { recursive: true, force: true });
  }
  if (inLane(1) && (!only || only.test("diag: "))) {
    const tmp = mkdtempSync(join(tmpdir(), "qv-ui-diag-"));
    await diagFlows({ test, expect, watch, context, bin, shots, startProgram, tmp });
    rmSync(tmp, { recursive: true, force: true });
  }
  if (inLane(2) && (!only || only.test("jump host: ")))
    await jumpFlows({ test, skip, expect, watch, context, bin, repo, shots, startProgram });
  if (inLane(2) && (!only || only.test("statements: "))) {
    await statementFlows({ test, skip, expect, watch, context, bin, repo, shots, startProgram });
    await mongoStatementFlows({ test, skip, expect, watch, context, bin, shots, startProgram });
  }
  if (inLane(2) && (!only || only.test("brokers: "))) {
    const tmp = mkdtempSync(join(tmpdir(), "qv-ui-brokers-"));
    await brokerFlows({ test, skip, expect, watch, context, bin, repo, shots, startProgram, tmp });
    rmSync(tmp, { recursive: true, force: true });
  }
  if (inLane(2) && (!only || only.test("looks: ")))
    await lookFlows({ test, expect, watch, context, bin, repo, shots, startProgram });
  if (inLane(2) && (!only || only.test("machines again: ")))
    await machinesAgainFlows({ test, expect, watch, context, bin, shots, startProgram });
  if (inLane(2) && (!only || only.test("feeds again: ")))
    await feedsAgainFlows({ test, skip, expect, watch, context, bin, shots, startProgram });
  if (inLane(2) && (!only || only.test("windows: "))) {
    const tmp = mkdtempSync(join(tmpdir(), "qv-ui-windows-"));
    await windowFlows({ test, expect, watch, context, bin, shots, startProgram, tmp });
    rmSync(tmp, { recursive: true, force: true });
  }
  if (inLane(2) && (!only || only.test("care: ")))
    await careFlows({ test, expect, watch, context, bin, repo, shots, startProgram });
  if (inLane(2) && (!only || only.test("workday: ")))
    await workdayFlows({ test, expect, watch, context, bin, repo, shots, startProgram });
  if (inLane(2) && (!only || only.test("moments: ")))
    await momentFlows({ test, skip, expect, watch, context, bin, repo, shots, startProgram });
  if (inLane(2) && (!only || only.test("closing: ")))
    await closingFlows({ test, expect, watch, context, bin, repo, shots, startProgram });
  if (inLane(2) && (!only || only.test("kept: ")))
    await keptFlows({ test, expect, watch, context, bin, repo, shots, startProgram });
  if (inLane(2) && (!only || only.test("recovered: ")))
    await recoveredFlows({ test, expect, watch, context, bin, repo, shots, startProgram });
  if (inLane(2) && (!only || only.test("held: ")))
    await heldFlows({ test, expect, watch, context, bin, shots, startProgram });
  if (inLane(2) && (!only || only.test("duckdb: ")))
    await duckdbFlows({ test, skip, expect, watch, context, bin, repo, shots, startProgram });
  if (inLane(1) && (!only || only.test("odbc: ")))
    await odbcFlows({ test, expect, watch, context, bin, repo, shots, startProgram });
  if (inLane(2) && (!only || only.test("form test: ")))
    await formTestFlows({ test, skip, expect, watch, context, bin, repo, shots, startProgram });
  if (inLane(2) && (!only || only.test("reach: ")))
    await reachFlows({ test, skip, expect, watch, context, bin, repo, shots, startProgram });
  if (inLane(1) && (!only || only.test("stopped: ")))
    await stoppedFlows({ test, expect, watch, context, bin, repo, shots, startProgram });
  if (inLane(1) && (!only || only.test("labels: ")))
    await labelFlows({ test, expect, watch, context, bin, repo, shots, startProgram });
  if (inLane(1) && (!only || only.test("side roads: ")))
    await sideRoadFlows({ test, expect, watch, context, bin, repo, shots, startProgram });
  if (inLane(2) && (!only || only.test("shell: ")))
    await shellFlows({ test, skip, expect, watch, context, bin, repo, shots, startProgram });
  if (inLane(1) && (!only || only.test("toolkit: ")))
    await toolkitFlows({ test, expect, watch, context, bin, shots, startProgram });
  if (inLane(1) && (!only || only.test("meets: ")))
    await meetsFlows({ test, expect, watch, context, bin, repo, shots, startProgram });
  if (inLane(2) && (!only || only.test("small: ")))
    await smallFlows({ test, expect, watch, context, bin, repo, shots, startProgram });
  if (inLane(1) && (!only || only.test("scale: ")))
    await scaleFlows({ test, expect, watch, context, bin, shots, startProgram });
  if (inLane(2) && (!only || only.test("radios: ")))
    await radioFlows({ test, expect, watch, context, bin, shots, startProgram });
  if (inLane(1) && (!only || only.test("exit question: ")))
    await exitQuestionFlows({ test, skip, expect, watch, context, bin, shots, startProgram });
  if (inLane(2) && (!only || only.test("latest: ")))
    await latestFlows({ test, expect, watch, browser, context, bin, shots, startProgram });
  if (inLane(1) && (!only || only.test("results again: ")))
    await resultsAgainFlows({ test, expect, watch, context, bin, shots, startProgram });
  if (inLane(2) && (!only || only.test("large type: ")))
    await largeFlows({ test, expect, watch, context, bin, repo, shots, startProgram });
} finally {
  await browser.close();
  program.stop();
}
const passed = results.filter((r) => r[1]).length;
const failed = results.length - passed;
console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
process.exit(failed ? 1 : 0);
