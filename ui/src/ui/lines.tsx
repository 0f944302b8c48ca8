// Texts held to one line each in a strip or under a panel: what does not fit
// ends in "…" with its whole text as the hint, and a "Read all" in the strip
// lets them stand whole until "Shorten" folds them again.
import { useLayoutEffect, useState } from "react";
import { useT } from "../core/i18n/index";
import { Button } from "./blocks";

/** Whether a text of the box, held to its line, is cut short; followed as the box and its words change. */
export function useCutLines(el: HTMLElement | null, held: boolean, texts: string): boolean {
  const [cut, setCut] = useState(false);
  // Set up once per box: the observers see every later change of its size
  // and words, so a redraw of the page around it asks for nothing.
  useLayoutEffect(() => {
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
  }, [el, held, texts]);
  return cut;
}

/**
 * The lines of a box: `box` goes on it (it carries `data-lines`, and the
 * class "is-whole" while `whole`), its texts are the elements under it that
 * match `texts`, `cut` says whether one of them is cut short now, and
 * `toggle` is the button to draw among them, there only while one of them is
 * cut or they stand whole.
 */
export function useLines<E extends HTMLElement>(texts = "[data-line]") {
  const t = useT();
  // A box that comes and goes (a strip with nothing to say draws none) is
  // followed from whenever it stands.
  const [el, box] = useState<E | null>(null);
  const [whole, setWhole] = useState(false);
  const cut = useCutLines(el, !whole, texts);
  const toggle =
    cut || whole ? (
      <Button small look="ghost" aria-expanded={whole} data-lines-toggle="" onClick={() => setWhole(!whole)}>
        {t(whole ? "lines.short" : "lines.whole")}
      </Button>
    ) : null;
  return { box, whole, cut, toggle };
}
