import { describe, expect, it } from "vitest";
import { foldedParts, type FoldSpan } from "./fold-plan";

const part = (width: number | undefined, fold?: number): FoldSpan => ({ width, fold });

describe("the parts of a row that fold under more", () => {
  it.each<[string, FoldSpan[], number, number[]]>([
    ["all fit: nothing folds, however little room more would leave", [part(100, 1), part(100, 2)], 210, []],
    // 100 + 10 + 100 + 10 + 100 = 320 against 300: folding one leaves 210 + more's 30 and gap.
    ["the lowest folds first", [part(100, 3), part(100, 1), part(100, 2)], 300, [1]],
    ["of equals the last folds first", [part(100, 1), part(100, 1), part(100, 1)], 300, [2]],
    ["folding goes on until what stays fits beside more", [part(100), part(100, 1), part(100, 2)], 200, [1, 2]],
    ["a part that never folds stays though it cannot fit", [part(400), part(50, 1)], 300, [1]],
    ["a part that draws nothing takes no room and no gap", [part(100, 1), part(undefined, 2), part(190)], 300, []],
    // The least width of a part that shrinks counts, and zero of a gap that grows, with its gap.
    ["a growing gap of no width still takes its gap", [part(100, 1), part(0), part(190)], 300, [0]],
  ])("%s", (_what, spans, room, want) => {
    expect([...foldedParts(spans, room, 10, 30)].sort()).toEqual(want);
  });
});
