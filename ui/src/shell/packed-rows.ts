// A rows chunk kept as the text it came in. A result of 100,000 rows arrives
// as some 200 messages; reading each with JSON.parse makes a string for
// every cell and an array for every row, all of which live as long as the
// grid holds them, and the collector copies them again and again while they
// come. The grid draws a few dozen rows at a time, so the chunk's text is
// only walked here: where each cell starts and ends (the rare cell with
// escapes is read at once). A row's texts are made when something first
// asks for the row, and kept from then on (an edit changes the kept row in
// place).
//
// The walk expects the program's own writer: no white space, each row an
// array of strings and nulls. Anything else answers undefined and the caller
// reads the message with JSON.parse as before, so an unexpected text costs
// time, never a wrong cell.

export type Cells = Array<string | null>;

/**
 * What a PackedRows is made of, as it crosses from the worker that walks
 * the chunk off the page's thread (the arrays are handed over, not copied).
 * The text crosses as its UTF-8 bytes, handed over too: a text posted to the
 * page is copied twice, once out of the worker and once into the page, while
 * the page reads only the chunks it draws. The bytes are made a text again
 * when a row of the chunk is first asked for.
 */
export interface RowsParts {
  text: string | Uint8Array;
  starts: Int32Array;
  ends: Int32Array;
  read: Map<number, string>;
  firsts: Int32Array;
  chars: number;
}

export class PackedRows {
  /** How many rows the chunk holds. */
  readonly length: number;
  /** How many cells, and their texts' own characters: the buffer's estimate of what it holds. */
  readonly cells: number;
  readonly chars: number;
  // The chunk's text, or its UTF-8 bytes until a row is first asked for.
  private text: string | Uint8Array;
  // Cell k of the chunk: starts[k] is -1 for a null; otherwise the text
  // runs from starts[k] to ends[k], or, for a text with escapes (ends[k]
  // is -1), it was read during the walk and is kept in `read`.
  private readonly starts: Int32Array;
  private readonly ends: Int32Array;
  private readonly read: Map<number, string>;
  // Row r holds cells firsts[r] up to firsts[r + 1].
  private readonly firsts: Int32Array;
  private made: Array<Cells | undefined> | undefined;

  /** @internal */
  constructor(
    text: string | Uint8Array,
    starts: Int32Array,
    ends: Int32Array,
    read: Map<number, string>,
    firsts: Int32Array,
    chars: number,
  ) {
    this.text = text;
    this.starts = starts;
    this.ends = ends;
    this.read = read;
    this.firsts = firsts;
    this.length = firsts.length - 1;
    this.cells = starts.length;
    this.chars = chars;
  }

  /** Rows made again from their parts. */
  static fromParts(p: RowsParts): PackedRows {
    return new PackedRows(p.text, p.starts, p.ends, p.read, p.firsts, p.chars);
  }

  /**
   * The rows' parts, each array (and the text, as its UTF-8 bytes) on a
   * buffer of its own that can be handed over. `bytes` are the text's bytes
   * where the caller has them already.
   */
  parts(bytes?: Uint8Array): RowsParts {
    return {
      text: bytes ?? (typeof this.text === "string" ? utf8Out.encode(this.text) : this.text.slice()),
      starts: this.starts.slice(),
      ends: this.ends.slice(),
      read: this.read,
      firsts: this.firsts.slice(),
      chars: this.chars,
    };
  }

  /** The chunk's text, made from its bytes the first time. */
  private source(): string {
    if (typeof this.text !== "string") this.text = utf8In.decode(this.text);
    return this.text;
  }

  /** The row's texts (the same array every time it is asked for); undefined past the end. */
  at(r: number): Cells | undefined {
    if (r < 0 || r >= this.length) return undefined;
    const made = (this.made ??= new Array<Cells | undefined>(this.length));
    const kept = made[r];
    if (kept) return kept;
    const first = this.firsts[r];
    const row: Cells = new Array(this.firsts[r + 1] - first);
    const text = this.source();
    for (let k = first, c = 0; c < row.length; ++k, ++c) {
      const s = this.starts[k];
      const e = this.ends[k];
      row[c] = s < 0 ? null : e >= 0 ? text.slice(s, e) : (this.read.get(k) as string);
    }
    made[r] = row;
    return row;
  }

  /**
   * One cell's text, read without making its row: the grid draws a few
   * dozen rows a frame while it scrolls, and rows made for that alone
   * would be kept, frame after frame, for as long as the grid holds them.
   * A row already made (and perhaps edited in place) answers from itself.
   * Undefined past the row's end or the chunk's.
   */
  cell(r: number, c: number): string | null | undefined {
    const kept = this.made?.[r];
    if (kept) return kept[c];
    if (!(r >= 0 && r < this.length)) return undefined;
    const first = this.firsts[r];
    if (!(c >= 0 && c < this.firsts[r + 1] - first)) return undefined;
    const k = first + c;
    const s = this.starts[k];
    const e = this.ends[k];
    return s < 0 ? null : e >= 0 ? this.source().slice(s, e) : (this.read.get(k) as string);
  }

  /** Every row, made now. */
  toArray(): Cells[] {
    const out: Cells[] = new Array(this.length);
    for (let r = 0; r < this.length; ++r) out[r] = this.at(r) as Cells;
    return out;
  }
}

const utf8Out = new TextEncoder();
const utf8In = new TextDecoder();

/** Grows an Int32Array by doubling. */
class Ints {
  a: Int32Array;
  n = 0;
  constructor(room: number) {
    this.a = new Int32Array(Math.max(16, room));
  }
  push(v: number): void {
    if (this.n === this.a.length) {
      const b = new Int32Array(this.a.length * 2);
      b.set(this.a);
      this.a = b;
    }
    this.a[this.n++] = v;
  }
  done(): Int32Array {
    return this.a.subarray(0, this.n);
  }
}

const Q = 34; // "
const COMMA = 44;
const OPEN = 91; // [
const CLOSE = 93; // ]
const N = 110; // n

/**
 * Walks a rows array that starts at `at` (its "["). Answers the rows and the
 * position just past the closing "]", or undefined for a text not in the
 * writer's form.
 */
export function walkRows(text: string, at: number): { rows: PackedRows; end: number } | undefined {
  if (text.charCodeAt(at) !== OPEN) return undefined;
  const room = Math.ceil((text.length - at) / 8);
  const starts = new Ints(room);
  const ends = new Ints(room);
  const firsts = new Ints(Math.ceil(room / 4));
  const read = new Map<number, string>();
  let chars = 0;
  let i = at + 1;
  // The next backslash at or after i, looked for again only once passed.
  let slash = text.indexOf("\\", i);
  if (text.charCodeAt(i) === CLOSE) {
    firsts.push(0);
    return { rows: new PackedRows(text, starts.done(), ends.done(), read, firsts.done(), 0), end: i + 1 };
  }
  for (;;) {
    if (text.charCodeAt(i) !== OPEN) return undefined;
    firsts.push(starts.n);
    ++i;
    if (text.charCodeAt(i) === CLOSE) {
      ++i;
    } else {
      for (;;) {
        const ch = text.charCodeAt(i);
        if (ch === Q) {
          const open = i;
          let close = text.indexOf('"', i + 1);
          if (close < 0) return undefined;
          if (slash >= 0 && slash < close) {
            // An escape inside: step over each one to find the real end.
            let j = i + 1;
            for (;;) {
              const c = text.charCodeAt(j);
              if (c === 92) j += 2;
              else if (c === Q) break;
              else if (Number.isNaN(c)) return undefined;
              else ++j;
            }
            close = j;
            // Read now: an escape JSON does not know fails the chunk here,
            // where JSON.parse takes over, not later when a row is drawn.
            let value: unknown;
            try {
              value = JSON.parse(text.slice(open, close + 1));
            } catch {
              return undefined;
            }
            read.set(starts.n, value as string);
            starts.push(open);
            ends.push(-1);
            slash = text.indexOf("\\", close + 1);
          } else {
            starts.push(open + 1);
            ends.push(close);
          }
          chars += close - open - 1;
          i = close + 1;
        } else if (ch === N && text.startsWith("null", i)) {
          starts.push(-1);
          ends.push(0);
          i += 4;
        } else {
          return undefined;
        }
        const after = text.charCodeAt(i);
        if (after === COMMA) ++i;
        else if (after === CLOSE) {
          ++i;
          break;
        } else return undefined;
      }
    }
    const next = text.charCodeAt(i);
    if (next === COMMA) ++i;
    else if (next === CLOSE) {
      firsts.push(starts.n);
      return { rows: new PackedRows(text, starts.done(), ends.done(), read, firsts.done(), chars), end: i + 1 };
    } else return undefined;
  }
}

const LINE = /^\{"channel":(\d+),"index":(\d+),"message":\{"shape":"rows","data":\{/;
const ROWS = ',"rows":[';

/** The channel a channel line is for, read from its start; undefined for any other line. */
export function lineChannel(text: string): number | undefined {
  const m = /^\{"channel":(\d+),/.exec(text.slice(0, 32));
  return m ? Number(m[1]) : undefined;
}

/**
 * A channel line carrying a rows chunk, with the chunk's rows packed:
 * `{channel, index, message: {shape: "rows", data: {..., rows: PackedRows}}}`.
 * Undefined for any other line, or one not in the writer's form.
 */
export function readRowsLine(
  text: string,
): { channel: number; index: number; message: { shape: "rows"; data: Record<string, unknown> } } | undefined {
  if (!LINE.test(text.slice(0, 96))) return undefined;
  const r = text.indexOf(ROWS);
  if (r < 0) return undefined;
  const walked = walkRows(text, r + ROWS.length - 1);
  if (!walked) return undefined;
  // The line around the rows: its start with a null in their place, and
  // the members after them ("truncated", ...) as an object of their own.
  let head: { channel: number; index: number; message: { shape: "rows"; data: Record<string, unknown> } };
  let tail: Record<string, unknown>;
  const rest = text.slice(walked.end);
  if (!rest.endsWith("}}}") || (rest !== "}}}" && !rest.startsWith(","))) return undefined;
  try {
    head = JSON.parse(text.slice(0, r) + ',"rows":null}}}');
    tail = rest === "}}}" ? {} : JSON.parse("{" + rest.slice(1, rest.length - 2));
  } catch {
    return undefined;
  }
  if (typeof head.channel !== "number" || typeof head.index !== "number" || !head.message?.data) return undefined;
  Object.assign(head.message.data, tail, { rows: walked.rows });
  return head;
}
