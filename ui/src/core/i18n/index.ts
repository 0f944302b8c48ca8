// The message catalogue: English and Russian under dotted keys, one
// translation service per page, the number format `count`.
import i18next, { type i18n } from "i18next";
import { useSyncExternalStore } from "react";
import { en } from "./en";
import { ru } from "./ru";
import { storageGet, storageSet } from "../storage/index";

export { drawnPlainly } from "./plain";

export type Language = "en" | "ru";
export const LANGUAGES: readonly Language[] = ["en", "ru"];
export const catalogues: Record<Language, Record<string, string>> = { en, ru };

const LANGUAGE_KEY = "quorvantel.language";

/** Turns flat dotted keys into the nested sections the service reads. */
export function nest(flat: Record<string, string>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, text] of Object.entries(flat)) {
    const parts = key.split(".");
    let at = out;
    for (const p of parts.slice(0, -1)) {
      const next = at[p];
      if (typeof next === "string") throw new Error(`catalogue key ${key} runs through the text of ${p}`);
      at = (next as Record<string, unknown>) ?? (at[p] = {});
    }
    at[parts[parts.length - 1]] = text;
  }
  return out;
}

// A language's digit group and decimal marks, read once: a status line that
// counts rows as they come formats a count at every redraw, and making the
// number format is most of that work.
const marks = new Map<string, { group: string; decimal: string }>();

function separators(lng: "en" | "ru"): { group: string; decimal: string } {
  let m = marks.get(lng);
  if (!m) {
    const parts = new Intl.NumberFormat(lng).formatToParts(11111.5);
    m = {
      group: parts.find((p) => p.type === "group")?.value ?? ",",
      decimal: parts.find((p) => p.type === "decimal")?.value ?? ".",
    };
    marks.set(lng, m);
  }
  return m;
}

/**
 * The number format `count`: a decimal text is written with the language's
 * digit groups and exactly its own decimals (so long counts sent as text keep
 * every digit); anything else is shown as it is.
 */
export function formatCount(value: unknown, lng: string | undefined): string {
  const text = typeof value === "number" ? String(value) : typeof value === "string" ? value : String(value);
  const m = /^(-?)(\d+)(?:\.(\d+))?$/.exec(text);
  if (!m) return text;
  const { group, decimal } = separators(lng === "ru" ? "ru" : "en");
  const whole = m[2].replace(/\B(?=(\d{3})+(?!\d))/g, group);
  return m[1] + whole + (m[3] !== undefined ? decimal + m[3] : "");
}

let service: i18n | undefined;
const listeners = new Set<() => void>();
let version = 0;

// The texts of keys asked for without parameters, in the current language:
// a window draws the same labels at every redraw, and the service's own
// lookup of each one costs more than the redraw's other work on them.
const plain = new Map<string, string>();

function changed(): void {
  plain.clear();
  version++;
  for (const l of listeners) l();
}

export function readStoredLanguage(): Language {
  const v = storageGet(LANGUAGE_KEY);
  return v === "ru" ? "ru" : "en";
}

export function writeStoredLanguage(lng: Language): void {
  storageSet(LANGUAGE_KEY, lng);
}

/** Sets up the page's translation service; once per page. */
export async function setupI18n(lng: Language = "en"): Promise<void> {
  if (typeof document !== "undefined") document.documentElement.lang = lng;
  if (service) {
    await switchLanguage(lng);
    return;
  }
  const s = i18next.createInstance();
  await s.init({
    resources: { en: { translation: nest(en) }, ru: { translation: nest(ru) } },
    lng,
    fallbackLng: "en",
    interpolation: { escapeValue: false },
    parseMissingKeyHandler: (key: string) => key,
    returnNull: false,
    initAsync: false,
  } as Parameters<i18n["init"]>[0]);
  s.services.formatter?.add("count", (value: unknown, l: string | undefined) => formatCount(value, l));
  service = s;
  changed();
}

/** Switches the page to another language; the texts follow at once. */
export async function switchLanguage(lng: Language): Promise<void> {
  if (typeof document !== "undefined") document.documentElement.lang = lng;
  if (!service) return;
  if (service.language !== lng) await service.changeLanguage(lng);
  changed();
}

export function currentLanguage(): Language | undefined {
  return service ? (service.language as Language) : undefined;
}

/** The text of a key in the current language; the key itself when unknown. */
export function t(key: string, params?: Record<string, unknown>): string {
  if (!service) return key;
  if (params !== undefined) return String(service.t(key, params as never));
  let text = plain.get(key);
  if (text === undefined) plain.set(key, (text = String(service.t(key))));
  return text;
}

/** Chooses the "One" key for a count of exactly one. */
export function tCount(key: string, count: number | string, params: Record<string, unknown> = {}): string {
  const one = count === 1 || count === "1";
  return t(one ? `${key}One` : key, { ...params, count });
}

function subscribe(l: () => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}

/** Redraws the caller whenever the language changes. */
export function useT(): typeof t {
  useSyncExternalStore(
    subscribe,
    () => version,
    () => version,
  );
  return t;
}
