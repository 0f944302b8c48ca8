import { commandsOver } from "../ipc";
import { describe, expect, it } from "vitest";
import type { OpenBroker } from "../../bindings/types";
import { makeBrokerKeeper } from "./brokers";
import { brokerErrorAtom, chosenBrokerAtom, makePageStore, openBrokersAtom } from "./store";

const opened = (id: string): OpenBroker => ({
  connectionId: id,
  connectionName: id,
  kind: "kafka",
  production: false,
  slowConsumerDrops: false,
  topology: true,
});

/** A program whose open_broker answers wait until the test lets them go. */
function program(refuse?: string) {
  const waiting: Array<() => void> = [];
  const call = (async (cmd: string, a: { connectionId: string }) => {
    if (cmd === "open_broker") {
      await new Promise<void>((go) => waiting.push(go));
      return refuse ? { ok: false, error: { message: refuse } } : { ok: true, value: opened(a.connectionId) };
    }
    return { ok: true, value: null };
  }) as never;
  return { call, release: async () => (waiting.shift()?.(), await new Promise((r) => setTimeout(r, 0))) };
}

describe("opening and closing broker clients", () => {
  it("chooses the broker at once and lists its client when it opens", async () => {
    const store = makePageStore();
    const p = program();
    const keeper = makeBrokerKeeper(store, commandsOver(p.call));
    void keeper.open("b1");
    expect(store.get(chosenBrokerAtom)).toBe("b1");
    await p.release();
    expect(store.get(openBrokersAtom)).toEqual([opened("b1")]);
    await keeper.close("b1");
    expect(store.get(openBrokersAtom)).toEqual([]);
    expect(store.get(chosenBrokerAtom)).toBeUndefined();
  });
  it("drops an open that a close overtook", async () => {
    const store = makePageStore();
    const p = program();
    const keeper = makeBrokerKeeper(store, commandsOver(p.call));
    void keeper.open("b1");
    await keeper.close("b1");
    await p.release();
    expect(store.get(openBrokersAtom)).toEqual([]);
  });
  it("shows a refusal only while that broker is still the chosen one", async () => {
    const store = makePageStore();
    const p = program("no broker with id b1");
    const keeper = makeBrokerKeeper(store, commandsOver(p.call));
    void keeper.open("b1");
    await p.release();
    expect(store.get(brokerErrorAtom)).toBe("no broker with id b1");
    void keeper.open("b1");
    void keeper.open("b2");
    await p.release();
    expect(store.get(brokerErrorAtom)).toBeUndefined();
  });
});
