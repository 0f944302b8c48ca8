// Tokens of a short statement for read-only previews.
const KEYWORDS = new Set(
  (
    "add all alter analyze and as asc begin between by cascade case check column commit constraint create cross default delete " +
    "desc distinct drop else end exists explain first foreign from full group having if ilike in include index inner insert into " +
    "is join key last left like limit not null nulls offset on or order outer primary references rename returning right rollback " +
    "schema select set table then to truncate union unique update using values view when where with"
  ).split(" "),
);

export type TokenKind = "comment" | "string" | "number" | "parameter" | "keyword" | "text";
export interface Token {
  kind: TokenKind;
  text: string;
}

const RULES: Array<[TokenKind | "placeholder" | "name", RegExp]> = [
  ["comment", /^--[^\n]*/],
  ["string", /^'(?:[^']|'')*(?:'|$)/],
  ["number", /^\d+(?:\.\d+)?/],
  ["placeholder", /^(?:::|:[A-Za-z_][A-Za-z0-9_]*|\{\{\s*[A-Za-z_][A-Za-z0-9_]*\s*\}\})/],
  ["name", /^[A-Za-z_][A-Za-z0-9_$]*/],
];

export function previewTokens(sql: string, parameters: readonly string[] = []): Token[] {
  const out: Token[] = [];
  let rest = sql;
  const push = (kind: TokenKind, text: string) => {
    const prev = out[out.length - 1];
    if (kind === "text" && prev?.kind === "text") prev.text += text;
    else out.push({ kind, text });
  };
  while (rest.length > 0) {
    let matched = false;
    for (const [kind, re] of RULES) {
      const m = re.exec(rest);
      if (!m || m[0].length === 0) continue;
      const text = m[0];
      if (kind === "placeholder") {
        const name = text.replace(/[:{}\s]/g, "");
        push(name && parameters.includes(name) ? "parameter" : "text", text);
      } else if (kind === "name") {
        push(KEYWORDS.has(text.toLowerCase()) ? "keyword" : "text", text);
      } else push(kind, text);
      rest = rest.slice(text.length);
      matched = true;
      break;
    }
    if (!matched) {
      push("text", rest[0]);
      rest = rest.slice(1);
    }
  }
  return out;
}

/** A progress share as a whole per cent within 0..100, or none for unknown length. */
export function progressPercent(share: number | null | undefined): number | undefined {
  if (share === null || share === undefined || Number.isNaN(share)) return undefined;
  return Math.round(Math.min(1, Math.max(0, share)) * 100);
}

/** Fits a glyph's bounding box into the 24 by 24 kind box. */
export function fitGlyph(
  x: number,
  y: number,
  w: number,
  h: number,
  grid128 = false,
): { scale: number; dx: number; dy: number } {
  const r = (v: number) => Math.round(v * 1000) / 1000;
  let s = Math.min(24 / w, 20 / h);
  const dx = (24 - w * s) / 2 - x * s;
  const dy = (24 - h * s) / 2 - y * s;
  if (grid128) s = s * (24 / 128);
  return { scale: r(s), dx: r(dx), dy: r(dy) };
}
