import { describe, expect, it } from "vitest";
import type { OpenBroker } from "../../bindings/types";
import { answerCalls } from "../../core/ipc";
import { treeNode } from "../testing";
import { chosenBrokerAtom, makePageStore, openBrokersAtom } from "../../core/state/store";
import { Work } from "../state";

const broker: OpenBroker = {
  connectionId: "b1",
  connectionName: "events",
  kind: "kafka",
  production: false,
  slowConsumerDrops: false,
  topology: true,
};

/** A workspace with the broker open and chosen, over a program that answers the line under the caret and records every call. */
function setup(line: string, production = false, cls = "read") {
  const calls: Array<[string, Record<string, unknown>]> = [];
  let subs = 0;
  answerCalls(async (cmd, args) => {
    calls.push([cmd, args]);
    if (cmd === "broker_command_at")
      return { text: line, span: { start: 0, end: line.length }, class: cls, changesSchema: false };
    if (cmd === "broker_children") return [treeNode("topic", ["orders"])];
    if (cmd === "subscribe_feed") return `sub-${++subs}`;
    return null;
  });
  const store = makePageStore();
  const w = new Work(store);
  store.set(openBrokersAtom, [{ ...broker, production }]);
  store.set(chosenBrokerAtom, "b1");
  w.console.text = line;
  return { w, calls, named: (cmd: string) => calls.filter(([c]) => c === cmd).map(([, a]) => a) };
}

describe("the broker console", () => {
  it("opens a new tab for every run of a get line", async () => {
    const { w, named } = setup("get orders --peek --count 3");
    await w.runStatement();
    expect(w.panels.tabRequest).toEqual({ id: "topic:b1#1:get orders --peek --count 3", title: "orders" });
    await w.runStatement();
    expect(w.panels.tabRequest?.id).toBe("topic:b1#2:get orders --peek --count 3");
    expect(named("subscribe_feed").map((a) => [a.connectionId, a.command])).toEqual([
      ["b1", "get orders --peek --count 3"],
      ["b1", "get orders --peek --count 3"],
    ]);
    expect(named("broker_command_at").at(-1)).toEqual({ script: "get orders --peek --count 3", caret: 0 });
  });
  it("brings a running tail's tab forward instead of subscribing again", async () => {
    const { w, named } = setup("tail orders --from earliest");
    await w.runStatement();
    await w.runStatement();
    expect(w.panels.tabRequest?.id).toBe("topic:b1:tail orders --from earliest");
    expect(named("subscribe_feed").length).toBe(1);
    expect(w.windowFacts().brokerConsole).toBe(true);
  });
  it("asks before taking a message off a production queue, and takes nothing when told not to", async () => {
    const { w, named } = setup("get orders", true, "destructive");
    const run = w.runStatement();
    await new Promise((r) => setTimeout(r, 0));
    expect(w.question.confirm?.q).toEqual({
      titleKey: "run.confirm.production",
      messageKey: "brokerConsole.confirmTake",
      preview: "get orders",
    });
    w.question.confirm!.answer(false);
    await run;
    expect(named("subscribe_feed")).toEqual([]);
    const again = w.runStatement();
    await new Promise((r) => setTimeout(r, 0));
    w.question.confirm!.answer(true);
    await again;
    expect(named("subscribe_feed").map((a) => a.command)).toEqual(["get orders"]);
  });
  it("attaches the tree to the chosen broker's topology", async () => {
    const { w, named } = setup("tail orders");
    await new Promise((r) => setTimeout(r, 0));
    expect(named("broker_children")).toEqual([{ connectionId: "b1", path: [] }]);
    expect(w.tree.broker).toBe("b1");
    expect(w.tree.nodes.get("")?.map((n) => n.name)).toEqual(["orders"]);
  });
});
