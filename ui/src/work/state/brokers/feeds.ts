// Broker feeds outside React: what a console line does, the key of its tab,
// the ring of messages a tab keeps, a feed's life and the notes it shows,
// how positions and stamps are written, and the JSON colouring of a body.
import type { FeedEnd, FeedMessage, FeedPosition, FeedStop } from "../../../bindings/types";
import { formatCount } from "../../../core/i18n/index";
import { toAppError } from "../../../core/ipc";

// ---- console lines ------------------------------------------------------------

export type LineVerb = "tail" | "take" | "peek";
const wordsOf = (line: string) => line.split(/[ \t\n\f\r]+/).filter(Boolean);

/** What a line does: a "get" peeks with "--peek" among its words and takes otherwise; any other line tails. */
export function lineVerb(line: string): LineVerb {
  const w = wordsOf(line);
  if (w[0] !== "get") return "tail";
  return w.includes("--peek") ? "peek" : "take";
}

/** The number of messages a peeking line browses: the word after "--count" when it is a whole number above 1. */
export function peekCount(line: string): number | undefined {
  if (lineVerb(line) !== "peek") return undefined;
  const w = wordsOf(line);
  const at = w.indexOf("--count");
  const value = at >= 0 ? w[at + 1] : undefined;
  if (value === undefined || !/^\+?\d+$/.test(value)) return undefined;
  const n = Number(value);
  return n > 1 ? n : undefined;
}

/** A tab's id: a "get" line adds "#" and a counter after the connection, so every run of it opens a tab of its own. */
export function topicTabId(connectionId: string, line: string, counter: () => number): string {
  return lineVerb(line) === "tail" ? `topic:${connectionId}:${line}` : `topic:${connectionId}#${counter()}:${line}`;
}

// ---- the ring of messages -----------------------------------------------------

/** How many messages a tab keeps: the page size, never fewer than 16. */
export const feedCapacity = (fetchRowLimit: number | undefined) =>
  Math.max(16, Math.floor(Number.isFinite(fetchRowLimit) ? (fetchRowLimit as number) : 0));

/** The newest messages of one feed, the oldest dropped (and counted) once it is full. */
export class FeedBuffer {
  private ring: FeedMessage[] = [];
  private start = 0;
  dropped = 0;
  version = 0;
  constructor(readonly capacity: number) {}
  get size(): number {
    return this.ring.length;
  }
  push(messages: readonly FeedMessage[]): void {
    for (const m of messages) {
      if (this.ring.length < this.capacity) this.ring.push(m);
      else {
        this.ring[this.start] = m;
        this.start = (this.start + 1) % this.capacity;
        this.dropped++;
      }
    }
    if (messages.length) this.version++;
  }
  /** The i-th message held, oldest first. */
  at(i: number): FeedMessage | undefined {
    if (i < 0 || i >= this.ring.length) return undefined;
    return this.ring[(this.start + i) % this.ring.length];
  }
  all(): FeedMessage[] {
    return this.ring.map((_, i) => this.at(i)!);
  }
}

// ---- a feed's life ------------------------------------------------------------

export type FeedStatus = "opening" | "live" | "ended";
export interface FeedLife {
  status: FeedStatus;
  stop: FeedStop | null;
  error: string | null;
}
export const OPENING: FeedLife = { status: "opening", stop: null, error: null };
/** A status that arrives after the feed ended leaves it ended; only running the line again starts it over. */
export const lifeAfter = (was: FeedLife, next: FeedLife): FeedLife => (was.status === "ended" ? was : next);
export const endedBy = (end: Pick<FeedEnd, "stop" | "error">): FeedLife => ({
  status: "ended",
  stop: end.stop,
  error: end.error ? toAppError(end.error).message : null,
});

export type Note = { key: string; params?: Record<string, unknown>; count?: number; tone: "plain" | "alarm" };
const STOP_NOTES: Partial<Record<FeedStop, string>> = {
  closed: "feed.note.closed",
  failed: "feed.note.failed",
  taken: "feed.note.taken",
  peeked: "feed.note.peeked",
  empty: "feed.note.empty",
};

/** The notes under a tab's head: why it stopped, what a browse is doing to the queue, and the error. */
export function feedNotes(life: FeedLife, line: string, held: number): Note[] {
  const out: Note[] = [];
  if (life.status === "ended" && life.stop && STOP_NOTES[life.stop])
    out.push({ key: STOP_NOTES[life.stop]!, tone: "plain" });
  if (life.status !== "ended" && peekCount(line) !== undefined)
    out.push({ key: "feed.note.browsing", count: held, tone: "plain" });
  if (life.error) out.push({ key: "feed.note.error", params: { text: life.error }, tone: "alarm" });
  return out;
}

// ---- positions and stamps -------------------------------------------------------

const group = (digits: string) =>
  formatCount(digits, typeof document !== "undefined" ? document.documentElement.lang : "en");

/** The position column's header after the first message's kind. */
export function positionHeader(first: FeedMessage | undefined): string {
  const at = first?.position.at;
  return at === "partitioned"
    ? "feed.col.partitioned"
    : at === "sequence"
      ? "feed.col.sequence"
      : at === "delivery"
        ? "feed.col.delivery"
        : "feed.col.position";
}
/** A position in its cell: partition and offset, the sequence or the tag; undefined for none. */
export function positionCell(p: FeedPosition): string | undefined {
  switch (p.at) {
    case "partitioned":
      return `${group(String(p.partition))} · ${group(p.offset)}`;
    case "sequence":
      return group(p.sequence);
    case "delivery":
      return group(p.tag);
    default:
      return undefined;
  }
}
/** A position as the message pane words it. */
export function positionWords(p: FeedPosition): { key: string; params: Record<string, string> } {
  switch (p.at) {
    case "partitioned":
      return {
        key: "feed.pane.partitioned",
        params: { partition: group(String(p.partition)), offset: group(p.offset) },
      };
    case "sequence":
      return { key: "feed.pane.sequence", params: { sequence: group(p.sequence) } };
    case "delivery":
      return { key: "feed.pane.delivery", params: { tag: group(p.tag) } };
    default:
      return { key: "feed.pane.unpositioned", params: {} };
  }
}
/** A broker's stamp as hours, minutes, seconds and milliseconds of this machine's day, in the interface language. */
export function stampText(ms: string | null, lang: string): string | undefined {
  if (ms === null || !/^-?\d+$/.test(ms)) return undefined;
  const d = new Date(Number(ms));
  if (Number.isNaN(d.getTime())) return undefined;
  return new Intl.DateTimeFormat(lang === "ru" ? "ru" : "en-GB", {
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
    fractionalSecondDigits: 3,
    hour12: false,
  }).format(d);
}

// ---- the message list's keys ------------------------------------------------------

/** Where a key moves the selection in a list of `count` rows with `page` rows in view; undefined when it does not. */
export function listMove(key: string, selected: number | undefined, count: number, page: number): number | undefined {
  if (count === 0) return undefined;
  const step = Math.max(1, page - 1);
  const down: Record<string, number> = { ArrowDown: 1, PageDown: step };
  const up: Record<string, number> = { ArrowUp: 1, PageUp: step };
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  if (key in down) return selected === undefined ? 0 : Math.min(count - 1, selected + down[key]);
  if (key in up) return selected === undefined ? count - 1 : Math.max(0, selected - up[key]);
  return undefined;
}

// ---- JSON colouring -----------------------------------------------------------

export type BodyToken = { kind: "plain" | "string" | "key" | "number" | "literal"; text: string };

/**
 * Splits a body into coloured runs when it starts with "{" or "[": strings,
 * object keys, numbers and true, false and null. Anything else is one plain
 * run. The runs are drawn as text, so a body can never become markup.
 */
export function bodyTokens(text: string): BodyToken[] {
  const first = text.trimStart()[0];
  if (first !== "{" && first !== "[") return [{ kind: "plain", text }];
  const out: BodyToken[] = [];
  const push = (kind: BodyToken["kind"], s: string) => {
    if (!s) return;
    const last = out[out.length - 1];
    if (kind === "plain" && last?.kind === "plain") last.text += s;
    else out.push({ kind, text: s });
  };
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === '"') {
      let j = i + 1;
      while (j < text.length && text[j] !== '"') j += text[j] === "\\" ? 2 : 1;
      const s = text.slice(i, Math.min(j + 1, text.length));
      let k = j + 1;
      while (k < text.length && /\s/.test(text[k])) k++;
      push(text[k] === ":" ? "key" : "string", s);
      i = j + 1;
      continue;
    }
    const num = /^-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/.exec(text.slice(i, i + 64));
    if (num && (c === "-" || /\d/.test(c))) {
      push("number", num[0]);
      i += num[0].length;
      continue;
    }
    const lit = /^(?:true|false|null)\b/.exec(text.slice(i, i + 6));
    if (lit) {
      push("literal", lit[0]);
      i += lit[0].length;
      continue;
    }
    push("plain", c);
    i++;
  }
  return out;
}

// ---- the footer ---------------------------------------------------------------

/** How many tabs of one broker hold a feed that has not ended. */
export function openFeedCount(
  lives: ReadonlyArray<{ connectionId: string; life: FeedLife }>,
  connectionId: string | undefined,
): number {
  return connectionId === undefined
    ? 0
    : lives.filter((l) => l.connectionId === connectionId && l.life.status !== "ended").length;
}
