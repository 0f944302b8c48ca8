// A row of controls that stays one line high: what does not fit beside the
// rest folds under a "more" button at its end, in the order the row gives,
// and opens there in a panel drawn above every part of the window.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { MoreHorizontal } from "lucide-react";
import { Button } from "./blocks";
import { listPlace } from "./place";
import { foldedParts } from "./fold-plan";
import "../styles/fold.css";

export interface FoldItem {
  key: string;
  node: ReactNode;
  /** When it folds under "more": lower folds first; without it the part never folds. */
  fold?: number;
  /** The part takes the room left over in the line. */
  grow?: boolean;
  /** The least width (a CSS length) a part shrinks to before it folds; it takes the room left up to its own width. */
  min?: string;
  /**
   * How much of its own width (in em, at most) a shrinking part keeps before
   * the parts that fold earlier do: its words stay whole up to that width.
   */
  ask?: number;
}

const FOCUSABLE =
  "button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea, [tabindex='0'], a[href]";

/**
 * The room a part takes in the line: none when it draws nothing; when it
 * shrinks or grows, its least width, or its own width up to what it asks for
 * (its drawn width and what its shortened words hide).
 */
function partWidth(el: HTMLElement, ask: number | undefined): number | undefined {
  if (!el.firstChild) return undefined;
  const width = el.getBoundingClientRect().width;
  if (!el.classList.contains("is-grow") && !el.classList.contains("is-shrink")) return width;
  const style = getComputedStyle(el);
  const least = parseFloat(style.minWidth) || 0;
  if (ask === undefined) return least;
  let own = width;
  for (const t of el.querySelectorAll<HTMLElement>("[data-fold-text]")) own += t.scrollWidth - t.clientWidth;
  return Math.max(least, Math.min(own, ask * (parseFloat(style.fontSize) || 16)));
}

type Place = { left: number; top?: number; bottom?: number; maxHeight: number };

/**
 * Where the panel of "more" stands: under the strip that holds its button,
 * or above it when the window has more room there, ending where the button
 * ends, inside the window. Above, it is held by its bottom edge, so that words that wrap once
 * it stands there grow it upwards, never over its button or past the window.
 */
function panelPlace(p: HTMLElement, b: DOMRect, strip: DOMRect): Place {
  const view = { width: window.innerWidth, height: window.innerHeight };
  const size = { width: p.offsetWidth, height: p.offsetHeight };
  // Clear of the strip that holds the row: what it covers is the window's other parts, never the strip's own.
  const from = { left: b.left, width: b.width, top: strip.top, bottom: strip.bottom };
  const at = listPlace(from, size, view);
  const left = Math.max(0, Math.min(b.right - size.width, view.width - size.width));
  if (at.top >= from.bottom) return { left, top: at.top, maxHeight: at.maxHeight };
  return { left, bottom: view.height - (from.top - 2), maxHeight: at.maxHeight };
}

const samePlace = (was: Place | undefined, now: Place) =>
  was && was.left === now.left && was.top === now.top && was.bottom === now.bottom && was.maxHeight === now.maxHeight
    ? was
    : now;

/**
 * The row. Every part is drawn in it, a folded one out of sight and out of
 * reach there (so that its width is still known when the row widens again),
 * and a second time in the panel of "more" while that is open.
 */
export function FoldRow({ items, more, className }: { items: FoldItem[]; more: string; className?: string }) {
  const row = useRef<HTMLDivElement>(null);
  const moreBox = useRef<HTMLSpanElement>(null);
  const moreButton = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const [folded, setFolded] = useState<ReadonlySet<string>>(() => new Set());
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<Place>();
  const latest = useRef(items);
  latest.current = items;
  const keys = items.map((i) => i.key).join("\n");
  useLayoutEffect(() => {
    const el = row.current;
    if (!el) return;
    const plan = () => {
      const style = getComputedStyle(el);
      const gap = parseFloat(style.columnGap) || 0;
      const room = el.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
      const parts = Array.from(el.querySelectorAll<HTMLElement>(":scope > [data-fold]"));
      const given = new Map(latest.current.map((i) => [i.key, i]));
      const spans = parts.map((p) => {
        const i = given.get(p.dataset.fold ?? "");
        return { width: partWidth(p, i?.ask), fold: i?.fold };
      });
      const out = foldedParts(spans, room, gap, moreBox.current?.getBoundingClientRect().width ?? 0);
      const next = [...out].map((i) => parts[i].dataset.fold ?? "");
      setFolded((was) => (was.size === next.length && next.every((k) => was.has(k)) ? was : new Set(next)));
    };
    plan();
    if (typeof ResizeObserver === "undefined") return;
    // The row's width, and each part's as its words, its language or the type size change.
    const seen = new ResizeObserver(plan);
    seen.observe(el);
    for (const p of el.querySelectorAll(":scope > [data-fold]")) seen.observe(p);
    if (moreBox.current) seen.observe(moreBox.current);
    return () => seen.disconnect();
  }, [keys]);
  const foldedItems = items.filter((i) => folded.has(i.key));
  const shown = open && foldedItems.length > 0;
  const close = (back: boolean) => {
    setOpen(false);
    const at = document.activeElement;
    if (back || !at || at === document.body || panel.current?.contains(at)) moreButton.current?.focus();
  };
  useLayoutEffect(() => {
    const p = panel.current;
    if (!shown || !p) return setPlace(undefined);
    if (p.showPopover && !p.matches(":popover-open")) p.showPopover();
    const put = () => {
      const b = moreButton.current?.getBoundingClientRect();
      const strip = (row.current?.parentElement ?? row.current)?.getBoundingClientRect();
      if (b && strip) setPlace((was) => samePlace(was, panelPlace(p, b, strip)));
    };
    put();
    // Its parts draw their words at the width it is given: it is placed again as its size changes.
    if (typeof ResizeObserver === "undefined") return;
    const seen = new ResizeObserver(put);
    seen.observe(p);
    return () => seen.disconnect();
  }, [shown, foldedItems.length]);
  // The caret goes into the panel once it stands where it is drawn.
  const placed = shown && place !== undefined;
  useLayoutEffect(() => {
    if (placed) panel.current?.querySelector<HTMLElement>(FOCUSABLE)?.focus();
  }, [placed]);
  useLayoutEffect(() => {
    if (!shown) return;
    const away = (e: Event) => {
      const at = e.target instanceof Node ? e.target : null;
      if (at && (panel.current?.contains(at) || moreButton.current?.contains(at))) return;
      setOpen(false);
    };
    // A panel of facts alone holds nothing the caret can go to, so Escape
    // reaches it from wherever the caret is: it closes, and the caret goes to
    // its button. One pressed inside the panel the panel took already; one
    // pressed in a dialog is the dialog's.
    const escape = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      const at = e.target instanceof Element ? e.target : null;
      if (at?.closest("dialog, [role=dialog], [role=alertdialog]")) return;
      e.preventDefault();
      close(true);
    };
    document.addEventListener("mousedown", away);
    document.addEventListener("keydown", escape);
    return () => {
      document.removeEventListener("mousedown", away);
      document.removeEventListener("keydown", escape);
    };
  }, [shown]);
  return (
    <div ref={row} className={`quorvantel-fold${className ? ` ${className}` : ""}`}>
      {items.map((i) => {
        const gone = folded.has(i.key);
        return (
          <div
            key={i.key}
            data-fold={i.key}
            className={`quorvantel-fold-part${i.grow ? " is-grow" : ""}${i.min ? " is-shrink" : ""}${gone ? " is-folded" : ""}`}
            style={i.min ? { minWidth: i.min } : undefined}
            inert={gone}
            aria-hidden={gone || undefined}
          >
            {i.node}
          </div>
        );
      })}
      <span
        ref={moreBox}
        className={`quorvantel-fold-more${foldedItems.length ? "" : " is-idle"}`}
        inert={!foldedItems.length}
        aria-hidden={!foldedItems.length || undefined}
      >
        <Button
          ref={moreButton}
          small
          look="glyph"
          icon={MoreHorizontal}
          label={more}
          aria-expanded={shown}
          aria-haspopup="true"
          onClick={() => (shown ? close(true) : setOpen(true))}
        />
      </span>
      {shown && (
        <div
          ref={panel}
          popover="manual"
          role="group"
          aria-label={more}
          className="quorvantel-fold-panel"
          style={place ?? { visibility: "hidden", left: 0, top: 0 }}
          onKeyDown={(e) => {
            if (e.key !== "Escape" || e.defaultPrevented) return;
            e.preventDefault();
            e.stopPropagation();
            close(true);
          }}
          onClick={(e) => {
            // A plain action done from the panel closes it; a control that opens a list of its own keeps it.
            const b = e.target instanceof Element ? e.target.closest("button") : null;
            if (b && !b.disabled && !b.hasAttribute("aria-haspopup") && !b.hasAttribute("aria-expanded"))
              queueMicrotask(() => close(false));
          }}
        >
          {foldedItems.map((i) => (
            <div key={i.key} className="quorvantel-fold-panel-part">
              {i.node}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
