// What the socket's worker hands the page, and how: a rows chunk walked off
// the page's thread, and the runs the page takes one at a time.

import { readRowsLine, type PackedRows, type RowsParts } from "./packed-rows";

/** A rows chunk walked off the page's thread: its line with null for the rows, the rows' parts, and whether it was acknowledged. */
export interface WalkedChunk {
  line: { channel: number; index: number; message: { shape: "rows"; data: Record<string, unknown> } };
  rows: RowsParts;
  acked: boolean;
}

/** The socket's statuses; a close carries the reason the program gave, where it gave one. */
export type Delivered = string | WalkedChunk | { opened?: true; failed?: true; closed?: true; reason?: string };

/**
 * A chunk's text walked, with the buffers to hand over; a text not in the
 * writer's form goes on as it came, with none. `bytes`, where given, are the
 * text's own UTF-8 bytes, handed on as they are.
 */
export function walkedLine(text: string, acked: boolean, bytes?: Uint8Array): [Delivered, Transferable[]] {
  const line = readRowsLine(text);
  if (!line) return [text, []];
  const rows = (line.message.data.rows as PackedRows).parts(bytes);
  line.message.data.rows = null;
  const transfer: Transferable[] = [rows.starts.buffer, rows.ends.buffer, rows.firsts.buffer];
  if (typeof rows.text !== "string") transfer.push(rows.text.buffer);
  return [{ line, rows, acked }, transfer];
}

/**
 * Hands what comes to the page in runs: one run at a time, the next when the
 * page says it has taken the last (`took`). What arrives meanwhile waits and
 * goes as one run, so the page's thread never has more than one run queued
 * and still draws between them, and takes a fast result in a few tasks, not
 * hundreds.
 */
export function runs(post: (run: Delivered[], transfer: Transferable[]) => void): {
  deliver: (item: Delivered, transfer?: Transferable[]) => void;
  took: () => void;
} {
  let waiting: Delivered[] = [];
  let handing: Transferable[] = [];
  let handed = false;
  const hand = () => {
    handed = true;
    const run = waiting;
    const transfer = handing;
    waiting = [];
    handing = [];
    post(run, transfer);
  };
  return {
    deliver(item, transfer) {
      waiting.push(item);
      if (transfer) handing.push(...transfer);
      if (!handed) hand();
    },
    took() {
      handed = false;
      if (waiting.length > 0) hand();
    },
  };
}
