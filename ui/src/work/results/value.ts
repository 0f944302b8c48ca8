// How the value pane reads a cell: null and empty told apart, JSON and XML
// laid out, bytes read from the server's hex, octal or Base64 text (else as UTF-8),
// pictures recognised by their signature, and the dump of bytes.
export type ValueView =
  | { kind: "null" }
  | { kind: "empty" }
  | { kind: "text"; text: string }
  | { kind: "binary"; how: "hex" | "octal" | "base64" | "utf8"; bytes: Uint8Array };

// MongoDB's bytes: their subtype, then the bytes in padded Base64.
const SUBTYPED = /^Binary\(0x[0-9a-f]{1,2}, ((?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?)\)$/;

const CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]/;

function octalBytes(s: string): Uint8Array | undefined {
  if (!s.includes("\\")) return undefined;
  const out: number[] = [];
  for (let i = 0; i < s.length;) {
    if (s[i] !== "\\") {
      out.push(...new TextEncoder().encode(s[i]));
      i++;
    } else if (s[i + 1] === "\\") {
      out.push(0x5c);
      i += 2;
    } else if (/^[0-7]{3}$/.test(s.slice(i + 1, i + 4))) {
      out.push(parseInt(s.slice(i + 1, i + 4), 8));
      i += 4;
    } else return undefined;
  }
  return Uint8Array.from(out);
}

/**
 * What a text box's value means for the cell it was opened on: none when it
 * still holds the cell's text, else the value to write. A box of several
 * lines hands back every line break as LF, so a text whose breaks were all
 * CRLF gets them back as CRLF, and one only opened and left is no edit.
 */
export function fromTextBox(typed: string, shown: string): string | undefined {
  const asBoxHolds = shown.replace(/\r\n?/g, "\n");
  if (typed === asBoxHolds || typed === shown) return undefined;
  const allCrlf = /\r\n/.test(shown) && !/(^|[^\r])\n/.test(shown) && !/\r(?!\n)/.test(shown);
  return allCrlf ? typed.replace(/\r?\n/g, "\r\n") : typed;
}

/** Whether a column's type keeps bits, whose cells are shown as text of bits or of hexadecimal digits. */
function bitStringType(typeName: string): boolean {
  const name = typeName.trim().toLowerCase().split("(")[0].trim();
  return name === "bit" || name === "bit varying" || name === "varbit";
}

/**
 * Redis has no binary columns: a string whose bytes are not UTF-8 comes in a
 * text column as "\x" and its bytes' digits, and one that is UTF-8 comes as
 * itself. So digits whose bytes are not UTF-8 are such a string's bytes;
 * digits whose bytes are UTF-8 can only be a text that reads that way.
 */
function notTextBytes(hex: string): Uint8Array | undefined {
  const bytes = Uint8Array.from(hex.match(/../g) ?? [], (h) => parseInt(h, 16));
  try {
    new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    return undefined;
  } catch {
    return bytes;
  }
}

/** The digits of a binary column's cell written as bare or "0x" hexadecimal, two a byte. */
function hexOfBinaryColumn(value: string): string | undefined {
  const m = /^0x((?:[0-9a-fA-F]{2})*)$|^((?:[0-9a-fA-F]{2})+)$/.exec(value);
  return m ? (m[1] ?? m[2]) : undefined;
}

/**
 * How the value pane reads a cell: null, empty, text (JSON and XML laid
 * out), or bytes with how they were read. A bit string is binary to the
 * grid's layout, but its cell is the server's own text of the bits (DuckDB's
 * 0s and 1s, MariaDB's bare hexadecimal digits), which is what the grid
 * shows: the pane shows that text too, not the bytes of its characters.
 */
export function valueView(value: string | null, cls: string, typeName = "", dbKind = ""): ValueView {
  if (value === null) return { kind: "null" };
  if (value === "") return { kind: "empty" };
  const hexBytes = /^\\x([0-9a-fA-F]{2})*$/.test(value);
  const redisBytes = dbKind === "redis" && hexBytes ? notTextBytes(value.slice(2)) : undefined;
  if (redisBytes) return { kind: "binary", how: "hex", bytes: redisBytes };
  if (cls === "binary" && bitStringType(typeName) && !hexBytes && !CONTROL.test(value))
    return { kind: "text", text: value };
  if (cls !== "binary" && !CONTROL.test(value)) return { kind: "text", text: layOut(value) };
  // The grid's text of a binary column is its bytes in hexadecimal: "\x" and
  // lower-case digits (PostgreSQL, SQLite, DuckDB), bare upper-case digits
  // (MariaDB, Oracle, SQL Server) or "0x" and digits (Cassandra, HANA). Read
  // as UTF-8, the bare and "0x" forms would dump the bytes of the digits.
  const hex = hexBytes ? value.slice(2) : cls === "binary" ? hexOfBinaryColumn(value) : undefined;
  if (hex !== undefined)
    return { kind: "binary", how: "hex", bytes: Uint8Array.from(hex.match(/../g) ?? [], (h) => parseInt(h, 16)) };
  const subtyped = SUBTYPED.exec(value);
  if (subtyped && subtyped[1].length % 4 === 0) {
    const raw = atob(subtyped[1]);
    return { kind: "binary", how: "base64", bytes: Uint8Array.from(raw, (c) => c.charCodeAt(0)) };
  }
  const oct = octalBytes(value);
  if (oct) return { kind: "binary", how: "octal", bytes: oct };
  return { kind: "binary", how: "utf8", bytes: new TextEncoder().encode(value) };
}

const JSON_BLANK = " \t\n\r";

/**
 * Well-formed JSON re-indented by two spaces with every string and number
 * kept as the server wrote it. Writing the parsed value out again would show
 * another value: integers past 2^53 rounded, 1.10 as 1.1, -0 as 0, 1e400 as
 * null, repeated keys dropped and escapes rewritten.
 */
function layOutJson(s: string): string {
  JSON.parse(s);
  const pad = (depth: number) => "\n" + "  ".repeat(depth);
  let out = "";
  let depth = 0;
  for (let i = 0; i < s.length;) {
    const c = s[i];
    if (c === '"') {
      let j = i + 1;
      while (s[j] !== '"') j += s[j] === "\\" ? 2 : 1;
      out += s.slice(i, j + 1);
      i = j + 1;
    } else if (JSON_BLANK.includes(c)) i++;
    else if (c === "{" || c === "[") {
      const close = c === "{" ? "}" : "]";
      let j = i + 1;
      while (JSON_BLANK.includes(s[j])) j++;
      if (s[j] === close) {
        out += c + close;
        i = j + 1;
      } else {
        out += c + pad(++depth);
        i++;
      }
    } else if (c === "}" || c === "]") {
      out += pad(--depth) + c;
      i++;
    } else if (c === ",") {
      out += "," + pad(depth);
      i++;
    } else if (c === ":") {
      out += ": ";
      i++;
    } else {
      let j = i;
      while (j < s.length && !(JSON_BLANK + ",:]}").includes(s[j])) j++;
      out += s.slice(i, j);
      i = j;
    }
  }
  return out;
}

/** JSON re-indented by two spaces, XML indented per level when its tags balance, else the text as it is. */
export function layOut(text: string): string {
  const s = text.trim();
  if (s.startsWith("{") || s.startsWith("[")) {
    try {
      return layOutJson(s);
    } catch {
      return text;
    }
  }
  if (/^<[?!/A-Za-z_]/.test(s)) {
    const tokens = s.match(/<[^>]+>|[^<]+/g) ?? [];
    const lines: string[] = [];
    const open: string[] = [];
    for (const tok of tokens) {
      const body = tok.trim();
      if (!body) continue;
      if (body.startsWith("</")) {
        const name = body.slice(2, -1).trim();
        if (open.pop() !== name) return text;
        lines.push("  ".repeat(open.length) + body);
      } else if (body.startsWith("<") && !body.startsWith("<?") && !body.startsWith("<!") && !body.endsWith("/>")) {
        lines.push("  ".repeat(open.length) + body);
        open.push(body.slice(1).split(/[\s>]/)[0]);
      } else lines.push("  ".repeat(open.length) + body);
    }
    return open.length === 0 ? lines.join("\n") : text;
  }
  return text;
}

/** A dump of 16 bytes a line: offset, hex bytes, printable ASCII; at most 256 lines. */
export function hexDump(bytes: Uint8Array): { lines: string[]; more: number } {
  const lines: string[] = [];
  const shown = Math.min(bytes.length, 256 * 16);
  for (let at = 0; at < shown; at += 16) {
    const part = [...bytes.slice(at, at + 16)];
    const hex = part
      .map((b) => b.toString(16).padStart(2, "0"))
      .join(" ")
      .padEnd(47, " ");
    const ascii = part.map((b) => (b >= 32 && b <= 126 ? String.fromCharCode(b) : ".")).join("");
    lines.push(`${at.toString(16).padStart(8, "0")}  ${hex}  ${ascii}`);
  }
  return { lines, more: bytes.length - shown };
}

/** The most bytes a picture is drawn from. */
export const PICTURE_MOST = 2_097_152;

export interface Picture {
  format: "PNG" | "JPEG" | "GIF" | "WebP" | "BMP";
  mime: string;
}

const starts = (b: Uint8Array, sig: number[], at = 0) =>
  b.length >= at + sig.length && sig.every((x, i) => b[at + i] === x);

/** The picture format the bytes start with, if any (WebP: RIFF, then WEBP at byte 8). */
export function pictureOf(b: Uint8Array): Picture | undefined {
  if (starts(b, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return { format: "PNG", mime: "image/png" };
  if (starts(b, [0xff, 0xd8, 0xff])) return { format: "JPEG", mime: "image/jpeg" };
  if (starts(b, [0x47, 0x49, 0x46, 0x38, 0x37, 0x61]) || starts(b, [0x47, 0x49, 0x46, 0x38, 0x39, 0x61]))
    return { format: "GIF", mime: "image/gif" };
  if (starts(b, [0x52, 0x49, 0x46, 0x46]) && starts(b, [0x57, 0x45, 0x42, 0x50], 8))
    return { format: "WebP", mime: "image/webp" };
  if (starts(b, [0x42, 0x4d])) return { format: "BMP", mime: "image/bmp" };
  return undefined;
}

/** A picture the bytes hold and whether it is small enough to draw. */
export function readPicture(b: Uint8Array): (Picture & { drawable: boolean }) | undefined {
  const p = pictureOf(b);
  return p && { ...p, drawable: b.length <= PICTURE_MOST };
}
