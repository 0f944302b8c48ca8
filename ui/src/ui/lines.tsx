// Texts held to one line each in a strip or under a panel: what does not fit
// ends in "…" with its whole text as the hint, and a "Read all" in the strip
// lets them stand whole until "Shorten" folds them again.
import { useLayoutEffect, useRef, useState, type RefObject } from "react";
import { useT } from "../core/i18n/index";
import { Button } from "./blocks";

/** Whether a text of the box, held to its line, is cut short; followed as the box and its words change. */
export function useCutLines(box: RefObject<HTMLElement | null>, held: boolean, texts: string): boolean {
  const [cut, setCut] = useState(false);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || !held) return;
    const look = () =>
      setCut(Array.from(el.querySelectorAll<HTMLElement>(texts)).some((p) => p.scrollWidth > p.clientWidth + 1));
    look();
    if (typeof ResizeObserver === "undefined") return;
    const seen = new ResizeObserver(look);
    seen.observe(el);
    const words = new MutationObserver(look);
    words.observe(el, { childList: true, subtree: true, characterData: true });
    return () => (seen.disconnect(), words.disconnect());
  });
  return cut;
}

/**
 * The lines of a box: `box` goes on it (it carries `data-lines`, and the
 * class "is-whole" while `whole`), its texts are the elements under it that
 * match `texts`, and `toggle` is the button to draw among them, there only
 * while one of them is cut or they stand whole.
 */
export function useLines<E extends HTMLElement>(texts = "[data-line]") {
  const t = useT();
  const box = useRef<E>(null);
  const [whole, setWhole] = useState(false);
  const cut = useCutLines(box, !whole, texts);
  const toggle =
    cut || whole ? (
      <Button small look="ghost" aria-expanded={whole} data-lines-toggle="" onClick={() => setWhole(!whole)}>
        {t(whole ? "lines.short" : "lines.whole")}
      </Button>
    ) : null;
  return { box, whole, toggle };
}
