import { describe, expect, it } from "vitest";
import type { Answer } from "../../../bindings/commands";
import type { StoppedStatement } from "../../../bindings/types";
import { STOPPED_SAID_AFTER_MS, StoppedStatements } from "./stopped";

/** A program whose waits answer when the test says, and timers the test runs. */
function harness() {
  const waits: Array<{ sessionId: string; end: (was: boolean) => void }> = [];
  const timers: Array<{ f: () => void; ms: number; gone: boolean }> = [];
  let changes = 0;
  const stopped = new StoppedStatements({
    wait: (sessionId) =>
      new Promise<Answer<StoppedStatement>>((ok) =>
        waits.push({
          sessionId,
          end: (ranOn) => ok({ ok: true, value: { ranOn, end: null, connectionWaits: false } }),
        }),
      ),
    changed: () => void changes++,
    later: (f, ms) => {
      const t = { f, ms, gone: false };
      timers.push(t);
      return t;
    },
    cancelLater: (t) => void ((t as { gone: boolean }).gone = true),
  });
  const moment = () => {
    for (const t of timers.splice(0)) if (!t.gone) t.f();
  };
  const settle = () => new Promise((ok) => setTimeout(ok, 0));
  return { stopped, waits, timers, moment, settle, changes: () => changes };
}

describe("a statement stopped on a session", () => {
  it("that the server ends at once is never said to run on", async () => {
    const h = harness();
    h.stopped.watch("s");
    h.waits[0].end(false);
    await h.settle();
    h.moment();
    expect(h.stopped.stillRunning("s")).toBe(false);
    expect(h.changes()).toBe(0);
  });
  it("is said once the wait has lasted its moment, until the server has ended it", async () => {
    const h = harness();
    h.stopped.watch("s");
    expect(h.timers.map((t) => t.ms)).toEqual([STOPPED_SAID_AFTER_MS]);
    h.moment();
    expect(h.stopped.stillRunning("s")).toBe(true);
    expect(h.stopped.stillRunning("other")).toBe(false);
    h.waits[0].end(true);
    await h.settle();
    expect(h.stopped.stillRunning("s")).toBe(false);
    expect(h.changes()).toBe(2);
  });
  it("stopped again while the first still runs is waited for in turn, and said throughout", async () => {
    const h = harness();
    h.stopped.watch("s");
    h.moment();
    h.stopped.watch("s");
    expect(h.waits).toHaveLength(1);
    h.waits[0].end(true);
    await h.settle();
    expect(h.waits.map((w) => w.sessionId)).toEqual(["s", "s"]);
    expect(h.stopped.stillRunning("s")).toBe(true);
    h.waits[1].end(true);
    await h.settle();
    expect(h.stopped.stillRunning("s")).toBe(false);
  });
  it("of a session given up is forgotten, and its wait's late answer changes nothing", async () => {
    const h = harness();
    h.stopped.watch("s");
    h.moment();
    h.stopped.forget("s");
    expect(h.stopped.stillRunning("s")).toBe(false);
    const before = h.changes();
    h.waits[0].end(true);
    await h.settle();
    expect(h.changes()).toBe(before);
  });
});
