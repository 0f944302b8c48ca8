// Following the size of boxes whose answer writes a size of its own.

/**
 * Calls `act` in the frame after any of the boxes changes size; answers the
 * way to stop. A size written while the observer is told (a box's width, a
 * list's height that brings a scroll bar) is one the browser cannot tell in
 * the same frame, and it reports that as an error of the window's script;
 * written in the next frame, the change is told like any other.
 */
export function followSize(boxes: Element[], act: () => void): () => void {
  if (typeof ResizeObserver === "undefined") return () => {};
  let frame = 0;
  const seen = new ResizeObserver(() => {
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(act);
  });
  for (const b of boxes) seen.observe(b);
  return () => (seen.disconnect(), cancelAnimationFrame(frame));
}
