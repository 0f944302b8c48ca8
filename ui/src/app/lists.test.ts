import { describe, expect, it } from "vitest";
import { answerCalls } from "../core/ipc";
import { connectionsAtom, makePageStore, sessionsAtom, type PageStore } from "../core/state/store";
import { listReader } from "./lists";

describe("the lists read again when the program says they changed", () => {
  // Two changes close together: the first reading is answered last, from before the second change.
  it.each([
    ["connections", "list_connections", (s: PageStore) => s.get(connectionsAtom)],
    ["sessions", "list_sessions", (s: PageStore) => s.get(sessionsAtom)],
  ] as const)("keep the latest reading of the %s over a late one asked before it", async (list, cmd, held) => {
    const readings: Array<(value: unknown) => void> = [];
    answerCalls((asked) => (asked === cmd ? new Promise((answer) => readings.push(answer)) : Promise.resolve([])));
    const store = makePageStore();
    const lists = listReader(store);
    lists[list]();
    lists[list]();
    const [before, after] = readings;
    after([{ id: "after" }]);
    await new Promise((r) => setTimeout(r, 0));
    before([{ id: "before" }]);
    await new Promise((r) => setTimeout(r, 0));
    expect(held(store)).toEqual([{ id: "after" }]);
  });
});
