// The caret around a menu: what had it when the menu opened gets it back when
// the menu closes, however it closes, unless the person put it somewhere else
// meanwhile.
import { useLayoutEffect } from "react";

/** What takes the caret when pressed: a press anywhere else moves it nowhere. */
const TAKES_CARET =
  "a[href], button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex], [contenteditable]:not([contenteditable=false]), summary, iframe";

/** Gives the caret back to `el` if it is still in the page and the caret stands on nothing, the page body or a menu. */
export function giveCaretBack(el: HTMLElement | null) {
  const a = document.activeElement;
  if (el && el.isConnected && (!a || a === document.body || a.closest?.("[role=menu]")))
    el.focus({ preventScroll: true });
}

/**
 * Remembers, as the menu opens, the element that has the caret (not the page
 * body), and gives the caret back to it as the menu closes. Call it before
 * the menu moves the caret onto its own rows.
 */
export function useCaretBack() {
  useLayoutEffect(() => {
    const a = document.activeElement;
    const back = a instanceof HTMLElement && a !== document.body ? a : null;
    return () => giveCaretBack(back);
  }, []);
}

/**
 * Whether a press lies outside the menu, so that the menu closes. A press on
 * something that takes no caret would leave it on the page body once the
 * menu gave it back; the press keeps it where the menu put it instead.
 */
export function pressedOutside(e: MouseEvent, menu: HTMLElement | null): boolean {
  const at = e.target as Element | null;
  if (!at || menu?.contains(at)) return false;
  if (!at.closest?.(TAKES_CARET)) e.preventDefault();
  return true;
}
