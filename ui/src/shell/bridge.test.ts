import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A socket that records what it sends and lets the test say what arrives.
class FakeSocket {
  static made: FakeSocket[] = [];
  static refuse = false;
  readonly url: string;
  sent: string[] = [];
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onmessage: ((ev: { data: string }) => void) | null = null;
  constructor(url: string) {
    this.url = url;
    FakeSocket.made.push(this);
    queueMicrotask(() => {
      if (FakeSocket.refuse) {
        this.onerror?.();
        this.onclose?.();
      } else this.onopen?.();
    });
  }
  send(text: string) {
    this.sent.push(text);
  }
  arrive(text: string) {
    this.onmessage?.({ data: text });
  }
}

const chunkLine = (channel: number, index: number, seq: number) =>
  `{"channel":${channel},"index":${index},"message":{"shape":"rows","data":{"requestId":"r-1","seq":${seq},"columns":null,"rows":[["a"]],"truncated":[]}}}`;
const ack = (id: number, seq: number) => `{"id":${id},"cmd":"ack_chunk","args":{"requestId":"r-1","seq":${seq}}}`;
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  vi.resetModules();
  FakeSocket.made = [];
  FakeSocket.refuse = false;
  vi.stubGlobal("WebSocket", FakeSocket);
});
afterEach(() => vi.unstubAllGlobals());

describe("the bridge holding the socket on the page", () => {
  beforeEach(() => {
    vi.stubGlobal("window", {
      __QUORVANTEL__: { label: "main", ipc: "/ipc" },
      location: { href: "http://127.0.0.1:9/index.html" },
    });
  });

  it("acknowledges a result's chunks as they arrive, before the receiver reads them, and drops the answers", async () => {
    const { Channel, invoke } = await import("./bridge");
    // What each receiver saw, and how many texts had been sent by then.
    const seen: string[] = [];
    const sent = () => FakeSocket.made[0].sent.length;
    const rows = new Channel<unknown>(() => seen.push(`rows after ${sent()}`), {
      packedRows: true,
      ackOnArrival: true,
    });
    const other = new Channel<unknown>(() => seen.push(`other after ${sent()}`), { packedRows: true });
    expect(rows.acknowledgesOnArrival).toBe(true);
    expect(other.acknowledgesOnArrival).toBe(false);
    const running = invoke("execute_query", { onChunk: rows });
    await settle();
    const s = FakeSocket.made[0];
    expect(s.url).toBe("ws://127.0.0.1:9/ipc");
    expect(JSON.parse(s.sent[0])).toMatchObject({
      id: 1,
      cmd: "execute_query",
      args: { onChunk: { $channel: rows.id } },
    });

    s.arrive(chunkLine(rows.id, 0, 0));
    s.arrive(chunkLine(rows.id, 1, 1));
    s.arrive(chunkLine(other.id, 0, 0));
    expect(s.sent.slice(1)).toEqual([ack(-1, 0), ack(-2, 1)]);
    // Each acknowledgement left before its chunk was read.
    expect(seen).toEqual(["rows after 2", "rows after 3", "other after 3"]);

    s.arrive('{"id":-1,"ok":null}');
    s.arrive('{"id":1,"ok":{"rows":2}}');
    await expect(running).resolves.toEqual({ rows: 2 });

    // Once the channel has ended, its chunks are no longer acknowledged.
    s.arrive(`{"channel":${rows.id},"index":2,"end":true}`);
    s.arrive(chunkLine(rows.id, 3, 3));
    expect(s.sent).toHaveLength(3);
  });

  it("acknowledges, once read, a chunk whose start it could not read on arrival", async () => {
    const { Channel, invoke } = await import("./bridge");
    const got: unknown[] = [];
    const rows = new Channel<unknown>((m) => got.push(m), { packedRows: true, ackOnArrival: true });
    void invoke("execute_query", { onChunk: rows });
    await settle();
    const s = FakeSocket.made[0];
    // The same chunk with its members in another order.
    s.arrive(
      `{"channel":${rows.id},"index":0,"message":{"shape":"rows","data":{"seq":4,"requestId":"r-1","columns":null,"rows":[["a"]],"truncated":[]}}}`,
    );
    expect(got).toHaveLength(1);
    expect(JSON.parse(s.sent[1])).toEqual({ id: 2, cmd: "ack_chunk", args: { requestId: "r-1", seq: 4 } });
    expect(s.sent).toHaveLength(2);
  });

  it("opens the socket again for the next call after it could not open", async () => {
    const { invoke } = await import("./bridge");
    FakeSocket.refuse = true;
    await expect(invoke("app_info")).rejects.toThrow("the connection to the program failed");
    FakeSocket.refuse = false;
    const again = invoke("app_info");
    await settle();
    expect(FakeSocket.made).toHaveLength(2);
    const { id } = JSON.parse(FakeSocket.made[1].sent[0]);
    FakeSocket.made[1].arrive(`{"id":${id},"ok":"v"}`);
    await expect(again).resolves.toBe("v");
  });
});

describe("the socket's worker", () => {
  async function worker() {
    const posted: Array<{ run: unknown; transfer?: unknown[] }> = [];
    const scope: {
      onmessage?: (ev: { data: unknown }) => void;
      postMessage: (m: unknown, transfer?: unknown[]) => void;
    } = {
      postMessage: (run, transfer) => posted.push({ run, transfer }),
    };
    vi.stubGlobal("self", scope);
    await import("./socket-worker");
    const tell = (data: unknown) => scope.onmessage?.({ data });
    tell({ open: "ws://127.0.0.1:9/ipc" });
    await settle();
    return { posted, tell, s: FakeSocket.made[0] };
  }

  it("passes calls and messages through in order, in runs the page takes one at a time, acknowledging the chunks of the channels it is told of", async () => {
    const { posted, tell, s } = await worker();
    expect(posted.map((p) => p.run)).toEqual([[{ opened: true }]]);

    tell({ watch: 5, ack: true, pack: false });
    tell('{"id":1,"cmd":"execute_query","args":{"onChunk":{"$channel":5}}}');
    // The page has not taken the first run: what comes waits, acknowledged already.
    s.arrive(chunkLine(5, 0, 0));
    s.arrive(chunkLine(6, 0, 0));
    s.arrive('{"id":-1,"ok":null}');
    expect(s.sent).toEqual(['{"id":1,"cmd":"execute_query","args":{"onChunk":{"$channel":5}}}', ack(-1, 0)]);
    expect(posted).toHaveLength(1);
    tell({ took: true });
    expect(posted[1].run).toEqual([chunkLine(5, 0, 0), chunkLine(6, 0, 0)]);

    tell({ unwatch: 5 });
    s.arrive(chunkLine(5, 1, 1));
    s.onclose?.();
    expect(s.sent).toHaveLength(2);
    expect(posted).toHaveLength(2);
    tell({ took: true });
    expect(posted[2].run).toEqual([chunkLine(5, 1, 1), { closed: true }]);
    // Nothing waits: the next message goes at once.
    tell({ took: true });
    s.arrive('{"id":2,"ok":null}');
    expect(posted[3].run).toEqual(['{"id":2,"ok":null}']);
  });

  it("walks the rows of the channels it packs and hands their arrays over, which the page makes into the same rows", async () => {
    const { posted, tell, s } = await worker();
    tell({ took: true });
    tell({ watch: 7, ack: true, pack: true });
    const text = `{"channel":7,"index":0,"message":{"shape":"rows","data":{"requestId":"r-1","seq":0,"columns":null,"rows":[["a","b\\n"],[null,""]],"truncated":[]}}}`;
    s.arrive(text);
    // A text the walk does not take goes on as it came, acknowledged all the same.
    const odd = `{"channel":7,"index":1,"message":{"shape":"rows","data":{"requestId":"r-1","seq":1,"columns":null,"rows":[[1]],"truncated":[]}}}`;
    tell({ took: true });
    s.arrive(odd);
    expect(s.sent).toEqual([ack(-1, 0), ack(-2, 1)]);
    const [walked] = posted[1].run as Array<{
      line: { channel: number; index: number; message: { data: Record<string, unknown> } };
      rows: never;
      acked: boolean;
    }>;
    expect(walked.acked).toBe(true);
    expect(walked.line).toMatchObject({
      channel: 7,
      index: 0,
      message: { shape: "rows", data: { requestId: "r-1", seq: 0, rows: null, truncated: [] } },
    });
    expect(posted[1].transfer).toHaveLength(3);
    const { PackedRows } = await import("./packed-rows");
    expect(PackedRows.fromParts(walked.rows).toArray()).toEqual([
      ["a", "b\n"],
      [null, ""],
    ]);
    expect(posted[2].run).toEqual([odd]);
  });
});
