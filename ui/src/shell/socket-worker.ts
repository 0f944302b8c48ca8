/// <reference lib="webworker" />
// The window's socket to the program, held off the page's thread.
//
// A result's chunks come four at a time at most: the program sends the next
// one only when the page acknowledges one it has. On the page's own thread
// a chunk that arrives while the page draws or reads the one before waits
// its turn, and so does its acknowledgement; here the acknowledgement of a
// channel that asked for it leaves as the chunk arrives, and the chunk goes
// on to the page.
//
// The page is handed what came in runs: one run at a time, the next when the
// page says it has taken the last. Messages that arrive meanwhile wait here
// and go as one run, so the page's thread never has more than one run queued
// and still draws between them (the first rows of a result are painted while
// the rest stream in), and takes a fast result in a few tasks, not hundreds.
//
// From the page: `{ open: url }` once, then call texts (strings) to send,
// `{ acks: channel }` before the call that carries that channel,
// `{ unacks: channel }` when the page lets it go, and `{ took: true }` after
// each run. To the page: runs (arrays) of message texts, in the order they
// came, with `{ opened: true }`, `{ failed: true }` and `{ closed: true }`
// among them where the socket opened, failed or closed.

import { ackFor, ACK_ANSWER } from "./acks";

export type Delivered = string | { opened?: true; failed?: true; closed?: true };

const scope = self as unknown as DedicatedWorkerGlobalScope;
let ws: WebSocket | undefined;
const acking = new Set<number>();
let nextAck = -1;
let waiting: Delivered[] = [];
let handed = false;

function deliver(item: Delivered): void {
  waiting.push(item);
  if (!handed) hand();
}

function hand(): void {
  handed = true;
  const run = waiting;
  waiting = [];
  scope.postMessage(run);
}

scope.onmessage = (ev: MessageEvent) => {
  const m = ev.data as string | { open?: string; acks?: number; unacks?: number; took?: true };
  if (typeof m === "string") {
    ws?.send(m);
  } else if (m.took) {
    handed = false;
    if (waiting.length > 0) hand();
  } else if (typeof m.acks === "number") {
    acking.add(m.acks);
  } else if (typeof m.unacks === "number") {
    acking.delete(m.unacks);
  } else if (typeof m.open === "string" && !ws) {
    open(m.open);
  }
};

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
    if (acking.size > 0) {
      const ack = ackFor(text, acking, nextAck);
      if (ack) {
        --nextAck;
        s.send(ack);
      }
    }
    deliver(text);
  };
}
