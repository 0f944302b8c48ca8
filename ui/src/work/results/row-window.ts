// Which of the grid's rows are drawn. Every row of the grid is one height,
// so the rows a scrolled grid shows follow from the scroll offset alone. A
// general list virtualiser keeps a measurement for every row and builds it
// again whenever the count changes, which a streaming result does with each
// run of chunks: 100,000 entries each time, made and collected while the
// rows still come. It also reads the element's size with a forced layout as
// the grid first draws, where a resize observer is told it after layout.
//
// Offsets are the rows' own, from the first row's top. The grid's head
// stays at the top of the scrolled box (it is sticky) and covers as much of
// the box as it is tall, so the rows in view are the box's height less the
// head's.
import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { flushSync } from "react-dom";
import { followSize } from "../../ui/follow-size";

/** A drawn row: its index and the offset of its top. */
export interface RowSpan {
  index: number;
  start: number;
}

/** The rows in view: the first and the last index (last < first for none). */
export function rowsInView(count: number, rowHeight: number, top: number, height: number): [number, number] {
  if (count <= 0 || rowHeight <= 0) return [0, -1];
  const last = count - 1;
  const first = Math.min(last, Math.max(0, Math.floor(top / rowHeight)));
  // A row whose top is at the view's end is not in view.
  const end = Math.max(first, Math.ceil((top + Math.max(0, height)) / rowHeight) - 1);
  return [first, Math.min(last, end)];
}

/** The rows to draw: those in view and `overscan` more on each side. */
export function rowsToDraw(count: number, rowHeight: number, top: number, height: number, overscan: number): RowSpan[] {
  const [first, last] = rowsInView(count, rowHeight, top, height);
  if (last < first) return [];
  const from = Math.max(0, first - overscan);
  const to = Math.min(count - 1, last + overscan);
  const out: RowSpan[] = new Array(to - from + 1);
  for (let i = from; i <= to; ++i) out[i - from] = { index: i, start: i * rowHeight };
  return out;
}

/**
 * The scroll offset that brings a row into view, or undefined when it is in
 * view already: a row below the view ends at the view's end, a row above it
 * starts at its top, and the last row scrolls the box to its end. `most` is
 * the box's largest scroll offset.
 */
export function offsetToShow(
  index: number,
  count: number,
  rowHeight: number,
  top: number,
  height: number,
  most: number,
): number | undefined {
  if (count <= 0) return undefined;
  const i = Math.max(0, Math.min(index, count - 1));
  const start = i * rowHeight;
  const end = start + rowHeight;
  const clamp = (x: number) => Math.max(0, Math.min(most, x));
  if (start >= top && end <= top + height) return undefined;
  if (end > top + height && rowHeight <= height) return i === count - 1 ? clamp(most) : clamp(end - height);
  return clamp(start);
}

interface View {
  top: number;
  height: number;
  first: number;
  last: number;
}

/**
 * The drawn rows of a scrolled box whose rows all have one height, kept as
 * the box scrolls and changes size. `head` is the element at the box's top
 * that covers the rows (none for a box without one).
 */
export function useRowWindow(
  box: RefObject<HTMLElement | null>,
  head: RefObject<HTMLElement | null>,
  count: number,
  rowHeight: number,
  overscan: number,
): { items: RowSpan[]; total: number; scrollToIndex(index: number): void } {
  const [view, setView] = useState<View>({ top: 0, height: 0, first: 0, last: -1 });
  // A count or a row height that changes keeps the offset; the rows in view
  // are read again from it.
  const [first, last] = rowsInView(count, rowHeight, view.top, view.height);
  const shown = first === view.first && last === view.last ? view : { ...view, first, last };
  const latest = useRef({ count, rowHeight, view: shown });
  latest.current = { count, rowHeight, view: shown };
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    let height = 0;
    // Drawn again only when the rows in view change, and at once: a scrolled
    // frame never shows the rows of the frame before it.
    const follow = () => {
      const { count, rowHeight, view } = latest.current;
      const top = el.scrollTop;
      const [first, last] = rowsInView(count, rowHeight, top, height);
      if (first === view.first && last === view.last && height === view.height) return;
      const next = { top, height, first, last };
      latest.current.view = next;
      flushSync(() => setView(next));
    };
    const onScroll = () => follow();
    el.addEventListener("scroll", onScroll, { passive: true });
    // Drawn in the frame after the box's size is told, not while the page's
    // observers are told it: a synchronous draw then commits every update
    // the page has waiting, and those change boxes other observers follow.
    const stop = followSize(head.current ? [el, head.current] : [el], () => {
      height = Math.max(0, el.clientHeight - (head.current?.offsetHeight ?? 0));
      follow();
    });
    return () => {
      el.removeEventListener("scroll", onScroll);
      stop();
    };
  }, [box, head]);
  const items = rowsToDraw(count, rowHeight, shown.top, shown.height, overscan);
  const scrollToIndex = useCallback(
    (index: number) => {
      const el = box.current;
      if (!el) return;
      const { count, rowHeight, view } = latest.current;
      const to = offsetToShow(index, count, rowHeight, el.scrollTop, view.height, el.scrollHeight - el.clientHeight);
      if (to !== undefined && to !== el.scrollTop) el.scrollTop = to;
    },
    [box],
  );
  return { items, total: Math.max(0, count) * rowHeight, scrollToIndex };
}
