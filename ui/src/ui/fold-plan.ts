// Which parts of a one-line row fold under its "more" button when the row is
// too narrow for all of them.

export interface FoldSpan {
  /**
   * The room the part takes in the line: its own width, or its least width
   * when it shrinks; none when it is not drawn at all (it then takes no gap
   * either).
   */
  width: number | undefined;
  /** When it folds: lower folds first; none never folds. */
  fold?: number;
}

/**
 * The parts that fold (by their place in the row). Nothing folds while every
 * part fits; otherwise the parts fold in their order (the last of equals
 * first) until what stays fits beside the "more" button.
 */
export function foldedParts(spans: FoldSpan[], room: number, gap: number, more: number): Set<number> {
  const out = new Set<number>();
  const shown = spans.filter((s) => s.width !== undefined);
  const line = (n: number, sum: number) => sum + gap * Math.max(0, n - 1);
  let sum = shown.reduce((a, s) => a + s.width!, 0);
  let n = shown.length;
  if (line(n, sum) <= room + 0.5) return out;
  const budget = room - more - gap;
  const order = spans
    .map((s, i) => ({ s, i }))
    .filter((x) => x.s.fold !== undefined && x.s.width !== undefined)
    .sort((a, b) => a.s.fold! - b.s.fold! || b.i - a.i);
  for (const { s, i } of order) {
    if (line(n, sum) <= budget + 0.5) break;
    out.add(i);
    sum -= s.width!;
    n--;
  }
  return out;
}
