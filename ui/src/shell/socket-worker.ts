/// <reference lib="webworker" />
// The window's socket to the program, held off the page's thread.
//
// A result's chunks come four at a time at most: the program sends the next
// one only when the page acknowledges one it has. On the page's own thread
// a chunk that arrives while the page draws or reads the one before waits
// its turn, and so does its acknowledgement; here the acknowledgement of a
// channel that asked for it leaves as the chunk arrives. The chunk's rows
// are walked here too (packed-rows.ts), and the page is handed the walk.
//
// The page is handed what came in runs: one run at a time, the next when the
// page says it has taken the last. Messages that arrive meanwhile wait here
// and go as one run, so the page's thread never has more than one run queued
// and still draws between them, and takes a fast result in a few tasks, not
// hundreds.
//
// From the page: `{ open: url }` once, then call texts (strings) to send,
// `{ watch: channel, ack, pack }` before the call that carries that channel
// (acknowledge its rows chunks on arrival; walk their rows), `{ unwatch:
// channel }` when the page lets it go, and `{ took: true }` after each run.
// To the page: runs (arrays) of what came, in order: message texts, walked
// rows chunks, and `{ opened: true }`, `{ failed: true }` and
// `{ closed: true }` where the socket opened, failed or closed.

import { ACK_ANSWER, ackFor } from "./acks";
import { lineChannel, readRowsLine, type PackedRows, type RowsParts } from "./packed-rows";

/** A rows chunk walked here: its line with null for the rows, the rows' parts, and whether it was acknowledged. */
export interface WalkedChunk {
  line: { channel: number; index: number; message: { shape: "rows"; data: Record<string, unknown> } };
  rows: RowsParts;
  acked: boolean;
}

export type Delivered = string | WalkedChunk | { opened?: true; failed?: true; closed?: true };

export interface Watch {
  ack: boolean;
  pack: boolean;
}

const scope = self as unknown as DedicatedWorkerGlobalScope;
let ws: WebSocket | undefined;
const watched = new Map<number, Watch>();
let nextAck = -1;
let waiting: Delivered[] = [];
let handing: Transferable[] = [];
let handed = false;

function deliver(item: Delivered, transfer?: Transferable[]): void {
  waiting.push(item);
  if (transfer) handing.push(...transfer);
  if (!handed) hand();
}

function hand(): void {
  handed = true;
  const run = waiting;
  const transfer = handing;
  waiting = [];
  handing = [];
  scope.postMessage(run, transfer);
}

scope.onmessage = (ev: MessageEvent) => {
  const m = ev.data as
    string | { open?: string; watch?: number; ack?: boolean; pack?: boolean; unwatch?: number; took?: true };
  if (typeof m === "string") {
    ws?.send(m);
  } else if (m.took) {
    handed = false;
    if (waiting.length > 0) hand();
  } else if (typeof m.watch === "number") {
    watched.set(m.watch, { ack: m.ack === true, pack: m.pack === true });
  } else if (typeof m.unwatch === "number") {
    watched.delete(m.unwatch);
  } else if (typeof m.open === "string" && !ws) {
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
  const line = w.pack ? readRowsLine(text) : undefined;
  if (!line) return false;
  const rows = (line.message.data.rows as PackedRows).parts();
  line.message.data.rows = null;
  deliver({ line, rows, acked }, [rows.starts.buffer, rows.ends.buffer, rows.firsts.buffer]);
  return true;
}

function open(url: string): void {
  const s = new WebSocket(url);
  ws = s;
  s.onopen = () => deliver({ opened: true });
  s.onerror = () => deliver({ failed: true });
  s.onclose = () => {
    ws = undefined;
    deliver({ closed: true });
  };
  s.onmessage = (e: MessageEvent) => {
    const text = String(e.data);
    // The answers to the acknowledgements sent from here are nobody's.
    if (text.startsWith(ACK_ANSWER)) return;
    if (watched.size > 0 && text.startsWith('{"channel":') && watchedLine(s, text)) return;
    deliver(text);
  };
}
