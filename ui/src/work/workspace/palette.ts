// The command palette's filter, the bookmark list's toggle, a menu's place
// inside the window and the keyboard shortcuts.
import type { Bookmark } from "../../bindings/types";

/** The rows whose label and identifier hold every typed word (case-insensitive). */
export function filterRows<R extends { id: string }>(rows: R[], typed: string, label: (r: R) => string): R[] {
  const words = typed.toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return rows;
  return rows.filter((r) => {
    const hay = `${label(r)} ${r.id}`.toLowerCase();
    return words.every((w) => hay.includes(w));
  });
}

/** The first shown row without a refusal, or -1. */
export function firstRunnable<R extends { reason?: unknown }>(rows: R[]): number {
  return rows.findIndex((r) => !r.reason);
}

export const sameBookmark = (a: Bookmark, b: Bookmark) =>
  a.connectionId === b.connectionId && a.path.length === b.path.length && a.path.every((s, i) => s === b.path[i]);

export function toggleBookmark(list: Bookmark[], b: Bookmark): Bookmark[] {
  return list.some((x) => sameBookmark(x, b)) ? list.filter((x) => !sameBookmark(x, b)) : [...list, b];
}

/** A menu's place at a point, moved so that its box stays inside the window (the top-left corner wins when it cannot). */
export { keptInside as fitted } from "../../ui/place";

// ---- shortcuts ----------------------------------------------------------------

export interface KeyPress {
  code: string;
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  altGraph?: boolean;
}

/** Whether a key press is the chord ("$mod+Shift+KeyV") on a platform: every modifier exactly. */
export function chordMatches(chord: string, e: KeyPress, mac: boolean): boolean {
  const parts = chord.split("+");
  const code = parts.pop();
  if (!code || code !== e.code) return false;
  const want = { ctrl: false, meta: false, shift: false, alt: false };
  for (const p of parts) {
    if (p === "$mod") mac ? (want.meta = true) : (want.ctrl = true);
    else if (p === "Control") want.ctrl = true;
    else if (p === "Shift") want.shift = true;
    else if (p === "Alt") want.alt = true;
    else return false;
  }
  return want.ctrl === e.ctrlKey && want.meta === e.metaKey && want.shift === e.shiftKey && want.alt === e.altKey;
}

/** AltGr typed a letter or digit other than the one its physical key names: another keyboard layout is typing. */
export function typedElsewhere(e: KeyPress): boolean {
  if (!e.altGraph || e.key.length !== 1) return false;
  const m = /^(?:Key([A-Z])|Digit(\d))$/.exec(e.code);
  if (!m) return false;
  return e.key.toUpperCase() !== (m[1] ?? m[2]);
}

/**
 * The row a key press runs, or none: nothing while a dialog is open, nothing
 * for another layout's AltGr letter, the paste chord left to a text field,
 * and only a row that can run now.
 */
export function shortcutRow<R extends { id: string; reason?: unknown }>(
  e: KeyPress,
  keys: Record<string, string>,
  rows: R[],
  at: { dialogOpen: boolean; editable: boolean; mac: boolean },
): R | undefined {
  if (at.dialogOpen || typedElsewhere(e)) return undefined;
  for (const [id, chord] of Object.entries(keys)) {
    if (id === "palette.open" || !chordMatches(chord, e, at.mac)) continue;
    if (chord === "$mod+Shift+KeyV" && at.editable) return undefined;
    const row = rows.find((r) => r.id === id);
    if (row && !row.reason) return row;
  }
  return undefined;
}
