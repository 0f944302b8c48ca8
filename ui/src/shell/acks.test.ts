import { describe, expect, it } from "vitest";
import { ACK_ANSWER, ackFor } from "./acks";

const line = (channel: number, data: string) =>
  `{"channel":${channel},"index":0,"message":{"shape":"rows","data":${data}}}`;

describe("the bridge's own acknowledgements", () => {
  const acking = new Set([3]);
  it.each([
    [
      "a rows chunk on an acknowledged channel",
      line(3, '{"requestId":"r-1","seq":7,"columns":null,"rows":[["a"]],"truncated":[]}'),
      '{"id":-2,"cmd":"ack_chunk","args":{"requestId":"r-1","seq":7}}',
    ],
    [
      "a request id with escapes, as written",
      line(3, '{"requestId":"a\\\\\\"b","seq":0,"columns":null,"rows":[],"truncated":[]}'),
      '{"id":-2,"cmd":"ack_chunk","args":{"requestId":"a\\\\\\"b","seq":0}}',
    ],
    [
      "a rows chunk on another channel",
      line(4, '{"requestId":"r-1","seq":7,"columns":null,"rows":[],"truncated":[]}'),
      undefined,
    ],
    ["a channel's end", '{"channel":3,"index":5,"end":true}', undefined],
    ["a message of another shape", '{"channel":3,"index":0,"message":{"feed":"messages","data":[]}}', undefined],
    ["a seq that is not a number", line(3, '{"requestId":"r-1","seq":"7","rows":[]}'), undefined],
    ["an answer", '{"id":4,"ok":null}', undefined],
  ])("%s", (_, text, want) => expect(ackFor(text, (c) => acking.has(c), -2)).toBe(want));

  it("is known by its answer's first bytes, and the page's own calls are not", () => {
    expect('{"id":-2,"ok":null}'.startsWith(ACK_ANSWER)).toBe(true);
    expect('{"id":2,"ok":null}'.startsWith(ACK_ANSWER)).toBe(false);
  });

  it("leaves the request id as the program wrote it, so the program reads back the same id", () => {
    const id = 'x"\\u00e9\\\\';
    const ack = ackFor(line(3, `{"requestId":${JSON.stringify(id)},"seq":1,"rows":[]}`), (c) => acking.has(c), -9);
    expect(JSON.parse(ack as string)).toEqual({ id: -9, cmd: "ack_chunk", args: { requestId: id, seq: 1 } });
  });
});
