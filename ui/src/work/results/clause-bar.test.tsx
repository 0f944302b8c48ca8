// @vitest-environment happy-dom
import { act } from "react";
import { Provider } from "jotai";
import { describe, expect, it } from "vitest";
import { answerCalls } from "../../core/ipc";
import { makePageStore } from "../../core/state/store";
import { mountedComponents } from "../testing";
import { Work, WorkContext } from "../state";
import { ClauseBar } from "./clause-bar";

const { mount } = mountedComponents();
const type = (box: HTMLInputElement, text: string) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(box, text);
  box.dispatchEvent(new Event("input", { bubbles: true }));
};

describe("the condition builder", () => {
  // Each keystroke in a rule's value composes the filter again; the answers
  // come back the other way round.
  it("writes the filter of the rules as they stand over a late filter of the rules before", async () => {
    const composed: Array<{ rules: unknown; answer: (where: string) => void }> = [];
    answerCalls(async (cmd, args) =>
      cmd === "compose_filter" ? new Promise((answer) => composed.push({ rules: args.rules, answer })) : null,
    );
    const store = makePageStore();
    const w = new Work(store);
    w.surfaces.update("console-1", {
      session: "s",
      sql: "select * from orders",
      columns: [{ name: "city", class: "text" }] as never,
      outcome: { filterable: true, sortable: true } as never,
    });
    const host = await mount(
      <Provider store={store}>
        <WorkContext.Provider value={w}>
          <ClauseBar surface="console-1" sessionOpen />
        </WorkContext.Provider>
      </Provider>,
    );
    const button = (name: string) => [...host.querySelectorAll("button")].find((b) => b.textContent === name)!;
    await act(async () => button("Build a condition").click());
    await act(async () => button("Add a condition").click());
    const value = () => host.querySelector<HTMLInputElement>("[aria-label=Value]")!;
    await act(async () => type(value(), "Ro"));
    await act(async () => type(value(), "Rome"));
    const [, ro, rome] = composed;
    await act(async () => rome.answer("city = 'Rome'"));
    await act(async () => ro.answer("city = 'Ro'"));
    expect(host.querySelector<HTMLInputElement>("[aria-label=WHERE]")!.value).toBe("city = 'Rome'");
  });
});
