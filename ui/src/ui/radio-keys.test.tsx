// @vitest-environment happy-dom
import { act, useState } from "react";
import { describe, expect, it } from "vitest";
import { Segmented, Toolbar } from "./blocks";
import { installToolbarKeys } from "./toolbar-keys";
import { mountedComponents } from "../work/testing";

const { mount } = mountedComponents();
const OPTIONS = ["off", "encrypt", "verify"].map((value) => ({ value, label: value }));

/** A segmented choice that keeps what it is told, as the pages' choices do. */
function Choice({ start }: { start: string }) {
  const [value, setValue] = useState(start);
  return <Segmented label="Encryption" value={value} options={OPTIONS} onChange={setValue} />;
}

const radios = (host: HTMLElement) => [...host.querySelectorAll<HTMLButtonElement>("[role=radio]")];
const checked = (host: HTMLElement) => radios(host).findIndex((r) => r.getAttribute("aria-checked") === "true");
const stops = (host: HTMLElement) => radios(host).map((r) => r.tabIndex);

describe("a radio group of buttons worked by its keys", () => {
  it("is one Tab stop: its checked option, or its first when none is", async () => {
    for (const [start, want] of [
      ["encrypt", [-1, 0, -1]],
      ["verify", [-1, -1, 0]],
      ["not among them", [0, -1, -1]],
    ] as const) {
      const host = await mount(<Choice start={start} />);
      expect(stops(host), start).toEqual(want);
    }
  });

  it("moves the choice and the caret with the arrows, wrapping at either end, and the Tab stop with them", async () => {
    for (const [start, key, want] of [
      [0, "ArrowRight", 1],
      [0, "ArrowDown", 1],
      [2, "ArrowRight", 0],
      [2, "ArrowDown", 0],
      [1, "ArrowLeft", 0],
      [1, "ArrowUp", 0],
      [0, "ArrowLeft", 2],
      [0, "ArrowUp", 2],
      [1, "Home", 1],
      [1, "Enter", 1],
    ] as const) {
      const host = await mount(<Choice start={OPTIONS[start].value} />);
      radios(host)[start].focus();
      await act(async () => radios(host)[start].dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true })));
      const what = `${key} from ${start}`;
      expect(checked(host), what).toBe(want);
      expect(document.activeElement, what).toBe(radios(host)[want]);
      expect(stops(host).indexOf(0), what).toBe(want);
    }
  });

  // In a toolbar the group is a stretch of the toolbar: its arrows move the caret through it and on.
  it("in a toolbar keeps every option a stop of the toolbar's arrows, checked by Space or a click only", async () => {
    installToolbarKeys();
    const host = await mount(
      <Toolbar label="Stage">
        <Choice start="off" />
        <button type="button">after</button>
      </Toolbar>,
    );
    expect(stops(host)).toEqual([0, 0, 0]);
    radios(host)[0].focus();
    for (const want of ["encrypt", "verify", "after"]) {
      const at = document.activeElement!;
      await act(async () => at.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true })));
      expect(document.activeElement!.textContent).toBe(want);
    }
    expect(checked(host)).toBe(0);
  });
});
