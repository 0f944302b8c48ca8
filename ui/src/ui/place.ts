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

/**
 * Where a hint stands: 4 pixels below its trigger (or to its right), on the
 * other side when the window has no room there, and always inside the window.
 */
export function hintPlace(
  trigger: { left: number; top: number; right: number; bottom: number },
  hint: { width: number; height: number },
  placement: "below" | "right",
  view: { width: number; height: number },
): { left: number; top: number } {
  const gap = 4;
  let { left, top } =
    placement === "right"
      ? { left: trigger.right + gap, top: trigger.top }
      : { left: trigger.left, top: trigger.bottom + gap };
  if (placement === "right" && left + hint.width > view.width && trigger.left - gap - hint.width >= 0)
    left = trigger.left - gap - hint.width;
  if (placement === "below" && top + hint.height > view.height && trigger.top - gap - hint.height >= 0)
    top = trigger.top - gap - hint.height;
  const kept = keptInside({ x: left, y: top }, hint, view);
  return { left: kept.x, top: kept.y };
}
