// @vitest-environment happy-dom
// A change of structure applied from a dialog: the tree reads the node it
// touched at once when the change landed, and the whole session only once
// the transaction it went into settles, since until then the catalogue's
// connection cannot see it.
import { describe, expect, it, vi } from "vitest";
import { answerCalls } from "../../core/ipc";
import { makePageStore, sessionsAtom } from "../../core/state/store";
import type { DdlChange, SessionInfo } from "../../bindings/types";
import { Work } from "./controller";

let state = "idle";
const sent: string[] = [];
answerCalls(async (cmd, args) => {
  sent.push(cmd === "run_transaction" ? `${cmd} ${(args as { command: string }).command}` : cmd);
  if (cmd === "tx_status") return { state, ageMs: null };
  if (cmd === "run_transaction") {
    const before = state;
    state = (args as { command: string }).command === "begin" ? "open" : "idle";
    return { before, after: { state, ageMs: null } };
  }
  if (cmd === "apply_ddl") return { sent: ['create schema "s"'], reversible: true, notices: [] };
  return null;
});
const settle = () => new Promise((ok) => setTimeout(ok, 0));

describe("a change of structure from a dialog", () => {
  const change = { change: "createSchema", schema: "s" } as DdlChange;
  it.each<[string, "auto" | "manual", boolean]>([
    ["with autocommit the tree reads the node it touched at once", "auto", false],
    ["under manual commit the tree waits for the transaction's commit", "manual", true],
  ])("%s", async (_, commitMode, held) => {
    state = "idle";
    sent.length = 0;
    const store = makePageStore();
    const s = {
      id: "S",
      connectionId: "c",
      connectionName: "shop",
      commitMode,
      capabilities: { transactions: true, duties: ["ddl"] },
    } as unknown as SessionInfo;
    store.set(sessionsAtom, [s]);
    const w = new Work(store);
    const node = vi.spyOn(w.catalogue, "structureChanged").mockResolvedValue();
    const session = vi.spyOn(w.catalogue, "refreshSession").mockResolvedValue();
    const r = await w.applyStructureChange("S", change, ["db"]);
    expect(r.ok).toBe(true);
    expect(sent.includes("run_transaction begin")).toBe(held);
    expect(node.mock.calls).toEqual(held ? [] : [["S", ["db"]]]);
    expect(session).not.toHaveBeenCalled();
    if (!held) return;
    await w.tx.keeper.end("S", "commit");
    await settle();
    expect(session.mock.calls).toEqual([["S"]]);
  });
});
