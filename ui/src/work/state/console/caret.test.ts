import { describe, expect, it } from "vitest";
import { CaretHistory } from "./caret";

describe("caret history", () => {
  it("records jumps, moves back and forward, and drops what lay ahead on a new jump", () => {
    const h = new CaretHistory();
    expect([h.canBack(), h.canForward()]).toEqual([false, false]);
    h.jump(5, 5);
    expect(h.places).toEqual([]);
    h.jump(0, 40);
    h.jump(40, 90);
    expect(h.places).toEqual([0, 40, 90]);
    expect([h.back(), h.back(), h.back()]).toEqual([40, 0, undefined]);
    expect(h.forward()).toBe(40);
    h.jump(40, 7);
    expect(h.places).toEqual([0, 40, 7]);
    expect(h.canForward()).toBe(false);
    // The caret moved by hand from 7 to 60: back from the next jump returns to 60.
    h.jump(60, 3);
    expect(h.places).toEqual([0, 40, 7, 60, 3]);
    expect(h.back()).toBe(60);
  });
});
