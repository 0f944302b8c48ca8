import { afterEach, describe, expect, it, vi } from "vitest";
import { makePageStore } from "../../core/state/store";
import { HOLD_DRAWS_MS, Work } from "./controller";

describe("the workspace's draws held", () => {
  afterEach(() => void vi.useRealTimers());
  const watched = () => {
    const store = makePageStore();
    const work = new Work(store);
    const drawn: number[] = [];
    work.subscribe(() => drawn.push(work.version));
    return { work, drawn };
  };

  it("draws what changed meanwhile once, when the last hold is released", () => {
    const { work, drawn } = watched();
    const first = work.holdDraws();
    const second = work.holdDraws();
    work.bump();
    work.bump();
    first();
    first();
    expect(drawn).toEqual([]);
    second();
    expect(drawn).toEqual([work.version]);
    work.bump();
    expect(drawn).toHaveLength(2);
  });

  it("draws nothing on release when nothing changed", () => {
    const { work, drawn } = watched();
    work.holdDraws()();
    expect(drawn).toEqual([]);
  });

  it("lets go by itself after its bound, and a late release changes nothing", () => {
    vi.useFakeTimers();
    const { work, drawn } = watched();
    const release = work.holdDraws();
    work.bump();
    vi.advanceTimersByTime(HOLD_DRAWS_MS - 1);
    expect(drawn).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(drawn).toHaveLength(1);
    const other = work.holdDraws();
    release();
    work.bump();
    expect(drawn).toHaveLength(1);
    other();
    expect(drawn).toHaveLength(2);
  });
});
