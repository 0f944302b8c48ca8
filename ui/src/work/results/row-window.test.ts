import { describe, expect, it } from "vitest";
import { offsetToShow, rowsInView, rowsToDraw } from "./row-window";

describe("the rows in view", () => {
  // count, row height, offset, height → first, last
  it.each([
    ["an empty grid", 0, 26, 0, 260, [0, -1]],
    ["the top, rows filling the view exactly", 100, 26, 0, 260, [0, 9]],
    ["a row cut at the view's end is in view", 100, 26, 0, 270, [0, 10]],
    ["a row cut at the view's top is in view", 100, 26, 13, 260, [0, 10]],
    ["a view not measured yet shows its first row", 100, 26, 52, 0, [2, 2]],
    ["fewer rows than the view holds", 3, 26, 0, 260, [0, 2]],
    ["an offset past the end (a count that shrank)", 10, 26, 5000, 260, [9, 9]],
    ["the last rows of 100,000", 100_000, 26, 100_000 * 26 - 260, 260, [99_990, 99_999]],
  ])("%s", (_, count, h, top, height, want) => {
    expect(rowsInView(count as number, h as number, top as number, height as number)).toEqual(want);
  });

  it("draws the overscan on each side, never past the ends, each row at its own offset", () => {
    expect(rowsToDraw(100, 20, 400, 100, 3).map((r) => [r.index, r.start])).toEqual(
      [17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27].map((i) => [i, i * 20]),
    );
    expect(rowsToDraw(100, 20, 0, 100, 8).map((r) => r.index)).toEqual([...Array(13).keys()]);
    expect(rowsToDraw(5, 20, 0, 100, 8).map((r) => r.index)).toEqual([0, 1, 2, 3, 4]);
    expect(rowsToDraw(0, 20, 0, 100, 8)).toEqual([]);
  });
});

describe("the offset that shows a row", () => {
  // A view of 10 rows of 20 at offset 200 (rows 10 to 19), of 100 rows, at most 1,800.
  it.each([
    ["a row in view stays where it is", 15, undefined],
    ["the first row in view stays", 10, undefined],
    ["the last row in view stays", 19, undefined],
    ["the next row below ends at the view's end", 20, 220],
    ["a row far below ends at the view's end", 60, 1020],
    ["the row above starts at the view's top", 9, 180],
    ["the first row scrolls to the top", 0, 0],
    ["the last row scrolls to the end", 99, 1800],
    ["an index past the end is the last row", 500, 1800],
  ])("%s", (_, index, want) => {
    expect(offsetToShow(index as number, 100, 20, 200, 200, 1800)).toBe(want);
  });

  it("shows a row half hidden at either end whole", () => {
    expect(offsetToShow(10, 100, 20, 210, 200, 1800)).toBe(200);
    expect(offsetToShow(20, 100, 20, 190, 200, 1800)).toBe(220);
  });

  it("scrolls nothing in an empty grid", () => {
    expect(offsetToShow(0, 0, 20, 0, 200, 0)).toBeUndefined();
  });
});
