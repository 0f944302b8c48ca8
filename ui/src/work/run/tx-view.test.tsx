// @vitest-environment happy-dom
import { act } from "react";
import { Provider } from "jotai";
import { describe, expect, it } from "vitest";
import { answerCalls } from "../../core/ipc";
import { chosenConnectionAtom, makePageStore, sessionsAtom } from "../../core/state/store";
import type { SessionInfo } from "../../bindings/types";
import { mountedComponents } from "../testing";
import { Work, WorkContext } from "../state";
import { TxControls } from "./tx-view";

const { mount } = mountedComponents();

const insert = (n: number) => {
  const text = `insert into t values (${n})`;
  return { text, span: { start: 0, end: text.length }, class: "write", changesSchema: false };
};

/**
 * Writes under manual commit in an open transaction; the calls named in
 * `held` (a command and which of its calls, from 1) wait until the test lets
 * them go.
 */
function program(held: Record<string, number>) {
  const sent: string[] = [];
  const waiting = new Map<string, () => void>();
  answerCalls(async (cmd, args) => {
    sent.push(cmd);
    if (sent.filter((c) => c === cmd).length === held[cmd]) await new Promise<void>((go) => waiting.set(cmd, go));
    switch (cmd) {
      case "statement_at":
        return insert(1);
      case "split_script":
        return [insert(1), insert(2)];
      case "statement_parameters":
        return [];
      case "tx_status":
        return { state: "open", ageMs: "0" };
      case "begin_query":
        return `r${sent.length}`;
      case "execute_query":
        return { requestId: args.requestId, rows: 0, affected: 1, elapsedMs: 1, limit: null, more: null, notices: [] };
    }
    return null;
  });
  return {
    sent,
    /** Lets the held call of `cmd` go; answers whether one was waiting. */
    release: (cmd: string) => {
      const go = waiting.get(cmd);
      waiting.delete(cmd);
      go?.();
      return !!go;
    },
  };
}

const session = {
  id: "s",
  connectionId: "c",
  connectionName: "Shop",
  commitMode: "manual",
  access: "readWrite",
  production: false,
  capabilities: { transactions: true, duties: [], cancelDiscardsTransaction: false, shapes: ["rows"] },
} as unknown as SessionInfo;

const settle = () => act(() => new Promise<void>((ok) => setTimeout(ok, 0)));

/** The workspace on that session, with its transaction's chip and buttons drawn. */
async function shown() {
  const store = makePageStore();
  store.set(sessionsAtom, [session]);
  store.set(chosenConnectionAtom, "c");
  const w = new Work(store);
  w.console.setText("insert into t values (1); insert into t values (2)", 0);
  w.tx.keeper.take("s", { state: "open", ageMs: "0" });
  const el = await mount(
    <Provider store={store}>
      <WorkContext.Provider value={w}>
        <TxControls />
      </WorkContext.Provider>
    </Provider>,
  );
  const buttons = () => [...el.querySelectorAll("button")].map((b) => [b.textContent, b.disabled]);
  return { w, buttons };
}

describe("Commit and Roll back while a run starts", () => {
  // Before the statement is sent the run reads the transaction's state, and
  // its start is drawn only with its first rows: through both the buttons
  // must already refuse, as drawn, or a Commit would go before the statement.
  it("are not pressable from the moment Run is pressed until the run ends", async () => {
    const p = program({ tx_status: 1, execute_query: 1 });
    const { w, buttons } = await shown();
    expect(buttons()).toEqual([
      ["Commit", false],
      ["Roll back", false],
    ]);

    let ran: Promise<void> | undefined;
    await act(async () => void (ran = w.runStatement()));
    await settle();
    // The manual-commit guard's read of the state is on its way.
    expect(p.sent.at(-1)).toBe("tx_status");
    expect(buttons()).toEqual([
      ["Commit", true],
      ["Roll back", true],
    ]);
    await act(() => w.tx.keeper.command("commit"));
    expect(w.tx.notice).toEqual({ key: "tx.refused.running", params: {} });

    // The statement went; the workspace draws its start with its first rows.
    expect(p.release("tx_status")).toBe(true);
    await settle();
    expect(p.sent.at(-1)).toBe("execute_query");
    expect(buttons()).toEqual([
      ["Commit", true],
      ["Roll back", true],
    ]);

    expect(p.release("execute_query")).toBe(true);
    await act(() => ran!);
    await settle();
    expect(buttons()).toEqual([
      ["Commit", false],
      ["Roll back", false],
    ]);
    expect(p.sent).not.toContain("run_transaction");
  });

  // Between two statements of a script nothing runs on the session: a
  // Commit then would end the script's transaction halfway through it.
  it("are not pressable between two statements of Run All", async () => {
    const p = program({ tx_status: 2 });
    const { w, buttons } = await shown();
    let ran: Promise<void> | undefined;
    await act(async () => void (ran = w.runAll()));
    await settle();
    // The first statement ended; the second one's guard reads the state.
    expect(p.sent.filter((c) => c === "execute_query")).toHaveLength(1);
    expect(p.sent.at(-1)).toBe("tx_status");
    expect(w.tx.runningOn("s")).toBe(true);
    expect(buttons().map(([, disabled]) => disabled)).toEqual([true, true]);
    expect(p.release("tx_status")).toBe(true);
    await act(() => ran!);
    await settle();
    expect(p.sent.filter((c) => c === "execute_query")).toHaveLength(2);
    expect(buttons().map(([, disabled]) => disabled)).toEqual([false, false]);
  });
});
