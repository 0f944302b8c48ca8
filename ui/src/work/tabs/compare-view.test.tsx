// @vitest-environment happy-dom
import { act } from "react";
import { Provider, createStore } from "jotai";
import { describe, expect, it, vi } from "vitest";
import type { SessionInfo } from "../../bindings/types";
import { sessionsAtom } from "../../core/state/store";
import { compareKey } from "../state/tabs";
import { mountedComponents } from "../testing";

const ipc = vi.hoisted(() => ({ outline: undefined as unknown }));
vi.mock("../../core/ipc", async (original) => ({
  ...(await original<object>()),
  commands: (await original<typeof import("../../core/ipc")>()).commandsOver(async (cmd: string) =>
    cmd === "schema_outline" ? ipc.outline : { ok: true, value: null },
  ),
}));
const { ComparePanel } = await import("./compare-view");

const { mount } = mountedComponents();

describe("choosing the other side of a schema comparison", () => {
  it("says why the connection's schemas could not be read", async () => {
    ipc.outline = { ok: false, error: { kind: "Io", message: "the connection was lost" } };
    const store = createStore();
    store.set(sessionsAtom, [{ id: "s1", connectionName: "local" } as unknown as SessionInfo]);
    const id = compareKey({ left: { sessionId: "s1", path: ["db", "public"] } });
    const host = await mount(
      <Provider store={store}>
        <ComparePanel id={id} />
      </Provider>,
    );
    await act(async () => {});
    expect([...host.querySelectorAll("[role=alert]")].map((p) => p.textContent)).toEqual([
      "The schemas of this connection could not be read: the connection was lost",
    ]);
  });
});
