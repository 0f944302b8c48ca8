// WebKit's own timeline of the native window's page during a run: style,
// layout, paint, the page's script entry points and the collector, from
// WebKit's remote inspector, beside a native page bench (WebKit's page has
// nothing like Chromium's trace otherwise). The program must be a test
// build started with QUORVANTEL_TEST_INSPECTOR=1 (the window's developer
// extras, off otherwise) and WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:PORT,
// and the page must mark the run key with console.timeStamp("qv-run-key"):
//
//   mark="document.addEventListener('keydown', (e) => { if (e.key === 'Enter' && e.ctrlKey) console.timeStamp('qv-run-key'); }, { capture: true }); return 1;"
//   QV_PAGE_EVAL="$mark" QUORVANTEL_TEST_INSPECTOR=1 WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:9787 \
//     QV_PAGE_WINDOW=native scripts/bench-page &
//   node --experimental-websocket bench/page_bench/webkit-timeline.mjs 9787 timeline.json 1500
//
// It waits for the window's page, records from then on, stops the given
// milliseconds after the mark (default 1500), writes the records to the
// file and prints the main thread's time by kind of record in that span.
// The recording costs the page a lot (a run of about 350 ms takes 1.0 to
// 1.7 s under it): read the shares and the pattern, not the times. Node 22
// has WebSocket built in; Node 20 needs --experimental-websocket.
import { writeFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";

const [port, file = "timeline.json", holdArg = "1500"] = process.argv.slice(2);
if (!port) throw new Error("usage: webkit-timeline.mjs PORT [OUT.json] [MS after the mark]");

// The inspector's page lists its targets; the window's page is the one at index.html.
let socketPath = null;
for (let i = 0; i < 1200 && !socketPath; i++) {
  try {
    const html = await (await fetch(`http://127.0.0.1:${port}/`)).text();
    const hit = [...html.matchAll(/targeturl">([^<]*)<.*?\/socket\/(\d+\/\d+\/WebPage)/g)].find((m) => m[1].includes("index.html"));
    if (hit) socketPath = hit[2];
  } catch {}
  if (!socketPath) await sleep(100);
}
if (!socketPath) throw new Error(`no page of the window at 127.0.0.1:${port}`);

const ws = new WebSocket(`ws://127.0.0.1:${port}/socket/${socketPath}`);
await new Promise((ok, fail) => ((ws.onopen = ok), (ws.onerror = fail)));
let id = 1;
let target = null;
let mark = null;
const records = [];
const collections = [];
const answers = new Map();
// The socket speaks to the page's target; its domains are reached through it.
const send = (method, params = {}) =>
  new Promise((ok) => {
    const n = id++;
    answers.set(n, ok);
    const message = JSON.stringify({ id: n, method, params });
    ws.send(JSON.stringify({ id: id++, method: "Target.sendMessageToTarget", params: { targetId: target, message } }));
  });
const findMark = (r) => {
  if (r.type === "TimeStamp" && r.data?.message === "qv-run-key") mark ??= r.startTime;
  (r.children ?? []).forEach(findMark);
};
ws.onmessage = (e) => {
  const m = JSON.parse(e.data);
  if (m.method === "Target.targetCreated") target ??= m.params.targetInfo.targetId;
  if (m.method !== "Target.dispatchMessageFromTarget") return;
  const inner = JSON.parse(m.params.message);
  if (inner.id && answers.has(inner.id)) return (answers.get(inner.id)(inner), answers.delete(inner.id));
  if (inner.method === "Timeline.eventRecorded") (records.push(inner.params.record), findMark(inner.params.record));
  else if (inner.method === "Heap.garbageCollected") collections.push(inner.params.collection);
};
for (let i = 0; i < 250 && !target; i++) await sleep(20);
if (!target) throw new Error("the inspector named no page target");
// The timeline's clock runs only once the runtime and the page are enabled.
for (const m of ["Runtime.enable", "Page.enable", "Heap.enable", "Timeline.enable"]) await send(m);
await send("Timeline.start", { maxCallStackDepth: 3 });
while (mark === null) await sleep(50);
await sleep(Number(holdArg));
await send("Timeline.stop");
writeFileSync(file, JSON.stringify({ mark, records, collections }));
ws.close();

// The main thread's time in the span, each record's own (less its children's).
const end = mark + Number(holdArg) / 1000;
const within = (s, e) => Math.max(0, Math.min(e, end) - Math.max(s, mark));
const own = new Map();
const count = new Map();
const walk = (r) => {
  const kids = r.children ?? [];
  const t = within(r.startTime, r.endTime ?? r.startTime);
  if (t > 0) {
    const mine = t - kids.reduce((sum, k) => sum + within(k.startTime, k.endTime ?? k.startTime), 0);
    own.set(r.type, (own.get(r.type) ?? 0) + mine);
    count.set(r.type, (count.get(r.type) ?? 0) + 1);
  }
  kids.forEach(walk);
};
records.forEach(walk);
const gc = collections.reduce((sum, c) => sum + within(c.startTime, c.endTime), 0);
console.log(`the ${holdArg} ms after the run key, the page's main thread (ms of its own, records):`);
for (const [k, v] of [...own].sort((a, b) => b[1] - a[1])) console.log(`  ${k.padEnd(28)} ${(v * 1000).toFixed(1).padStart(8)} ${count.get(k)}`);
console.log(`  collections                  ${(gc * 1000).toFixed(1).padStart(8)} (within the above)`);
process.exit(0);
