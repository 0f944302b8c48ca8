// Keyboard shortcuts: a key press, whether it is a chord, and the command row
// a press runs.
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
