// Appearance before first paint: the last look a page applied, read from
// local storage and written onto the document root as three style elements
// and the colour-scheme attribute. Settings apply through the same functions.
import {
  ACCENTS,
  COLOUR_RE,
  DEFAULT_ACCENT,
  DEFAULT_NEUTRAL,
  NEUTRALS,
  ROLES,
  isAccent,
  isNeutral,
  roleVariable,
  scale,
  secondAccent,
  type AccentName,
  type NeutralName,
  type Scheme,
  type ThemeDoc,
  type ThemeHalf,
} from "./colors";
import { storageGet, storageRemove, storageSet } from "../storage/index";

export type SchemeSetting = "system" | "light" | "dark";
export interface FontSettings {
  body: string | null;
  mono: string | null;
  scale: number;
  editorScale: number;
}
export const DEFAULT_FONTS: FontSettings = { body: null, mono: null, scale: 100, editorScale: 100 };

export const KEYS = {
  scheme: "quorvantel.color-scheme",
  palette: "quorvantel.palette",
  theme: "quorvantel.theme",
  font: "quorvantel.font",
} as const;

export const BODY_STACK = '"IBM Plex Sans", system-ui, sans-serif';
// Lilex draws the Latin monospaced text; JetBrains Mono's Cyrillic subset,
// second, draws only what it lacks, at the same advance of 0.6 em.
export const MONO_STACK = 'Lilex, "JetBrains Mono", ui-monospace, monospace';
/** The families the interface ships its own files for. */
export const SHIPPED_FAMILIES = ["IBM Plex Sans", "Lilex", "JetBrains Mono"];
/** Text that needs both monospaced faces, Latin and Cyrillic. */
const MONO_SAMPLE = "Aa Жж";

/**
 * Fetches the shipped monospaced face, to be called once the page has drawn
 * and is idle. The window's own text is in the body face and the editor
 * keeps its own, so the first text in this face is usually a result's grid:
 * the browser asked for the file only as the first rows were laid out, and
 * the grid was laid out and painted again when the face came, while the rest
 * of the rows waited for the page. A face that cannot be fetched is left to
 * the fallbacks.
 */
export function fetchMonoFace(
  fonts: Pick<FontFaceSet, "load"> | undefined = typeof document === "undefined" ? undefined : document.fonts,
): void {
  void fonts?.load(`400 12px ${MONO_STACK}`, MONO_SAMPLE).catch(() => {});
}

/** Calls `f` once the page is idle, or after a second at most. */
export function whenIdle(f: () => void): void {
  if (typeof requestIdleCallback === "function") requestIdleCallback(() => f(), { timeout: 1000 });
  else setTimeout(f, 0);
}

const SIZES: Array<[string, number]> = [
  ["xxxs", 10],
  ["xxs", 11],
  ["xs", 12],
  ["sm", 13],
  ["md", 14],
  ["lg", 20],
];
const LINE_HEIGHTS: Array<[string, number]> = [
  ["row", 20],
  ["row-relaxed", 22],
];

export function acceptableFamily(name: unknown): string | null {
  return typeof name === "string" &&
    name.length >= 1 &&
    name.length <= 64 &&
    /^[A-Za-z0-9 -]+$/.test(name) &&
    name.trim() === name
    ? name
    : null;
}

export function clampScale(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? Math.min(200, Math.max(75, Math.round(v))) : 100;
}

export function readStoredScheme(): SchemeSetting {
  const v = storageGet(KEYS.scheme);
  return v === "light" || v === "dark" ? v : "system";
}
export function writeStoredScheme(s: SchemeSetting): void {
  storageSet(KEYS.scheme, s);
}

export function systemPrefersDark(): boolean {
  try {
    return globalThis.matchMedia?.("(prefers-color-scheme: dark)").matches ?? false;
  } catch {
    return false;
  }
}

export function resolveScheme(s: SchemeSetting, prefersDark = systemPrefersDark()): Scheme {
  return s === "system" ? (prefersDark ? "dark" : "light") : s;
}

export function readStoredPalette(): [AccentName, NeutralName] {
  const [a, n] = (storageGet(KEYS.palette) ?? "").split(" ");
  return [isAccent(a) ? a : DEFAULT_ACCENT, isNeutral(n) ? n : DEFAULT_NEUTRAL];
}

export function readStoredTheme(): Pick<ThemeDoc, "light" | "dark"> | null {
  const raw = storageGet(KEYS.theme);
  if (raw === null) return null;
  try {
    const v = JSON.parse(raw) as unknown;
    if (!v || typeof v !== "object" || Array.isArray(v)) return null;
    const half = (h: unknown): ThemeHalf => (h && typeof h === "object" && !Array.isArray(h) ? (h as ThemeHalf) : {});
    const o = v as Record<string, unknown>;
    return { light: half(o.light), dark: half(o.dark) };
  } catch {
    return null;
  }
}

export function readStoredFonts(): FontSettings {
  const raw = storageGet(KEYS.font);
  if (raw === null) return { ...DEFAULT_FONTS };
  try {
    const v = JSON.parse(raw) as unknown;
    if (!v || typeof v !== "object" || Array.isArray(v)) return { ...DEFAULT_FONTS };
    const o = v as Record<string, unknown>;
    return {
      body: acceptableFamily(o.body),
      mono: acceptableFamily(o.mono),
      scale: clampScale(o.scale),
      editorScale: clampScale(o.editorScale),
    };
  } catch {
    return { ...DEFAULT_FONTS };
  }
}

/** The nonce of the page's own inline style element, for the ones made here. */
export function pageNonce(): string {
  for (const el of Array.from(document.querySelectorAll("style"))) {
    const n = (el as HTMLStyleElement).nonce || el.getAttribute("nonce");
    if (n) return n;
  }
  return "";
}

/** The style element of an id, made once in the head and afterwards rewritten. */
export function styleElement(id: string): HTMLStyleElement {
  let el = document.getElementById(id) as HTMLStyleElement | null;
  if (!el) {
    const nonce = pageNonce();
    el = document.createElement("style");
    el.id = id;
    el.nonce = nonce;
    if (nonce) el.setAttribute("nonce", nonce);
    document.head.appendChild(el);
  }
  return el;
}

function scaleVars(target: string, source: string): string {
  const light = scale(source as AccentName, "light");
  const dark = scale(source as AccentName, "dark");
  let out = "";
  for (let i = 1; i <= 12; i++)
    out += `--colors-${target}-${i}:${light[i - 1]};--colors-${target}-dark-${i}:${dark[i - 1]};`;
  return out;
}

export function paletteCss(accent: AccentName, neutral: NeutralName): string {
  return `:root{${scaleVars("violet", accent)}${scaleVars("slate", neutral)}${scaleVars("plum", secondAccent(accent))}}`;
}

export function applyPalette(root: HTMLElement, accent: AccentName, neutral: NeutralName): void {
  void root;
  styleElement("quorvantel-palette").textContent = paletteCss(accent, neutral);
  storageSet(KEYS.palette, `${accent} ${neutral}`);
}

function overrides(half: ThemeHalf | undefined): string {
  if (!half || typeof half !== "object") return "";
  let out = "";
  for (const role of ROLES) {
    const v = half[role];
    if (typeof v === "string" && COLOUR_RE.test(v)) out += `${roleVariable(role)}:${v};`;
  }
  return out;
}

/**
 * A theme's rules weigh one element selector more than the style sheet's
 * table of role steps: the main page loads its sheets after the head, where
 * these elements stand, and at equal weight the later rule would win.
 */
export function themeCss(theme: Pick<ThemeDoc, "light" | "dark"> | null): string {
  if (!theme) return "";
  const l = overrides(theme.light);
  const d = overrides(theme.dark);
  return (
    (l ? `html:root:not([data-color-scheme=dark]){${l}}` : "") + (d ? `html:root[data-color-scheme=dark]{${d}}` : "")
  );
}

export function applyTheme(root: HTMLElement, theme: Pick<ThemeDoc, "light" | "dark"> | null): void {
  void root;
  styleElement("quorvantel-theme").textContent = themeCss(theme);
  if (theme) storageSet(KEYS.theme, JSON.stringify({ light: theme.light ?? {}, dark: theme.dark ?? {} }));
  else storageRemove(KEYS.theme);
}

const px = (v: number) => `${Math.round(v * 100) / 100}px`;

export function fontCss(f: FontSettings): string {
  const body = acceptableFamily(f.body);
  const mono = acceptableFamily(f.mono);
  const s = clampScale(f.scale);
  const e = clampScale(f.editorScale);
  let out = `--fonts-body:${body ? `"${body}", ` : ""}${BODY_STACK};--fonts-mono:${mono ? `"${mono}", ` : ""}${MONO_STACK};`;
  for (const [name, size] of SIZES) out += `--font-sizes-${name}:${px((size * s) / 100)};`;
  out += `--font-sizes-editor:${px((((13 * e) / 100) * s) / 100)};`;
  for (const [name, h] of LINE_HEIGHTS) out += `--line-heights-${name}:${px((h * s) / 100)};`;
  return `:root{${out}}`;
}

export function applyFonts(root: HTMLElement, f: FontSettings): void {
  void root;
  styleElement("quorvantel-font").textContent = fontCss(f);
  storageSet(
    KEYS.font,
    JSON.stringify({
      body: acceptableFamily(f.body),
      mono: acceptableFamily(f.mono),
      scale: clampScale(f.scale),
      editorScale: clampScale(f.editorScale),
    }),
  );
}

export function setSchemeAttribute(root: HTMLElement, s: SchemeSetting): void {
  root.setAttribute("data-color-scheme", resolveScheme(s));
}

/** Runs at import of the shared module, before anything is drawn. */
export function themeBoot(root: HTMLElement = document.documentElement): void {
  setSchemeAttribute(root, readStoredScheme());
  const [accent, neutral] = readStoredPalette();
  applyPalette(root, accent, neutral);
  applyTheme(root, readStoredTheme());
  applyFonts(root, readStoredFonts());
}

export { ACCENTS, NEUTRALS };
