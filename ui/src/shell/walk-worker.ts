/// <reference lib="webworker" />
// The walks of a result's rows chunks, on a thread of their own beside the
// socket's worker. That worker's thread is taken up by the socket: taking a
// chunk's text in from the browser costs it about as much as the walk, and
// a chunk waiting there behind a walk holds up the acknowledgements and so
// the program's next chunks. Everything the socket's worker has for the page
// comes through here, in the order it came in, over a port between the two
// workers; this worker walks the chunks it is asked to and hands the page
// its runs, one at a time, the next when the page says it has taken the last.
//
// From the page: `{ socket: port }` once, and `{ took: true }` after each
// run. Over the port, from the socket's worker: `{ text }` to pass on as it
// came, `{ bytes, walk: true, acked }` to walk (a text's UTF-8 bytes), and
// `{ status }` for the socket's `{ opened }`, `{ failed }` and `{ closed }`.
// To the page: `{ ready: true }` once this script runs, then the runs, the
// walked chunks' texts in them still as their bytes.

import { runs, walkedLine, type Delivered } from "./walked";

const scope = self as unknown as DedicatedWorkerGlobalScope;
const utf8 = new TextDecoder();
const hand = runs((run, transfer) => scope.postMessage(run, transfer));

function passed(m: { text?: string; bytes?: Uint8Array; walk?: true; acked?: boolean; status?: Delivered }): void {
  if (m.bytes) {
    // Walked in a text made of the bytes, which go on to the page as they came.
    const [item, transfer] = walkedLine(utf8.decode(m.bytes), m.acked === true, m.bytes);
    hand.deliver(item, transfer);
  } else if (typeof m.text === "string") {
    hand.deliver(m.text);
  } else if (m.status) {
    hand.deliver(m.status);
  }
}

scope.onmessage = (ev: MessageEvent) => {
  const m = ev.data as { socket?: MessagePort; took?: true };
  if (m.took) hand.took();
  else if (m.socket) m.socket.onmessage = (e: MessageEvent) => passed(e.data as Parameters<typeof passed>[0]);
};

scope.postMessage({ ready: true });
