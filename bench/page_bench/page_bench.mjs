// The page-level benchmark: the program's main window in Debian's Chromium,
// driven as a person drives it. It opens the window of the headless program,
// connects to the PostgreSQL database that holds qv_stream_bench, runs
// `select * from qv_stream_bench limit 100000` from the console with the row
// limit raised to 100,000 (in the settings file, before the start), and
// measures what the page does with the rows:
//   - the program's start to the main page's first paint;
//   - the run command to the first rows painted in the grid;
//   - the run command to every row in the grid's buffer (the status line
//     counts them);
//   - the page's JavaScript heap after (collected first);
//   - the worst frame while the grid scrolls from its first row to its last.
// Beside them: a bare `qv-call app_info` round trip and the page's own load,
// which the goals are stated against. A screenshot of the grid at its last
// row goes to test-output/page-bench/.
//
// The database comes from PGT_HOST, PGT_PORT, PGT_DATABASE, PGT_USER and
// PGT_PASSWORD (scripts/bench-page starts a cluster and makes the table).
// QV_BIN_DIR names the program's folder (default build/bin), QV_CHROMIUM the
// browser (default /usr/bin/chromium), QV_BENCH_ROWS the rows (100000).
// QV_PAGE_PROFILE=1 also records the page's JavaScript while it runs and
// while it scrolls (run.cpuprofile, scroll.cpuprofile, for Chromium's
// performance tools) and prints the functions that took the most time.
// QV_PAGE_TRACE=1 records Chromium traces of the run and of the scroll
// (run-trace.json, scroll-trace.json) and prints the main thread's work while
// the rows came and in each scrolled frame over 50 ms.
// QV_PAGE_SPLIT=1 prints the page's calls after the run key and the time its
// JSON.parse takes over the chunks, then the same texts read again at rest,
// the socket's frames as the browser saw them, and the same rows over a
// bare socket of the page's own that only acknowledges them, and over a
// bare socket in the window's socket worker, alone, walking each chunk or
// while the page scrolls.
// QV_PAGE_WARM=1 runs the statement once, unmeasured, before the measured
// run (the code and the result zone then warm, the grid holding a result);
// the first rows are then marked once the status line has left the first
// run's count, while the grid may still show that run's cells.
// QV_PAGE_PHASES=1 watches the page's thread from the run key to every row
// (in either window): how long it was held, its stretches over 30 ms, and
// the stretches, frames and any marks the page's code makes
// (globalThis.__qvEv) in order.
// QV_PAGE_SOCKET=page keeps the window's socket on the page's thread rather
// than in its worker (the socket's frames are seen only there).
// QV_PAGE_WATCH_WORKERS=1 lets Playwright launch the browser itself and
// watch the workers' network too, which copies every message of the
// window's socket into a DevTools event (cdp-relay.mjs says why that is
// left out by default).
// QV_PAGE_EVAL="<body>" (native window) runs that function body in the
// window just before the run key and prints what it answers (a promise is
// awaited): a change to the page's styles or a watcher tried on a built
// program without building it again. Styles go in through CSSOM
// (document.adoptedStyleSheets or an element's .style): the page's content
// policy carries nonces, so a <style> element added without one is dropped
// (its 'unsafe-inline' does not count beside them) and changes nothing.
// QV_PAGE_AFTER="<body>" (native window) runs that function body once every
// row is in the grid's buffer, before the scroll, and prints what it answers:
// what a watcher put there by QV_PAGE_EVAL saw during the run.
// QV_PAGE_STDERR=<file> writes the program's standard error, and with it
// its web process's (JavaScriptCore's own logs, e.g. JSC_logGC=1), to that
// file.
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { startXvfb } from "../../ui/e2e/ports.mjs";
import { answerUnlock } from "../../ui/e2e/work.mjs";
import { relayedBrowser } from "./cdp-relay.mjs";
import { pageLoad, runPhases, scrollGrid, watchRun, watchThread } from "./in-page.mjs";

const repo = resolve(import.meta.dirname, "../..");
// The interface's own copy of playwright-core (ui/package.json).
const { chromium } = createRequire(join(repo, "ui/package.json"))("playwright-core");
const bin = process.env.QV_BIN_DIR ?? join(repo, "build/bin");
const rows = Number(process.env.QV_BENCH_ROWS ?? 100000);
const out = join(repo, "test-output/page-bench");
mkdirSync(out, { recursive: true });

const need = ["PGT_HOST", "PGT_PORT", "PGT_DATABASE", "PGT_USER", "PGT_PASSWORD"].filter((k) => !process.env[k]);
if (need.length) {
  console.error(`page_bench: ${need.join(", ")} not set (scripts/bench-page sets them)`);
  process.exit(2);
}
const db = { host: process.env.PGT_HOST, port: Number(process.env.PGT_PORT), database: process.env.PGT_DATABASE, user: process.env.PGT_USER, password: process.env.PGT_PASSWORD };

const profiling = process.env.QV_PAGE_PROFILE === "1";
// QV_PAGE_TRACE=1 records a Chromium trace of the scroll (scroll-trace.json,
// for Chromium's performance tools) and prints what the main thread did in
// each frame over 50 ms.
const tracing = process.env.QV_PAGE_TRACE === "1";
const splitting = process.env.QV_PAGE_SPLIT === "1";
// QV_PAGE_PHASES=1 watches the page's thread while the rows come, in either
// window (in-page.mjs, watchThread) and prints how long it was held and its
// stretches over 30 ms.
const phases = process.env.QV_PAGE_PHASES === "1";
const phaseLine = (p) =>
  `the page's thread while the rows came: held ${p.held} ms of ${p.toAll.toFixed(0)} ms; stretches over 30 ms (ms after the run key, ms held): ${p.long.map(([at, ms]) => `${at}+${ms}`).join(", ") || "none"}; frames over 30 ms: ${p.longFrames.join(", ") || "none"}\nthe page's thread in order (held: a stretch, frame: a frame's callbacks, other names: the page's own marks): ${p.ev}`;

// Per chunk of the run: its arrival, its acknowledgement leaving, and the
// arrival of the chunk that acknowledgement let the program send (four on,
// the program's window).
function frameSplit(frames) {
  const chunks = new Map();
  const acks = new Map();
  let start;
  for (const f of frames) {
    if (!f.in && f.text.includes('"cmd":"execute_query"')) start ??= f.at;
    const seq = /"seq":(\d+)/.exec(f.text.slice(0, 200));
    if (!seq || start === undefined) continue;
    if (f.in && f.text.startsWith('{"channel":')) chunks.set(Number(seq[1]), f.at);
    else if (!f.in && f.text.includes('"cmd":"ack_chunk"')) acks.set(Number(seq[1]), f.at);
  }
  if (chunks.size === 0) return [];
  const held = [];
  const waited = [];
  for (const [seq, at] of chunks) {
    if (acks.has(seq)) held.push(acks.get(seq) - at);
    if (acks.has(seq) && chunks.has(seq + 4)) waited.push(chunks.get(seq + 4) - acks.get(seq));
  }
  const sum = (a) => a.reduce((x, y) => x + y, 0);
  const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)] ?? 0;
  const last = Math.max(...chunks.values());
  return [
    `the socket's frames: ${chunks.size} chunks, the last ${(last - start).toFixed(0)} ms after execute_query left the page`,
    `  a chunk's arrival to its acknowledgement leaving: median ${median(held).toFixed(2)} ms, sum ${sum(held).toFixed(0)} ms`,
    `  an acknowledgement leaving to the arrival of the chunk four on: median ${median(waited).toFixed(2)} ms, sum ${sum(waited).toFixed(0)} ms`,
  ];
}

/** The functions of a CPU profile that ran longest themselves, as lines. */
function heaviest(profile, count = 15) {
  const self = new Map();
  const dt = profile.timeDeltas ?? [];
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  (profile.samples ?? []).forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
  });
  return [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, count).map(([k, ms]) => `  ${ms.toFixed(1).padStart(8)} ms  ${k}`);
}

/** The page's main thread over a run's trace: its busiest events, summed by name. */
function mainThreadTotals(file) {
  const events = JSON.parse(readFileSync(file, "utf8")).traceEvents ?? [];
  const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain");
  const sums = new Map();
  for (const e of events) {
    if (!main || e.pid !== main.pid || e.tid !== main.tid || e.ph !== "X" || !(e.dur > 0)) continue;
    sums.set(e.name, (sums.get(e.name) ?? 0) + e.dur / 1000);
  }
  const top = [...sums].sort((a, b) => b[1] - a[1]).slice(0, 16);
  return ["main thread while the rows came (ms, events nest):", ...top.map(([k, v]) => `  ${v.toFixed(1).padStart(8)}  ${k}`)];
}

/**
 * What the page's main thread did during each frame over 50 ms of a scroll
 * trace: the frames are the page's own marks, the work the trace's top-level
 * events within them, summed by name.
 */
function framesOver(file) {
  const events = JSON.parse(readFileSync(file, "utf8")).traceEvents ?? [];
  const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain");
  const onMain = events.filter((e) => main && e.pid === main.pid && e.tid === main.tid && e.ph === "X" && e.dur > 0);
  // A mark's event is written once per phase; the first of each name is kept.
  const marks = [...new Map(events.filter((e) => String(e.name).startsWith("long frame")).map((e) => [e.name, e])).values()];
  const lines = [];
  for (const m of marks) {
    const ms = Number(/: (\d+) ms/.exec(m.name)?.[1] ?? 0);
    const end = m.ts;
    const start = end - ms * 1000;
    const sums = new Map();
    for (const e of onMain) {
      if (e.ts + e.dur < start || e.ts > end) continue;
      const d = (Math.min(end, e.ts + e.dur) - Math.max(start, e.ts)) / 1000;
      sums.set(e.name, (sums.get(e.name) ?? 0) + d);
    }
    const top = [...sums].sort((a, b) => b[1] - a[1]).slice(0, 8).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(", ");
    lines.push(`${m.name}: ${top}`);
  }
  return lines.length ? ["main thread in the frames over 50 ms (ms, events overlap):", ...lines] : [];
}

/**
 * The program in folders of its own, headless or (with `display`) in its
 * native window on that X display with the test build's commands on;
 * `spawnedAt` is the wall clock at its start.
 */
function startProgram(display) {
  const home = mkdtempSync(join(tmpdir(), "qv-page-bench-"));
  const env = { ...process.env, HOME: home, DBUS_SESSION_BUS_ADDRESS: "disabled:" };
  for (const d of ["CONFIG", "DATA", "STATE", "CACHE", "RUNTIME"]) {
    env[`XDG_${d}_HOME`] = join(home, d.toLowerCase());
    mkdirSync(env[`XDG_${d}_HOME`], { recursive: true, mode: 0o700 });
  }
  env.XDG_RUNTIME_DIR = env.XDG_RUNTIME_HOME;
  // The row limit raised before the start, in the settings file the program
  // reads each statement's limits from (as the bridge mode does).
  mkdirSync(join(env.XDG_CONFIG_HOME, "quorvantel"), { recursive: true });
  writeFileSync(join(env.XDG_CONFIG_HOME, "quorvantel/settings.json"), JSON.stringify({ fetchRowLimit: rows, fetchByteLimit: 4000000000 }));
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  if (display) {
    env.DISPLAY = display;
    // Xvfb has no GPU: WebKitGTK draws with the software renderer, as the
    // native window test does.
    env.LIBGL_ALWAYS_SOFTWARE ??= "1";
    // The bench's driver (test_window_eval) and the picture's file named
    // through the scripted dialog.
    env.QUORVANTEL_TEST_COMMANDS = "1";
    env.QUORVANTEL_SCRIPTED_DIALOGS = "1";
  }
  const spawnedAt = Date.now();
  let announcedAt = NaN;
  const stderr = process.env.QV_PAGE_STDERR ? openSync(process.env.QV_PAGE_STDERR, "w") : "ignore";
  const child = spawn(join(bin, "quorvantel"), display ? [] : ["--headless"], { env, stdio: ["ignore", "pipe", stderr] });
  const address = display ? Promise.resolve(null) : new Promise((ok, fail) => {
    let text = "";
    const timer = setTimeout(() => fail(new Error("no launch address from the program")), 30000);
    child.stdout.on("data", (d) => {
      text += d;
      const line = text.split("\n").find((l) => l.startsWith("http"));
      if (line) (clearTimeout(timer), (announcedAt = Date.now()), ok(line.trim()));
    });
    child.on("exit", (code) => fail(new Error(`the program ended (${code})`)));
  });
  // The bench exits right after, so its folders go once the program has
  // ended (or after 5 s), not on a timer the exit would never reach.
  const stop = async () => {
    const ended = child.exitCode !== null || child.signalCode !== null ? Promise.resolve() : new Promise((ok) => child.once("exit", ok));
    child.kill("SIGTERM");
    await Promise.race([ended, sleep(5000)]);
    rmSync(home, { recursive: true, force: true });
  };
  return { child, env, address, spawnedAt, announced: () => announcedAt - spawnedAt, stop };
}

function qvCall(env, cmd, args = {}) {
  const started = process.hrtime.bigint();
  const r = spawnSync(join(bin, "qv-call"), [cmd, JSON.stringify(args)], { env, encoding: "utf8", timeout: 60000 });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  const last = (r.stdout ?? "").trim().split("\n").pop() ?? "";
  let v;
  try {
    v = JSON.parse(last);
  } catch {
    throw new Error(`${cmd}: ${last} ${r.stderr ?? ""}`);
  }
  if (v.status !== "ok") throw new Error(`${cmd}: ${JSON.stringify(v)}`);
  return { value: v.data, ms };
}

// QV_PAGE_WINDOW=native: the same measurements in the program's native
// window (WebKitGTK) under Xvfb, as `scripts/run` opens it. The test build's
// test_window_eval runs the page's measurements (in-page.mjs) in the window;
// the statement is typed and run with real keys through the X server
// (xdotool), as a person types them; the steps before (the vault, the
// password, the tree) are the page's own elements answered from its script.
if (process.env.QV_PAGE_WINDOW === "native") process.exit(await nativeRun());

/** Xvfb on a display it takes itself. */
async function startScreen() {
  const { xvfb, display } = await startXvfb(["-screen", "0", "1920x1080x24", "-nolisten", "tcp"]);
  return { display, stop: () => xvfb.kill("SIGTERM") };
}

async function nativeRun() {
  const x = await startScreen();
  const program = startProgram(x.display);
  const xdo = (...args) => {
    const r = spawnSync("xdotool", args, { env: { ...process.env, DISPLAY: x.display }, encoding: "utf8", timeout: 30000 });
    if (r.status !== 0) throw new Error(`xdotool ${args.join(" ")}: ${r.stderr || r.error}`);
    return r.stdout.trim();
  };
  // A function of in-page.mjs (or any self-contained one) run in the window.
  const evaluate = (fn, arg) =>
    qvCall(program.env, "test_window_eval", { script: `return (${fn.toString()})(${arg === undefined ? "" : JSON.stringify(arg)});` }).value;
  const waitFor = async (fn, arg, what, timeout = 30000) => {
    const until = Date.now() + timeout;
    for (;;) {
      let v;
      try {
        v = evaluate(fn, arg);
      } catch (e) {
        if (Date.now() > until) throw e;
      }
      if (v) return v;
      if (Date.now() > until) throw new Error(`the native window: ${what} did not come in ${timeout} ms`);
      await sleep(50);
    }
  };
  const shot = join(out, "native-grid-last-row.png");
  const picture = (file) => {
    qvCall(program.env, "test_dialog_answer", { path: file });
    qvCall(program.env, "pick_save_path", { suggested: "grid.png", filters: [] });
    qvCall(program.env, "test_window_snapshot", { path: file });
  };
  let failed = false;
  try {
    // The window's page loaded (the probe), then its menu drawn.
    const until = Date.now() + 60000;
    for (;;) {
      try {
        const p = qvCall(program.env, "test_window_probe").value;
        if (!p.loading && p.uri.includes("/index.html")) break;
      } catch (e) {
        if (Date.now() > until) throw e;
      }
      if (Date.now() > until) throw new Error("the native window did not load");
      await sleep(25);
    }
    const menu = ".quorvantel-frame [role=menubar] [role=menuitem]";
    await waitFor((sel) => !!document.querySelector(sel), menu, "the menu");
    const load = evaluate(pageLoad);
    const startToPaint = load.origin + load.paint - program.spawnedAt;
    const bare = [0, 1, 2].map(() => qvCall(program.env, "app_info").ms).sort((a, b) => a - b)[1];

    const draft = {
      id: null, name: "bench", kind: "postgres", host: db.host, port: db.port, database: db.database, username: db.user, production: false,
      access: "readWrite", colour: "", shareOneConnection: false, projectId: "default", noHistory: false, tunnel: null, hostKey: null, tls: { mode: "off" },
    };
    qvCall(program.env, "save_connection", { draft, secrets: { password: null, keyPassphrase: null, tunnelPassword: null } });
    // The page reads the tree again; the old page's mark tells the new one apart.
    evaluate(() => ((window.__old = true), setTimeout(() => location.reload(), 0), true));
    await waitFor((sel) => !window.__old && !!document.querySelector(sel), menu, "the reloaded page");

    // The page's own questions, answered from its script: the vault's
    // master password (twice for a new vault), then the connection's.
    const answer = ([selector, text, values, button]) => {
      const form = [...document.querySelectorAll(selector)].find((f) => f.textContent.includes(text));
      if (!form) return false;
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      [...form.querySelectorAll("input[type=password]")].forEach((input) => {
        set.call(input, values);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
      const b = [...form.querySelectorAll("button")].find((e) => e.textContent.trim() === button);
      if (!b) return false;
      b.click();
      return true;
    };
    const master = "a master password for this run";
    // Opened from the tree as a person does: a double click on its name,
    // with the real pointer. Where the page lies on the screen is read from
    // the pointer itself: moved over the page, the page says where it saw it.
    const wid = xdo("search", "--sync", "--onlyvisible", "--name", "^Quorvantel$").split("\n").pop();
    xdo("windowfocus", "--sync", wid);
    evaluate(() => (document.addEventListener("mousemove", (e) => (window.__pointer = [e.screenX - e.clientX, e.screenY - e.clientY]), { capture: true }), true));
    if (process.env.QV_PAGE_DEBUG) evaluate(() => { window.__d = []; for (const t of ["mousedown", "dblclick"]) document.addEventListener(t, (e) => window.__d.push([e.type, e.clientX, e.clientY, e.target.className]), { capture: true }); return true; });
    xdo("mousemove", "--sync", "700", "500");
    xdo("mousemove", "--sync", "720", "520");
    const origin = await waitFor(() => window.__pointer, undefined, "the pointer over the page", 5000);
    // What the page shows next, in whatever order it comes: a question of
    // the vault, the connection's password, the connection in the tree, or
    // its console open.
    const state = () => {
      const forms = [...document.querySelectorAll("form.quorvantel-question")];
      if (forms.some((f) => f.dataset.question === "make-vault")) return { is: "make" };
      if (forms.some((f) => f.dataset.question === "unlock")) return { is: "unlock" };
      if (forms.some((f) => f.textContent.includes("bench wants a password"))) return { is: "password" };
      if ([...document.querySelectorAll(".quorvantel-console-strip span")].some((e) => e.textContent.trim() === "bench")) return { is: "open" };
      const e = [...document.querySelectorAll("[role=treeitem] .quorvantel-tree-label")].find((l) => l.textContent.trim() === "bench");
      if (!e) return { is: "" };
      const r = e.getBoundingClientRect();
      return { is: "tree", at: [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] };
    };
    let clicked = 0;
    const deadline = Date.now() + 30000;
    for (let now = evaluate(state); now.is !== "open"; now = evaluate(state)) {
      if (Date.now() > deadline) {
        picture(join(out, "native-connect-failed.png"));
        throw new Error(`the connection did not open (${join(out, "native-connect-failed.png")}), the page showing: ${now.is || "nothing of the steps"}`);
      }
      if (now.is === "make") evaluate(answer, ["form.quorvantel-question[data-question=make-vault]", "", master, "Make the vault"]);
      else if (now.is === "unlock") evaluate(answer, ["form.quorvantel-question[data-question=unlock]", "", master, "Unlock"]);
      else if (now.is === "password") evaluate(answer, ["form.quorvantel-question", "bench wants a password", db.password, "Connect"]);
      else if (now.is === "tree" && Date.now() - clicked > 3000) {
        xdo("mousemove", "--sync", String(origin[0] + now.at[0]), String(origin[1] + now.at[1]));
        xdo("click", "--repeat", "2", "--delay", "60", "1");
        if (process.env.QV_PAGE_DEBUG) console.error("clicked", origin, now.at, evaluate(() => window.__d));
        clicked = Date.now();
      }
      await sleep(100);
    }

    // The statement typed into the console's editor with real keys.
    const sql = `select * from qv_stream_bench limit ${rows}`;
    evaluate(() => (document.querySelector(".quorvantel-editor .cm-content").focus(), true));
    xdo("key", "--clearmodifiers", "ctrl+a");
    xdo("type", "--delay", "2", sql);
    await waitFor((want) => document.querySelector(".quorvantel-editor .cm-content").textContent.includes(want), sql, "the statement in the editor");
    await sleep(300);
    xdo("key", "Escape");

    // QV_PAGE_WARM=1: the statement once, unmeasured, before the measured run.
    const warm = process.env.QV_PAGE_WARM === "1";
    if (warm) {
      xdo("key", "ctrl+Return");
      await waitFor((want) => {
        const all = new RegExp(`^${want.replace(/\B(?=(\d{3})+(?!\d))/g, "\\D?")} rows? ·`);
        const status = document.querySelector(".quorvantel-result[data-surface='console-1'] .quorvantel-status-line");
        return all.test(status?.textContent?.trim() ?? "");
      }, String(rows), "the warm run's rows", 600000);
      evaluate(() => (document.querySelector(".quorvantel-editor .cm-content").focus(), true));
      xdo("key", "Escape");
    }
    if (process.env.QV_PAGE_EVAL) console.log(`QV_PAGE_EVAL answered ${JSON.stringify(evaluate(new Function(process.env.QV_PAGE_EVAL)))}`);
    evaluate(watchRun, [String(rows), warm]);
    if (phases) evaluate(watchThread);
    xdo("key", "ctrl+Return");
    await waitFor(() => window.__bench.run && window.__bench.firstRows && window.__bench.allRows, undefined, "every row in the grid's buffer", 600000);
    if (phases) console.log(phaseLine(evaluate(runPhases)));
    const marks = evaluate(() => window.__bench);
    if (process.env.QV_PAGE_AFTER) console.log(`QV_PAGE_AFTER answered ${JSON.stringify(evaluate(new Function(process.env.QV_PAGE_AFTER)))}`);
    const status = evaluate(() => document.querySelector(".quorvantel-result[data-surface='console-1'] .quorvantel-status-line").textContent.trim());
    const scroll = evaluate(scrollGrid);
    await waitFor((n) => !!document.querySelector(`.quorvantel-result[data-surface='console-1'] [role=row][aria-rowindex="${n}"]`), rows + 1, "the grid's last row", 10000);
    picture(shot);
    const version = evaluate(() => navigator.userAgent);

    const toFirst = marks.firstRows - marks.run;
    const toAll = marks.allRows - marks.run;
    const bound = 3 * bare + load.loaded;
    const fmt = (ms) => (Number.isFinite(ms) ? `${ms.toFixed(0)} ms` : "-");
    console.log([
      `page benchmark: ${rows.toLocaleString("en")} rows of qv_stream_bench through the console and grid (the native window, WebKitGTK under Xvfb; ${version})`,
      "",
      "| measure | value |",
      "|---|---|",
      `| the program's start to the main page's first paint | ${fmt(startToPaint)} |`,
      `| the page's own load (navigation to load event) | ${fmt(load.loaded)} |`,
      `| a bare qv-call app_info round trip (median of 3) | ${fmt(bare)} |`,
      `| run command to the first rows painted | ${fmt(toFirst)} |`,
      `| run command to every row in the grid's buffer | ${fmt(toAll)} |`,
      `| worst frame scrolling first row to last (${scroll.frames} frames) | ${fmt(scroll.worst)} (frame ${scroll.worstAt + 1}; median ${fmt(scroll.median)}, 99th percentile ${fmt(scroll.p99)}, ${scroll.over50} over 50 ms) |`,
      "",
      `status line: ${status}`,
      `screenshot of the grid at its last row: ${shot}`,
      // For a profile of the run (perf record -k CLOCK_REALTIME, then perf report --time START,END).
      `the run's window on the wall clock (s): ${((load.origin + marks.run) / 1000).toFixed(6)},${((load.origin + marks.allRows) / 1000).toFixed(6)}`,
    ].join("\n"));
    writeFileSync(join(out, "native-page-bench.json"), JSON.stringify({ rows, window: "native", startToPaint, pageLoad: load.loaded, bareCall: bare, toFirst, toAll, scroll, status, bound, load }, null, 2));
  } catch (e) {
    console.error(`page_bench (native window): ${e?.stack ?? e}`);
    try {
      picture(join(out, "native-failed.png"));
      console.error(`the window at the failure: ${join(out, "native-failed.png")}`);
    } catch {}
    failed = true;
  } finally {
    await program.stop();
    x.stop();
  }
  return failed ? 1 : 0;
}

// The browser first, so that the program's start to first paint holds no
// browser start.
// Through the relay of cdp-relay.mjs, so that the workers' sockets are not
// copied into DevTools events as they run; QV_PAGE_WATCH_WORKERS=1 lets
// Playwright launch the browser and watch them, as it does by default.
const chromiumPath = process.env.QV_CHROMIUM ?? "/usr/bin/chromium";
const chromiumArgs = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync"];
const watchWorkers = process.env.QV_PAGE_WATCH_WORKERS === "1";
const relay = watchWorkers ? undefined : await relayedBrowser(repo, chromiumPath, chromiumArgs);
const browser = relay
  ? await chromium.connectOverCDP(relay.endpoint)
  : await chromium.launch({ executablePath: chromiumPath, args: chromiumArgs });
// The tab too, as a person's browser has one open before the program starts:
// making a context and a page is Playwright's and Chromium's work, not the
// program's.
const context = await browser.newContext({ viewport: { width: 1280, height: 1000 } });
const page = await context.newPage();
// QV_PAGE_SOCKET=page: the page holds the window's socket itself, as it does
// where no worker can be had, to compare the two in one build.
const socketOnPage = process.env.QV_PAGE_SOCKET === "page";
if (socketOnPage) await page.addInitScript(() => void (window.Worker = undefined));
// The runs the socket's worker hands the page (QV_PAGE_SPLIT=1): when each
// came after the run key, how many chunks it held, how long the page took
// to take it (the redraw it causes runs after, and is not counted).
if (splitting && !socketOnPage) await page.addInitScript(() => {
  const W = window.Worker;
  window.__runs = [];
  window.Worker = class extends W {
    set onmessage(f) {
      super.onmessage = (ev) => {
        const at = performance.now();
        f.call(this, ev);
        const run = window.__bench?.run;
        const chunk = (m) => (typeof m === "string" ? m.startsWith('{"channel":') : m?.line !== undefined);
        const chunks = Array.isArray(ev.data) ? ev.data.filter(chunk).length : 0;
        if (run && chunks) window.__runs.push([at - run, chunks, performance.now() - at]);
      };
    }
    get onmessage() {
      return super.onmessage;
    }
  };
});
const program = startProgram();
let failed = false;
try {
  const launch = await program.address;
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  page.on("crash", () => problems.push("the page crashed"));

  // The program's start to the main page's first paint, and the page's own load.
  await page.goto(launch);
  await page.waitForSelector(".quorvantel-frame [role=menubar] [role=menuitem]", { timeout: 30000 });
  const load = await page.evaluate(pageLoad);
  const startToPaint = load.origin + load.paint - program.spawnedAt;

  // A bare round trip through the bridge, as the bridge mode measures it.
  const bare = [0, 1, 2].map(() => qvCall(program.env, "app_info").ms).sort((a, b) => a - b)[1];

  // The connection saved before the page reads the tree again.
  const draft = {
    id: null, name: "bench", kind: "postgres", host: db.host, port: db.port, database: db.database, username: db.user, production: false,
    access: "readWrite", colour: "", shareOneConnection: false, projectId: "default", noHistory: false, tunnel: null, hostKey: null, tls: { mode: "off" },
  };
  qvCall(program.env, "save_connection", { draft, secrets: { password: null, keyPassphrase: null, tunnelPassword: null } });
  await page.reload();
  await page.waitForSelector(".quorvantel-frame [role=menubar] [role=menuitem]", { timeout: 30000 });

  // Without a platform secret store the page asks for a master password first.
  // A new vault takes the password twice.
  const unlock = page.locator("form.quorvantel-question[data-question=unlock], form.quorvantel-question[data-question=make-vault]");
  if (await unlock.first().waitFor({ timeout: 3000 }).then(() => true, () => false)) {
    await answerUnlock(page, "a master password for this run");
  }
  // Opened from the tree as a person does, answering the password question.
  const root = page.locator("[role=treeitem]").filter({ has: page.locator(".quorvantel-tree-label", { hasText: /^bench$/ }) }).first();
  await root.waitFor({ timeout: 15000 });
  await root.dblclick();
  const ask = page.locator("form.quorvantel-question", { hasText: "bench wants a password" });
  const strip = page.locator(".quorvantel-console-strip").filter({ has: page.locator("span", { hasText: /^bench$/ }) });
  await Promise.race([ask.waitFor({ timeout: 15000 }), strip.waitFor({ timeout: 15000 })]).catch(() => {});
  if (await ask.count()) {
    await ask.locator("input[type=password]").fill(db.password);
    await ask.getByRole("button", { name: "Connect" }).click();
  }
  await strip.waitFor({ timeout: 15000 }).catch(async (e) => {
    await page.screenshot({ path: join(out, "connect-failed.png") });
    throw new Error(`the connection did not open (${join(out, "connect-failed.png")}): ${e.message}`);
  });

  // The same rows over a bare socket opened inside the window's socket
  // worker, which only acknowledges each chunk (QV_PAGE_SPLIT=1): the pace
  // this browser allows a worker's socket, alone, while the worker also
  // walks each chunk's text once ("walk"), or while the page scrolls the
  // grid ("scroll"). Taken before the page's run and after it.
  // The window's socket address, for a socket of the bench's own.
  const socketAddress = () => page.evaluate(() => {
    const u = new URL(window.__QUORVANTEL__.ipc, location.href);
    u.protocol = "ws:";
    return u.toString();
  });
  // Streams a statement over a socket of its own that only acknowledges each
  // chunk as it comes (and, with `walk`, reads each chunk's text once), from
  // the page or from a worker: what the browser's socket allows there with no
  // grid and no drawing.
  const bareStream = async ([url, sql, walk]) => {
    let next = 1 << 20;
    const pending = new Map();
    let chunks = 0;
    let quotes = 0;
    const ws = new WebSocket(url);
    const call = (cmd, args) => new Promise((ok, no) => {
      const id = next++;
      pending.set(id, { ok, no });
      ws.send(JSON.stringify({ id, cmd, args }));
    });
    await new Promise((ok, no) => ((ws.onopen = ok), (ws.onerror = no)));
    ws.onmessage = (ev) => {
      const t = String(ev.data);
      if (t.startsWith('{"channel":')) {
        const m = /"requestId":("[^"]*"),"seq":(\d+)/.exec(t.slice(0, 200));
        if (m) (chunks++, ws.send(JSON.stringify({ id: next++, cmd: "ack_chunk", args: { requestId: JSON.parse(m[1]), seq: Number(m[2]) } })));
        if (walk) for (let i = 0; i < t.length; ++i) if (t.charCodeAt(i) === 34) ++quotes;
        return;
      }
      const v = JSON.parse(t);
      const p = pending.get(v.id);
      if (p) (pending.delete(v.id), "ok" in v ? p.ok(v.ok) : p.no(v.err));
    };
    const [session] = await call("list_sessions", {});
    const requestId = await call("begin_query", { sessionId: session.id });
    const at = performance.now();
    await call("execute_query", { sessionId: session.id, requestId, sql, wanted: { offset: 0, filter: null, sort: null }, onChunk: { $channel: 1 << 20 } });
    const took = performance.now() - at;
    ws.close();
    return { chunks, took, quotes };
  };
  const workerSocket = async (meanwhile, when) => {
    // The socket's, not the walker beside it.
    const worker = page.workers().find((w) => w.url().includes("socket-worker"));
    if (!worker) return `a bare socket in the socket's worker: no worker (QV_PAGE_SOCKET=page)`;
    const streamed = worker.evaluate(bareStream, [await socketAddress(), `select * from qv_stream_bench limit ${rows}`, meanwhile === "walk"]);
    if (meanwhile === "scroll") await page.evaluate(async () => {
      let box = document.querySelector(".quorvantel-result[data-surface='console-1'] [role=grid]");
      while (box && !(box.scrollHeight > box.clientHeight + 1 && /(auto|scroll)/.test(getComputedStyle(box).overflowY))) box = box.parentElement;
      const t = performance.now();
      while (box && performance.now() - t < 150) {
        box.scrollTop += 4000;
        await new Promise((r) => requestAnimationFrame(r));
      }
    });
    const r = await streamed;
    const doing = { walk: ", walking each chunk's text", scroll: ", the page scrolling the grid" }[meanwhile] ?? "";
    return `a bare socket in the socket's worker, ${when} the page's run${doing}: ${r.chunks} chunks in ${r.took.toFixed(0)} ms`;
  };
  const before = splitting ? [await workerSocket("", "before"), await workerSocket("", "before")] : [];
  const sql = `select * from qv_stream_bench limit ${rows}`;
  const editor = page.locator(".quorvantel-editor .cm-content");
  await editor.click();
  await page.keyboard.press("Control+A");
  await page.keyboard.type(sql);
  await page.waitForTimeout(300);
  await page.keyboard.press("Escape");

  if (process.env.QV_PAGE_WARM === "1") {
    await page.keyboard.press("Control+Enter");
    // Until the status line counts every row, as the measured run's mark does.
    await page.waitForFunction((want) => {
      const all = new RegExp(`^${want.replace(/\B(?=(\d{3})+(?!\d))/g, "\\D?")} rows? ·`);
      const status = document.querySelector(".quorvantel-result[data-surface='console-1'] .quorvantel-status-line");
      return all.test(status?.textContent?.trim() ?? "");
    }, String(rows), { timeout: 600000, polling: 100 });
    await editor.click();
    await page.keyboard.press("Escape");
  }
  // The marks are taken in the page: the run key, the first frame after a
  // data cell appears, and the status line counting every row. After a warm
  // run the grid and the status line still show its result: the marks wait
  // until the status line has left it.
  await page.evaluate(watchRun, [String(rows), process.env.QV_PAGE_WARM === "1"]);
  if (phases) await page.evaluate(watchThread);
  // The reading of the chunks' JSON timed where the page does it, and the
  // page's calls after the run key (QV_PAGE_SPLIT=1).
  if (splitting) await page.evaluate(() => {
    const parse = JSON.parse;
    const send = WebSocket.prototype.send;
    const d = (window.__split = { parse, ms: 0, first: 0, last: 0, texts: [], calls: [] });
    const note = (what) => window.__bench.run && d.calls.length < 16 && d.calls.push([performance.now() - window.__bench.run, what]);
    WebSocket.prototype.send = function (t) {
      note(`sent ${String(t).slice(0, 48)}`);
      return send.call(this, t);
    };
    // The calls leave through the socket's worker where the page has one.
    if (window.Worker) {
      const post = Worker.prototype.postMessage;
      Worker.prototype.postMessage = function (t, ...rest) {
        if (typeof t === "string") note(`sent ${t.slice(0, 48)}`);
        return post.call(this, t, ...rest);
      };
    }
    JSON.parse = function (t, r) {
      if (!window.__bench.run || typeof t !== "string") return parse.call(this, t, r);
      note(`received ${t.length} characters: ${t.slice(0, 40)}`);
      if (t.length < 4096) return parse.call(this, t, r);
      const at = performance.now();
      d.first ||= at;
      const v = parse.call(this, t, r);
      d.last = performance.now();
      d.ms += d.last - at;
      d.texts.push(t);
      return v;
    };
  });
  const cdp = await context.newCDPSession(page);
  // The socket's frames as the browser saw them (QV_PAGE_SPLIT=1): how long
  // the page took from a chunk's arrival to its acknowledgement, and how long
  // from an acknowledgement leaving to the chunk it let the program send
  // (the program's part and the browser's together).
  const frames = [];
  if (splitting) {
    await cdp.send("Network.enable");
    cdp.on("Network.webSocketFrameReceived", (e) => frames.push({ at: e.timestamp * 1000, in: true, text: e.response.payloadData }));
    cdp.on("Network.webSocketFrameSent", (e) => frames.push({ at: e.timestamp * 1000, in: false, text: e.response.payloadData }));
  }
  const profiles = [];
  // Sampled every 100 µs: the default of 1 ms leaves a run's few dozen
  // milliseconds of drawing in too few samples to place.
  const record = async () =>
    profiling &&
    (await cdp.send("Profiler.enable"), await cdp.send("Profiler.setSamplingInterval", { interval: 100 }), await cdp.send("Profiler.start"));
  const keep = async (name) => {
    if (!profiling) return;
    const { profile } = await cdp.send("Profiler.stop");
    writeFileSync(join(out, `${name}.cpuprofile`), JSON.stringify(profile));
    profiles.push(`${name}: the functions that ran longest themselves (${join(out, `${name}.cpuprofile`)})`, ...heaviest(profile));
  };
  await record();
  const runTrace = join(out, "run-trace.json");
  if (tracing) await browser.startTracing(page, { path: runTrace, categories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "v8", "v8.execute", "disabled-by-default-v8.gc"] });
  await page.keyboard.press("Control+Enter");
  await page.waitForFunction(() => window.__bench.firstRows && window.__bench.allRows, null, { timeout: 600000, polling: 100 });
  await keep("run");
  if (phases) console.log(phaseLine(await page.evaluate(runPhases)));
  const runWork = tracing ? (await browser.stopTracing(), mainThreadTotals(runTrace)) : [];
  const marks = await page.evaluate(() => window.__bench);
  const split = !splitting ? [] : await page.evaluate(() => {
    const d = window.__split;
    const run = window.__bench.run;
    // The same texts read again once the rows are in: the page at rest.
    const at = performance.now();
    const kept = d.texts.map((t) => d.parse(t));
    const again = performance.now() - at;
    return [
      "the page's calls after the run key (ms):",
      ...d.calls.map(([t, what]) => `  ${t.toFixed(1).padStart(7)}  ${what}`),
      `the chunks' JSON: ${d.texts.length} messages, ${d.texts.reduce((n, t) => n + t.length, 0)} characters, ${d.ms.toFixed(0)} ms in JSON.parse ` +
        `between ${(d.first - run).toFixed(0)} and ${(d.last - run).toFixed(0)} ms after the run key; the same texts read again at rest ${again.toFixed(0)} ms (${kept.length})`,
      ...(window.__runs ? [
        `the worker's runs with chunks: ${window.__runs.length}, the page taking them ${window.__runs.reduce((n, r) => n + r[2], 0).toFixed(0)} ms in all (the redraws they cause after, not counted):`,
        ...window.__runs.map(([t, n, ms]) => `  ${t.toFixed(1).padStart(7)}  ${String(n).padStart(3)} chunks in ${ms.toFixed(1)} ms`),
      ] : []),
    ];
  });
  if (splitting) {
    split.push(...frameSplit(frames));
    // Reporting every frame costs the browser time of its own: off for what follows.
    await cdp.send("Network.disable");
  }
  // The same rows over a socket of the page's own that does nothing but
  // acknowledge each chunk as it comes: what this browser's socket allows
  // with no reading, no grid and no drawing (QV_PAGE_SPLIT=1).
  if (splitting) {
    const r = await page.evaluate(bareStream, [await socketAddress(), `select * from qv_stream_bench limit ${rows}`, false]);
    split.push(`a bare socket of the page acknowledging each chunk on arrival: ${r.chunks} chunks in ${r.took.toFixed(0)} ms`);
  }
  if (splitting) {
    split.push(...before);
    for (const meanwhile of ["", "walk", "scroll", "", "walk", "scroll"]) split.push(await workerSocket(meanwhile, "after"));
  }
  const status = (await page.locator(".quorvantel-result[data-surface='console-1'] .quorvantel-status-line").textContent()).trim();

  await cdp.send("HeapProfiler.collectGarbage");
  const heap = await cdp.send("Runtime.getHeapUsage");

  // From the first row to the last in about 600 frames, the longest gap
  // between two frames kept.
  await record();
  const traceFile = join(out, "scroll-trace.json");
  if (tracing) await browser.startTracing(page, { path: traceFile, categories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "disabled-by-default-devtools.timeline.frame", "v8", "v8.execute", "blink.user_timing", "disabled-by-default-v8.gc", "cc", "viz"] });
  const scroll = await page.evaluate(scrollGrid);
  await keep("scroll");
  const longFrames = tracing ? (await browser.stopTracing(), framesOver(traceFile)) : [];
  // The grid's last row (its row number is the row count) is on screen.
  const lastRow = page.locator(`.quorvantel-result[data-surface='console-1'] [role=row][aria-rowindex="${rows + 1}"]`);
  const shot = join(out, "grid-last-row.png");
  await page.screenshot({ path: shot });
  await lastRow.waitFor({ timeout: 10000 });

  const toFirst = marks.firstRows - marks.run;
  const toAll = marks.allRows - marks.run;
  const bound = 3 * bare + load.loaded;
  const fmt = (ms) => (Number.isFinite(ms) ? `${ms.toFixed(0)} ms` : "-");
  if (problems.length) console.error(problems.join("\n"));
  const lines = [
    `page benchmark: ${rows.toLocaleString("en")} rows of qv_stream_bench through the console and grid (Chromium ${browser.version()}; the window's socket ${socketOnPage ? "on the page's thread" : "in its worker"})`,
    "",
    "| measure | value |",
    "|---|---|",
    `| the program's start to the main page's first paint | ${fmt(startToPaint)} |`,
    `| the page's own load (navigation to load event) | ${fmt(load.loaded)} |`,
    `| of which: the program's start to its launch address; navigation to first paint; to the style sheets | ${fmt(program.announced())}; ${fmt(load.paint)}; ${fmt(load.sheets)} |`,
    `| a bare qv-call app_info round trip (median of 3) | ${fmt(bare)} |`,
    `| run command to the first rows painted | ${fmt(toFirst)} |`,
    `| run command to every row in the grid's buffer | ${fmt(toAll)} |`,
    `| JavaScript heap after (collected) | ${(heap.usedSize / 1048576).toFixed(1)} MiB of ${(heap.totalSize / 1048576).toFixed(1)} MiB |`,
    `| worst frame scrolling first row to last (${scroll.frames} frames) | ${fmt(scroll.worst)} (frame ${scroll.worstAt + 1}; median ${fmt(scroll.median)}, 99th percentile ${fmt(scroll.p99)}, ${scroll.over50} over 50 ms) |`,
    "",
    `status line: ${status}`,
    `bound for first paint and first rows (3 × round trip + page load): ${fmt(bound)}`,
    `screenshot of the grid at its last row: ${shot}`,
  ];
  console.log([...lines, ...(split.length ? ["", ...split] : []), ...(profiles.length ? ["", ...profiles] : []), ...(runWork.length ? ["", ...runWork] : []), ...(longFrames.length ? ["", ...longFrames] : [])].join("\n"));
  writeFileSync(join(out, "page-bench.json"), JSON.stringify({ rows, startToPaint, pageLoad: load.loaded, bareCall: bare, toFirst, toAll,
    heapUsed: heap.usedSize, heapTotal: heap.totalSize, scroll, status, bound, announced: program.announced(), load }, null, 2));
  if (problems.length) {
    console.error(`page errors:\n${problems.join("\n")}`);
    failed = true;
  }
} catch (e) {
  console.error(`page_bench: ${e?.stack ?? e}`);
  failed = true;
} finally {
  await browser.close();
  await relay?.close();
  await program.stop();
}
process.exit(failed ? 1 : 0);
