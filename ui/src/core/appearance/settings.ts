// Appearance settings applied to a page: the whole settings document onto the
// document root, and the writers that change one field, apply it and save.
import type { Settings } from "../../bindings/types";
import { switchLanguage, writeStoredLanguage, type Language } from "../i18n/index";
import { commands } from "../ipc";
import {
  applyFonts,
  applyPalette,
  applyTheme,
  clampScale,
  setSchemeAttribute,
  writeStoredScheme,
  type SchemeSetting,
} from "./boot";
import {
  BUILT_IN_THEMES,
  SHIPPED_LOOK,
  isAccent,
  isNeutral,
  DEFAULT_ACCENT,
  DEFAULT_NEUTRAL,
  type ThemeDoc,
} from "./colors";

export interface ThemesValue {
  themes: ThemeDoc[];
  skipped: unknown[];
}

/** The program's theme list merged with the built-ins (a user file of the same name replaces one). */
export function mergeThemes(answer: { themes?: ThemeDoc[]; skipped?: unknown[] } | undefined): ThemesValue {
  const user = answer?.themes ?? [];
  const names = new Set(user.map((t) => t.name));
  const builtIns = BUILT_IN_THEMES.map((b) => user.find((u) => u.name === b.name) ?? b);
  return {
    themes: [...builtIns, ...user.filter((u) => !BUILT_IN_THEMES.some((b) => b.name === u.name))],
    skipped: answer?.skipped ?? [],
  };
  void names;
}

export function themeOf(settings: Pick<Settings, "theme">, themes: ThemesValue): ThemeDoc {
  const t = settings.theme === null ? undefined : themes.themes.find((x) => x.name === settings.theme);
  return t ? { name: t.name, light: t.light ?? {}, dark: t.dark ?? {} } : SHIPPED_LOOK;
}

export function fontsOf(s: Settings) {
  return { body: s.fontBody, mono: s.fontMono, scale: s.fontScale, editorScale: s.editorFontScale };
}

/** Applies the whole document to a root element, in the fixed order. */
export function applySettings(root: HTMLElement, s: Settings, themes: ThemesValue): void {
  setSchemeAttribute(root, s.colorScheme as SchemeSetting);
  writeStoredScheme(s.colorScheme as SchemeSetting);
  applyPalette(
    root,
    isAccent(s.accent) ? s.accent : DEFAULT_ACCENT,
    isNeutral(s.neutral) ? s.neutral : DEFAULT_NEUTRAL,
  );
  applyTheme(root, themeOf(s, themes));
  applyFonts(root, fontsOf(s));
  if (s.fontLigatures === false) root.setAttribute("data-ligatures", "off");
  else root.removeAttribute("data-ligatures");
  if (s.reduceMotion === true) root.setAttribute("data-reduce-motion", "on");
  else root.removeAttribute("data-reduce-motion");
  const lng: Language = s.language === "ru" ? "ru" : "en";
  void switchLanguage(lng);
  writeStoredLanguage(lng);
}

/**
 * The themes a document needs: one that names a theme this page has not
 * listed (made in another window since this one read the folder) reads the
 * list again first; a failed read keeps the list held.
 */
export async function themesFor(s: Pick<Settings, "theme">, themes: ThemesValue): Promise<ThemesValue> {
  if (s.theme === null || themes.themes.some((t) => t.name === s.theme)) return themes;
  const listed = await commands.listThemes();
  return listed.ok ? mergeThemes(listed.value) : themes;
}

/** Zoom: the new font scale. */
export function zoomed(current: number, how: "in" | "out" | "reset"): number {
  if (how === "reset") return 100;
  return clampScale(current + (how === "in" ? 10 : -10));
}

/** Applies the part of the document a change touches. */
export function applyChange(root: HTMLElement, s: Settings, themes: ThemesValue, fields: Array<keyof Settings>): void {
  const f = new Set(fields);
  if (f.has("colorScheme")) {
    setSchemeAttribute(root, s.colorScheme as SchemeSetting);
    writeStoredScheme(s.colorScheme as SchemeSetting);
  }
  if (f.has("accent") || f.has("neutral")) applyPalette(root, s.accent as never, s.neutral as never);
  if (f.has("theme")) applyTheme(root, themeOf(s, themes));
  if (f.has("fontBody") || f.has("fontMono") || f.has("fontScale") || f.has("editorFontScale"))
    applyFonts(root, fontsOf(s));
  if (f.has("fontLigatures") || f.has("reduceMotion")) applySettingsAttributes(root, s);
  if (f.has("language")) {
    const lng: Language = s.language === "ru" ? "ru" : "en";
    void switchLanguage(lng);
    writeStoredLanguage(lng);
  }
}

function applySettingsAttributes(root: HTMLElement, s: Settings): void {
  if (s.fontLigatures === false) root.setAttribute("data-ligatures", "off");
  else root.removeAttribute("data-ligatures");
  if (s.reduceMotion === true) root.setAttribute("data-reduce-motion", "on");
  else root.removeAttribute("data-reduce-motion");
}

/**
 * This page's saves still under way, and the last document the program
 * announced meanwhile. The program announces every save; the announcement of
 * this page's earlier save comes after the page put a later change in force,
 * and drawing it would take that change back until the later one's came.
 */
const own: { saving: number; heard?: Settings; follow?: (s: Settings) => void } = { saving: 0 };

/**
 * Saves the document: the members named in `fields` only, when given (the
 * rest of this window's copy may be older than another window's save), else
 * the whole of it. Answers the program's answer.
 */
export async function saveSettings(s: Settings, fields?: Array<keyof Settings>) {
  own.saving++;
  try {
    return await commands.saveSettings({ settings: s, fields });
  } finally {
    own.saving--;
    const heard = own.heard;
    if (own.saving === 0 && heard) {
      own.heard = undefined;
      own.follow?.(heard);
    }
  }
}

/**
 * The page's listener of "settings-changed": `follow` takes each announced
 * document, except while this page's own saves are under way, when the last
 * one announced is held until they have all been answered (by then it is the
 * program's document after the last of them, other windows' saves included).
 */
export function followSettings(follow: (s: Settings) => void): (s: Settings) => void {
  own.follow = follow;
  return (s) => {
    if (own.saving > 0) own.heard = s;
    else follow(s);
  };
}
