// Colour scales (light and dark, twelve steps), the 45 colour roles, the step
// each role wears, the built-in themes and the contrast floors.
import * as radix from "@radix-ui/colors";

export const ACCENTS = ["violet", "indigo", "blue", "cyan", "teal", "plum"] as const;
export const NEUTRALS = ["slate", "gray", "mauve", "sage", "olive", "sand"] as const;
export type AccentName = (typeof ACCENTS)[number];
export type NeutralName = (typeof NEUTRALS)[number];
export type ScaleName = AccentName | NeutralName | "red" | "amber" | "green";
export type Scheme = "light" | "dark";
export const DEFAULT_ACCENT: AccentName = "violet";
export const DEFAULT_NEUTRAL: NeutralName = "slate";

/** Steps 1..12 of a scale in a scheme (index 0 is step 1). */
export function scale(name: ScaleName, scheme: Scheme): string[] {
  const table = (radix as unknown as Record<string, Record<string, string>>)[scheme === "dark" ? `${name}Dark` : name];
  const out: string[] = [];
  for (let i = 1; i <= 12; i++) out.push(table[`${name}${i}`]);
  return out;
}

export function isAccent(v: unknown): v is AccentName {
  return typeof v === "string" && (ACCENTS as readonly string[]).includes(v);
}
export function isNeutral(v: unknown): v is NeutralName {
  return typeof v === "string" && (NEUTRALS as readonly string[]).includes(v);
}

/** The second accent: plum, or violet when the accent is plum. */
export function secondAccent(accent: AccentName): AccentName {
  return accent === "plum" ? "violet" : "plum";
}

/** A connection's swatch: step 9 of the named accent, or none. */
export function swatch(name: string, scheme: Scheme): string | undefined {
  return isAccent(name) ? scale(name, scheme)[8] : undefined;
}

type Kind = "accent" | "neutral" | "call" | "red" | "amber" | "green";
/** Role, its scale, light step, dark step. */
export const ROLE_STEPS: ReadonlyArray<readonly [string, Kind, number, number]> = [
  ["bg.canvas", "neutral", 1, 1],
  ["bg.panel", "neutral", 2, 2],
  ["bg.raised", "neutral", 3, 3],
  ["bg.hover", "neutral", 4, 4],
  ["bg.selected", "neutral", 5, 5],
  ["bg.selectedTint", "accent", 4, 3],
  ["bg.pressed", "neutral", 6, 5],
  ["bg.control", "neutral", 1, 3],
  ["bg.controlHover", "neutral", 3, 4],
  ["text.default", "neutral", 12, 12],
  ["text.muted", "neutral", 11, 11],
  ["text.faint", "neutral", 10, 10],
  ["border.subtle", "neutral", 6, 6],
  ["border.strong", "neutral", 8, 8],
  ["border.control", "neutral", 7, 3],
  ["accent.solid", "accent", 10, 10],
  ["accent.text", "accent", 11, 11],
  ["focus", "accent", 11, 11],
  ["danger.solid", "red", 9, 9],
  ["danger.text", "red", 11, 11],
  ["warning.solid", "amber", 11, 11],
  ["warning.text", "amber", 12, 12],
  ["success", "green", 9, 9],
  ["cell.null", "neutral", 11, 11],
  ["cell.edited", "amber", 9, 9],
  ["cell.editedTint", "amber", 3, 3],
  ["cell.error", "red", 9, 9],
  ["cell.selected", "accent", 7, 7],
  ["cell.rangedTint", "accent", 4, 3],
  ["cell.foundTint", "green", 4, 3],
  ["conn.prod", "red", 9, 9],
  ["conn.prodTint", "red", 4, 3],
  ["tint.ok", "green", 4, 4],
  ["tint.warn", "amber", 4, 4],
  ["tint.danger", "red", 3, 4],
  ["tint.accent", "accent", 4, 4],
  ["conn.normal", "neutral", 9, 9],
  ["grid.line", "neutral", 6, 6],
  ["grid.header", "neutral", 2, 2],
  ["grid.rowHover", "neutral", 3, 3],
  ["sql.keyword", "accent", 12, 11],
  ["sql.string", "green", 12, 11],
  ["sql.number", "amber", 12, 11],
  ["sql.comment", "neutral", 12, 11],
  ["sql.function", "call", 12, 11],
];
export const ROLES: readonly string[] = ROLE_STEPS.map((r) => r[0]);

/** "bg.selectedTint" → "--colors-bg-selected-tint". */
export function roleVariable(role: string): string {
  return "--colors-" + role.replace(/\./g, "-").replace(/[A-Z]/g, (c) => "-" + c.toLowerCase());
}

/** The colour a role wears from its scale step, with no theme. */
export function roleColour(role: string, scheme: Scheme, accent: AccentName, neutral: NeutralName): string | undefined {
  const row = ROLE_STEPS.find((r) => r[0] === role);
  if (!row) return undefined;
  const [, kind, light, dark] = row;
  const name: ScaleName =
    kind === "accent" ? accent : kind === "neutral" ? neutral : kind === "call" ? secondAccent(accent) : kind;
  return scale(name, scheme)[(scheme === "dark" ? dark : light) - 1];
}

export type ThemeHalf = Record<string, string>;
export interface ThemeDoc {
  name: string;
  light: ThemeHalf;
  dark: ThemeHalf;
}

const O = (rows: Array<[string, string, string]>, light: boolean): ThemeHalf => {
  const out: ThemeHalf = {};
  for (const [role, l, d] of rows) {
    const v = light ? l : d;
    if (v !== "-") out[role] = v;
  }
  return out;
};
type Look = Array<[string, string, string]>;
const consoleLook: Look = [
  ["bg.canvas", "#FFFFFF", "#0E0F12"],
  ["bg.panel", "#F3F4F7", "#16171B"],
  ["bg.raised", "#ECEEF2", "#1C1D22"],
  ["bg.hover", "#DDE0E6", "#26282E"],
  ["bg.selected", "#DADDE4", "#2C2F35"],
  ["bg.pressed", "#D2D6DD", "#33363D"],
  ["bg.control", "#FFFFFF", "#1C1D22"],
  ["bg.controlHover", "#ECEEF2", "#2C2F35"],
  ["text.default", "#121318", "#ECEDEF"],
  ["text.muted", "#545964", "#A3A7AF"],
  ["text.faint", "#676C77", "#80858F"],
  ["border.subtle", "#E4E5E9", "#26282D"],
  ["border.strong", "#B3B7BE", "#4F535B"],
  ["border.control", "#C9CCD3", "#1C1D22"],
  ["cell.null", "#545964", "#A3A7AF"],
  ["conn.normal", "#80858F", "#6B7079"],
  ["grid.line", "#E4E5E9", "#24262B"],
  ["grid.header", "#F3F4F7", "#16171B"],
  ["grid.rowHover", "#ECEEF2", "#1C1D22"],
  ["sql.string", "#1B6E49", "-"],
  ["sql.number", "#8D5200", "-"],
  ["sql.comment", "#5A5F68", "#959AA3"],
];
const graphiteLook: Look = [
  ["bg.canvas", "#FFFFFF", "#17181A"],
  ["bg.panel", "#F4F5F7", "#1E1F22"],
  ["bg.raised", "#EDEEF1", "#26282C"],
  ["bg.hover", "#DEE1E5", "#2F3135"],
  ["bg.selected", "#DCDFE4", "#33363B"],
  ["bg.pressed", "#D4D7DD", "#383B41"],
  ["bg.control", "#FFFFFF", "#26282C"],
  ["bg.controlHover", "#EDEEF1", "#33363B"],
  ["text.default", "#16181C", "#EDEEF0"],
  ["text.muted", "#555B66", "#B4B7BD"],
  ["text.faint", "#7B8089", "#7C8089"],
  ["border.subtle", "#E3E6EA", "#2A2C31"],
  ["border.strong", "#B3B7BE", "#565A61"],
  ["border.control", "#D3D6DB", "#26282C"],
  ["cell.null", "#555B66", "#B4B7BD"],
  ["conn.normal", "#828790", "#6E727A"],
  ["grid.line", "#E3E6EA", "#2A2C31"],
  ["grid.header", "#F4F5F7", "#1E1F22"],
  ["grid.rowHover", "#EDEEF1", "#26282C"],
  ["sql.string", "#1B6E49", "-"],
  ["sql.number", "#8D5200", "-"],
  ["sql.comment", "#5A5F68", "#A2A7AF"],
];
const midnightLook: Look = [
  ["bg.canvas", "#FDFCFF", "#03000A"],
  ["bg.panel", "#F6F4FB", "#0E0A19"],
  ["bg.raised", "#EEECF4", "#161222"],
  ["bg.hover", "#DFDCE8", "#1C1828"],
  ["bg.selected", "#DEDCE6", "#211F2C"],
  ["bg.pressed", "#D5D3DE", "#211F2C"],
  ["bg.control", "#FDFCFF", "#161222"],
  ["bg.controlHover", "#EEECF4", "#211F2C"],
  ["text.default", "#181226", "#F4F0FA"],
  ["text.muted", "#5A5279", "#B7B3CA"],
  ["text.faint", "#81789B", "#7E7896"],
  ["border.subtle", "#E4E1EA", "#26212F"],
  ["border.strong", "#B7B4BE", "#615E6C"],
  ["border.control", "#D5D2DE", "#161222"],
  ["focus", "#107D98", "#3DB9DC"],
  ["cell.null", "#5A5279", "#B7B3CA"],
  ["conn.normal", "#8D82A9", "#7664A1"],
  ["grid.line", "#E4E1EA", "#26212F"],
  ["grid.header", "#F6F4FB", "#0E0A19"],
  ["grid.rowHover", "#EEECF4", "#161222"],
  ["sql.string", "#1B6E49", "-"],
  ["sql.number", "#8D5200", "-"],
  ["sql.comment", "#625977", "#B7B4C1"],
];
const doc = (name: string, look: Look): ThemeDoc => ({ name, light: O(look, true), dark: O(look, false) });
/** The look used when no theme is chosen (or the chosen one is gone). */
export const SHIPPED_LOOK: ThemeDoc = doc("", consoleLook);
export const BUILT_IN_THEMES: readonly ThemeDoc[] = [doc("Graphite", graphiteLook), doc("Midnight", midnightLook)];

/** Foreground role, floor, background roles. */
export const CONTRAST_FLOORS: ReadonlyArray<readonly [string, number, readonly string[]]> = [
  [
    "text.default",
    4.5,
    [
      "bg.canvas",
      "bg.raised",
      "bg.hover",
      "bg.control",
      "bg.controlHover",
      "bg.selected",
      "cell.selected",
      "bg.panel",
      "tint.ok",
      "tint.accent",
      "tint.warn",
      "tint.danger",
      "cell.editedTint",
      "cell.rangedTint",
      "cell.foundTint",
      "grid.rowHover",
      "bg.selectedTint",
      "bg.pressed",
    ],
  ],
  [
    "text.muted",
    4.5,
    [
      "bg.control",
      "bg.panel",
      "bg.canvas",
      "bg.raised",
      "tint.ok",
      "tint.danger",
      "conn.prodTint",
      "grid.header",
      "tint.warn",
      "bg.selectedTint",
    ],
  ],
  ["text.muted", 3, ["bg.hover"]],
  ["accent.text", 4.5, ["bg.canvas"]],
  [
    "accent.text",
    3,
    ["bg.panel", "bg.selected", "bg.raised", "grid.header", "conn.prodTint", "bg.selectedTint", "bg.pressed"],
  ],
  [
    "warning.solid",
    3,
    ["grid.header", "bg.panel", "bg.selected", "tint.warn", "bg.canvas", "bg.raised", "cell.editedTint"],
  ],
  ["warning.text", 4.5, ["bg.canvas", "bg.panel", "bg.raised", "bg.hover", "tint.warn", "conn.prodTint"]],
  ["danger.text", 4.5, ["bg.canvas", "bg.panel", "tint.danger"]],
  ["accent.solid", 3, ["bg.canvas", "bg.panel", "bg.raised", "grid.header"]],
  [
    "focus",
    3,
    ["bg.canvas", "bg.panel", "bg.raised", "bg.hover", "bg.control", "bg.selected", "bg.selectedTint", "bg.pressed"],
  ],
  ["text.faint", 3, ["bg.canvas", "bg.panel", "bg.raised", "bg.control"]],
  ["sql.keyword", 4.5, ["bg.canvas", "bg.raised", "bg.selected", "tint.warn"]],
  ["sql.string", 4.5, ["bg.canvas", "bg.raised", "bg.selected", "tint.warn"]],
  ["sql.number", 4.5, ["bg.canvas", "bg.raised", "bg.selected", "tint.warn"]],
  ["sql.comment", 4.5, ["bg.canvas", "bg.raised", "bg.selected", "tint.warn"]],
  ["sql.function", 4.5, ["bg.canvas", "bg.raised", "bg.selected", "tint.warn"]],
  ["cell.null", 4.5, ["bg.canvas", "grid.rowHover", "cell.rangedTint", "cell.editedTint", "tint.danger"]],
  ["cell.error", 3, ["bg.canvas", "cell.editedTint"]],
  ["danger.solid", 3, ["bg.canvas", "bg.panel", "tint.danger", "grid.rowHover", "grid.header", "bg.raised"]],
  ["conn.prod", 3, ["bg.panel", "conn.prodTint"]],
];

/** "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa". */
export const COLOUR_RE = /^#(?:[0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

function channels(colour: string): [number, number, number] | undefined {
  if (!COLOUR_RE.test(colour)) return undefined;
  const h = colour.slice(1);
  const hex =
    h.length <= 4
      ? h
          .slice(0, 3)
          .split("")
          .map((c) => c + c)
          .join("")
      : h.slice(0, 6);
  return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)) as [number, number, number];
}

export function luminance(colour: string): number | undefined {
  const c = channels(colour);
  if (!c) return undefined;
  const [r, g, b] = c.map((v) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrastRatio(a: string, b: string): number | undefined {
  const la = luminance(a);
  const lb = luminance(b);
  if (la === undefined || lb === undefined) return undefined;
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export interface ContrastFailure {
  front: string;
  back: string;
  scheme: Scheme;
  ratio: number;
  floor: number;
}

/** The colour a role wears under a theme (its override, else its step). */
export function themedColour(
  role: string,
  scheme: Scheme,
  theme: ThemeDoc | undefined,
  accent: AccentName,
  neutral: NeutralName,
): string | undefined {
  const half = theme ? (scheme === "dark" ? theme.dark : theme.light) : undefined;
  return half?.[role] ?? roleColour(role, scheme, accent, neutral);
}

export function contrastFailures(
  theme: ThemeDoc | undefined,
  accent: AccentName,
  neutral: NeutralName,
): ContrastFailure[] {
  const out: ContrastFailure[] = [];
  for (const scheme of ["light", "dark"] as const) {
    for (const [front, floor, backs] of CONTRAST_FLOORS) {
      for (const back of backs) {
        const f = themedColour(front, scheme, theme, accent, neutral);
        const b = themedColour(back, scheme, theme, accent, neutral);
        if (!f || !b) continue;
        const ratio = contrastRatio(f, b);
        if (ratio === undefined) continue;
        if (ratio < floor) out.push({ front, back, scheme, ratio, floor });
      }
    }
  }
  return out;
}
