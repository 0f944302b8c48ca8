// @vitest-environment happy-dom
import { act } from "react";
import { Provider, createStore } from "jotai";
import { describe, expect, it, vi } from "vitest";
import type { Settings } from "../../bindings/types";
import { settingsAtom } from "../../core/state/store";
import { mountedComponents } from "../testing";

const ipc = vi.hoisted(() => ({ refusals: {} as Record<string, string> }));
vi.mock("../../core/ipc", async (original) => {
  const real = await original<typeof import("../../core/ipc")>();
  return {
    ...real,
    page: { ...real.page, page: () => "privacy" },
    on: async () => () => {},
    commands: (await original<typeof import("../../core/ipc")>()).commandsOver(async (cmd: string) => {
      const refused = ipc.refusals[cmd];
      return refused ? { ok: false, error: { kind: "Io", message: refused } } : { ok: true, value: null };
    }),
  };
});
const { SettingsWindow } = await import("./settings-window");

const { mount } = mountedComponents();

describe("the settings window", () => {
  it.each([
    [
      "a refused save",
      { save_settings: "settings.json is read-only" },
      "settings.json is read-only",
      (host: HTMLElement) => host.querySelector<HTMLButtonElement>("[role=switch]")!.click(),
    ],
    [
      "a refused restore",
      { default_settings: "the defaults could not be read" },
      "the defaults could not be read",
      (host: HTMLElement) =>
        [...host.querySelectorAll("button")].find((b) => b.textContent === "Restore this page's defaults")!.click(),
    ],
  ])("says why %s did not go through", async (_, refusals, reason, press) => {
    ipc.refusals = refusals;
    const store = createStore();
    store.set(settingsAtom, { crashReports: false, usageCounts: false } as unknown as Settings);
    const host = await mount(
      <Provider store={store}>
        <SettingsWindow />
      </Provider>,
    );
    expect(host.querySelector("[role=alert]")).toBeNull();
    await act(async () => press(host));
    expect([...host.querySelectorAll("[role=alert]")].map((p) => p.textContent)).toEqual([reason]);
  });
});
