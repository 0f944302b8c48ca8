// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useRef } from "react";
import { mountedComponents } from "../testing";
import { useRowWindow } from "./row-window";

const { mount } = mountedComponents();

// The browser's part, played by hand: the observers told of a size, and the
// frames asked for, run when the test says so.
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

const tellObservers = () => observers.forEach((tell) => tell());
const nextFrame = () => {
  const due = [...frames.values()];
  frames.clear();
  due.forEach((f) => f());
};

describe("the rows of a grid that grows", () => {
  // Drawn at once, the rows would commit every update the page has waiting
  // (a row of parts folding, a cut line's toggle) while the observers are told.
  it("draws the rows a grown grid shows in the next frame", async () => {
    function Rows() {
      const box = useRef<HTMLDivElement>(null);
      const head = useRef<HTMLDivElement>(null);
      const v = useRowWindow(box, head, 100, 20, 0);
      return (
        <div ref={box}>
          <div ref={head} />
          <output>{v.items.length}</output>
        </div>
      );
    }
    const host = await mount(<Rows />);
    const box = host.firstElementChild!;
    Object.defineProperty(box, "clientHeight", { get: () => 200 });
    const drawn = () => host.querySelector("output")!.textContent;
    const before = drawn();
    tellObservers();
    expect(drawn()).toBe(before);
    nextFrame();
    expect(drawn()).toBe("10");
  });
});
