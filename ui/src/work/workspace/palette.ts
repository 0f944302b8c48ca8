// The command palette's filter and a menu's place inside the window.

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

/** A menu's place at a point, moved so that its box stays inside the window (the top-left corner wins when it cannot). */
export { keptInside as fitted } from "../../ui/place";
