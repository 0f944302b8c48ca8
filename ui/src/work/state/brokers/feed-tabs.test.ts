import { commandsOver } from "../../../core/ipc";
import { describe, expect, it } from "vitest";
import type { FeedChunk } from "../../../bindings/types";
import { FeedTabs } from "./feed-tabs";
import { message } from "../../testing";

/** A program whose answers the test releases one by one, with the channels it was handed and a lag timer the test fires. */
function program(answers: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const waiting: Array<() => void> = [];
  const channels: Array<(c: FeedChunk) => void> = [];
  const timers: Array<() => void> = [];
  let stopped = 0;
  const call = (async (cmd: string, a: Record<string, unknown> = {}) => {
    calls.push([cmd, a]);
    if (cmd === "subscribe_feed") await new Promise<void>((go) => waiting.push(go));
    const f = answers[cmd];
    try {
      return { ok: true, value: f ? await f(a) : null };
    } catch (e) {
      return { ok: false, error: e };
    }
  }) as never;
  const feeds = new FeedTabs({
    commands: commandsOver(call),
    channel: (cb) => (channels.push(cb), { cb }) as never,
    capacity: () => 16,
    every: (f) => (timers.push(f), timers.length as never),
    stop: () => void stopped++,
  });
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return {
    feeds,
    calls,
    channels,
    timers,
    stopped: () => stopped,
    settle,
    /** Lets the oldest subscription answer. */
    answer: async () => (waiting.shift()?.(), await settle()),
    named: (cmd: string) => calls.filter(([c]) => c === cmd).map(([, a]) => a),
  };
}

describe("a tail tab's feed", () => {
  it("goes live, keeps its messages, and polls its lag until the answer is null", async () => {
    const lags = ["3", "0", null];
    const p = program({ subscribe_feed: () => "sub-1", feed_lag: () => lags.shift() });
    expect(p.feeds.open("topic:b1:tail orders", "b1", "tail orders")).toBe(true);
    expect(p.feeds.get("topic:b1:tail orders")!.life.status).toBe("opening");
    p.channels[0]({ feed: "messages", data: { subscriptionId: "sub-1", messages: [message(0), message(1)] } });
    await p.answer();
    const tab = p.feeds.get("topic:b1:tail orders")!;
    expect(tab.life).toEqual({ status: "live", stop: null, error: null });
    expect(tab.buffer.size).toBe(2);
    expect(tab.lag).toBe("3");
    p.timers[0]();
    await p.settle();
    expect(tab.lag).toBe("0");
    p.timers[0]();
    await p.settle();
    expect(p.stopped()).toBe(1);
    expect(p.named("feed_lag")).toEqual(Array(3).fill({ connectionId: "b1", subscriptionId: "sub-1" }));
    expect(p.feeds.live()).toEqual(new Set(["topic:b1:tail orders"]));
  });
  it("stops polling when the lag cannot be read", async () => {
    const p = program({
      subscribe_feed: () => "sub-1",
      feed_lag: () => {
        throw new Error("this broker connection is not open");
      },
    });
    p.feeds.open("t", "b1", "tail orders");
    await p.answer();
    expect(p.stopped()).toBe(1);
    expect(p.feeds.get("t")!.lag).toBeUndefined();
  });
  it("unsubscribes when its tab closes, and when the answer comes after the tab has gone", async () => {
    const ids = ["sub-1", "sub-2"];
    const p = program({ subscribe_feed: () => ids.shift(), feed_lag: () => null });
    p.feeds.open("a", "b1", "tail orders");
    await p.answer();
    p.feeds.close("a");
    p.feeds.open("b", "b1", "tail payments");
    p.feeds.close("b");
    expect(p.named("unsubscribe_feed")).toEqual([{ connectionId: "b1", subscriptionId: "sub-1" }]);
    await p.answer();
    expect(p.named("unsubscribe_feed")).toEqual([
      { connectionId: "b1", subscriptionId: "sub-1" },
      { connectionId: "b1", subscriptionId: "sub-2" },
    ]);
    expect(p.feeds.get("b")).toBeUndefined();
  });
  it("ends with the stop and the broker's words, and a second run starts it again with its messages kept", async () => {
    const p = program({ subscribe_feed: () => "sub-1", feed_lag: () => "0" });
    p.feeds.open("t", "b1", "tail orders");
    await p.answer();
    p.channels[0]({ feed: "messages", data: { subscriptionId: "sub-1", messages: [message(0)] } });
    p.channels[0]({
      feed: "ended",
      data: {
        subscriptionId: "sub-1",
        stop: "failed",
        error: { kind: "Connection", data: { message: "the topic went away", retriable: false } },
      },
    });
    const tab = p.feeds.get("t")!;
    expect(tab.life).toEqual({ status: "ended", stop: "failed", error: "the topic went away" });
    expect(p.stopped()).toBe(1);
    expect(p.feeds.live().size).toBe(0);
    p.feeds.close("t");
    expect(p.named("unsubscribe_feed")).toEqual([]);

    p.feeds.open("u", "b1", "tail orders");
    await p.answer();
    const again = p.feeds.get("u")!;
    p.channels[1]({ feed: "messages", data: { subscriptionId: "sub-1", messages: [message(0)] } });
    p.channels[1]({ feed: "ended", data: { subscriptionId: "sub-1", stop: "closed", error: null } });
    expect(p.feeds.open("u", "b1", "tail orders")).toBe(true);
    // The channel of the run before is no longer read.
    p.channels[1]({ feed: "messages", data: { subscriptionId: "sub-1", messages: [message(9)] } });
    await p.answer();
    expect(again.life.status).toBe("live");
    expect(again.buffer.size).toBe(1);
    expect(p.feeds.open("u", "b1", "tail orders")).toBe(false);
  });
  it("ends failed with the message of a refused subscription", async () => {
    const p = program({
      subscribe_feed: () => {
        throw new Error("a count is a whole number from 1 to 100");
      },
    });
    p.feeds.open("t", "b1", "get q --peek --count 101");
    await p.answer();
    expect(p.feeds.get("t")!.life).toEqual({
      status: "ended",
      stop: "failed",
      error: "a count is a whole number from 1 to 100",
    });
    expect(p.named("feed_lag")).toEqual([]);
  });
});

describe("a get tab", () => {
  it("takes the chunks that arrive before the answer, stays ended and is never unsubscribed", async () => {
    const p = program({ subscribe_feed: () => "sub-9" });
    p.feeds.open("topic:b1#1:get orders --peek --count 3", "b1", "get orders --peek --count 3");
    p.channels[0]({ feed: "messages", data: { subscriptionId: "sub-9", messages: [message(0), message(1)] } });
    p.channels[0]({ feed: "ended", data: { subscriptionId: "sub-9", stop: "peeked", error: null } });
    await p.answer();
    const tab = p.feeds.get("topic:b1#1:get orders --peek --count 3")!;
    expect(tab.life).toEqual({ status: "ended", stop: "peeked", error: null });
    expect(tab.buffer.size).toBe(2);
    p.feeds.close(tab.id);
    expect(p.named("unsubscribe_feed")).toEqual([]);
    expect(p.named("feed_lag")).toEqual([]);
  });
});
