// @vitest-environment happy-dom
import { act } from "react";
import { Provider } from "jotai";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { SessionInfo } from "../../bindings/types";
import { answerCalls } from "../../core/ipc";
import { chosenConnectionAtom, makePageStore, sessionsAtom } from "../../core/state/store";
import { mountedComponents, treeNode } from "../testing";
import { Work, WorkContext } from "../state";
import { CatalogueSearch } from "./toolbar";

const { mount } = mountedComponents();
afterEach(() => vi.useRealTimers());
const session = {
  id: "s",
  connectionId: "c",
  connectionName: "Shop",
  commitMode: "autocommit",
  access: "readWrite",
  production: false,
  capabilities: { transactions: true, duties: ["search"], cancelDiscardsTransaction: false, shapes: ["rows"] },
} as unknown as SessionInfo;
const type = (box: HTMLInputElement, text: string) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(box, text);
  box.dispatchEvent(new Event("input", { bubbles: true }));
};

describe("the catalogue search", () => {
  // The same words looked for again, a table made between: the first search is answered last.
  it("shows the hits of the latest search over a late answer of an earlier one", async () => {
    vi.useFakeTimers();
    const searches: Array<(hits: unknown) => void> = [];
    answerCalls((cmd) =>
      cmd === "search_catalog"
        ? new Promise((answer) => searches.push(answer))
        : Promise.resolve(cmd === "tree_children" ? [] : null),
    );
    const store = makePageStore();
    store.set(sessionsAtom, [session]);
    store.set(chosenConnectionAtom, "c");
    const w = new Work(store);
    const host = await mount(
      <Provider store={store}>
        <WorkContext.Provider value={w}>
          <CatalogueSearch />
        </WorkContext.Provider>
      </Provider>,
    );
    const box = host.querySelector<HTMLInputElement>("input[type=search]")!;
    for (const text of ["orders", "orders_", "orders"]) {
      await act(async () => type(box, text));
      await act(async () => void vi.advanceTimersByTime(250));
    }
    expect(searches).toHaveLength(3);
    await act(async () => searches[2]([treeNode("table", ["db", "public", "orders"])]));
    await act(async () => searches[0]([]));
    expect([...host.querySelectorAll(".quorvantel-search-hits li")].map((li) => li.textContent)).toEqual([
      expect.stringContaining("orders"),
    ]);
  });
});
