import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A socket that records what it sends and lets the test say what arrives.
class FakeSocket {
  static made: FakeSocket[] = [];
  static refuse = false;
  readonly url: string;
  sent: string[] = [];
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: ((ev?: { code: number; reason: string }) => void) | null = null;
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
  close(code = 1005, reason = "") {
    queueMicrotask(() => this.onclose?.({ code, reason }));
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

  it("refuses a call above the program's limit itself, in the program's words, and the socket goes on", async () => {
    vi.stubGlobal("window", {
      __QUORVANTEL__: { label: "main", ipc: "/ipc", limit: 200 },
      location: { href: "http://127.0.0.1:9/index.html" },
    });
    const { invoke } = await import("./bridge");
    const small = invoke("app_info");
    await settle();
    const s = FakeSocket.made[0];
    // 48 bytes around the text and 160 of it: 208, above the 200 the program reads.
    const big = invoke("execute_query", { sql: "é".repeat(80) });
    await expect(big).rejects.toEqual({
      kind: "Refused",
      data: {
        message:
          "this request is 0.1 MiB, larger than the 0 MiB the program reads in one request, so none of it was carried out",
      },
    });
    expect(s.sent.map((t) => JSON.parse(t).cmd)).toEqual(["app_info"]);
    s.arrive(`{"id":1,"ok":"v"}`);
    await expect(small).resolves.toBe("v");
    const after = invoke("app_info");
    expect(JSON.parse(s.sent[1])).toMatchObject({ id: 3, cmd: "app_info" });
    s.arrive(`{"id":3,"ok":"w"}`);
    await expect(after).resolves.toBe("w");
    expect(FakeSocket.made).toHaveLength(1);
  });

  // The program closes a socket whose message it cannot answer with a code
  // and its sentence: the calls waiting on it are refused with that, never
  // left to wait, and the socket opens again for the next.
  it("refuses the calls waiting on a closed socket with the reason the program closed it with", async () => {
    const { invoke } = await import("./bridge");
    const waiting = invoke("app_info");
    const second = invoke("list_sessions");
    await settle();
    const reason =
      "a message to the program was binary, and the program reads only text calls, so it could not be answered";
    FakeSocket.made[0].close(1003, reason);
    await expect(waiting).rejects.toMatchObject({ fault: "closed", reason });
    await expect(second).rejects.toMatchObject({ fault: "closed", reason });
    // Without a reason, the close is still said.
    await settle();
    const later = invoke("app_info");
    await settle();
    FakeSocket.made[1].close();
    await expect(later).rejects.toMatchObject({ fault: "closed", reason: undefined });
  });

  it("opens the socket again for the next call after it could not open", async () => {
    const { invoke } = await import("./bridge");
    FakeSocket.refuse = true;
    await expect(invoke("app_info")).rejects.toMatchObject({ fault: "failed" });
    FakeSocket.refuse = false;
    const again = invoke("app_info");
    await settle();
    expect(FakeSocket.made).toHaveLength(2);
    const { id } = JSON.parse(FakeSocket.made[1].sent[0]);
    FakeSocket.made[1].arrive(`{"id":${id},"ok":"v"}`);
    await expect(again).resolves.toBe("v");
  });

  it("opens a socket again at once after the open one closed, listens to the page's events there and says so", async () => {
    const { listen, onReopened } = await import("./bridge");
    const heard: unknown[] = [];
    const listening = listen("exit-blocked", (p) => heard.push(p));
    await settle();
    const first = FakeSocket.made[0];
    first.arrive(`{"id":${JSON.parse(first.sent[0]).id},"ok":null}`);
    await listening;
    let reopened = 0;
    onReopened(() => reopened++);
    first.close();
    await settle();
    await settle();
    // Nobody called anything: the bridge opened the socket itself.
    expect(FakeSocket.made).toHaveLength(2);
    const second = FakeSocket.made[1];
    expect(second.sent.map((t) => JSON.parse(t))).toMatchObject([
      { cmd: "plugin:event|listen", args: { event: "exit-blocked" } },
    ]);
    expect(reopened).toBe(1);
    second.arrive(`{"event":"exit-blocked","payload":[]}`);
    expect(heard).toEqual([[]]);
  });

  // The page's own shell script, asked for again when the socket closed and
  // could not be opened: whether the program that served the page is there.
  it.each([
    ["nothing listens at the program's address", () => Promise.reject(new TypeError("Failed to fetch")), true],
    ["a later start, which never issued the page's credential", () => Promise.resolve({ status: 401 }), true],
    ["the program that served the page, busy", () => Promise.resolve({ status: 503 }), false],
    ["the program that served the page", () => Promise.resolve({ status: 200 }), false],
  ])("with %s, says the program is gone once and tries no more, or tries again later", async (_, answer, gone) => {
    vi.useFakeTimers();
    try {
      const own = "http://127.0.0.1:9/w/c/qv-shell.js?window=main";
      vi.stubGlobal("document", { querySelector: () => ({ src: own }) });
      const fetched: string[] = [];
      vi.stubGlobal("fetch", (url: string) => (fetched.push(url), answer()));
      const { invoke, onGone } = await import("./bridge");
      let told = 0;
      onGone(() => told++);
      const call = invoke("app_info");
      await vi.advanceTimersByTimeAsync(0);
      FakeSocket.made[0].arrive(`{"id":${JSON.parse(FakeSocket.made[0].sent[0]).id},"ok":null}`);
      await call;
      FakeSocket.refuse = true;
      FakeSocket.made[0].close();
      await vi.advanceTimersByTimeAsync(0);
      expect(FakeSocket.made).toHaveLength(2);
      expect(fetched).toEqual([own]);
      expect(told).toBe(gone ? 1 : 0);
      await vi.advanceTimersByTimeAsync(60_000);
      expect(FakeSocket.made.length > 2).toBe(!gone);
      if (gone) {
        // A later call fails at once, trying no socket.
        await expect(invoke("app_info")).rejects.toMatchObject({ fault: "ended" });
        expect(FakeSocket.made).toHaveLength(2);
      }
      expect(told).toBe(gone ? 1 : 0);
      // Asked after it was found, the answer comes at once.
      let late = 0;
      onGone(() => late++);
      await vi.advanceTimersByTimeAsync(0);
      expect(late).toBe(gone ? 1 : 0);
    } finally {
      vi.useRealTimers();
    }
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
    expect(posted[1].transfer).toHaveLength(4);
    const { PackedRows } = await import("./packed-rows");
    expect(PackedRows.fromParts(walked.rows).toArray()).toEqual([
      ["a", "b\n"],
      [null, ""],
    ]);
    expect(posted[2].run).toEqual([odd]);
  });
});

describe("the socket's worker with a walker beside it", () => {
  it("passes everything on to the walker over its port, in the order it came, acknowledging the chunks on arrival", async () => {
    const posted: unknown[] = [];
    const scope: { onmessage?: (ev: { data: unknown }) => void; postMessage: (m: unknown) => void } = {
      postMessage: (m) => posted.push(m),
    };
    vi.stubGlobal("self", scope);
    await import("./socket-worker");
    const passed: unknown[] = [];
    const port = { postMessage: (m: unknown) => passed.push(m) };
    scope.onmessage?.({ data: { open: "ws://127.0.0.1:9/ipc", walker: port } });
    await settle();
    const s = FakeSocket.made[0];
    scope.onmessage?.({ data: { watch: 5, ack: true, pack: true } });
    s.arrive(chunkLine(5, 0, 0));
    s.arrive('{"id":-1,"ok":null}');
    s.arrive('{"id":3,"ok":"v"}');
    s.arrive(chunkLine(6, 0, 0));
    s.onclose?.({ code: 1009, reason: "why" });
    // Acknowledged here, walked there; the answer to the acknowledgement is nobody's.
    expect(s.sent).toEqual([ack(-1, 0)]);
    // The chunk goes as its text: the walker makes the bytes the page is handed.
    expect(passed).toEqual([
      { status: { opened: true } },
      { text: chunkLine(5, 0, 0), walk: true, acked: true },
      { text: '{"id":3,"ok":"v"}' },
      { text: chunkLine(6, 0, 0) },
      { status: { closed: true, reason: "why" } },
    ]);
    // The page gets its runs from the walker only.
    expect(posted).toEqual([]);
  });
});

describe("the walker", () => {
  it("walks what it is asked to and hands the page runs, one at a time, in order", async () => {
    const handed: Array<{ run: unknown; transfer?: unknown[] }> = [];
    const scope: {
      onmessage?: (ev: { data: unknown }) => void;
      postMessage: (m: unknown, transfer?: unknown[]) => void;
    } = { postMessage: (run, transfer) => handed.push({ run, transfer }) };
    vi.stubGlobal("self", scope);
    await import("./walk-worker");
    expect(handed.map((h) => h.run)).toEqual([{ ready: true }]);
    const port: { onmessage?: (ev: { data: unknown }) => void } = {};
    scope.onmessage?.({ data: { socket: port } });
    const pass = (data: unknown) => port.onmessage?.({ data });
    pass({ status: { opened: true } });
    pass({ text: chunkLine(5, 0, 0), walk: true, acked: true });
    pass({ text: '{"id":3,"ok":"v"}' });
    // A text the walk does not take goes on as it came.
    const odd = `{"channel":5,"index":1,"message":{"shape":"rows","data":{"requestId":"r-1","seq":1,"columns":null,"rows":[[1]],"truncated":[]}}}`;
    pass({ text: odd, walk: true, acked: true });
    expect(handed.slice(1).map((h) => h.run)).toEqual([[{ opened: true }]]);
    scope.onmessage?.({ data: { took: true } });
    const [walked, answer, unwalked] = handed[2].run as [
      { line: unknown; rows: never; acked: boolean },
      string,
      string,
    ];
    expect(walked.acked).toBe(true);
    expect(walked.line).toMatchObject({ channel: 5, index: 0, message: { data: { seq: 0, rows: null } } });
    const { PackedRows } = await import("./packed-rows");
    expect(PackedRows.fromParts(walked.rows).toArray()).toEqual([["a"]]);
    // The walked text goes on to the page as its UTF-8 bytes, handed over.
    expect(handed[2].transfer).toHaveLength(4);
    expect(new TextDecoder().decode((walked.rows as { text: Uint8Array }).text)).toBe(chunkLine(5, 0, 0));
    expect(answer).toBe('{"id":3,"ok":"v"}');
    expect(unwalked).toBe(odd);
    // Nothing waits: the next goes at once once taken.
    scope.onmessage?.({ data: { took: true } });
    pass({ status: { closed: true } });
    expect(handed[3].run).toEqual([{ closed: true }]);
  });
});

describe("the page with the socket's worker and the walker", () => {
  // Both workers the page starts: what each was posted, and ways to answer
  // from them or fail.
  class FakeWorker {
    static made: FakeWorker[] = [];
    static walkerFails = false;
    static walkerSilent = false;
    readonly url: string;
    posted: Array<{ m: unknown; transfer?: unknown[] }> = [];
    onmessage: ((ev: { data: unknown }) => void) | null = null;
    onerror: ((e: { preventDefault: () => void }) => void) | null = null;
    terminated = false;
    constructor(url: URL) {
      this.url = String(url);
      FakeWorker.made.push(this);
      if (this.url.includes("walk-worker") && !FakeWorker.walkerSilent)
        queueMicrotask(() =>
          FakeWorker.walkerFails
            ? this.onerror?.({ preventDefault: () => {} })
            : this.onmessage?.({ data: { ready: true } }),
        );
    }
    postMessage(m: unknown, transfer?: unknown[]) {
      this.posted.push({ m, transfer });
    }
    terminate() {
      this.terminated = true;
    }
    fail() {
      this.onerror?.({ preventDefault: () => {} });
    }
  }
  class FakeChannel {
    port1 = { name: "socket's end" };
    port2 = { name: "walker's end" };
  }
  beforeEach(() => {
    FakeWorker.made = [];
    FakeWorker.walkerFails = false;
    FakeWorker.walkerSilent = false;
    vi.stubGlobal("window", {
      __QUORVANTEL__: { label: "main", ipc: "/ipc" },
      location: { href: "http://127.0.0.1:9/index.html" },
    });
    vi.stubGlobal("Worker", FakeWorker);
    vi.stubGlobal("MessageChannel", FakeChannel);
  });
  const named = (part: string) => FakeWorker.made.find((w) => w.url.includes(part)) as FakeWorker;

  it("opens the socket with the walker's port once the walker runs, and takes the runs from the walker", async () => {
    const { invoke } = await import("./bridge");
    const answer = invoke("app_info");
    await settle();
    const socket = named("socket-worker");
    const walker = named("walk-worker");
    expect(walker.posted).toEqual([{ m: { socket: { name: "walker's end" } }, transfer: [{ name: "walker's end" }] }]);
    expect(socket.posted[0]).toEqual({
      m: { open: "ws://127.0.0.1:9/ipc", walker: { name: "socket's end" } },
      transfer: [{ name: "socket's end" }],
    });
    walker.onmessage?.({ data: [{ opened: true }] });
    await settle();
    // The call goes to the socket's worker; the page says to the walker it took the run.
    expect(walker.posted[1]).toEqual({ m: { took: true }, transfer: undefined });
    const { id } = JSON.parse(socket.posted[1].m as string);
    walker.onmessage?.({ data: [`{"id":${id},"ok":"v"}`] });
    await expect(answer).resolves.toBe("v");
    // A walker that fails later takes the connection with it: calls waiting are refused.
    const waiting = invoke("app_info");
    walker.fail();
    await expect(waiting).rejects.toMatchObject({ fault: "closed" });
    expect(socket.terminated && walker.terminated).toBe(true);
  });

  it("refuses the calls waiting with the reason of a close the walker hands on", async () => {
    const { invoke } = await import("./bridge");
    const waiting = invoke("app_info");
    await settle();
    named("walk-worker").onmessage?.({ data: [{ opened: true }] });
    await settle();
    named("walk-worker").onmessage?.({ data: [{ closed: true, reason: "why" }] });
    await expect(waiting).rejects.toMatchObject({ fault: "closed", reason: "why" });
  });

  it("does not wait past a walker that never says it runs: the socket's worker walks instead", async () => {
    FakeWorker.walkerSilent = true;
    vi.useFakeTimers();
    try {
      const { invoke } = await import("./bridge");
      void invoke("app_info");
      await vi.advanceTimersByTimeAsync(2999);
      const socket = named("socket-worker");
      expect(socket.posted).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(named("walk-worker").terminated).toBe(true);
      expect(socket.posted[0]).toEqual({ m: { open: "ws://127.0.0.1:9/ipc" }, transfer: undefined });
    } finally {
      vi.useRealTimers();
    }
  });

  it("lets the socket's worker walk and hand the runs where the walker does not start", async () => {
    FakeWorker.walkerFails = true;
    const { invoke } = await import("./bridge");
    const answer = invoke("app_info");
    await settle();
    const socket = named("socket-worker");
    expect(named("walk-worker").terminated).toBe(true);
    expect(socket.posted[0]).toEqual({ m: { open: "ws://127.0.0.1:9/ipc" }, transfer: undefined });
    socket.onmessage?.({ data: [{ opened: true }] });
    await settle();
    expect(socket.posted[1]).toEqual({ m: { took: true }, transfer: undefined });
    const { id } = JSON.parse(socket.posted[2].m as string);
    socket.onmessage?.({ data: [`{"id":${id},"ok":"v"}`] });
    await expect(answer).resolves.toBe("v");
  });
});

describe("the size of a call", () => {
  it.each([
    ["a", 3, undefined],
    ["abcd", 3, 4],
    ["é".repeat(2), 3, 4],
    ["\u{1F600}", 3, 4],
    ["\ud800", 2, 3],
    ["\ud800a", 3, 4],
    ["x".repeat(100), 300, undefined],
  ])("of %j over a limit of %i bytes is %s", async (text, limit, bytes) => {
    const { overLimit } = await import("./bridge");
    expect(overLimit(text, limit)).toBe(bytes);
    if (bytes !== undefined) expect(new TextEncoder().encode(text).length).toBe(bytes);
  });

  it.each([
    [16 * 1048576 + 1, 16 * 1048576, "16.1 MiB, larger than the 16 MiB"],
    [17 * 1048576, 16 * 1048576, "17.0 MiB, larger than the 16 MiB"],
    [300 * 1048576, 16 * 1048576, "300.0 MiB, larger than the 16 MiB"],
    [1048577, 1048576, "1.1 MiB, larger than the 1 MiB"],
    [1572865, 1572864, "1.6 MiB, larger than the 1.5 MiB"],
  ])("names %i bytes over %i as %s", async (size, limit, said) => {
    const { requestTooLarge } = await import("./bridge");
    expect(requestTooLarge(size, limit)).toBe(
      `this request is ${said} the program reads in one request, so none of it was carried out`,
    );
  });
});
