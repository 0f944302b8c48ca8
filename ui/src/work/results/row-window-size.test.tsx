// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { useRef } from "react";
import { mountedComponents, sizesByHand } from "../testing";
import { useRowWindow } from "./row-window";

const { mount } = mountedComponents();

const { tellObservers, nextFrame } = sizesByHand();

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
