// A watcher of the native window's run start, for QV_PAGE_EVAL (a function
// body, run in the window just before the run key); read back with
// run-start-read.js as QV_PAGE_AFTER:
//   QV_PAGE_EVAL="$(cat bench/page_bench/run-start-watch.js)" \
//   QV_PAGE_AFTER="$(cat bench/page_bench/run-start-read.js)" \
//   QV_PAGE_WINDOW=native QV_BENCH_CPUS=7-10 scripts/bench-page
// From the run key (ms): each message the page posts to the socket's worker
// or a port (a command's text, or the keys of an object), each message event
// the page reads (what it carried, a run of chunks counted), the frames of
// the first 400 ms, the result panel and its first cell in the DOM, and each
// layout read that took over 1 ms (a forced layout) with the element's class.
const L = (window.__L = []);
let t0 = 0;
const rel = () => +(performance.now() - t0).toFixed(1);
document.addEventListener('keydown', (e) => { if (e.key === 'Enter' && e.ctrlKey && !t0) { t0 = performance.now(); L.push(['key', 0]);
  const f = () => { if (rel() < 400) { L.push(['raf', rel()]); requestAnimationFrame(f); } }; requestAnimationFrame(f); } }, { capture: true });
const wpm = Worker.prototype.postMessage;
Worker.prototype.postMessage = function (m, t) { if (t0 && L.length < 400) L.push(['w.post', rel(), typeof m === 'string' ? m.slice(0, 70) : Object.keys(m).join(',')]); return wpm.call(this, m, t); };
const ppm = MessagePort.prototype.postMessage;
MessagePort.prototype.postMessage = function (m, t) { if (t0 && L.length < 400) L.push(['p.post', rel(), typeof m === 'string' ? m.slice(0, 70) : Object.keys(m ?? {}).join(',')]); return ppm.call(this, m, t); };
const d = Object.getOwnPropertyDescriptor(MessageEvent.prototype, 'data');
const seen = new WeakSet();
Object.defineProperty(MessageEvent.prototype, 'data', { configurable: true, get() { const v = d.get.call(this); if (t0 && !seen.has(this) && L.length < 400) { seen.add(this); const s = Array.isArray(v) ? 'run[' + v.length + ']:' + v.map((x) => typeof x === 'string' ? x.slice(0, 50) : (x && (x.rows !== undefined || x.buf) ? 'chunk' : JSON.stringify(x).slice(0, 40))).join('|').slice(0, 200) : typeof v === 'string' ? v.slice(0, 70) : JSON.stringify(v)?.slice(0, 70); L.push(['msg', rel(), s]); } return v; } });
let gotPanel = false, gotCell = false;
new MutationObserver(() => { if (!t0) return; const p = document.querySelector(".quorvantel-result[data-surface='console-1']"); if (p && !gotPanel) { gotPanel = true; L.push(['panel', rel()]); } if (p && !gotCell && p.querySelector('[role=gridcell]')) { gotCell = true; L.push(['cell', rel()]); } }).observe(document.body, { subtree: true, childList: true });

const slow = (name, get) => function (...a) { if (!t0 || rel() > 400) return get.apply(this, a); const s = performance.now(); const v = get.apply(this, a); const d = performance.now() - s; if (d > 1 && L.length < 400) L.push(['layout read ' + name, rel(), +d.toFixed(1), String(this.className?.baseVal ?? this.className ?? '').slice(0, 40)]); return v; };
for (const n of ['offsetWidth', 'offsetHeight', 'clientWidth', 'clientHeight', 'scrollWidth', 'scrollHeight']) { const p = n.startsWith('offset') ? HTMLElement.prototype : Element.prototype; const d = Object.getOwnPropertyDescriptor(p, n); Object.defineProperty(p, n, { configurable: true, get: slow(n, d.get) }); }
Element.prototype.getBoundingClientRect = slow('getBoundingClientRect', Element.prototype.getBoundingClientRect);
return 1;
