import { describe, expect, it } from "vitest";
import { message } from "../../testing";
import {
  bodyTokens,
  FeedBuffer,
  feedCapacity,
  feedNotes,
  lifeAfter,
  lineVerb,
  listMove,
  peekCount,
  positionCell,
  positionHeader,
  topicTabId,
  type FeedLife,
} from "./feeds";

describe("a broker console line", () => {
  it.each([
    ["tail orders --from earliest", "tail", undefined],
    ["get orders", "take", undefined],
    ["get orders --peek", "peek", undefined],
    ["get orders --peek --count 3", "peek", 3],
    ["get orders --count 3 --peek", "peek", 3],
    ["get orders --peek --count 1", "peek", undefined],
    ["get orders --peek --count many", "peek", undefined],
    ["GET orders --peek", "tail", undefined],
    ["  get\torders  --peek --count +12 ", "peek", 12],
  ])("%j does %s", (line, verb, count) => {
    expect(lineVerb(line)).toBe(verb);
    expect(peekCount(line)).toBe(count);
  });
  it("opens one tab per tail line and a new tab for every get", () => {
    let n = 0;
    const next = () => ++n;
    expect(topicTabId("b1", "tail orders", next)).toBe("topic:b1:tail orders");
    expect(topicTabId("b1", "tail orders", next)).toBe("topic:b1:tail orders");
    expect(topicTabId("b1", "get orders --peek", next)).toBe("topic:b1#1:get orders --peek");
    expect(topicTabId("b1", "get orders --peek", next)).toBe("topic:b1#2:get orders --peek");
  });
});

describe("the ring of a feed tab", () => {
  it.each([
    [5, 16],
    [500, 500],
    [16.7, 16],
    [1000.9, 1000],
    [undefined, 16],
  ])("keeps %s messages as %s", (limit, kept) => {
    expect(feedCapacity(limit)).toBe(kept);
  });
  it("keeps the newest messages in order and counts the dropped ones", () => {
    const b = new FeedBuffer(feedCapacity(5));
    b.push(Array.from({ length: 10 }, (_, i) => message(i)));
    b.push(Array.from({ length: 10 }, (_, i) => message(10 + i)));
    expect(b.size).toBe(16);
    expect(b.dropped).toBe(4);
    expect(b.all().map((m) => m.position.at === "partitioned" && m.position.offset)).toEqual(
      Array.from({ length: 16 }, (_, i) => String(4 + i)),
    );
    expect(b.at(0)?.key).toBe("k4");
    expect(b.at(16)).toBeUndefined();
  });
});

describe("a feed's life and notes", () => {
  const ended = (stop: FeedLife["stop"], error: string | null = null): FeedLife => ({ status: "ended", stop, error });
  it("stays ended when a later answer says live", () => {
    expect(lifeAfter(ended("taken"), { status: "live", stop: null, error: null })).toEqual(ended("taken"));
    expect(
      lifeAfter({ status: "opening", stop: null, error: null }, { status: "live", stop: null, error: null }).status,
    ).toBe("live");
  });
  it.each([
    [ended("unsubscribed"), "tail t", 3, []],
    [ended("closed"), "tail t", 3, ["feed.note.closed"]],
    [ended("failed", "the topic went away"), "tail t", 0, ["feed.note.failed", "feed.note.error"]],
    [ended("taken"), "get q", 1, ["feed.note.taken"]],
    [ended("peeked"), "get q --peek --count 3", 2, ["feed.note.peeked"]],
    [ended("empty"), "get q", 0, ["feed.note.empty"]],
    [{ status: "live", stop: null, error: null }, "get q --peek --count 3", 2, ["feed.note.browsing"]],
    [{ status: "live", stop: null, error: null }, "get q --peek", 0, []],
  ] as Array<[FeedLife, string, number, string[]]>)("notes %j of %j", (life, line, held, keys) => {
    expect(feedNotes(life, line, held).map((n) => n.key)).toEqual(keys);
  });
});

describe("message positions", () => {
  it.each([
    [{ at: "partitioned", partition: 2, offset: "1234567" }, "feed.col.partitioned", "2 · 1,234,567"],
    [{ at: "sequence", sequence: "18446744073709551615" }, "feed.col.sequence", "18,446,744,073,709,551,615"],
    [{ at: "delivery", tag: "7" }, "feed.col.delivery", "7"],
    [{ at: "unpositioned" }, "feed.col.position", undefined],
  ] as const)("writes %j", (position, header, cell) => {
    expect(positionHeader(message(0, { position }))).toBe(header);
    expect(positionCell(position)).toBe(cell);
  });
  it("heads the column Position before any message", () => expect(positionHeader(undefined)).toBe("feed.col.position"));
});

describe("the message list's keys", () => {
  it.each([
    ["ArrowDown", undefined, 0],
    ["ArrowUp", undefined, 9],
    ["ArrowDown", 9, 9],
    ["ArrowUp", 0, 0],
    ["PageDown", 0, 3],
    ["PageUp", 8, 5],
    ["Home", 5, 0],
    ["End", 2, 9],
    ["Enter", 2, undefined],
  ] as const)("%s from %s goes to %s", (key, from, to) => {
    expect(listMove(key, from, 10, 4)).toBe(to);
  });
  it("moves nothing in an empty list", () => expect(listMove("ArrowDown", undefined, 0, 4)).toBeUndefined());
});

describe("colouring a body", () => {
  it("splits JSON into keys, strings, numbers and literals", () => {
    expect(
      bodyTokens('{"id": 7, "ok": true, "tag": "a\\"b", "n": null, "x": -1.5e3}').filter((t) => t.kind !== "plain"),
    ).toEqual([
      { kind: "key", text: '"id"' },
      { kind: "number", text: "7" },
      { kind: "key", text: '"ok"' },
      { kind: "literal", text: "true" },
      { kind: "key", text: '"tag"' },
      { kind: "string", text: '"a\\"b"' },
      { kind: "key", text: '"n"' },
      { kind: "literal", text: "null" },
      { kind: "key", text: '"x"' },
      { kind: "number", text: "-1.5e3" },
    ]);
  });
  it.each(["plain text 12 true", "<b>not json</b>", ""])("leaves %j as one run", (text) => {
    expect(bodyTokens(text)).toEqual([{ kind: "plain", text }]);
  });
  it("gives back every character of a body, a cut one included", () => {
    for (const text of ['[1, "two", {"three": false}]', '{"open": "never closed', "  [truex, 1a]"])
      expect(
        bodyTokens(text)
          .map((t) => t.text)
          .join(""),
      ).toBe(text);
  });
});
