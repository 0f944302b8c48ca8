/// <reference lib="webworker" />
// The window's socket to the program, held off the page's thread.
//
// A result's chunks come four at a time at most: the program sends the next
// one only when the page acknowledges one it has. On the page's own thread
// a chunk that arrives while the page draws or reads the one before waits
// its turn, and so does its acknowledgement; here the acknowledgement of a
// channel that asked for it leaves as the chunk arrives.
//
// The walks and the runs the page is handed are done by a worker of their
// own (walk-worker.ts) where the page could start one: this thread then
// only takes the socket's messages in, acknowledges the chunks and passes
// everything on, in the order it came, over the port the page gave it to
// that worker. Where there is none, this worker walks the chunks and hands
// the page the runs itself: one run at a time, the next when the page says
// it has taken the last (walked.ts).
//
// From the page: `{ open: url, walker?: port }` once, then call texts
// (strings) to send, `{ watch: channel, ack, pack }` before the call that
// carries that channel (acknowledge its rows chunks on arrival; walk their
// rows), `{ unwatch: channel }` when the page lets it go, and `{ took: true }`
// after each run this worker handed. To the walker: `{ text }` to pass on,
// `{ text, walk: true, acked }` to walk and `{ status }` for the socket's
// `{ opened: true }`, `{ failed: true }` and `{ closed: true }` (with the
// `reason` the program closed it with, where it gave one). To the page,
// where there is no walker: runs (arrays) of what came, in order: message
// texts, walked rows chunks and those statuses.

import { ACK_ANSWER, ackFor } from "./acks";
import { lineChannel } from "./packed-rows";
import { runs, walkedLine, type Delivered } from "./walked";

export type { Delivered, WalkedChunk } from "./walked";

export interface Watch {
  ack: boolean;
  pack: boolean;
}

const scope = self as unknown as DedicatedWorkerGlobalScope;
let ws: WebSocket | undefined;
const watched = new Map<number, Watch>();
let nextAck = -1;
const here = runs((run, transfer) => scope.postMessage(run, transfer));
// Where the walks are done, if not here.
let walker: MessagePort | undefined;

function deliver(item: Delivered, transfer?: Transferable[]): void {
  if (!walker) return here.deliver(item, transfer);
  walker.postMessage(typeof item === "string" ? { text: item } : { status: item });
}

/**
 * A watched channel's rows chunk, walked where the walks are done. The
 * walker is posted the text itself and makes the bytes the page is handed:
 * encoding a chunk here took 0.14 ms of this thread, which sets the pace of
 * the stream, where posting its text copies it for a fraction of that.
 */
function walk(text: string, acked: boolean): void {
  if (walker) return walker.postMessage({ text, walk: true, acked });
  const [item, transfer] = walkedLine(text, acked);
  here.deliver(item, transfer);
}

scope.onmessage = (ev: MessageEvent) => {
  const m = ev.data as
    | string
    | {
        open?: string;
        walker?: MessagePort;
        watch?: number;
        ack?: boolean;
        pack?: boolean;
        unwatch?: number;
        took?: true;
      };
  if (typeof m === "string") {
    ws?.send(m);
  } else if (m.took) {
    here.took();
  } else if (typeof m.watch === "number") {
    watched.set(m.watch, { ack: m.ack === true, pack: m.pack === true });
  } else if (typeof m.unwatch === "number") {
    watched.delete(m.unwatch);
  } else if (typeof m.open === "string" && !ws) {
    walker = m.walker;
    open(m.open);
  }
};

/** A channel message of a watched channel, acknowledged and walked as asked; false to pass it on as it came. */
function watchedLine(s: WebSocket, text: string): boolean {
  const channel = lineChannel(text);
  const w = channel === undefined ? undefined : watched.get(channel);
  if (!w) return false;
  const ack = w.ack ? ackFor(text, (c) => c === channel, nextAck) : undefined;
  const acked = ack !== undefined;
  if (ack) {
    --nextAck;
    s.send(ack);
  }
  if (!w.pack) return false;
  walk(text, acked);
  return true;
}

function open(url: string): void {
  const s = new WebSocket(url);
  ws = s;
  s.onopen = () => deliver({ opened: true });
  s.onerror = () => deliver({ failed: true });
  s.onclose = (e: CloseEvent) => {
    ws = undefined;
    deliver(e?.reason ? { closed: true, reason: e.reason } : { closed: true });
  };
  s.onmessage = (e: MessageEvent) => {
    const text = String(e.data);
    // The answers to the acknowledgements sent from here are nobody's.
    if (text.startsWith(ACK_ANSWER)) return;
    if (watched.size > 0 && text.startsWith('{"channel":') && watchedLine(s, text)) return;
    deliver(text);
  };
}
