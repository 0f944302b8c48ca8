import { describe, expect, it } from "vitest";
import type { DdlChange, SessionInfo } from "../../bindings/types";
import { chosenConnectionAtom, makePageStore, sessionsAtom } from "../../core/state/store";
import { commandsOver, toAppError } from "../../core/ipc";
import { catalogues } from "../../core/i18n";
import type { Surfaces } from "./results";
import type { TxStateName } from "./run";
import { Transactions, type CloseRoad, type TransactionDeps, type TxSwitchChoice } from "./transactions";

type Reply = { ok: true; value: unknown } | { ok: false; error: { message: string } };
const ok = (value: unknown): Reply => ({ ok: true, value });
const session = (id: string, name: string) => ({ id, connectionId: `c-${id}`, connectionName: name }) as SessionInfo;

/** The transactions of a window whose program is `call`, nothing asked answered but by `deps`. */
function transactionsOver(
  call: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>,
  deps: Partial<TransactionDeps> = {},
) {
  return new Transactions({
    commands: commandsOver(call),
    store: makePageStore(),
    surfaces: { ids: () => [], state: () => ({}) } as unknown as Surfaces,
    session: () => undefined,
    askSwitch: async () => "keep",
    askClose: async () => "keep",
    windowNotice: () => {},
    refreshSession: async () => {},
    historyChanged: () => {},
    bump: () => {},
    ...deps,
  });
}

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
  const tx = transactionsOver(call, {
    askClose: async (name, failed, road) => (asked.push([name, failed, road]), choose(name)),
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

describe("a commit by the commit mode's question or a session's closing, while the window polls", () => {
  const s = {
    ...session("a", "Shop"),
    commitMode: "manual",
    capabilities: { transactions: true, duties: [] },
  } as unknown as SessionInfo;
  /**
   * The session holds an open transaction the window knows by id; each
   * reply is held until the test lets it go, so the order of the answers is
   * the test's.
   */
  function racing() {
    const held: Array<{ cmd: string; go: (v: unknown) => void }> = [];
    const reply = (cmd: string) => new Promise((go) => held.push({ cmd, go }));
    const calls: Array<[string, Record<string, unknown>]> = [];
    const call = async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push([cmd, args]);
      if (cmd === "settle_transaction" || cmd === "set_commit_mode" || cmd === "list_sessions")
        return ok(cmd === "list_sessions" ? [s] : 1);
      return reply(cmd);
    };
    const store = makePageStore();
    store.set(sessionsAtom, [s]);
    store.set(chosenConnectionAtom, s.connectionId);
    const tx = transactionsOver(call, {
      store,
      session: () => s,
      askSwitch: async () => "commit",
      askClose: async () => "commit",
    });
    /** Lets the oldest (or the latest) held reply of `cmd` go with `r`, then lets the page's promises run. */
    const answer = async (cmd: string, r: Reply, latest = false) => {
      const of = held.map((h, i) => (h.cmd === cmd ? i : -1)).filter((i) => i >= 0);
      const i = (latest ? of.at(-1) : of[0]) ?? -1;
      expect(i, `a ${cmd} on its way`).toBeGreaterThanOrEqual(0);
      held.splice(i, 1)[0].go(r);
      await flush();
    };
    const sent = (cmd: string) => calls.filter((c) => c[0] === cmd).map((c) => c[1]);
    return { tx, answer, sent, pending: (cmd: string) => held.filter((h) => h.cmd === cmd).length };
  }
  const flush = () => new Promise((ok) => setTimeout(ok, 0));
  const open = ok({ state: "open", ageMs: "400" });
  const committed = ok({ before: "open", after: { state: "idle", ageMs: null } });
  const gone: Reply = {
    ok: false,
    error: toAppError({ kind: "Connection", data: { message: "server closed the connection", retriable: true } }),
  };
  const roads: Array<[string, (tx: Transactions) => Promise<unknown>]> = [
    ["the commit mode's question", (tx) => tx.changeCommitMode("auto")],
    ["the question before a session closes", (tx) => tx.mayClose(s)],
  ];
  // What the window's poll does around the commit: the history is settled as
  // the commit's answer says, and the state left is the commit's.
  const polls: Array<[string, (x: ReturnType<typeof racing>) => Promise<void>]> = [
    [
      "a poll at the commit's moment finds the connection gone",
      async (x) => {
        const polled = x.tx.keeper.tick();
        await flush();
        if (x.pending("tx_status")) await x.answer("tx_status", gone);
        await polled;
      },
    ],
    [
      "a poll at the commit's moment finds no transaction",
      async (x) => {
        const polled = x.tx.keeper.tick();
        await flush();
        if (x.pending("tx_status")) await x.answer("tx_status", ok({ state: "idle", ageMs: null }));
        await polled;
      },
    ],
  ];
  // The connections window commits before it deletes a connection; the
  // program's word of it can come after this window's poll found the
  // transaction gone and dropped its id.
  it("another window's commit that a poll saw first is settled by the program's word of it, once", async () => {
    const x = racing();
    const first = x.tx.keeper.tick();
    await x.answer("tx_status", open);
    await first;
    const id = x.tx.keeper.get("a").txId;
    const polled = x.tx.keeper.tick();
    await x.answer("tx_status", ok({ state: "idle", ageMs: null }));
    await polled;
    expect(x.sent("settle_transaction")).toEqual([]);
    x.tx.endedBy("a", "executed");
    x.tx.endedBy("a", "executed");
    await flush();
    expect(x.sent("settle_transaction")).toEqual([{ txId: id, outcome: "executed" }]);
  });
  // The connections window's commit cut off with its connection: the
  // program tells the fate the server said, and this window's next poll finds
  // only the connection gone.
  it.each(["executed", "rolledBack"] as const)(
    "another window's commit cut off with its connection is settled %s by the program's word, not by the poll after it",
    async (outcome) => {
      const x = racing();
      const first = x.tx.keeper.tick();
      await x.answer("tx_status", open);
      await first;
      const id = x.tx.keeper.get("a").txId;
      x.tx.endedBy("a", outcome);
      const polled = x.tx.keeper.tick();
      await flush();
      if (x.pending("tx_status")) await x.answer("tx_status", gone);
      await polled;
      await flush();
      expect(x.sent("settle_transaction")).toEqual([{ txId: id, outcome }]);
    },
  );
  describe.each(roads)("%s", (_, road) => {
    it.each(polls)("%s: the history says committed", async (_, poll) => {
      const x = racing();
      const first = x.tx.keeper.tick();
      await x.answer("tx_status", open);
      await first;
      const id = x.tx.keeper.get("a").txId;
      const going = road(x.tx);
      await x.answer("tx_status", open);
      expect(x.sent("run_transaction")).toEqual([{ sessionId: "a", command: "commit" }]);
      await poll(x);
      await x.answer("run_transaction", committed);
      await going;
      await flush();
      expect(x.sent("settle_transaction")).toEqual([{ txId: id, outcome: "executed" }]);
      expect(x.tx.keeper.get("a")).toEqual({ state: "idle", ageMs: null, txId: null });
      expect(x.tx.keeper.isLost("a")).toBe(false);
    });
    // The program asks the server what became of a commit whose connection
    // was cut: its word settles the history on this road as on the button's.
    it("a commit whose connection was cut is settled as the server says it landed", async () => {
      const x = racing();
      const first = x.tx.keeper.tick();
      await x.answer("tx_status", open);
      await first;
      const id = x.tx.keeper.get("a").txId;
      const going = road(x.tx);
      await x.answer("tx_status", open);
      const landed = { message: catalogues.en["said.commitLanded"], retriable: false };
      await x.answer("run_transaction", { ok: false, error: toAppError({ kind: "Connection", data: landed }) });
      await going;
      await flush();
      expect(x.sent("settle_transaction")).toEqual([{ txId: id, outcome: "executed" }]);
      expect(x.tx.notice).toEqual({ key: "tx.commitLandedLost", params: {} });
      expect(x.tx.keeper.isLost("a")).toBe(true);
    });
    // A poll sent while the question was asked answers after the commit: it
    // speaks of a moment before the commit and is not taken.
    it("a poll sent before the commit and answered after it is not taken", async () => {
      const x = racing();
      const first = x.tx.keeper.tick();
      await x.answer("tx_status", open);
      await first;
      const id = x.tx.keeper.get("a").txId;
      const polled = x.tx.keeper.tick();
      const going = road(x.tx);
      await x.answer("tx_status", open, true);
      await x.answer("run_transaction", committed);
      await x.answer("tx_status", open);
      await Promise.all([going, polled]);
      await flush();
      expect(x.sent("settle_transaction")).toEqual([{ txId: id, outcome: "executed" }]);
      expect(x.tx.keeper.get("a")).toEqual({ state: "idle", ageMs: null, txId: null });
    });
  });
});

describe("changing the commit mode", () => {
  it("puts the session the program answers in its place in the list, and leaves the others as they were", async () => {
    const a = {
      ...session("a", "Shop"),
      commitMode: "auto",
      capabilities: { transactions: false, duties: [] },
    } as unknown as SessionInfo;
    const b = session("b", "Stock");
    const calls: string[] = [];
    const call = async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push(cmd);
      if (cmd === "set_commit_mode") return ok({ ...a, commitMode: args.mode });
      return { ok: false, error: { message: "not asked for" } } as Reply;
    };
    const store = makePageStore();
    store.set(sessionsAtom, [a, b]);
    const tx = transactionsOver(call, { store, session: () => a });
    await tx.changeCommitMode("manual");
    expect(calls).toEqual(["set_commit_mode"]);
    const [now, other] = store.get(sessionsAtom);
    expect(now).toEqual({ ...a, commitMode: "manual" });
    expect(other).toBe(b);
  });
});

describe("a change of structure, on the road of a console statement", () => {
  const schema = { change: "createSchema", schema: "s" } as DdlChange;
  const reindex = { change: "reindex", schema: "s", index: "i", mode: "concurrently" } as DdlChange;
  /** One session in `before`; the change answers `applied`, and a change refused inside a transaction fails it, as the server does. */
  function server(commitMode: "auto" | "manual", before: string, applied: Reply | (() => Promise<Reply>)) {
    const s = {
      ...session("a", "Shop"),
      commitMode,
      capabilities: { transactions: true, duties: ["ddl"] },
    } as unknown as SessionInfo;
    let state = before;
    const calls: string[] = [];
    const refreshed: string[] = [];
    const call = async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push(cmd === "run_transaction" ? `${cmd} ${args.command}` : cmd);
      if (cmd === "tx_status") return ok({ state, ageMs: state === "open" ? "5" : null });
      if (cmd === "run_transaction") {
        const was = state;
        state = args.command === "begin" ? "open" : "idle";
        return ok({ before: was, after: { state, ageMs: null } });
      }
      if (cmd === "begin_query") return ok("r1");
      if (cmd === "apply_ddl") {
        const r = typeof applied === "function" ? await applied() : applied;
        if (!r.ok && state === "open") state = "failed";
        return r;
      }
      return ok(0);
    };
    const tx = transactionsOver(call, { session: () => s, refreshSession: async (sid) => void refreshed.push(sid) });
    // What the window's last poll found.
    tx.keeper.take("a", { state: before as TxStateName, ageMs: null });
    return { s, tx, calls, refreshed };
  }
  const report = ok({ sent: ['create schema "s"'], reversible: true, notices: [] });
  const refused: Reply = {
    ok: false,
    error: toAppError({ kind: "Query", data: { message: 'type "mood" does not exist', sqlstate: "42704" } }),
  };

  it.each<[string, "auto" | "manual", string, DdlChange, Reply, string[], boolean, string]>([
    [
      "under manual commit a transaction is opened first, as before a console write",
      "manual",
      "idle",
      schema,
      report,
      ["tx_status", "run_transaction begin", "begin_query", "apply_ddl", "tx_status"],
      true,
      "open",
    ],
    [
      "under manual commit a change that cannot run inside a transaction goes on its own",
      "manual",
      "idle",
      reindex,
      report,
      ["begin_query", "apply_ddl", "tx_status"],
      false,
      "idle",
    ],
    [
      "inside the transaction the person opened it becomes part of it",
      "auto",
      "open",
      schema,
      report,
      ["begin_query", "apply_ddl", "tx_status"],
      true,
      "open",
    ],
    [
      "with autocommit and nothing open it lands at once",
      "auto",
      "idle",
      schema,
      report,
      ["begin_query", "apply_ddl", "tx_status"],
      false,
      "idle",
    ],
    [
      "refused inside the transaction, it leaves the transaction failed",
      "auto",
      "open",
      schema,
      refused,
      ["begin_query", "apply_ddl", "tx_status"],
      false,
      "failed",
    ],
  ])("%s", async (_, mode, before, change, applied, sent, held, after) => {
    const x = server(mode, before, applied);
    const r = await x.tx.applyChange(x.s, change);
    expect(r.answer.ok).toBe(applied.ok);
    expect(x.calls).toEqual(sent);
    expect(r.held).toBe(held);
    expect(x.tx.keeper.get("a").state).toBe(after);
    expect(x.refreshed).toEqual([]);
  });

  it.each(["commit", "rollback"] as const)(
    "a change held for its transaction is read by the tree once a %s settles it",
    async (verb) => {
      const x = server("manual", "idle", report);
      expect((await x.tx.applyChange(x.s, schema)).held).toBe(true);
      await x.tx.keeper.end("a", verb);
      await new Promise((go) => setTimeout(go, 0));
      expect(x.refreshed).toEqual(["a"]);
    },
  );

  it("Commit and Roll back wait while the change is on its way", async () => {
    let answer!: (r: Reply) => void;
    const x = server("auto", "open", () => new Promise<Reply>((go) => (answer = go)));
    const going = x.tx.applyChange(x.s, schema);
    await new Promise((go) => setTimeout(go, 0));
    expect(x.tx.runningOn("a")).toBe(true);
    answer(report);
    await going;
    expect(x.tx.runningOn("a")).toBe(false);
  });

  it("a change answered stopped is answered at once, and the chip follows once its connection is free", async () => {
    let free!: () => void;
    const connectionFree = new Promise<void>((go) => (free = go));
    const s = {
      ...session("a", "Shop"),
      commitMode: "auto",
      capabilities: { transactions: true, duties: ["ddl"] },
    } as unknown as SessionInfo;
    const tx = transactionsOver(
      async (cmd) => {
        if (cmd === "begin_query") return ok("r1");
        if (cmd === "apply_ddl") return { ok: false, error: toAppError({ kind: "Cancelled" }) };
        // The change runs on past its stop, holding the connection a read of the transaction waits behind;
        // once the server has stopped it, the transaction it was part of has failed.
        if (cmd === "tx_status") return connectionFree.then(() => ok({ state: "failed", ageMs: "5" }));
        return ok(0);
      },
      { session: () => s },
    );
    tx.keeper.take("a", { state: "open", ageMs: null });
    const r = await tx.applyChange(s, schema);
    expect(r.answer.ok).toBe(false);
    expect(r.held).toBe(false);
    expect(tx.runningOn("a")).toBe(false);
    expect(tx.keeper.get("a").state).toBe("open");
    free();
    await new Promise((go) => setTimeout(go, 0));
    expect(tx.keeper.get("a").state).toBe("failed");
  });

  it("a connection lost under the change took the transaction with it", async () => {
    const lost: Reply = {
      ok: false,
      error: toAppError({ kind: "Connection", data: { message: "server closed the connection", retriable: true } }),
    };
    const x = server("auto", "open", lost);
    const r = await x.tx.applyChange(x.s, schema);
    expect(r).toEqual({ answer: lost, held: false });
    // The statements of the transaction are settled as rolled back; nothing more is asked of the connection.
    expect(x.calls).toEqual(["begin_query", "apply_ddl", "settle_transaction"]);
    expect(x.tx.keeper.isLost("a")).toBe(true);
    expect(x.tx.keeper.get("a").state).toBe("idle");
  });
});
