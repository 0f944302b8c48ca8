// @vitest-environment happy-dom
import { act } from "react";
import { Provider } from "jotai";
import { describe, expect, it } from "vitest";
import { makePageStore } from "../../core/state/store";
import { mountedComponents } from "../testing";
import { Work, WorkContext } from "../state";
import { ResultViewTabs } from "./result";

const { mount } = mountedComponents();

describe("the result's view tabs", () => {
  // Rows, Chart and Plan; each key leaves the caret, the one tab stop and
  // the selection on the same tab, wrapping at either end.
  it.each([
    ["rows", "ArrowRight", "Chart"],
    ["rows", "ArrowLeft", "Plan"],
    ["plan", "ArrowRight", "Rows"],
    ["rows", "End", "Plan"],
    ["plan", "Home", "Rows"],
  ] as const)("from %s, %s moves the caret and the tab stop with the selection to %s", async (from, key, to) => {
    const w = new Work(makePageStore());
    w.surfaces.update("console-1", {
      view: from,
      chartShown: true,
      plan: { plan: { root: { label: "Seq Scan", children: [] }, executed: false } } as never,
    });
    const store = makePageStore();
    const host = await mount(
      <Provider store={store}>
        <WorkContext.Provider value={w}>
          <ResultViewTabs surface="console-1" />
        </WorkContext.Provider>
      </Provider>,
    );
    const tabs = () => [...host.querySelectorAll<HTMLElement>("[role=tab]")];
    const start = tabs().find((b) => b.tabIndex === 0)!;
    start.focus();
    await act(async () => {
      start.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    });
    const selected = tabs().filter((b) => b.getAttribute("aria-selected") === "true");
    expect({
      selected: selected.map((b) => b.textContent),
      stops: tabs()
        .filter((b) => b.tabIndex === 0)
        .map((b) => b.textContent),
      caret: document.activeElement?.textContent,
    }).toEqual({ selected: [to], stops: [to], caret: to });
  });
});
