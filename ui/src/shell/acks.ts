// Acknowledgements the bridge sends itself, as a rows chunk arrives, for the
// channels that ask it to (a result's chunks: the program sends the next one
// only once the page has acknowledged one, and an acknowledgement that waits
// behind the page's drawing holds the whole result up).
//
// They are the page's own `ack_chunk` calls, with ids below zero so that
// their answers, which nobody waits for, are known at their first bytes.

/** How an answer to one of these acknowledgements begins. */
export const ACK_ANSWER = '{"id":-';

// The start of a channel line carrying a rows chunk, as the program writes
// it: the channel, then the chunk's request id (a JSON text) and number.
const HEAD = /^\{"channel":(\d+),"index":\d+,"message":\{"shape":"rows","data":\{"requestId":("(?:[^"\\]|\\.)*"),"seq":(\d+)[,}]/;

/**
 * The acknowledgement call to send for a message, under the id given: only
 * for a rows chunk on one of the channels in `acking`; undefined otherwise.
 */
export function ackFor(text: string, acking: ReadonlySet<number>, id: number): string | undefined {
  if (!text.startsWith('{"channel":')) return undefined;
  const m = HEAD.exec(text.slice(0, 256));
  if (!m || !acking.has(Number(m[1]))) return undefined;
  return `{"id":${id},"cmd":"ack_chunk","args":{"requestId":${m[2]},"seq":${m[3]}}}`;
}
