// The page side of the program's bridge: one WebSocket to the program that
// carries command calls, per-request channels and broadcast events. The
// socket lives in a worker (socket-worker.ts) so that a result's
// acknowledgements leave as its chunks arrive, whatever the page's thread is
// doing; where a worker cannot be had, the page holds the socket itself.
//
// The program serves "/qv-shell.js" (a classic script that runs before every
// module) which sets `window.__QUORVANTEL__` to the window's label and the
// socket's path. A page opened anywhere else has no such object: every call
// then fails, which the command client turns into an internal error.

import { ACK_ANSWER, ackFor, chunkHead } from "./acks";
import { lineChannel, PackedRows, readRowsLine } from "./packed-rows";
import type { Delivered, WalkedChunk } from "./walked";
import type { Watch } from "./socket-worker";

export interface ShellInfo {
  /** The window's label, as the program bound it to this page. */
  readonly label: string;
  /** Path of the IPC socket on the page's own origin. */
  readonly ipc: string;
  /** The largest call, in bytes, the program's socket reads. */
  readonly limit?: number;
}

/** The largest call the program reads, where its shell script does not say. */
const DEFAULT_LIMIT = 16 * 1024 * 1024;

const MIB = 1024 * 1024;

/**
 * The program's sentence for a call larger than its socket reads, word for
 * word (the bridge's messages say it of a call that reached it): the size in
 * MiB rounded up to a tenth, so that one byte over never reads as the limit.
 */
export function requestTooLarge(size: number, limit: number): string {
  const sizeTenths = Math.floor(size / MIB) * 10 + Math.ceil(((size % MIB) * 10) / MIB);
  const limitTenths = Math.floor(limit / MIB) * 10 + Math.floor(((limit % MIB) * 10) / MIB);
  const mib = (tenths: number, wholePlain: boolean) =>
    String(Math.floor(tenths / 10)) + (!wholePlain || tenths % 10 !== 0 ? "." + String(tenths % 10) : "");
  return `this request is ${mib(sizeTenths, false)} MiB, larger than the ${mib(limitTenths, true)} MiB the program reads in one request, so none of it was carried out`;
}

/**
 * The bytes of a call's text on the socket (UTF-8; a lone surrogate goes as
 * the replacement character), when it is above `limit`; undefined otherwise.
 * A text of at most a third of the limit in code units fits whatever it holds.
 */
export function overLimit(text: string, limit: number): number | undefined {
  if (text.length * 3 <= limit) return undefined;
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        bytes += 4;
        i++;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes > limit ? bytes : undefined;
}

declare global {
  interface Window {
    __QUORVANTEL__?: ShellInfo;
  }
}

export function shellInfo(): ShellInfo | undefined {
  const info = typeof window === "undefined" ? undefined : window.__QUORVANTEL__;
  return info && typeof info.label === "string" && typeof info.ipc === "string" ? info : undefined;
}

/** The largest call the program's socket reads. */
function callLimit(): number {
  const limit = shellInfo()?.limit;
  return typeof limit === "number" && limit > 0 ? limit : DEFAULT_LIMIT;
}

/** True when the page runs inside the program (the shell's script ran). */
export function insideShell(): boolean {
  return shellInfo() !== undefined;
}

/** The window's label, or undefined outside the program. */
export function windowLabel(): string | undefined {
  return shellInfo()?.label;
}

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void };

/** The open socket, in the worker or on the page. */
interface Link {
  send(text: string): void;
  /** What the socket's worker does with a channel's rows chunks as they arrive. */
  watch(channel: number, w: Watch): void;
  unwatch(channel: number): void;
}

let link: Link | undefined;
let opened: Promise<Link> | undefined;
let nextCall = 1;
let nextChannel = 1;
const pending = new Map<number, Pending>();
const channels = new Map<number, Channel<unknown>>();
const listeners = new Map<string, Set<(payload: unknown) => void>>();
// Channels whose rows chunks the bridge acknowledges on arrival, or walks
// where they arrive (in the socket's worker).
const watching = new Map<number, Watch>();
/** Told each time a socket opens after an earlier one closed: what the program held of the page went with it. */
const reopenedListeners = new Set<() => void>();
/** Whether a socket was open before: the next one to open is a reopening. */
let wasUp = false;
/** The wait before the next try to open a socket again after one closed and a try failed. */
let retryMs = 0;
let retryTimer: ReturnType<typeof setTimeout> | undefined;

/**
 * Calls `cb` each time the socket to the program opens again after it
 * closed: the program forgot what the page had told it on the closed one
 * (the unsaved count, the console it holds), and the page says it again.
 */
export function onReopened(cb: () => void): () => void {
  reopenedListeners.add(cb);
  return () => reopenedListeners.delete(cb);
}

/** Told once the program that served this page is gone for good. */
const goneListeners = new Set<() => void>();
/** Whether the program that served this page was found gone: no socket to it can open again. */
let programGone = false;

/**
 * Calls `cb` once, when the program that served this page is found gone
 * (at once if it was found gone already): its socket closed, could not be
 * opened again, and the program's address no longer answers for this page.
 */
export function onGone(cb: () => void): () => void {
  if (programGone) {
    queueMicrotask(cb);
    return () => {};
  }
  goneListeners.add(cb);
  return () => goneListeners.delete(cb);
}

/**
 * Whether the program that served this page is gone, asked when a socket
 * that was open closed and the next could not be opened. The page's own
 * shell script is asked for again: a program that knows the page serves
 * it; nothing listening at the address, or a credential the one there never
 * issued (a later start, whose credentials are its own), means that no
 * socket of this page can ever open again. A busy or otherwise odd answer
 * leaves the question open, and the socket is tried again later.
 */
async function foundGone(): Promise<boolean> {
  const own =
    typeof document === "undefined"
      ? undefined
      : document.querySelector<HTMLScriptElement>('script[src*="qv-shell.js"]')?.src;
  if (!own) return false;
  try {
    const r = await fetch(own, { cache: "no-store" });
    return r.status === 401 || r.status === 403;
  } catch {
    return true;
  }
}

function gone(): void {
  if (programGone) return;
  programGone = true;
  for (const cb of [...goneListeners]) {
    try {
      cb();
    } catch (e) {
      queueMicrotask(() => {
        throw e;
      });
    }
  }
  goneListeners.clear();
}

/**
 * A receiver for one request's stream of messages. Messages carry a running
 * index and are delivered in index order whatever order they arrive in; an
 * end marker with index n releases the channel after message n - 1.
 */
export class Channel<T> {
  readonly id: number;
  onmessage: (message: T) => void;
  /** Rows chunks come with their rows packed (see packed-rows.ts) rather than as arrays. */
  readonly packedRows: boolean;
  /**
   * The bridge sends each rows chunk's `ack_chunk` itself as the chunk
   * arrives, before the chunk is read; the receiver sends none of its own.
   */
  readonly acknowledgesOnArrival: boolean;
  private next = 0;
  private readonly early = new Map<number, T>();
  private endIndex: number | undefined;
  private released = false;

  constructor(
    onmessage: (message: T) => void = () => {},
    options: { packedRows?: boolean; ackOnArrival?: boolean } = {},
  ) {
    this.id = nextChannel++;
    this.onmessage = onmessage;
    this.packedRows = options.packedRows === true;
    this.acknowledgesOnArrival = options.ackOnArrival === true;
    channels.set(this.id, this as Channel<unknown>);
    if (this.acknowledgesOnArrival || this.packedRows) {
      const w = { ack: this.acknowledgesOnArrival, pack: this.packedRows };
      watching.set(this.id, w);
      link?.watch(this.id, w);
    }
  }

  /** The form in which the channel travels inside a call's arguments. */
  toJSON(): { $channel: number } {
    return { $channel: this.id };
  }

  /** @internal */
  receive(index: number, message: T | undefined, end: boolean): void {
    if (this.released) return;
    if (end) {
      if (index === this.next) this.release();
      else this.endIndex = index;
      return;
    }
    if (index !== this.next) {
      this.early.set(index, message as T);
      return;
    }
    this.deliver(message as T);
    while (this.early.has(this.next)) {
      const m = this.early.get(this.next) as T;
      this.early.delete(this.next);
      this.deliver(m);
    }
    if (this.endIndex !== undefined && this.next === this.endIndex) this.release();
  }

  private deliver(message: T): void {
    this.next++;
    try {
      this.onmessage(message);
    } catch (e) {
      queueMicrotask(() => {
        throw e;
      });
    }
  }

  private release(): void {
    this.released = true;
    channels.delete(this.id);
    if (watching.delete(this.id)) link?.unwatch(this.id);
  }
}

function connect(): Promise<Link> {
  if (opened) return opened;
  const info = shellInfo();
  if (!info) return Promise.reject(new BridgeError("outside"));
  const url = new URL(info.ipc, window.location.href);
  url.protocol = url.protocol === "https:" ? "wss:" : "ws:";
  const address = url.toString();
  opened = inWorker(address)
    .catch((e: unknown) => (e === NO_WORKER ? onPage(address) : Promise.reject(e)))
    .then((l) => {
      link = l;
      retryMs = 0;
      for (const [c, w] of watching) l.watch(c, w);
      if (wasUp) reopened(l);
      wasUp = true;
      return l;
    });
  return opened;
}

/**
 * A socket opened after one closed: the events listened to on the closed one
 * are asked for again (the program knows a page's listeners per socket), and
 * the page's own listeners hear of it.
 */
function reopened(l: Link): void {
  for (const event of listeners.keys()) void send(l, "plugin:event|listen", { event }).catch(() => {});
  for (const cb of reopenedListeners) {
    try {
      cb();
    } catch (e) {
      queueMicrotask(() => {
        throw e;
      });
    }
  }
}

/**
 * Opens a socket again at once after one closed, so that the events reach
 * the page and the program hears again what the page holds without waiting
 * for the page's next call; a try that fails is made again later, each wait
 * twice the last, up to 30 seconds.
 */
function reopenSoon(): void {
  if (programGone || retryTimer !== undefined || typeof window === "undefined") return;
  const attempt = () => {
    retryTimer = undefined;
    if (link || opened) return;
    connect().catch(async () => {
      // Tried no more once the program is known to be gone: nothing can answer.
      if (await foundGone()) return gone();
      retryMs = Math.min(Math.max(retryMs * 2, 500), 30000);
      retryTimer = setTimeout(attempt, retryMs);
    });
  };
  if (retryMs === 0) queueMicrotask(attempt);
  else retryTimer = setTimeout(attempt, retryMs);
}

/**
 * What kept the bridge itself from carrying a call: the page runs outside the
 * program, its socket could not open, the socket closed (with the reason the
 * program closed it with, where it gave one), or the program is gone. The
 * bridge holds no sentence of its own, being below the catalogue: the page
 * words the fault in its language where it shows it.
 */
export type BridgeFault = "outside" | "failed" | "closed" | "ended";

export class BridgeError extends Error {
  override name = "BridgeError";
  readonly fault: BridgeFault;
  /** The program's own sentence for a close, as it sent it. */
  readonly reason: string | undefined;
  constructor(fault: BridgeFault, reason?: string) {
    super(reason ? `${fault}: ${reason}` : fault);
    this.fault = fault;
    this.reason = reason || undefined;
  }
}

const NO_WORKER = new Error("no worker");
const FAILED = () => new BridgeError("failed");

/**
 * The socket went. The calls waiting on it are refused: with the reason the
 * program closed it with where it gave one (a message of the page's it could
 * not answer), since nothing else will ever answer them.
 */
function closed(reason?: string): void {
  const was = link !== undefined;
  link = undefined;
  opened = undefined;
  for (const p of pending.values()) p.reject(new BridgeError("closed", reason));
  pending.clear();
  if (was) reopenSoon();
}

/**
 * The socket in a worker of its own, and the walks of the rows in another
 * beside it where one starts; rejects with NO_WORKER where the socket's
 * worker does not start.
 */
function inWorker(address: string): Promise<Link> {
  if (typeof Worker !== "function") return Promise.reject(NO_WORKER);
  let worker: Worker;
  try {
    worker = new Worker(new URL("./socket-worker.ts", import.meta.url), { type: "module" });
  } catch {
    return Promise.reject(NO_WORKER);
  }
  let up = false;
  let ended = false;
  let walker: Worker | undefined;
  return new Promise<Link>((resolve, reject) => {
    const gone = (noWorker: boolean) => {
      ended = true;
      worker.terminate();
      walker?.terminate();
      if (up) closed();
      else reject(noWorker ? NO_WORKER : FAILED());
    };
    // The worker's script did not load or run: the page holds the socket.
    worker.onerror = (e) => {
      e.preventDefault();
      gone(!up);
    };
    const l: Link = {
      send: (text) => worker.postMessage(text),
      watch: (channel, w) => worker.postMessage({ watch: channel, ...w }),
      unwatch: (channel) => worker.postMessage({ unwatch: channel }),
    };
    const take = (m: Delivered) => {
      if (typeof m === "string") return dispatch(m);
      if ("line" in m) return receiveWalked(m);
      if (m.opened) {
        up = true;
        resolve(l);
      } else if (m.closed || (m.failed && !up)) {
        // Gone, or never opened: the next call opens a socket again.
        ended = true;
        worker.terminate();
        walker?.terminate();
        closed(m.reason);
        reject(FAILED());
      }
    };
    void startWalker().then((w) => {
      if (ended) return w?.terminate();
      walker = w;
      // The runs come from the walker, or from the socket's worker where
      // there is none; the page says it took each run to the one it came from.
      const runsFrom = w ?? worker;
      const took = () => runsFrom.postMessage({ took: true });
      runsFrom.onmessage = (ev: MessageEvent) => {
        let opening = false;
        try {
          for (const m of ev.data as Delivered[]) {
            opening ||= typeof m === "string" ? FIRST.test(m.slice(0, 40)) : "line" in m && m.line.index === 0;
            take(m);
          }
        } finally {
          // A run that began a stream (a result's first rows) is drawn before
          // the next is taken: the rest keeps coming in meanwhile,
          // acknowledged, and is taken in one run after. A hidden page draws
          // no frames, so a short timer stands in for the frame there.
          if (opening) afterFrame(took);
          else took();
        }
      };
      if (!w) return worker.postMessage({ open: address });
      // A walker that fails later goes with what it held: the socket goes too.
      w.onerror = (e) => {
        e.preventDefault();
        gone(false);
      };
      const c = new MessageChannel();
      w.postMessage({ socket: c.port2 }, [c.port2]);
      worker.postMessage({ open: address, walker: c.port1 }, [c.port1]);
    });
  });
}

/**
 * The worker the rows are walked in, once it runs; undefined where none
 * starts, or where it has not said it runs within WALKER_START_MS (the
 * socket's worker then walks, and the window's first call does not wait on
 * a walker that never comes).
 */
function startWalker(): Promise<Worker | undefined> {
  if (typeof MessageChannel !== "function") return Promise.resolve(undefined);
  return new Promise((done) => {
    let w: Worker;
    try {
      w = new Worker(new URL("./walk-worker.ts", import.meta.url), { type: "module" });
    } catch {
      return done(undefined);
    }
    const none = () => {
      clearTimeout(late);
      w.terminate();
      done(undefined);
    };
    const late = setTimeout(none, WALKER_START_MS);
    w.onmessage = (ev: MessageEvent) => {
      if (!(ev.data as { ready?: true } | undefined)?.ready) return;
      clearTimeout(late);
      done(w);
    };
    w.onerror = (e) => {
      e.preventDefault();
      none();
    };
  });
}

const WALKER_START_MS = 3000;

// The first message of a channel.
const FIRST = /^\{"channel":\d+,"index":0,/;

/** Calls `f` once the next frame has been drawn, or after 50 ms, whichever is first. */
function afterFrame(f: () => void): void {
  let done = false;
  const once = () => {
    if (!done) ((done = true), f());
  };
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, 50);
}

/** The socket on the page's own thread; the bridge's acknowledgements are sent from here. */
function onPage(address: string): Promise<Link> {
  return new Promise<Link>((resolve, reject) => {
    const ws = new WebSocket(address);
    let nextAck = -1;
    ws.onopen = () => resolve({ send: (text) => ws.send(text), watch: () => {}, unwatch: () => {} });
    ws.onerror = () => reject(FAILED());
    ws.onclose = (e: CloseEvent) => closed(e?.reason);
    ws.onmessage = (ev) => {
      const text = String(ev.data);
      if (text.startsWith(ACK_ANSWER)) return;
      const ack = watching.size > 0 ? ackFor(text, (c) => watching.get(c)?.ack === true, nextAck) : undefined;
      if (ack) {
        --nextAck;
        ws.send(ack);
      }
      dispatch(text);
    };
  });
}

/**
 * A rows chunk on a channel the bridge acknowledges, whose start was not in
 * the form the bridge reads on arrival, is acknowledged here once read: the
 * receiver sends none, and the program would otherwise wait for it.
 */
function unacknowledged(c: Channel<unknown>, text: string, message: unknown): void {
  if (c.acknowledgesOnArrival && chunkHead(text)?.channel !== c.id) acknowledgeRead(message);
}

/** A rows chunk walked in the socket's worker, handed to its channel. */
function receiveWalked(m: WalkedChunk): void {
  const c = channels.get(m.line.channel);
  if (!c) return;
  m.line.message.data.rows = PackedRows.fromParts(m.rows);
  if (!m.acked && c.acknowledgesOnArrival) acknowledgeRead(m.line.message);
  c.receive(m.line.index, m.line.message, false);
}

function acknowledgeRead(message: unknown): void {
  const m = message as { shape?: unknown; data?: { requestId?: unknown; seq?: unknown } } | undefined;
  const d = m?.shape === "rows" ? m.data : undefined;
  if (typeof d?.requestId === "string" && typeof d.seq === "number") {
    invoke("ack_chunk", { requestId: d.requestId, seq: d.seq }).catch(() => {});
  }
}

function dispatch(text: string): void {
  if (text.startsWith('{"channel":')) {
    const c = channels.get(lineChannel(text) ?? -1);
    const line = c?.packedRows ? readRowsLine(text) : undefined;
    if (c && line) {
      unacknowledged(c, text, line.message);
      return c.receive(line.index, line.message, false);
    }
  }
  let m: Record<string, unknown>;
  try {
    m = JSON.parse(text) as Record<string, unknown>;
  } catch {
    return;
  }
  if (typeof m.id === "number") {
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if ("ok" in m) p.resolve(m.ok);
    else p.reject(m.err);
  } else if (typeof m.channel === "number") {
    const c = channels.get(m.channel);
    if (c && m.end !== true) unacknowledged(c, text, m.message);
    if (c) c.receive(Number(m.index), m.message, m.end === true);
  } else if (typeof m.event === "string") {
    for (const cb of listeners.get(m.event) ?? []) {
      try {
        cb(m.payload);
      } catch (e) {
        queueMicrotask(() => {
          throw e;
        });
      }
    }
  }
}

/**
 * Calls a command of the program with one argument object. Resolves with the
 * command's answer; rejects with the command's error value or the bridge's
 * refusal text.
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  // Nothing can answer once the program is gone: no socket is tried for it.
  if (programGone) return Promise.reject(new BridgeError("ended"));
  // On an open socket the call leaves now, not a turn later: a redraw
  // waiting for that turn would otherwise go first and hold it up.
  if (link) return send<T>(link, cmd, args);
  return connect().then((l) => send<T>(l, cmd, args));
}

function send<T>(l: Link, cmd: string, args: Record<string, unknown>): Promise<T> {
  const id = nextCall++;
  const text = JSON.stringify({ id, cmd, args });
  // A call the program would only read past is refused here, in the words
  // the program would answer it with: the socket is spared the bytes.
  const limit = callLimit();
  const size = overLimit(text, limit);
  if (size !== undefined) return Promise.reject({ kind: "Refused", data: { message: requestTooLarge(size, limit) } });
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
    l.send(text);
  });
}

/** Listens to a broadcast event; resolves to the function that stops listening. */
export async function listen<T = unknown>(event: string, cb: (payload: T) => void): Promise<() => void> {
  let set = listeners.get(event);
  const first = !set;
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const fn = cb as (payload: unknown) => void;
  set.add(fn);
  if (first) await invoke("plugin:event|listen", { event });
  return () => {
    const s = listeners.get(event);
    if (!s) return;
    s.delete(fn);
    if (s.size === 0) {
      listeners.delete(event);
      if (link) void invoke("plugin:event|unlisten", { event }).catch(() => {});
    }
  };
}
