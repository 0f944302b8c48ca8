// The arrow keys inside every element of role toolbar, whether drawn by the
// Toolbar block or by hand: one listener of the page's, so that no toolbar
// is left out and none is moved through twice.

/** Where the caret keeps its keys for itself: text, lists and the controls that step a value. */
const KEEPS_KEYS =
  "input, textarea, select, [contenteditable]:not([contenteditable=false]), [role=combobox], [role=slider], [role=spinbutton], [role=menuitem], [role=menuitemcheckbox], [role=menuitemradio], [role=option]";
// Boxes and selects are reached by Tab: a closed select would take the next
// arrow as a new choice (a statement's commit mode, say) instead of moving on.
const CONTROLS = "button, [tabindex], a[href]";

/**
 * The controls of a toolbar the arrow keys stop at, in the order they stand
 * in. A tool marked unavailable is stepped over like a disabled one; it stays
 * in the tab order and under the pointer, where its hint says why it cannot act.
 */
export function toolbarStops(bar: Element): HTMLElement[] {
  return Array.from(bar.querySelectorAll<HTMLElement>(CONTROLS)).filter(
    (el) =>
      !(el as HTMLButtonElement).disabled &&
      el.getAttribute("aria-disabled") !== "true" &&
      el.tabIndex >= 0 &&
      !el.closest("[hidden], [inert]") &&
      (typeof el.checkVisibility !== "function" || el.checkVisibility()) &&
      // A control of a toolbar inside this one belongs to that one.
      el.closest("[role=toolbar]") === bar,
  );
}

/**
 * Moves the caret for a key pressed inside a toolbar; answers whether it did.
 * A key another handler took, a key of the caret's own control, and any key
 * but the toolbar's arrows, Home and End are left alone.
 */
export function toolbarKey(e: KeyboardEvent): boolean {
  if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return false;
  const at = e.target instanceof Element ? e.target : null;
  const bar = at?.closest("[role=toolbar]");
  if (!at || !bar || at.closest(KEEPS_KEYS)) return false;
  const vertical = bar.getAttribute("aria-orientation") === "vertical";
  const back = vertical ? "ArrowUp" : "ArrowLeft";
  const on = vertical ? "ArrowDown" : "ArrowRight";
  if (![back, on, "Home", "End"].includes(e.key)) return false;
  const stops = toolbarStops(bar);
  if (stops.length === 0) return false;
  const n = stops.length;
  const i = stops.findIndex((el) => el === at || el.contains(at));
  // From a control the keys step over (an unavailable tool reached by Tab), the
  // neighbours are the stops on either side of where the caret stands.
  const after = i >= 0 ? i + 1 : stops.findIndex((el) => follows(at, el));
  const before = i >= 0 ? i - 1 : (after < 0 ? n : after) - 1;
  const next = after < 0 ? 0 : after % n;
  const previous = (before + n) % n;
  const to = e.key === "Home" ? 0 : e.key === "End" ? n - 1 : e.key === on ? next : previous;
  e.preventDefault();
  stops[to].focus();
  return true;
}

/** Whether `el` stands after `at` in the page. */
const follows = (at: Element, el: Element) => (at.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;

/** Installed once by the entry of every page, after the page's own handlers (which run on the way up). */
export function installToolbarKeys(d: Document = document): void {
  d.addEventListener("keydown", (e) => void toolbarKey(e));
}
