import { afterEach, describe, expect, it, vi } from "vitest";
import type { ConnectionConfig, SessionInfo, StoppedStatement } from "../../bindings/types";
import { answerCalls } from "../../core/ipc";
import { chosenConnectionAtom, connectionsAtom, makePageStore, sessionsAtom } from "../../core/state/store";
import { STOPPED_SAID_AFTER_MS } from "./run";
import { Work } from ".";

const shop = {
  id: "s1",
  connectionId: "c",
  connectionName: "Shop",
  commitMode: "manual",
  access: "readWrite",
  production: false,
  capabilities: { transactions: true, duties: ["cancel"], cancelDiscardsTransaction: false, shapes: ["rows"] },
} as unknown as SessionInfo;

/**
 * A console on one session whose statement answers cancelled while the
 * server runs on: each wait for what became of it answers the next of
 * `told` when the test says (`serverEnds`).
 */
function stoppedOnServer(
  told: StoppedStatement[] = [{ ranOn: true, end: { end: "cancelled" }, connectionWaits: false }],
) {
  const sent: Array<[string, Record<string, unknown>]> = [];
  const waits: Array<() => void> = [];
  const serverEnds = () => waits.shift()?.();
  let sessions: SessionInfo[] = [shop];
  answerCalls(async (cmd, args) => {
    sent.push([cmd, args as Record<string, unknown>]);
    switch (cmd) {
      case "statement_at":
        return { text: "select pg_sleep(60)", class: "read", changesSchema: false, span: { start: 0, end: 19 } };
      case "begin_query":
        return "r1";
      case "execute_query":
        return { status: "error", error: { kind: "Cancelled" } };
      case "wait_stopped_statement": {
        const next = told.shift();
        return new Promise((ok) => waits.push(() => ok(next)));
      }
      case "tx_status":
        return { state: "open", ageMs: "1000" };
      case "close_session":
        sessions = [];
        return null;
      case "list_connections":
        return [{ id: "c", name: "Shop", kind: "postgres" }];
      case "list_sessions":
        return sessions;
      case "open_session":
        sessions = [{ ...shop, id: "s2" }];
        return sessions[0];
      case "statement_parameters":
      case "tree_children":
        return [];
      default:
        return null;
    }
  });
  const store = makePageStore();
  store.set(connectionsAtom, [{ id: "c", name: "Shop", kind: "postgres" } as unknown as ConnectionConfig]);
  store.set(sessionsAtom, [shop]);
  store.set(chosenConnectionAtom, "c");
  const w = new Work(store);
  const named = (cmd: string) => sent.filter((c) => c[0] === cmd).map((c) => c[1]);
  return { w, sent, named, serverEnds };
}

afterEach(() => void vi.useRealTimers());

describe("a statement the server runs on after its cancel", () => {
  it("is said once its wait lasts, holds the transaction's buttons, and ends being said with the statement", async () => {
    vi.useFakeTimers();
    const { w, named, serverEnds } = stoppedOnServer();
    w.console.setText("select pg_sleep(60)", 0);
    await w.runStatement();
    expect(w.surfaces.state("console-1").status).toBe("cancelled");
    expect(named("wait_stopped_statement")).toEqual([{ sessionId: "s1", requestId: "r1" }]);
    expect(w.stopped.stillRunning("s1")).toBe(false);
    await vi.advanceTimersByTimeAsync(STOPPED_SAID_AFTER_MS);
    expect(w.stopped.stillRunning("s1")).toBe(true);
    // Commit and Roll back would wait behind it: they are held as while a statement runs.
    expect(w.tx.runningOn("s1")).toBe(true);
    serverEnds();
    await vi.advanceTimersByTimeAsync(0);
    expect(w.stopped.stillRunning("s1")).toBe(false);
    expect(w.tx.runningOn("s1")).toBe(false);
  });
  it("whose end came while its cancel was on its way says the connection waits for that cancel, holding the transaction's buttons until it arrived", async () => {
    vi.useFakeTimers();
    const end = { end: "finished", data: { rows: "0", affected: "1", transaction: null } } as const;
    const { w, named, serverEnds } = stoppedOnServer([
      { ranOn: true, end, connectionWaits: true },
      { ranOn: true, end: { ...end, data: { ...end.data, transaction: "open" } }, connectionWaits: false },
    ]);
    w.console.setText("select pg_sleep(60)", 0);
    await w.runStatement();
    serverEnds();
    await vi.advanceTimersByTimeAsync(STOPPED_SAID_AFTER_MS);
    expect(w.stopped.said("s1")).toBe("cancelOnItsWay");
    expect(w.surfaces.state("console-1").stopped?.end).toEqual(end);
    expect(w.tx.runningOn("s1")).toBe(true);
    expect(named("wait_stopped_statement")).toHaveLength(2);
    serverEnds();
    await vi.advanceTimersByTimeAsync(0);
    expect(w.stopped.said("s1")).toBeUndefined();
    expect(w.tx.runningOn("s1")).toBe(false);
    expect(named("remember_statement").map((a) => (a.entry as { outcome: string }).outcome)).toEqual(["pending"]);
  });
  it("offers a way out that says first what becomes of the open transaction, then reconnects at once", async () => {
    vi.useFakeTimers();
    const { w, named } = stoppedOnServer();
    w.tx.keeper.take("s1", { state: "open", ageMs: "1000" });
    w.console.setText("select pg_sleep(60)", 0);
    await w.runStatement();
    await vi.advanceTimersByTimeAsync(STOPPED_SAID_AFTER_MS);

    // Keeping on waiting sends nothing.
    const kept = w.leaveStopped("s1");
    expect(w.question.leaveStopped).toMatchObject({ name: "Shop", tx: "open" });
    w.question.leaveStopped!.answer(false);
    await kept;
    expect(named("close_session")).toEqual([]);
    expect(w.stopped.stillRunning("s1")).toBe(true);

    const left = w.leaveStopped("s1");
    w.question.leaveStopped!.answer(true);
    await left;
    await vi.advanceTimersByTimeAsync(0);
    expect(named("close_session")).toEqual([{ sessionId: "s1" }]);
    expect(named("open_session")).toEqual([{ connectionId: "c", given: null }]);
    expect(named("settle_transaction").map((a) => a.outcome)).toEqual(["rolledBack"]);
    expect(w.stopped.stillRunning("s1")).toBe(false);
    expect(w.session()?.id).toBe("s2");
  });
});
