import { describe, expect, it } from "vitest";
import type { Answer } from "../../../bindings/commands";
import type { StatementEnd, StoppedStatement } from "../../../bindings/types";
import { STOPPED_SAID_AFTER_MS, StoppedStatements } from "./stopped";

const finished = (transaction: "idle" | "open" | null): StatementEnd => ({
  end: "finished",
  data: { rows: "0", affected: "1", transaction },
});

/** A program whose waits answer when the test says, and timers the test runs. */
function harness() {
  const waits: Array<{
    sessionId: string;
    requestId: string | undefined;
    answer: (a: Answer<StoppedStatement>) => void;
  }> = [];
  const timers: Array<{ f: () => void; ms: number; gone: boolean }> = [];
  let changes = 0;
  const stopped = new StoppedStatements({
    wait: (sessionId, requestId) =>
      new Promise<Answer<StoppedStatement>>((answer) => waits.push({ sessionId, requestId, answer })),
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
  /** The wait asked `at`-th answers what became of the statement. */
  const answer = async (at: number, ranOn: boolean, end: StatementEnd | null = null, connectionWaits = false) => {
    waits[at].answer({ ok: true, value: { ranOn, end, connectionWaits } });
    await settle();
  };
  const told: Array<[string, StoppedStatement, boolean]> = [];
  const hear = (request: string) => (s: StoppedStatement, last: boolean) => void told.push([request, s, last]);
  return { stopped, waits, timers, moment, settle, answer, told, hear, changes: () => changes };
}

describe("a statement stopped on a session", () => {
  it("that the server ends at once is never said to hold the connection, and tells nothing", async () => {
    const h = harness();
    h.stopped.watch("s", "r1", h.hear("r1"));
    expect(h.waits.map((w) => [w.sessionId, w.requestId])).toEqual([["s", "r1"]]);
    await h.answer(0, false);
    h.moment();
    expect(h.stopped.said("s")).toBeUndefined();
    expect(h.stopped.told("r1")).toBeUndefined();
    expect(h.told).toEqual([]);
    expect(h.changes()).toBe(0);
  });
  it("is said to run once the wait has lasted its moment, until its end is told", async () => {
    const h = harness();
    h.stopped.watch("s", "r1", h.hear("r1"));
    expect(h.timers.map((t) => t.ms)).toEqual([STOPPED_SAID_AFTER_MS]);
    h.moment();
    expect(h.stopped.said("s")).toBe("running");
    expect(h.stopped.stillRunning("s")).toBe(true);
    expect(h.stopped.said("other")).toBeUndefined();
    await h.answer(0, true, finished("idle"));
    expect(h.stopped.said("s")).toBeUndefined();
    expect(h.stopped.told("r1")?.end).toEqual(finished("idle"));
    expect(h.told).toEqual([["r1", { ranOn: true, end: finished("idle"), connectionWaits: false }, true]]);
  });
  it("two stopped on one session are each waited for by their request, and the session is said while either runs", async () => {
    const h = harness();
    h.stopped.watch("s", "r1", h.hear("r1"));
    h.moment();
    h.stopped.watch("s", "r2", h.hear("r2"));
    // The same request seen out twice is asked once.
    h.stopped.watch("s", "r2", h.hear("r2"));
    expect(h.waits.map((w) => w.requestId)).toEqual(["r1", "r2"]);
    // The second never ran on (it waited behind the first): the first still runs.
    await h.answer(1, false);
    h.moment();
    expect(h.stopped.said("s")).toBe("running");
    await h.answer(0, true, { end: "cancelled" });
    expect(h.stopped.said("s")).toBeUndefined();
    expect(h.told.map(([r, s]) => [r, s.end])).toEqual([["r1", { end: "cancelled" }]]);
  });
  it("that ended while its cancel is on its way is told at once, said to wait for the cancel, and asked again until it no longer waits", async () => {
    const h = harness();
    h.stopped.watch("s", "r1", h.hear("r1"));
    // Before the moment the first answer tells the end, with the transaction not read yet.
    await h.answer(0, true, finished(null), true);
    expect(h.told).toEqual([["r1", { ranOn: true, end: finished(null), connectionWaits: true }, false]]);
    expect(h.stopped.said("s")).toBeUndefined();
    h.moment();
    expect(h.stopped.said("s")).toBe("cancelOnItsWay");
    expect(h.stopped.stillRunning("s")).toBe(false);
    expect(h.waits.map((w) => w.requestId)).toEqual(["r1", "r1"]);
    await h.answer(1, true, finished("open"));
    expect(h.stopped.said("s")).toBeUndefined();
    expect(h.stopped.told("r1")?.end).toEqual(finished("open"));
    expect(h.told.at(-1)).toEqual(["r1", { ranOn: true, end: finished("open"), connectionWaits: false }, true]);
    expect(h.waits).toHaveLength(2);
  });
  it("answered by its own end with the cancel on its way says only that the connection waits, then nothing", async () => {
    const h = harness();
    h.stopped.watch("s", "r1", h.hear("r1"));
    h.moment();
    await h.answer(0, false, null, true);
    expect(h.stopped.said("s")).toBe("cancelOnItsWay");
    await h.answer(1, false);
    expect(h.stopped.said("s")).toBeUndefined();
    expect(h.told).toEqual([]);
    expect(h.stopped.told("r1")).toBeUndefined();
  });
  it("of a session given up is no longer said nor asked again, and tells the end its wait answers", async () => {
    const h = harness();
    h.stopped.watch("s", "r1", h.hear("r1"));
    h.moment();
    h.stopped.forget("s");
    expect(h.stopped.said("s")).toBeUndefined();
    await h.answer(0, true, { end: "givenUp" }, true);
    expect(h.waits).toHaveLength(1);
    expect(h.told).toEqual([["r1", { ranOn: true, end: { end: "givenUp" }, connectionWaits: true }, true]]);
    expect(h.stopped.said("s")).toBeUndefined();
  });
  it("whose wait fails after its end was told has that end as its last word", async () => {
    const h = harness();
    h.stopped.watch("s", "r1", h.hear("r1"));
    await h.answer(0, true, finished(null), true);
    h.waits[1].answer({ ok: false, error: new Error("no session") as never });
    await h.settle();
    expect(h.told.map(([, , last]) => last)).toEqual([false, true]);
    expect(h.told[1][1].end).toEqual(finished(null));
    h.moment();
    expect(h.stopped.said("s")).toBeUndefined();
  });
});
