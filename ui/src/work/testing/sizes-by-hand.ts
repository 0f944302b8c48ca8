import { afterEach, beforeEach, vi } from "vitest";

/**
 * The browser's part in following a size, played by hand: the resize
 * observers are told of a size, and the frames asked for run, when the test
 * says so. Called at a test file's top, it stands in for both around each
 * test.
 */
export function sizesByHand() {
  let observers: Array<() => void> = [];
  let frames = new Map<number, () => void>();
  beforeEach(() => {
    observers = [];
    frames = new Map();
    let next = 0;
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(tell: () => void) {
          observers.push(tell);
        }
        observe() {}
        disconnect() {}
      },
    );
    vi.stubGlobal("requestAnimationFrame", (f: () => void) => (frames.set(++next, f), next));
    vi.stubGlobal("cancelAnimationFrame", (n: number) => void frames.delete(n));
  });
  afterEach(() => vi.unstubAllGlobals());
  return {
    tellObservers: () => observers.forEach((tell) => tell()),
    nextFrame: () => {
      const due = [...frames.values()];
      frames.clear();
      due.forEach((f) => f());
    },
  };
}
