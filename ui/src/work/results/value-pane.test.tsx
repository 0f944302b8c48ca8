// @vitest-environment happy-dom
import { act } from "react";
import { Provider } from "jotai";
import { afterEach, describe, expect, it } from "vitest";
import { makePageStore } from "../../core/state/store";
import { mountedComponents } from "../testing";
import { Work, WorkContext } from "../state";
import { ValuePane } from "./value-pane";

const { mount } = mountedComponents();

const PNG = "89504e470d0a1a0a";
/** A bytea cell's text: "\x" and two digits a byte. */
const hexCell = (bytes: number) => "\\x" + (PNG + "00".repeat(bytes - PNG.length / 2)).slice(0, 2 * bytes);

/** The browser's answer to bytes that start like a picture and are none: it does not decode them. */
function refusingDecoder() {
  (globalThis as { createImageBitmap?: unknown }).createImageBitmap = async () => {
    throw new DOMException("The source image could not be decoded.", "InvalidStateError");
  };
}
afterEach(() => void delete (globalThis as { createImageBitmap?: unknown }).createImageBitmap);

async function pane(cell: string, cutFrom?: number) {
  const w = new Work(makePageStore());
  w.surfaces.update("console-1", {
    columns: [{ name: "photo", class: "binary", typeName: "bytea" }] as never,
    selection: { anchor: { row: 0, column: 0 }, head: { row: 0, column: 0 } },
  });
  w.surfaces.buffer("console-1").append({
    rows: [[cell]],
    truncated: cutFrom === undefined ? [] : [{ row: 0, column: 0, bytes: cutFrom }],
  } as never);
  const host = await mount(
    <Provider store={makePageStore()}>
      <WorkContext.Provider value={w}>
        <ValuePane surface="console-1" order={undefined} rowsView />
      </WorkContext.Provider>
    </Provider>,
  );
  // What the browser answers of the picture has been drawn.
  await act(async () => {});
  return {
    said: [...host.querySelectorAll("p")].map((p) => p.textContent),
    buttons: [...host.querySelectorAll("button")].map((b) => b.textContent),
    picture: !!host.querySelector("canvas"),
    dump: host.querySelector("pre")?.textContent?.split("\n")[0] ?? null,
  };
}

describe("the value pane's picture", () => {
  const FIRST_LINE = "00000000  89 50 4e 47 0d 0a 1a 0a 00 00 00 00 00 00 00 00  .PNG............";

  // The grid's display limit cuts a bytea cell's text at 65,536 bytes: the
  // 32,767 bytes it still holds are the start of the picture, not a picture.
  it("says a picture cut at the display limit is cut, names the bytes it holds, and draws its dump", async () => {
    refusingDecoder();
    const got = await pane(hexCell(32_767), 120_303);
    expect(got).toEqual({
      said: [
        expect.stringContaining("photo"),
        "Only the start of the value is here: the whole of it holds 120,303 bytes. An export writes it whole.",
        "hex, as the server sent it",
        "A PNG image cut short: only its first 32,767 bytes are here, too few to draw it",
        "28,671 more bytes, not drawn",
        "The first 32,767 bytes of it, not text",
      ],
      buttons: [],
      picture: false,
      dump: FIRST_LINE,
    });
  });

  it("says so when a whole value that starts like a picture does not draw, and shows its bytes", async () => {
    refusingDecoder();
    const got = await pane(hexCell(64));
    expect({ ...got, said: got.said.slice(1) }).toEqual({
      said: [
        "hex, as the server sent it",
        "A PNG image, 64 bytes: it starts like one, and the rest of it does not draw",
        "64 bytes, not text",
      ],
      buttons: [],
      picture: false,
      dump: FIRST_LINE,
    });
  });
});
