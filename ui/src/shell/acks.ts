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
const HEAD =
  /^\{"channel":(\d+),"index":\d+,"message":\{"shape":"rows","data":\{"requestId":("(?:[^"\\]|\\.)*"),"seq":(\d+)[,}]/;

/** A rows chunk's channel, request id (as its JSON text) and number, read from the line's start. */
export function chunkHead(text: string): { channel: number; requestId: string; seq: string } | undefined {
  if (!text.startsWith('{"channel":')) return undefined;
  const m = HEAD.exec(text.slice(0, 256));
  return m ? { channel: Number(m[1]), requestId: m[2], seq: m[3] } : undefined;
}

/**
 * The acknowledgement call to send for a message, under the id given: only
 * for a rows chunk on a channel `acks` answers true for; undefined otherwise.
 */
export function ackFor(text: string, acks: (channel: number) => boolean, id: number): string | undefined {
  const h = chunkHead(text);
  return h && acks(h.channel)
    ? `{"id":${id},"cmd":"ack_chunk","args":{"requestId":${h.requestId},"seq":${h.seq}}}`
    : undefined;
}
