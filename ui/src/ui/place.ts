// Where a pop-up stands: drawn above every panel (or in the dialog that
// opened it) and kept inside the window.

/**
 * Where a pop-up (a menu, a select's list) is drawn: in the open modal dialog
 * that holds what opened it (the page's top layer, where nothing else can be
 * pressed), else at the end of the page, above every panel and its edges.
 */
export function popupHost(from: Element | null | undefined): Element {
  return from?.closest?.("dialog[open]") ?? document.body;
}

/** A box of this size at a point, moved so that it stays inside the window; the top-left corner wins when it cannot. */
export function keptInside(
  at: { x: number; y: number },
  box: { width: number; height: number },
  view: { width: number; height: number },
): { x: number; y: number } {
  return {
    x: Math.max(0, Math.min(at.x, view.width - box.width)),
    y: Math.max(0, Math.min(at.y, view.height - box.height)),
  };
}

/**
 * A select's list under its button, or above it when the window has more room
 * there; as wide as the button at least, inside the window, scrolling when
 * taller than the room it has.
 */
export function listPlace(
  button: { left: number; top: number; bottom: number; width: number },
  list: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number; maxHeight: number } {
  const below = view.height - button.bottom - 4;
  const above = button.top - 4;
  const up = list.height > below && above > below;
  const maxHeight = Math.max(48, up ? above : below);
  const height = Math.min(list.height, maxHeight);
  const left = Math.max(0, Math.min(button.left, view.width - Math.max(list.width, button.width)));
  return { left, top: up ? button.top - 2 - height : button.bottom + 2, maxHeight };
}

/**
 * How many of a menu bar's groups stand in the bar, the rest folded under one
 * button at its end: as many from the start as fit beside that button, or all
 * of them when all fit without it. The button itself stays even when nothing
 * fits beside it, so every group is still one press away.
 */
export function groupsThatFit(widths: number[], fold: number, gap: number, room: number): number {
  const all = widths.reduce((sum, w, i) => sum + w + (i ? gap : 0), 0);
  if (all <= room) return widths.length;
  let used = fold;
  let n = 0;
  while (n < widths.length && used + gap + widths[n] <= room) used += gap + widths[n++];
  return n;
}
