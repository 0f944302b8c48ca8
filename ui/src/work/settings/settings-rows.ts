// The settings window's model: its pages and rows, the search over them, and
// the rules a typed value must meet before it is written.
import type { Settings } from "../../bindings/types";

export type PageId =
  | "appearance"
  | "editor"
  | "grid"
  | "tree"
  | "connection"
  | "secrets"
  | "result"
  | "privacy"
  | "sharing"
  | "machines"
  | "keymap"
  | "about";
export const PAGES: readonly PageId[] = [
  "appearance",
  "editor",
  "grid",
  "tree",
  "connection",
  "secrets",
  "result",
  "privacy",
  "sharing",
  "machines",
  "keymap",
  "about",
];
/** Pages drawn by their own component, found by their title alone. */
const OWN_PAGES: readonly PageId[] = ["keymap", "sharing", "machines"];

export type Control =
  | { kind: "pills" | "select"; options: readonly string[] }
  | { kind: "switch"; on?: string; off?: string }
  | { kind: "number"; min: number; max: number; orZero?: boolean }
  | { kind: "text"; rule: "nullText" | "delimiter" | "pattern" }
  | { kind: "font" }
  | { kind: "swatches"; options: readonly string[] }
  | { kind: "theme" }
  | { kind: "zone" }
  | { kind: "exportFormat" };

export interface Row {
  key: string;
  page: PageId;
  group?: "colours" | "text" | "reading" | "export";
  control: Control;
  about?: boolean;
  more?: boolean;
}

const MAX32 = 4294967295;
export const EXPORT_FORMATS = ["csv", "json", "insertScript", "markdown", "html", "xml", "xlsx"] as const;

export const ROWS: readonly Row[] = [
  { key: "language", page: "appearance", control: { kind: "pills", options: ["en", "ru"] } },
  { key: "colorScheme", page: "appearance", control: { kind: "select", options: ["system", "light", "dark"] } },
  { key: "theme", page: "appearance", control: { kind: "theme" } },
  { key: "reduceMotion", page: "appearance", control: { kind: "switch" }, about: true },
  {
    key: "accent",
    page: "appearance",
    group: "colours",
    control: { kind: "swatches", options: ["violet", "indigo", "blue", "cyan", "teal", "plum"] },
  },
  {
    key: "neutral",
    page: "appearance",
    group: "colours",
    control: { kind: "swatches", options: ["slate", "gray", "mauve", "sage", "olive", "sand"] },
  },
  { key: "fontBody", page: "appearance", group: "text", control: { kind: "font" } },
  { key: "fontMono", page: "appearance", group: "text", control: { kind: "font" } },
  { key: "fontScale", page: "appearance", group: "text", control: { kind: "number", min: 75, max: 200 } },
  { key: "fontLigatures", page: "appearance", group: "text", control: { kind: "switch" }, about: true },
  { key: "editorWordWrap", page: "editor", control: { kind: "switch" }, about: true },
  { key: "editorTabWidth", page: "editor", control: { kind: "number", min: 1, max: 16 }, about: true },
  { key: "editorFontScale", page: "editor", control: { kind: "number", min: 75, max: 200 }, about: true, more: true },
  {
    key: "editorKeywordCase",
    page: "editor",
    control: { kind: "pills", options: ["lower", "upper", "asIs"] },
    about: true,
  },
  { key: "editorLineNumbers", page: "editor", control: { kind: "switch" } },
  {
    key: "editorSuggestions",
    page: "editor",
    control: { kind: "pills", options: ["asTyped", "whenAsked"] },
    about: true,
  },
  { key: "gridStripedRows", page: "grid", control: { kind: "switch" } },
  { key: "gridRowHeight", page: "grid", control: { kind: "number", min: 16, max: 48 } },
  { key: "gridNullText", page: "grid", control: { kind: "text", rule: "nullText" }, about: true },
  { key: "gridDigitGroups", page: "grid", control: { kind: "switch" }, about: true },
  {
    key: "treeGroupAt",
    page: "tree",
    control: { kind: "number", min: 2, max: 50, orZero: true },
    about: true,
    more: true,
  },
  { key: "treeRowCounts", page: "tree", control: { kind: "switch" }, about: true },
  {
    key: "treeSort",
    page: "tree",
    control: { kind: "pills", options: ["natural", "byName"] },
    about: true,
    more: true,
  },
  { key: "showSystemObjects", page: "tree", control: { kind: "switch" }, about: true, more: true },
  { key: "connectTimeoutSecs", page: "connection", control: { kind: "number", min: 1, max: 300 }, about: true },
  {
    key: "newConnectionAccess",
    page: "connection",
    control: { kind: "switch", on: "readOnly", off: "readWrite" },
    about: true,
  },
  {
    key: "sessionCommitMode",
    page: "connection",
    control: { kind: "pills", options: ["auto", "manual"] },
    about: true,
  },
  {
    key: "confirmRuns",
    page: "connection",
    control: { kind: "pills", options: ["onProduction", "always"] },
    about: true,
    more: true,
  },
  {
    key: "idleDisconnectMinutes",
    page: "connection",
    control: { kind: "number", min: 0, max: 1440 },
    about: true,
    more: true,
  },
  {
    key: "secretStore",
    page: "secrets",
    control: { kind: "select", options: ["platformStore", "encryptedFile"] },
    about: true,
    more: true,
  },
  {
    key: "secretsRelockMinutes",
    page: "secrets",
    control: { kind: "number", min: 0, max: 1440 },
    about: true,
    more: true,
  },
  { key: "timeZone", page: "result", control: { kind: "zone" }, about: true },
  { key: "dateFormat", page: "result", control: { kind: "text", rule: "pattern" }, about: true, more: true },
  { key: "timeFormat", page: "result", control: { kind: "text", rule: "pattern" }, about: true, more: true },
  { key: "fetchRowLimit", page: "result", group: "reading", control: { kind: "number", min: 1, max: MAX32 } },
  { key: "fetchByteLimit", page: "result", group: "reading", control: { kind: "number", min: 1, max: MAX32 } },
  { key: "exportFormat", page: "result", group: "export", control: { kind: "exportFormat" }, about: true },
  {
    key: "exportDelimiter",
    page: "result",
    group: "export",
    control: { kind: "text", rule: "delimiter" },
    about: true,
    more: true,
  },
  { key: "exportLineEnding", page: "result", group: "export", control: { kind: "pills", options: ["lf", "crlf"] } },
  { key: "exportHeader", page: "result", group: "export", control: { kind: "switch" } },
  { key: "exportBom", page: "result", group: "export", control: { kind: "switch" }, about: true },
  { key: "crashReports", page: "privacy", control: { kind: "switch" }, about: true },
  { key: "usageCounts", page: "privacy", control: { kind: "switch" }, about: true },
];

type Translate = (key: string, params?: Record<string, unknown>) => string;

/** The text a row is searched by: its name, then its about sentence. */
export function rowText(row: Row, t: Translate): string {
  return t(`sw.row.${row.key}`) + (row.about ? " " + t(`sw.about.${row.key}`) : "");
}

/** The pages the search offers, in page order; `keymapText` is every keymap row's label and chord. */
export function offeredPages(search: string, t: Translate, keymapText: readonly string[]): PageId[] {
  const q = search.trim().toLowerCase();
  const matches = (text: string) => q === "" || text.toLowerCase().includes(q);
  return PAGES.filter((p) => {
    if (p === "keymap") return matches(t("sw.page.keymap")) || keymapText.some(matches);
    if (p === "about")
      return ["sw.page.about", "about.heading", "about.updates", "about.checkAutomatically"].some((k) => matches(t(k)));
    if (OWN_PAGES.includes(p)) return matches(t(`sw.page.${p}`));
    return ROWS.some((r) => r.page === p && matches(rowText(r, t)));
  });
}

/** The rows of a page the search leaves. */
export function shownRows(page: PageId, search: string, t: Translate): Row[] {
  const q = search.trim().toLowerCase();
  return ROWS.filter((r) => r.page === page && (q === "" || rowText(r, t).toLowerCase().includes(q)));
}

/** The page shown: the chosen one when offered, else the first offered. */
export function shownPage(chosen: PageId, offered: readonly PageId[]): PageId | undefined {
  return offered.includes(chosen) ? chosen : offered[0];
}

export function isPage(v: unknown): v is PageId {
  return typeof v === "string" && (PAGES as readonly string[]).includes(v);
}

/** A typed number: the value when it passes the row's rule, else none. */
export function acceptNumber(text: string, c: { min: number; max: number; orZero?: boolean }): number | undefined {
  const s = text.trim();
  if (!/^\d+$/.test(s)) return undefined;
  const n = Number(s);
  if (!Number.isFinite(n)) return undefined;
  if (c.orZero && n === 0) return 0;
  return n >= c.min && n <= c.max ? n : undefined;
}

const chars = (s: string) => [...s];
/** 1 to 16 characters, none a control character. */
export function acceptNullText(s: string): boolean {
  const c = chars(s);
  return (
    c.length >= 1 &&
    c.length <= 16 &&
    !c.some((ch) => {
      const p = ch.codePointAt(0) ?? 0;
      return p < 32 || (p >= 127 && p <= 159);
    })
  );
}
/** One character of one UTF-8 byte, not a quote or a line end. */
export function acceptDelimiter(s: string): boolean {
  return s.length === 1 && s.charCodeAt(0) < 128 && s !== '"' && s !== "\n" && s !== "\r";
}
/** A family name that may stand in a stylesheet (the program holds saves to the same rule). */
export function acceptFamily(s: string): boolean {
  return s === "" || (/^[A-Za-z0-9 -]{1,64}$/.test(s) && !s.startsWith(" ") && !s.endsWith(" "));
}

export const EXPORT_DEFAULT = {
  format: "csv",
  delimiter: ",",
  lineEnding: "lf",
  bom: false,
  header: true,
  escapeFormulas: true,
  batchRows: 1000,
} as const;

/** A row's value as the controls read it (the export rows read inside exportOptions). */
export function valueOf(s: Settings, key: string): unknown {
  const e = (s.exportOptions ?? EXPORT_DEFAULT) as Record<string, unknown>;
  if (key === "exportFormat") return e.format;
  if (key === "exportDelimiter") return e.delimiter;
  if (key === "exportLineEnding") return e.lineEnding;
  if (key === "exportHeader") return e.header;
  if (key === "exportBom") return e.bom;
  return (s as unknown as Record<string, unknown>)[key];
}

/** The document with one row's value replaced. */
export function withValue(s: Settings, key: string, value: unknown): Settings {
  const exportKey = (
    {
      exportFormat: "format",
      exportDelimiter: "delimiter",
      exportLineEnding: "lineEnding",
      exportHeader: "header",
      exportBom: "bom",
    } as Record<string, string>
  )[key];
  if (exportKey)
    return {
      ...s,
      exportOptions: { ...(s.exportOptions ?? EXPORT_DEFAULT), [exportKey]: value } as Settings["exportOptions"],
    };
  return { ...s, [key]: value } as Settings;
}

/** The member of the document a row writes: the export rows all write the one exportOptions. */
export function memberOf(key: string): keyof Settings {
  return (key.startsWith("export") ? "exportOptions" : key) as keyof Settings;
}

/** The members of the document a page's rows write, each once. */
export function pageMembers(page: PageId): Array<keyof Settings> {
  return [...new Set(ROWS.filter((r) => r.page === page).map((r) => memberOf(r.key)))];
}

/** The document with every member of a page back at the default's value. */
export function restorePage(s: Settings, defaults: Settings, page: PageId): Settings {
  const out = { ...s } as Record<string, unknown>;
  const d = defaults as unknown as Record<string, unknown>;
  for (const m of pageMembers(page)) out[m] = d[m] ?? null;
  return out as unknown as Settings;
}

/** The chord of a key press in the keymap grammar, or none (a modifier alone; a bare key other than F1..F24). */
export function chordOf(
  e: { code: string; key: string; shiftKey: boolean; altKey: boolean; ctrlKey: boolean; metaKey: boolean },
  mac: boolean,
): string | undefined {
  if (["Shift", "Alt", "Control", "Meta", "OS", "AltGraph"].includes(e.key)) return undefined;
  const mods: string[] = [];
  if (mac ? e.metaKey : e.ctrlKey) mods.push("$mod");
  if (mac && e.ctrlKey) mods.push("Control");
  if (e.shiftKey) mods.push("Shift");
  if (e.altKey) mods.push("Alt");
  const fKey = /^F([1-9]|1\d|2[0-4])$/.test(e.code);
  if (mods.length === 0 && !fKey) return undefined;
  return [...mods, e.code].join("+");
}

/** The command (other than `id`) already answering to `chord`, among the editor's own keys and the keys in force. */
export function chordOwner(
  chord: string,
  id: string,
  inForce: Record<string, string>,
  editor: Record<string, string>,
): string | undefined {
  for (const [other, c] of Object.entries(editor)) if (c === chord && other !== id) return other;
  for (const [other, c] of Object.entries(inForce)) if (c === chord && other !== id) return other;
  return undefined;
}
