// @vitest-environment happy-dom
import { act } from "react";
import { Provider } from "jotai";
import { describe, expect, it, vi } from "vitest";
import { mountedComponents } from "../testing";

vi.mock("../../core/ipc", async (real) => ({
  ...(await real<object>()),
  commands: (await real<typeof import("../../core/ipc")>()).commandsOver(async () => ({ ok: true, value: null })),
}));
const { ConsolePanel } = await import("./console");
const { Work, WorkContext } = await import("../state");
const { makePageStore } = await import("../../core/state/store");

const { mount, unmount } = mountedComponents();

describe("the console's editor", () => {
  it("hands the text back when its panel goes: what is loaded after is kept", async () => {
    const store = makePageStore();
    const w = new Work(store);
    w.console.setText("select 1", 0);
    await mount(
      <Provider store={store}>
        <WorkContext.Provider value={w}>
          <ConsolePanel />
        </WorkContext.Provider>
      </Provider>,
    );
    act(() => w.console.editor.replace("select 2"));
    expect(w.console.text).toBe("select 2");
    unmount();
    w.console.editor.load("select 3");
    w.console.stopReading();
    expect(w.console.text).toBe("select 3");
  });
});
