// Find and replace in the console's text: every occurrence of the needle,
// overlapping ones too, ignoring case the way the person's language does.

/**
 * The text with each character lower-cased in the locale, except a character
 * whose lower case has another length (the dotted capital I, for one), which
 * stays as it is so that offsets in the folded text are offsets in the text.
 */
export function foldCase(text: string, locale?: string): string {
  let out = "";
  for (const ch of text) {
    const low = ch.toLocaleLowerCase(locale);
    out += low.length === ch.length ? low : ch;
  }
  return out;
}

export interface Hit {
  from: number;
  to: number;
}

/** Every occurrence of the needle in the text, overlapping ones included, in order. */
export function findAll(text: string, needle: string, locale?: string): Hit[] {
  if (needle === "") return [];
  const hay = foldCase(text, locale);
  const pin = foldCase(needle, locale);
  const out: Hit[] = [];
  for (let at = hay.indexOf(pin); at >= 0; at = hay.indexOf(pin, at + 1)) out.push({ from: at, to: at + pin.length });
  return out;
}

/** The hits that do not overlap an earlier one, from the start: what "Replace all" swaps. */
export function apart(hits: readonly Hit[]): Hit[] {
  const out: Hit[] = [];
  let end = -1;
  for (const h of hits) {
    if (h.from < end) continue;
    out.push(h);
    end = h.to;
  }
  return out;
}

/** The current hit kept in range of a list that changed; none without hits. */
export function keepInRange(current: number, count: number): number {
  if (count === 0) return -1;
  return Math.max(0, Math.min(current, count - 1));
}

/** The next or previous hit, wrapping; from no current hit, the first at or after the caret (or the last before it). */
export function step(hits: readonly Hit[], current: number, by: 1 | -1, caret: number): number {
  if (hits.length === 0) return -1;
  if (current < 0) {
    if (by > 0) {
      const i = hits.findIndex((h) => h.from >= caret);
      return i < 0 ? 0 : i;
    }
    for (let i = hits.length - 1; i >= 0; i--) if (hits[i].from < caret) return i;
    return hits.length - 1;
  }
  return (current + by + hits.length) % hits.length;
}
