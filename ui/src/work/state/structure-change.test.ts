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
// What apply_ddl answers (a thrown value is the program's error), and wait_stopped_statement after it.
let applied: () => unknown = () => ({ sent: ['create schema "s"'], reversible: true, notices: [] });
let told: () => Promise<unknown> = async () => ({ ranOn: false, end: null, connectionWaits: false });
answerCalls(async (cmd, args) => {
  sent.push(cmd === "run_transaction" ? `${cmd} ${(args as { command: string }).command}` : cmd);
  if (cmd === "tx_status") return { state, ageMs: null };
  if (cmd === "run_transaction") {
    const before = state;
    state = (args as { command: string }).command === "begin" ? "open" : "idle";
    return { before, after: { state, ageMs: null } };
  }
  if (cmd === "begin_query") return "R";
  if (cmd === "apply_ddl") return applied();
  if (cmd === "wait_stopped_statement") return told();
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

describe("a change of structure stopped past the moment its stop waits for the server", () => {
  const change = { change: "createSchema", schema: "s" } as DdlChange;
  const finished = (transaction: string | null) => ({
    ranOn: true,
    end: { end: "finished", data: { rows: "0", affected: null, transaction } },
    connectionWaits: false,
  });
  it.each<[string, unknown, boolean]>([
    ["made by the server once it ran on, the tree reads the node then", finished("idle"), true],
    [
      "stopped by the server after all, the tree reads nothing",
      { ...finished("idle"), end: { end: "cancelled" } },
      false,
    ],
    ["never run on, the tree reads nothing", { ranOn: false, end: null, connectionWaits: false }, false],
  ])("%s", async (_, end, reads) => {
    state = "idle";
    applied = () => {
      throw { kind: "Cancelled" };
    };
    let tell!: (v: unknown) => void;
    told = () => new Promise((go) => (tell = go));
    const store = makePageStore();
    const s = {
      id: "S",
      connectionId: "c",
      connectionName: "shop",
      commitMode: "auto",
      capabilities: { transactions: true, duties: ["ddl"] },
    } as unknown as SessionInfo;
    store.set(sessionsAtom, [s]);
    const w = new Work(store);
    const node = vi.spyOn(w.catalogue, "structureChanged").mockResolvedValue();
    const r = await w.applyStructureChange("S", change, ["db"]);
    expect(r.ok).toBe(false);
    expect(node).not.toHaveBeenCalled();
    await settle();
    tell(end);
    await settle();
    expect(node.mock.calls).toEqual(reads ? [["S", ["db"]]] : []);
  });
});
