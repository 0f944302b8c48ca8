// The command palette's filter and the bookmark list's toggle.
import type { Bookmark } from "../bindings/types";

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
