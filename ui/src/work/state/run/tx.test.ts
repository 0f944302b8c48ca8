import { describe, expect, it } from "vitest";
import { ConnError, QueryError, toAppError } from "../../../core/ipc";
import { catalogues } from "../../../core/i18n";
import { fakeProgram } from "../../testing";
import { nextTxId, settleOutcome, txChip, txIdMinter, TxKeeper, txOffered, type TxDeps, type TxStateName } from "./tx";

function keeper(h: Record<string, (a: Record<string, unknown>) => unknown>, over: Partial<TxDeps> = {}) {
  const p = fakeProgram(h);
  const notices: unknown[] = [];
  let histories = 0;
  const k = new TxKeeper({
    commands: p.commands,
    chosen: () => "s",
    running: () => false,
    hidden: () => false,
    mint: txIdMinter("load"),
    notice: (n) => notices.push(n),
    changed: () => {},
    onHistoryChanged: () => histories++,
    ...over,
  });
  const sent = (cmd: string) => p.calls.filter(([c]) => c === cmd).map(([, a]) => a);
  return { k, sent, notices, histories: () => histories };
}

describe("transaction ids", () => {
  it.each<[string, string | null, TxStateName, TxStateName, "new" | "same" | null]>([
    ["idle to open gives a new id", null, "idle", "open", "new"],
    ["idle to failed gives a new id", "tx-old", "idle", "failed", "new"],
    ["open to failed keeps it", "tx-a", "open", "failed", "same"],
    ["open to open keeps it", "tx-a", "open", "open", "same"],
    ["open without an id gets one", null, "open", "open", "new"],
    ["open to idle drops it", "tx-a", "open", "idle", null],
    ["failed to idle drops it", "tx-a", "failed", "idle", null],
    ["unknown keeps it", "tx-a", "open", "unknown", "same"],
  ])("%s", (_, id, before, after, want) => {
    const got = nextTxId(id, before, after, () => "tx-minted");
    expect(got).toBe(want === "new" ? "tx-minted" : want === "same" ? id : null);
  });

  it("starts with tx- and never repeats across two page loads", () => {
    const a = txIdMinter();
    const b = txIdMinter();
    const first = [a(), a()];
    const second = [b(), b()];
    for (const id of [...first, ...second]) expect(id.startsWith("tx-")).toBe(true);
    expect(first[0]).not.toBe(first[1]);
    expect(second.some((x) => first.includes(x))).toBe(false);
  });
});

describe("settle outcomes and offers", () => {
  it.each<[string, "begin" | "commit" | "rollback", TxStateName, string | undefined]>([
    ["begin settles nothing", "begin", "idle", undefined],
    ["commit of an open transaction executes", "commit", "open", "executed"],
    ["commit while failed rolls back", "commit", "failed", "rolledBack"],
    ["rollback rolls back", "rollback", "open", "rolledBack"],
  ])("%s", (_, cmd, before, want) => expect(settleOutcome(cmd, before)).toBe(want));

  it.each<
    [string, "begin" | "commit" | "rollback", { session: boolean; running: boolean; state: TxStateName }, boolean]
  >([
    ["no session", "commit", { session: false, running: false, state: "open" }, false],
    ["a statement runs", "commit", { session: true, running: true, state: "open" }, false],
    ["state unknown", "rollback", { session: true, running: false, state: "unknown" }, false],
    ["begin needs idle", "begin", { session: true, running: false, state: "open" }, false],
    ["begin on idle", "begin", { session: true, running: false, state: "idle" }, true],
    ["commit needs a transaction", "commit", { session: true, running: false, state: "idle" }, false],
    ["commit while failed", "commit", { session: true, running: false, state: "failed" }, true],
  ])("%s", (_, cmd, f, want) => expect(txOffered(cmd, f)).toBe(want));

  it("says the age in whole seconds and only when known", () => {
    expect(txChip({ state: "open", ageMs: "4999" })).toEqual({ key: "tx.chip.open", seconds: 4, tone: "warning" });
    expect(txChip({ state: "failed", ageMs: null })).toEqual({
      key: "tx.chip.failed",
      seconds: undefined,
      tone: "bad",
    });
    expect(txChip({ state: "idle", ageMs: null }).tone).toBe("plain");
  });
});

describe("polling", () => {
  it("sends no read while the page is hidden, and reads once it shows", async () => {
    let hidden = true;
    const x = keeper({ tx_status: () => ({ state: "open", ageMs: "1000" }) }, { hidden: () => hidden });
    await x.k.tick();
    expect(x.sent("tx_status")).toEqual([]);
    hidden = false;
    await x.k.tick();
    expect(x.sent("tx_status")).toHaveLength(1);
    expect(x.k.get("s")).toEqual({ state: "open", ageMs: "1000", txId: "tx-load-1" });
  });

  it("sends no read while a statement runs on the chosen session", async () => {
    const x = keeper({ tx_status: () => ({ state: "idle", ageMs: null }) }, { running: (sid) => sid === "s" });
    await x.k.tick();
    expect(x.sent("tx_status")).toEqual([]);
  });

  it("once the program has ended, knows no state it read before, shows no age, and reads nothing more", async () => {
    const x = keeper(
      { tx_status: (a) => ({ state: "open", ageMs: a.sessionId === "s" ? "44000" : "7000" }) },
      {
        open: () => ["s", "b"],
        chosen: () => "s",
      },
    );
    await x.k.tick();
    x.k.take("b", { state: "open", ageMs: "7000" });
    expect(txChip(x.k.get("s")).seconds).toBe(44);
    x.k.halt();
    expect(x.k.get("s")).toMatchObject({ state: "unknown", ageMs: null });
    expect(txChip(x.k.get("s")).seconds).toBeUndefined();
    // Another session's transaction is no longer shown as held, nor its buttons.
    expect(x.k.holding()).toEqual([]);
    const reads = x.sent("tx_status").length;
    await x.k.tick();
    x.k.take("s", { state: "open", ageMs: "45000" });
    expect(x.sent("tx_status")).toHaveLength(reads);
    expect(x.k.get("s").state).toBe("unknown");
  });

  it("keeps one read in flight", async () => {
    let answer: (v: unknown) => void = () => {};
    const x = keeper({ tx_status: () => new Promise((ok) => (answer = ok)) });
    const first = x.k.tick();
    await x.k.tick();
    answer({ state: "idle", ageMs: null });
    await first;
    expect(x.sent("tx_status")).toHaveLength(1);
  });

  it("resets a session whose connection went and settles its transaction as rolled back", async () => {
    let fail = false;
    const x = keeper({
      tx_status: () => {
        if (fail) throw Object.assign(new ConnError("gone"), { retriable: true });
        return { state: "open", ageMs: "0" };
      },
      settle_transaction: () => 1,
    });
    await x.k.tick();
    fail = true;
    await x.k.tick();
    await Promise.resolve();
    expect(x.k.get("s")).toEqual({ state: "idle", ageMs: null, txId: null });
    expect(x.sent("settle_transaction")).toEqual([{ txId: "tx-load-1", outcome: "rolledBack" }]);
    // The person is told the transaction went, once; a later loss with
    // nothing open says nothing.
    expect(x.notices).toEqual([{ key: "tx.lost", params: {} }]);
    await x.k.tick();
    expect(x.notices).toHaveLength(1);
  });

  it("holds a session lost from the read that found its connection gone until the session answers again", async () => {
    let fail = false;
    const x = keeper({
      tx_status: () => {
        if (fail) throw Object.assign(new ConnError("gone"), { retriable: true });
        return { state: "idle", ageMs: null };
      },
    });
    await x.k.tick();
    expect(x.k.isLost("s")).toBe(false);
    fail = true;
    await x.k.tick();
    expect(x.k.isLost("s")).toBe(true);
    // A failed run saying it rolled back is no answer of the connection.
    x.k.fromRun("s", "idle", "rolledBack");
    expect(x.k.isLost("s")).toBe(true);
    fail = false;
    await x.k.tick();
    expect(x.k.isLost("s")).toBe(false);
    // A statement that found it gone marks it too; one that ran clears it.
    x.k.markLost("s");
    expect(x.k.isLost("s")).toBe(true);
    x.k.fromRun("s", "idle");
    expect(x.k.isLost("s")).toBe(false);
  });

  it("keeps reading a transaction another session holds once the choice moved, and settles it when that session closes", async () => {
    let chosen = "a";
    let open = ["a", "b"];
    const x = keeper(
      { tx_status: (a) => ({ state: a.sessionId === "a" ? "open" : "idle", ageMs: "5" }), settle_transaction: () => 1 },
      { chosen: () => chosen, open: () => open },
    );
    await x.k.tick();
    chosen = "b";
    await x.k.tick();
    expect(x.k.holding()).toEqual([{ sessionId: "a", facts: { state: "open", ageMs: "5", txId: "tx-load-1" } }]);
    expect(x.sent("tx_status").map((a) => a.sessionId)).toEqual(["a", "b", "a"]);
    // The session closed: the server rolled back what it held.
    open = ["b"];
    await x.k.tick();
    await Promise.resolve();
    expect(x.k.holding()).toEqual([]);
    expect(x.sent("settle_transaction")).toEqual([{ txId: "tx-load-1", outcome: "rolledBack" }]);
  });

  it("drops the id without settling when a read finds the transaction ended elsewhere", async () => {
    let state = "open";
    const x = keeper({ tx_status: () => ({ state, ageMs: null }) });
    await x.k.tick();
    state = "idle";
    await x.k.tick();
    expect(x.k.get("s").txId).toBeNull();
    expect(x.sent("settle_transaction")).toEqual([]);
  });
});

describe("commands", () => {
  it("commit while failed settles the statements as rolled back and reloads the history", async () => {
    const x = keeper({
      tx_status: () => ({ state: "failed", ageMs: null }),
      run_transaction: () => ({ before: "failed", after: { state: "idle", ageMs: null } }),
      settle_transaction: () => 2,
    });
    await x.k.tick();
    await x.k.command("commit");
    expect(x.sent("run_transaction")).toEqual([{ sessionId: "s", command: "commit" }]);
    expect(x.sent("settle_transaction")).toEqual([{ txId: "tx-load-1", outcome: "rolledBack" }]);
    expect(x.k.get("s").state).toBe("idle");
    expect(x.histories()).toBe(1);
  });

  it("commit of an open transaction settles it as executed; begin afterwards names a new one", async () => {
    let after = "idle";
    const x = keeper({
      tx_status: () => ({ state: "open", ageMs: "10" }),
      run_transaction: (a) => ({
        before: a.command === "begin" ? "idle" : "open",
        after: { state: after, ageMs: null },
      }),
      settle_transaction: () => 1,
    });
    await x.k.tick();
    await x.k.command("commit");
    after = "open";
    await x.k.command("begin");
    expect(x.sent("settle_transaction")).toEqual([{ txId: "tx-load-1", outcome: "executed" }]);
    expect(x.k.get("s").txId).toBe("tx-load-2");
  });

  it("a refused command is said, and a read finding the session idle settles the transaction as rolled back", async () => {
    let state = "open";
    const x = keeper({
      tx_status: () => ({ state, ageMs: null }),
      run_transaction: () => {
        state = "idle";
        throw new QueryError("no");
      },
      settle_transaction: () => 1,
    });
    await x.k.tick();
    await x.k.command("commit");
    expect(x.notices).toContainEqual({ key: "tx.failed.commit", params: { reason: "no" } });
    expect(x.sent("settle_transaction")).toEqual([{ txId: "tx-load-1", outcome: "rolledBack" }]);
  });

  it("is not sent while the state is idle or a statement runs", async () => {
    let running = false;
    const x = keeper(
      { run_transaction: () => ({ before: "idle", after: { state: "idle", ageMs: null } }) },
      { running: () => running },
    );
    await x.k.command("commit");
    x.k.take("s", { state: "open", ageMs: null });
    running = true;
    await x.k.command("rollback");
    expect(x.sent("run_transaction")).toEqual([]);
  });

  // A run's start is drawn late, so the buttons can still be pressed while
  // the statement runs: the press is refused with a word, never in silence.
  it.each(["commit", "rollback"] as const)(
    "a %s pressed while a statement runs says why nothing was sent",
    async (cmd) => {
      let running = true;
      const x = keeper(
        {
          run_transaction: () => ({ before: "open", after: { state: "idle", ageMs: null } }),
          settle_transaction: () => 1,
        },
        { running: () => running },
      );
      x.k.take("s", { state: "open", ageMs: null });
      await x.k.command(cmd);
      expect(x.sent("run_transaction")).toEqual([]);
      expect(x.notices).toEqual([{ key: "tx.refused.running", params: {} }]);
      expect(catalogues.en["tx.refused.running"]).toMatch(/still running/);
      running = false;
      await x.k.command(cmd);
      expect(x.sent("run_transaction")).toEqual([{ sessionId: "s", command: cmd }]);
      expect(x.notices.at(-1)).toBeUndefined();
    },
  );

  it("a cancel that left the session idle settles the transaction as rolled back", async () => {
    const x = keeper({ settle_transaction: () => 1 });
    x.k.take("s", { state: "open", ageMs: null });
    x.k.fromRun("s", "idle", "rolledBack");
    await Promise.resolve();
    expect(x.sent("settle_transaction")).toEqual([{ txId: "tx-load-1", outcome: "rolledBack" }]);
  });

  it("a failed settling is said in the strip", async () => {
    const x = keeper({
      settle_transaction: () => {
        throw new QueryError("disk");
      },
    });
    await x.k.settle("s", "tx-load-9", "executed");
    expect(x.notices).toContainEqual({ key: "tx.settleFailed", params: { reason: "disk" } });
    expect(x.histories()).toBe(1);
  });
});

describe("a transaction ended by a typed commit or rollback", () => {
  it.each<[string, "commit" | "rollback", TxStateName, string, boolean]>([
    ["a commit of an open transaction made it durable", "commit", "open", "executed", false],
    ["a commit after a failed statement was a rollback", "commit", "failed", "rolledBack", true],
    ["a rollback rolled it back", "rollback", "open", "rolledBack", false],
  ])("%s", async (_, verb, before, outcome, said) => {
    const x = keeper({ tx_status: () => ({ state: before, ageMs: null }), settle_transaction: () => 1 });
    await x.k.tick();
    const id = x.k.get("s").txId!;
    x.k.typedEnd("s", id, verb, before);
    await Promise.resolve();
    expect(x.k.get("s")).toEqual({ state: "idle", ageMs: null, txId: null });
    expect(x.sent("settle_transaction")).toEqual([{ txId: id, outcome }]);
    expect(x.notices).toEqual([said ? { key: "tx.commitRolledBack", params: {} } : undefined]);
  });

  // "and chain" opens the next transaction at once: what ran before is
  // settled, and a later Roll back takes back only what ran after.
  it.each<[TxStateName, string]>([
    ["open", "executed"],
    ["failed", "rolledBack"],
  ])("a chained commit from %s settles the first transaction as %s and names the next anew", async (before, first) => {
    const x = keeper({
      tx_status: () => ({ state: before, ageMs: null }),
      run_transaction: () => ({ before: "open", after: { state: "idle", ageMs: null } }),
      settle_transaction: () => 1,
    });
    await x.k.tick();
    const id = x.k.get("s").txId!;
    x.k.typedEnd("s", id, "commit", before, "open");
    const next = x.k.get("s");
    expect(next).toMatchObject({ state: "open" });
    expect(next.txId).not.toBe(id);
    await x.k.command("rollback");
    expect(x.sent("settle_transaction")).toEqual([
      { txId: id, outcome: first },
      { txId: next.txId, outcome: "rolledBack" },
    ]);
  });

  it("the Commit button on a failed transaction says it was a rollback", async () => {
    let state: TxStateName = "failed";
    const x = keeper({
      tx_status: () => ({ state, ageMs: null }),
      run_transaction: () => ((state = "idle"), { before: "failed", after: { state: "idle", ageMs: null } }),
      settle_transaction: () => 1,
    });
    await x.k.tick();
    await x.k.command("commit");
    expect(x.sent("settle_transaction")).toEqual([{ txId: "tx-load-1", outcome: "rolledBack" }]);
    expect(x.notices).toContainEqual({ key: "tx.commitRolledBack", params: {} });
  });
});

describe("a commit whose answer the connection lost", () => {
  // The program's own sentence, as it comes over the wire.
  const lost = (key: string, retriable: boolean) =>
    toAppError({ kind: "Connection", data: { message: catalogues.en[key], retriable } });
  // The program asks the server what became of a cut commit before it
  // answers; the window's poll goes on meanwhile and finds the connection gone.
  it.each([
    ["said.commitLanded", "executed"],
    ["said.commitFateUnknown", undefined],
  ] as const)("a poll while %s is being asked about settles nothing itself", async (said, outcome) => {
    let gone = false;
    let answer: (() => void) | undefined;
    const x = keeper({
      tx_status: () => {
        if (gone) throw lost("said.connectionClosed", true);
        return { state: "open", ageMs: null };
      },
      run_transaction: () =>
        new Promise((_, fail) => {
          gone = true;
          answer = () => fail(lost(said, false));
        }),
      settle_transaction: () => 1,
    });
    await x.k.tick();
    const pressed = x.k.command("commit");
    await x.k.tick();
    answer!();
    await pressed;
    expect(x.notices).not.toContainEqual({ key: "tx.lost", params: {} });
    expect(x.sent("settle_transaction")).toEqual(outcome ? [{ txId: "tx-load-1", outcome }] : []);
  });
  // A read already on its way when the press came answers after it: the
  // command's answer stands.
  it("a read sent before the press and answered after it is not taken", async () => {
    let read: ((v: unknown) => void) | undefined;
    let first = true;
    const x = keeper({
      tx_status: () => {
        if (first) return ((first = false), { state: "open", ageMs: null });
        return new Promise((ok) => (read = ok));
      },
      run_transaction: () => ({ before: "open", after: { state: "idle", ageMs: null } }),
      settle_transaction: () => 1,
    });
    await x.k.tick();
    const polled = x.k.tick();
    await x.k.command("commit");
    read!({ state: "open", ageMs: "900" });
    await polled;
    expect(x.k.get("s")).toEqual({ state: "idle", ageMs: null, txId: null });
    expect(x.sent("settle_transaction")).toEqual([{ txId: "tx-load-1", outcome: "executed" }]);
  });
  it.each([
    ["said.commitLanded", false, { key: "tx.commitLandedLost", params: {} }, "executed"],
    ["said.commitAborted", true, "failed", "rolledBack"],
    ["said.commitWroteNothing", true, "failed", "rolledBack"],
    ["said.commitFateUnknown", false, { key: "tx.commitUnknown", params: {} }, undefined],
  ] as const)(
    "%s settles by what the server said, and the session is lost",
    async (said, retriable, notice, outcome) => {
      let gone = false;
      const x = keeper({
        tx_status: () => {
          if (gone) throw lost("said.connectionClosed", true);
          return { state: "open", ageMs: null };
        },
        run_transaction: () => {
          gone = true;
          throw lost(said, retriable);
        },
        settle_transaction: () => 1,
      });
      await x.k.tick();
      await x.k.command("commit");
      // The polls after it find the connection gone: they settle nothing more
      // and do not say the transaction was rolled back.
      await x.k.tick();
      await x.k.tick();
      const reason = catalogues.en[said];
      expect(x.notices.filter(Boolean)).toEqual([
        notice === "failed" ? { key: "tx.failed.commit", params: { reason } } : notice,
      ]);
      expect(x.sent("settle_transaction")).toEqual(outcome ? [{ txId: "tx-load-1", outcome }] : []);
      expect(x.k.isLost("s")).toBe(true);
      expect(x.k.get("s")).toEqual({ state: "idle", ageMs: null, txId: null });
    },
  );
});
