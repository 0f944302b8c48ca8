// @vitest-environment happy-dom
import { act } from "react";
import { Provider } from "jotai";
import { describe, expect, it } from "vitest";
import type { ConnectionConfig, SessionInfo } from "../../bindings/types";
import { answerCalls } from "../../core/ipc";
import { EMPTY_STATE } from "../../ui/commands";
import { connectionsAtom, makePageStore, sessionsAtom } from "../../core/state/store";
import { mountedComponents } from "../testing";
import { Work } from "../state";
import { useWindowState } from "./screens";

const { mount } = mountedComponents();

describe("the recent connections", () => {
  // Two sessions open one after the other: the reading asked at the first is answered last.
  it("follow the latest reading over a late one asked before it", async () => {
    const readings: Array<(ids: string[]) => void> = [];
    answerCalls((cmd) =>
      cmd === "recent_connections" ? new Promise((answer) => readings.push(answer)) : Promise.resolve(null),
    );
    const store = makePageStore();
    store.set(connectionsAtom, [
      { id: "c1", name: "shop" },
      { id: "c2", name: "stock" },
    ] as unknown as ConnectionConfig[]);
    const work = new Work(store);
    let recent: unknown;
    function Probe() {
      recent = useWindowState(work, EMPTY_STATE as never).recent;
      return null;
    }
    await mount(
      <Provider store={store}>
        <Probe />
      </Provider>,
    );
    await act(async () => store.set(sessionsAtom, [{ id: "s1", connectionId: "c1" }] as unknown as SessionInfo[]));
    await act(async () =>
      store.set(sessionsAtom, [
        { id: "s1", connectionId: "c1" },
        { id: "s2", connectionId: "c2" },
      ] as unknown as SessionInfo[]),
    );
    const [, atFirst, atSecond] = readings;
    await act(async () => atSecond(["c2", "c1"]));
    await act(async () => atFirst(["c1"]));
    expect(recent).toEqual([
      { id: "c2", name: "stock" },
      { id: "c1", name: "shop" },
    ]);
  });
});
