import { describe, expect, it } from "vitest";
import type { SessionInfo } from "../../bindings/types";
import { makePageStore } from "../../core/state/store";
import { commandsOver } from "../../core/ipc";
import type { Surfaces } from "./results";
import { Transactions, type CloseRoad, type TxSwitchChoice } from "./transactions";

type Reply = { ok: true; value: unknown } | { ok: false; error: { message: string } };
const ok = (value: unknown): Reply => ({ ok: true, value });
const session = (id: string, name: string) => ({ id, connectionId: `c-${id}`, connectionName: name }) as SessionInfo;

/** Sessions whose states are given; every command answered from them, every question answered by `choose`. */
function harness(states: Record<string, string>, choose: (name: string) => TxSwitchChoice) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const asked: Array<[string, boolean, CloseRoad]> = [];
  const call = async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([cmd, args]);
    const sid = args.sessionId as string;
    if (cmd === "tx_status") return ok({ state: states[sid], ageMs: null });
    if (cmd === "run_transaction") {
      const before = states[sid];
      states[sid] = "idle";
      return ok({ before, after: { state: "idle", ageMs: null } });
    }
    return ok(0);
  };
  const tx = new Transactions({
    commands: commandsOver(call),
    store: makePageStore(),
    surfaces: { ids: () => [], state: () => ({}) } as unknown as Surfaces,
    session: () => undefined,
    askSwitch: async () => "keep",
    askClose: async (name, failed, road) => (asked.push([name, failed, road]), choose(name)),
    windowNotice: () => {},
    refreshSession: async () => {},
    historyChanged: () => {},
    bump: () => {},
  });
  const verbs = () => calls.filter((c) => c[0] === "run_transaction").map((c) => `${c[1].sessionId} ${c[1].command}`);
  return { tx, asked, verbs, settled: () => calls.filter((c) => c[0] === "settle_transaction").map((c) => c[1]) };
}

describe("closing several sessions at once", () => {
  const two = [session("a", "Shop"), session("b", "Stock")];
  it("asks about each session holding work, names the road, ends each as chosen and settles its history", async () => {
    const h = harness({ a: "open", b: "failed" }, (n) => (n === "Shop" ? "commit" : "rollback"));
    expect(await h.tx.mayCloseAll(two, "project")).toBe(true);
    expect(h.asked).toEqual([
      ["Shop", false, "project"],
      ["Stock", true, "project"],
    ]);
    expect(h.verbs()).toEqual(["a commit", "b rollback"]);
    await Promise.resolve();
    expect(h.settled().map((s) => s.outcome)).toEqual(["executed", "rolledBack"]);
  });
  it("keeping one open keeps them all, and ends nothing after it", async () => {
    const h = harness({ a: "open", b: "open" }, () => "keep");
    expect(await h.tx.mayCloseAll(two, "delete")).toBe(false);
    expect(h.asked).toEqual([["Shop", false, "delete"]]);
    expect(h.verbs()).toEqual([]);
  });
  it("sessions with nothing open close without a question", async () => {
    const h = harness({ a: "idle", b: "unknown" }, () => "keep");
    expect(await h.tx.mayCloseAll(two, "delete")).toBe(true);
    expect(h.asked).toEqual([]);
  });
  it("a transaction another window ended is settled once, as it ended, and not again when its session goes", async () => {
    const h = harness({ a: "open" }, () => "keep");
    h.tx.keeper.take("a", { state: "open", ageMs: null });
    h.tx.endedBy("a", "executed");
    h.tx.endedBy("a", "rolledBack");
    await Promise.resolve();
    expect(h.settled().map((s) => s.outcome)).toEqual(["executed"]);
    expect(h.tx.keeper.get("a").state).toBe("idle");
  });
});
