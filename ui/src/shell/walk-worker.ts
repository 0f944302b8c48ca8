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
// came, `{ text, walk: true, acked }` to walk, and `{ status }` for the
// socket's `{ opened }`, `{ failed }` and `{ closed }`. To the page:
// `{ ready: true }` once this script runs, then the runs, the walked chunks'
// texts in them as their UTF-8 bytes: bytes are handed over, where a text
// posted is copied out of this thread and again into the page's.

import { runs, walkedLine, type Delivered } from "./walked";

const scope = self as unknown as DedicatedWorkerGlobalScope;
const utf8 = new TextEncoder();
const hand = runs((run, transfer) => scope.postMessage(run, transfer));

function passed(m: { text?: string; walk?: true; acked?: boolean; status?: Delivered }): void {
  if (m.walk && typeof m.text === "string") {
    // Walked in its text; its bytes go on to the page with the walk.
    const [item, transfer] = walkedLine(m.text, m.acked === true, utf8.encode(m.text));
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
