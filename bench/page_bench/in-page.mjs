// The page's own measurements, run inside the main window's page: the same
// functions for Chromium (page.evaluate) and for the native window (the
// test build's test_window_eval), so that the two windows' figures are taken
// alike. Each is self-contained: it is sent to the page as its source text.

/**
 * The marks of a run, kept in window.__bench: the run key, the first frame
 * after a data cell appears, and the status line counting every row. After a
 * warm run the grid and the status line still show its result: the marks
 * wait until the status line has left it.
 */
export function watchRun([want, warm]) {
  const b = (window.__bench = { run: 0, firstRows: 0, allRows: 0, began: !warm });
  const panel = () => document.querySelector(".quorvantel-result[data-surface='console-1']");
  document.addEventListener("keydown", (e) => {
    if (e.key === "Enter" && e.ctrlKey && !b.run) b.run = performance.now();
  }, { capture: true });
  const all = new RegExp(`^${want.replace(/\B(?=(\d{3})+(?!\d))/g, "\\D?")} rows? ·`);
  const seen = new MutationObserver(() => {
    if (!b.run) return;
    const p = panel();
    if (!b.began) {
      if (all.test((p?.querySelector(".quorvantel-status-line")?.textContent ?? "").trim())) return;
      b.began = true;
    }
    if (!b.firstRows && !b.firstSeen && p?.querySelector("[role=gridcell]")) {
      b.firstSeen = true;
      // The frame that shows the cells is painted after this callback.
      requestAnimationFrame(() => setTimeout(() => (b.firstRows = performance.now()), 0));
    }
    const status = p?.querySelector(".quorvantel-status-line")?.textContent ?? "";
    if (!b.allRows && all.test(status.trim())) b.allRows = performance.now();
    if (b.firstRows && b.allRows) seen.disconnect();
  });
  seen.observe(document.body, { subtree: true, childList: true, characterData: true });
  return true;
}

/**
 * From the first row to the last in about 600 frames: the gaps between
 * frames, the worst kept with where it fell.
 */
export async function scrollGrid() {
  const grid = document.querySelector(".quorvantel-result[data-surface='console-1'] [role=grid]");
  let box = grid;
  while (box && !(box.scrollHeight > box.clientHeight + 1 && /(auto|scroll)/.test(getComputedStyle(box).overflowY))) box = box.parentElement;
  if (!box) return { frames: 0, worst: NaN, height: 0 };
  box.scrollTop = 0;
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  // Every frame lands on rows not drawn before; 600 steps keep the walk
  // to seconds at any row count.
  const step = Math.max(box.clientHeight, Math.ceil(box.scrollHeight / 600));
  const gaps = [];
  let last = await new Promise((r) => requestAnimationFrame(r));
  while (box.scrollTop + box.clientHeight < box.scrollHeight - 1) {
    box.scrollTop = Math.min(box.scrollTop + step, box.scrollHeight);
    const now = await new Promise((r) => requestAnimationFrame(r));
    gaps.push(now - last);
    if (now - last > 50) performance.mark(`long frame ${gaps.length}: ${(now - last).toFixed(0)} ms`);
    last = now;
  }
  // Two more frames for the last rows to be drawn.
  for (let i = 0; i < 2; i++) {
    const now = await new Promise((r) => requestAnimationFrame(r));
    gaps.push(now - last);
    last = now;
  }
  // Where the worst frame fell (a first frame, or one anywhere) and how
  // many frames were over the 50 ms a frame may take.
  const worstAt = gaps.indexOf(Math.max(...gaps));
  const over50 = gaps.filter((g) => g > 50).length;
  gaps.sort((a, b) => a - b);
  return { frames: gaps.length, worst: gaps[gaps.length - 1], worstAt, over50, median: gaps[Math.floor(gaps.length / 2)], p99: gaps[Math.floor(gaps.length * 0.99)], height: box.scrollHeight };
}

/** The program's start to the page's first paint, and where the page's own load went. */
export function pageLoad() {
  const paint = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint")
    ?? performance.getEntriesByType("paint")[0];
  const nav = performance.getEntriesByType("navigation")[0];
  const resources = performance.getEntriesByType("resource").map((e) => ({ name: e.name.split("/").pop(), start: Math.round(e.startTime), end: Math.round(e.responseEnd), bytes: e.transferSize }));
  const sheets = resources.filter((e) => e.name.endsWith(".css")).map((e) => e.end);
  return {
    origin: performance.timeOrigin, paint: paint?.startTime ?? NaN, loaded: nav ? nav.loadEventEnd : NaN, sheets: sheets.length ? Math.max(...sheets) : NaN,
    // Where the page's own load goes, kept in the figures file.
    navigation: nav && { response: Math.round(nav.responseEnd), interactive: Math.round(nav.domInteractive), loaded: Math.round(nav.loadEventEnd), redirect: Math.round(nav.redirectEnd) },
    resources,
  };
}

/**
 * The page's thread while the rows come (QV_PAGE_PHASES=1): a message sent
 * to itself over and over, each gap between two of them over 3 ms a stretch
 * the thread was held (a script, a redraw, the browser's own work), and the
 * frames' gaps beside them. Read with runPhases once every row is in.
 * Page code under study may call `globalThis.__qvEv?.("name")` where it
 * wants a mark: the marks come back in order with the stretches and the
 * frames, in ms after the run key, as one line of "name@ms".
 */
export function watchThread() {
  const t = (window.__thread = { held: 0, stretches: [], frames: [], on: true, ev: [] });
  window.__qvEv = (n) => void (t.ev.length < 3000 && t.ev.push([n, performance.now()]));
  const ch = new MessageChannel();
  let last = performance.now();
  ch.port1.onmessage = () => {
    const now = performance.now();
    if (now - last > 3) t.stretches.push([last, now - last]);
    if (now - last > 3) t.held += now - last;
    if (now - last > 3) t.ev.push(["held " + (now - last).toFixed(0), now]);
    last = now;
    if (t.on) ch.port2.postMessage(0);
  };
  ch.port2.postMessage(0);
  let before = performance.now();
  const frame = (at) => {
    t.frames.push(at - before);
    t.ev.push(["frame", performance.now()]);
    before = at;
    if (t.on) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  return true;
}

/** What watchThread saw from the run key to every row: the time held, its stretches over 30 ms (from the run key), the frames over 30 ms. */
export function runPhases() {
  const t = window.__thread;
  const b = window.__bench;
  t.on = false;
  const within = t.stretches.filter(([at]) => at >= b.run - 1 && at <= b.allRows);
  return {
    toAll: b.allRows - b.run,
    held: Math.round(within.reduce((s, [, ms]) => s + ms, 0)),
    long: within.filter(([, ms]) => ms > 30).map(([at, ms]) => [Math.round(at - b.run), Math.round(ms)]),
    longFrames: t.frames.filter((ms) => ms > 30).map(Math.round),
    ev: t.ev.filter(([, at]) => at >= b.run - 1 && at <= b.allRows + 60).map(([n, at]) => `${n}@${Math.round(at - b.run)}`).join(" "),
  };
}
