// Date and time patterns and the drawing of temporal cells. The data is never
// changed: a cell's text is only redrawn in the person's chosen shape.
import type { ValueClass } from "../../bindings/types";

export type Piece = { text: string } | { letter: string; width: number };
export type Parsed = { ok: true; pieces: Piece[] } | { ok: false; token: string };

export const DATE_FIELDS: Readonly<Record<string, number[]>> = { y: [2, 4], M: [1, 2], d: [1, 2] };
export const TIME_FIELDS: Readonly<Record<string, number[]>> = {
  H: [1, 2],
  h: [1, 2],
  a: [1],
  m: [1, 2],
  s: [1, 2],
  f: [1],
  X: [1, 3],
};

const isLetter = (c: string) => /^[A-Za-z]$/.test(c);

/** Splits a pattern into literals and fields, or names the token it refuses. */
export function parsePattern(pattern: string, fields: Readonly<Record<string, number[]>>): Parsed {
  const pieces: Piece[] = [];
  let i = 0;
  while (i < pattern.length) {
    const c = pattern[i];
    if (c === "'") {
      if (pattern[i + 1] === "'") {
        pieces.push({ text: "'" });
        i += 2;
        continue;
      }
      let text = "";
      let j = i + 1;
      let closed = false;
      while (j < pattern.length) {
        if (pattern[j] === "'") {
          if (pattern[j + 1] === "'") {
            text += "'";
            j += 2;
            continue;
          }
          closed = true;
          break;
        }
        text += pattern[j++];
      }
      if (!closed) return { ok: false, token: "'" };
      if (text) pieces.push({ text });
      i = j + 1;
      continue;
    }
    if (!isLetter(c)) {
      pieces.push({ text: c });
      i++;
      continue;
    }
    let j = i;
    while (pattern[j] === c) j++;
    const run = pattern.slice(i, j);
    const widths = fields[c];
    if (!widths || !widths.includes(run.length)) return { ok: false, token: run };
    pieces.push({ letter: c, width: run.length });
    i = j;
  }
  return { ok: true, pieces };
}

export interface TemporalValue {
  /** The year as the calendar counts it: 44 BC is 44 with `bc` set. */
  date?: { year: number; month: number; day: number; bc?: boolean };
  time?: { hour: number; minute: number; second: number; milli: number; micro: number; nano: number };
  offset?: string;
}

const pad = (n: number, w: number) => String(n).padStart(w, "0");

function field(v: TemporalValue, p: { letter: string; width: number }): string {
  const d = v.date;
  const t = v.time;
  switch (p.letter) {
    case "y":
      if (!d) return "";
      return p.width === 2 ? pad(((d.year % 100) + 100) % 100, 2) : pad(d.year, 4);
    case "M":
      return d ? pad(d.month, p.width) : "";
    case "d":
      return d ? pad(d.day, p.width) : "";
    case "H":
      return t ? pad(t.hour, p.width) : "";
    case "h":
      return t ? pad(t.hour % 12 === 0 ? 12 : t.hour % 12, p.width) : "";
    case "a":
      return t ? (t.hour < 12 ? "AM" : "PM") : "";
    case "m":
      return t ? pad(t.minute, p.width) : "";
    case "s":
      return t ? pad(t.second, p.width) : "";
    case "f": {
      if (!t) return "";
      const digits = (pad(t.milli, 3) + pad(t.micro, 3) + pad(t.nano, 3)).replace(/0+$/, "");
      return digits ? "." + digits : "";
    }
    case "X": {
      if (!t || !v.offset) return "";
      if (v.offset === "+00:00") return "Z";
      if (p.width === 3) return v.offset;
      return v.offset.endsWith(":00") ? v.offset.slice(0, 3) : v.offset;
    }
  }
  return "";
}

export function render(v: TemporalValue, pieces: Piece[]): string {
  return pieces.map((p) => ("text" in p ? p.text : field(v, p))).join("");
}

export interface DrawSettings {
  zone: string;
  datePieces: Piece[];
  timePieces: Piece[];
}

/** The drawing settings from the settings in force; an invalid pattern counts as empty. */
export function drawSettings(
  s: { timeZone: string | null; dateFormat: string; timeFormat: string } | undefined,
  machineZone: string,
): DrawSettings {
  const d = parsePattern(s?.dateFormat ?? "", DATE_FIELDS);
  const t = parsePattern(s?.timeFormat ?? "", TIME_FIELDS);
  return { zone: s?.timeZone ?? machineZone, datePieces: d.ok ? d.pieces : [], timePieces: t.ok ? t.pieces : [] };
}

const startsLikeDate = (s: string) => s.length >= 10 && s[4] === "-" && s[7] === "-";

function readFraction(frac: string | undefined) {
  const f = (frac ?? "").padEnd(9, "0").slice(0, 9);
  return { milli: Number(f.slice(0, 3)), micro: Number(f.slice(3, 6)), nano: Number(f.slice(6, 9)) };
}

const TIME_RE = /^(\d{1,2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?/;
// An offset may carry seconds: PostgreSQL writes a zone's local mean time
// before its first rule so (+00:53:28).
const INSTANT_RE =
  /^(-?\d{4,})-(\d{2})-(\d{2})[T ](\d{1,2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?\s*(Z|[+-]\d{2}(?::?\d{2}(?::?\d{2})?)?)$/i;

function offsetText(raw: string): string {
  if (raw.toUpperCase() === "Z") return "+00:00";
  const m = /^([+-])(\d{2}):?(\d{2})?(?::?(\d{2}))?$/.exec(raw);
  return m ? `${m[1]}${m[2]}:${m[3] ?? "00"}${m[4] && m[4] !== "00" ? ":" + m[4] : ""}` : raw;
}

function offsetSeconds(o: string): number {
  const m = /^([+-])(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(o);
  return m ? (m[1] === "-" ? -1 : 1) * (Number(m[2]) * 3600 + Number(m[3]) * 60 + Number(m[4] ?? 0)) : 0;
}

/**
 * A value before the common era says so: PostgreSQL writes " BC" after the
 * whole value, DuckDB " (BC)" after the date. The mark is read off before
 * the value itself, and the value's year is the calendar's (44 for 44 BC).
 */
function withoutEra(s: string): { text: string; bc: boolean } {
  const duck = /^(\S+) \(BC\)(.*)$/.exec(s);
  if (duck) return { text: duck[1] + duck[2], bc: true };
  if (s.endsWith(" BC")) return { text: s.slice(0, -3).trimEnd(), bc: true };
  return { text: s, bc: false };
}

/** The year on the calendar's count (1 BC is 0, 2 BC is -1), which date arithmetic takes. */
const astronomical = (year: number, bc: boolean | undefined) => (bc ? 1 - year : year);

/** A wall-clock time read as UTC, in milliseconds; years 0 to 99 stay those years rather than the 1900s. */
function utcOf(year: number, month: number, day: number, hour: number, minute: number, second: number): number {
  const d = new Date(Date.UTC(2000, month - 1, day, hour, minute, second));
  d.setUTCFullYear(year, month - 1, day);
  return d.getTime();
}

const ZONE_PARTS = {
  hourCycle: "h23",
  era: "short",
  year: "numeric",
  month: "2-digit",
  day: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
  second: "2-digit",
} as const;

/**
 * The machine's time zone. Asking Intl for it builds a whole date formatter,
 * a millisecond or two, and a first result asks for it as it is first drawn:
 * the answer is kept. The machine's zone changes outside the window (its
 * owner sets another, or the machine travels), so it is asked again once the
 * window comes back to the front.
 */
let machine: string | undefined;
export function machineZone(): string {
  return (machine ??= Intl.DateTimeFormat().resolvedOptions().timeZone);
}
if (typeof window !== "undefined" && typeof window.addEventListener === "function")
  window.addEventListener("focus", () => (machine = undefined));

/**
 * One formatter a zone, made once: making one costs far more than using it,
 * and the grid draws every visible time cell again as it scrolls. A zone the
 * browser does not know reads as UTC.
 */
const zoneFormats = new Map<string, Intl.DateTimeFormat>();
function zoneFormat(zone: string): Intl.DateTimeFormat {
  let fmt = zoneFormats.get(zone);
  if (fmt) return fmt;
  try {
    fmt = new Intl.DateTimeFormat("en-US", { timeZone: zone, ...ZONE_PARTS });
  } catch {
    fmt = new Intl.DateTimeFormat("en-US", { timeZone: "UTC", ...ZONE_PARTS });
  }
  zoneFormats.set(zone, fmt);
  return fmt;
}

/**
 * Makes the formatter of the zone times are drawn in, and draws one moment
 * with it, while the window is idle. The browser reads its zone data when
 * the page first asks for a zone, some milliseconds that would otherwise
 * fall on the first result's drawing.
 */
export function prepareTimes(zone: string | null | undefined): void {
  zoneFormat(zone ?? machineZone()).formatToParts(0);
}

/** The wall-clock parts and offset of a moment in a time zone. */
function inZone(epochMs: number, zone: string) {
  const fmt = zoneFormat(zone);
  const parts: Record<string, number> = {};
  let bc = false;
  for (const p of fmt.formatToParts(new Date(epochMs)))
    if (p.type === "era") bc = p.value.toUpperCase().startsWith("B");
    else if (p.type !== "literal") parts[p.type] = Number(p.value);
  // The formatter counts years in eras (44 BC is 44): the arithmetic below
  // takes the astronomical year, and the answer is the era's again.
  const wall = utcOf(astronomical(parts.year, bc), parts.month, parts.day, parts.hour, parts.minute, parts.second);
  // In seconds: a zone's local mean time before its first rule is no whole
  // number of minutes (Amsterdam's +00:19:32), and an offset rounded to the
  // minute beside the exact wall clock names another moment.
  const off = Math.round((wall - Math.floor(epochMs / 1000) * 1000) / 1000);
  const sign = off < 0 ? "-" : "+";
  const a = Math.abs(off);
  const seconds = a % 60;
  return {
    year: parts.year,
    bc,
    month: parts.month,
    day: parts.day,
    hour: parts.hour,
    minute: parts.minute,
    second: parts.second,
    offset: `${sign}${pad(Math.floor(a / 3600), 2)}:${pad(Math.floor(a / 60) % 60, 2)}${seconds ? ":" + pad(seconds, 2) : ""}`,
  };
}

/** Reads a cell's text as a temporal value, or nothing when it reads as none of the forms. */
export function readTemporal(text: string, zone: string): TemporalValue | undefined {
  const { text: s, bc } = withoutEra(text.trim());
  const era = bc ? { bc: true } : {};
  const inst = INSTANT_RE.exec(s);
  if (inst) {
    const off = offsetText(inst[8]);
    const frac = readFraction(inst[7]);
    const year = astronomical(Number(inst[1]), bc);
    const utc =
      utcOf(year, Number(inst[2]), Number(inst[3]), Number(inst[4]), Number(inst[5]), Number(inst[6] ?? 0)) -
      offsetSeconds(off) * 1000;
    if (!Number.isFinite(utc)) return undefined;
    const z = inZone(utc, zone);
    return {
      date: { year: z.year, month: z.month, day: z.day, ...(z.bc ? { bc: true } : {}) },
      time: { hour: z.hour, minute: z.minute, second: z.second, ...frac },
      offset: z.offset,
    };
  }
  if (startsLikeDate(s) && s.includes(":")) {
    const m = /^(-?\d{4,})-(\d{2})-(\d{2})[T ](.*)$/.exec(s);
    const t = m ? TIME_RE.exec(m[4]) : null;
    if (m && t) {
      return {
        date: { year: Number(m[1]), month: Number(m[2]), day: Number(m[3]), ...era },
        time: { hour: Number(t[1]), minute: Number(t[2]), second: Number(t[3] ?? 0), ...readFraction(t[4]) },
      };
    }
    return undefined;
  }
  if (s.includes(":")) {
    const t = TIME_RE.exec(s);
    if (!t) return undefined;
    const rest = s.slice(t[0].length);
    const off = /([+-])(\d{2})(?::?(\d{2}))?$/.exec(rest);
    return {
      time: { hour: Number(t[1]), minute: Number(t[2]), second: Number(t[3] ?? 0), ...readFraction(t[4]) },
      offset: off ? `${off[1]}${off[2]}:${off[3] ?? "00"}` : undefined,
    };
  }
  if (startsLikeDate(s)) {
    const m = /^(-?\d{4,})-(\d{2})-(\d{2})$/.exec(s.slice(0, 10));
    if (m) return { date: { year: Number(m[1]), month: Number(m[2]), day: Number(m[3]), ...era } };
  }
  return undefined;
}

function standardTime(t: NonNullable<TemporalValue["time"]>): string {
  const base = `${pad(t.hour, 2)}:${pad(t.minute, 2)}:${pad(t.second, 2)}`;
  const digits = (pad(t.milli, 3) + pad(t.micro, 3) + pad(t.nano, 3)).replace(/0+$/, "");
  return digits ? `${base}.${digits}` : base;
}

/** What the grid draws for one cell. */
export function drawCell(text: string | null, cls: ValueClass, ds: DrawSettings): string | null {
  if (text === null) return null;
  if (cls !== "temporal") return text;
  const v = readTemporal(text, ds.zone);
  if (!v) return text;
  const date = v.date
    ? ds.datePieces.length
      ? render(v, ds.datePieces)
      : `${pad(v.date.year, 4)}-${pad(v.date.month, 2)}-${pad(v.date.day, 2)}`
    : "";
  const time = v.time
    ? ds.timePieces.length
      ? render(v, ds.timePieces)
      : standardTime(v.time) + (v.offset ?? "")
    : "";
  const drawn = [date, time].filter((x) => x !== "").join(" ");
  return v.date?.bc ? `${drawn.trimEnd()} BC` : drawn;
}

export type PatternCheck = { ok: false; key: string; token: string } | { ok: true; sample: string | undefined };

/**
 * The settings window's check of a date or time pattern: the refusal's
 * sentence and token, or the pattern drawn for the present moment in the
 * machine's zone with the fraction at exactly 250 milliseconds (none for an
 * empty pattern).
 */
export function checkPattern(pattern: string, which: "date" | "time", now: Date, zone: string): PatternCheck {
  const parsed = parsePattern(pattern, which === "date" ? DATE_FIELDS : TIME_FIELDS);
  if (!parsed.ok)
    return { ok: false, key: which === "date" ? "pattern.notDateField" : "pattern.notTimeField", token: parsed.token };
  if (parsed.pieces.length === 0) return { ok: true, sample: undefined };
  const z = inZone(now.getTime(), zone);
  const v: TemporalValue = {
    date: { year: z.year, month: z.month, day: z.day },
    time: { hour: z.hour, minute: z.minute, second: z.second, milli: 250, micro: 0, nano: 0 },
    offset: z.offset,
  };
  return { ok: true, sample: render(v, parsed.pieces) };
}
