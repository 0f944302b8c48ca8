// @vitest-environment happy-dom
import { act } from "react";
import { Provider, createStore } from "jotai";
import { describe, expect, it, vi } from "vitest";
import type { Settings } from "../../bindings/types";
import { settingsAtom } from "../../core/state/store";
import { mountedComponents, settingsOnDisk } from "../testing";

const ipc = vi.hoisted(() => ({
  refusals: {} as Record<string, string>,
  answers: {} as Record<string, (a: Record<string, unknown>) => unknown>,
}));
vi.mock("../../core/ipc", async (original) => {
  const real = await original<typeof import("../../core/ipc")>();
  return {
    ...real,
    page: { ...real.page, page: () => "privacy" },
    on: async () => () => {},
    commands: (await original<typeof import("../../core/ipc")>()).commandsOver(
      async (cmd: string, a: Record<string, unknown>) => {
        const refused = ipc.refusals[cmd];
        if (refused) return { ok: false, error: { kind: "Io", message: refused } };
        return { ok: true, value: (await ipc.answers[cmd]?.(a)) ?? null };
      },
    ),
  };
});
const { SettingsWindow } = await import("./settings-window");

const { mount } = mountedComponents();
const shown = (store: ReturnType<typeof createStore>) =>
  mount(
    <Provider store={store}>
      <SettingsWindow />
    </Provider>,
  );
const restoreButton = (host: HTMLElement) =>
  [...host.querySelectorAll("button")].find((b) => b.textContent === "Restore this page's defaults")!;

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
      (host: HTMLElement) => restoreButton(host).click(),
    ],
  ])("says why %s did not go through", async (_, refusals, reason, press) => {
    ipc.refusals = refusals;
    const store = createStore();
    store.set(settingsAtom, { crashReports: false, usageCounts: false } as unknown as Settings);
    const host = await shown(store);
    expect(host.querySelector("[role=alert]")).toBeNull();
    await act(async () => press(host));
    expect([...host.querySelectorAll("[role=alert]")].map((p) => p.textContent)).toEqual([reason]);
  });

  // The window's copy is older than a save another window made: it has not
  // heard that announcement yet. What it saves must leave that save alone.
  it.each([
    ["a switch", (host: HTMLElement) => host.querySelector<HTMLButtonElement>("[role=switch]")!.click(), true],
    ["restoring the page", (host: HTMLElement) => restoreButton(host).click(), null],
  ])("keeps what another window saved meanwhile after %s", async (_, press, reports) => {
    const copy = { crashReports: false, usageCounts: false, fetchRowLimit: 500, accent: "violet", neutral: "slate" };
    const disk = settingsOnDisk({ ...copy, fetchRowLimit: 777, accent: "teal" });
    ipc.refusals = {};
    ipc.answers = {
      save_settings: disk.save,
      default_settings: () => ({ ...copy, crashReports: null, usageCounts: null }),
    };
    const store = createStore();
    store.set(settingsAtom, copy as unknown as Settings);
    const host = await shown(store);
    await act(async () => press(host));
    expect(disk.doc).toMatchObject({ crashReports: reports, fetchRowLimit: 777, accent: "teal" });
  });

  // Two changes close together read the report twice; the first reading comes last.
  it("shows the report read after the latest save over a late reading of an earlier one", async () => {
    const held: Array<(report: unknown) => void> = [];
    ipc.refusals = {};
    ipc.answers = {
      settings_report: () => new Promise((answer) => held.push(answer)),
    };
    const store = createStore();
    store.set(settingsAtom, { crashReports: false, usageCounts: false } as unknown as Settings);
    const host = await shown(store);
    const toggle = () => host.querySelector<HTMLButtonElement>("[role=switch]")!.click();
    const rejected = { damage: null, rejected: ["crashReports"] };
    await act(async () => held.shift()!(rejected));
    expect(host.querySelector(".quorvantel-settings-report")).not.toBeNull();
    await act(async () => toggle());
    await act(async () => toggle());
    const [first, second] = held;
    await act(async () => second({ damage: null, rejected: [] }));
    await act(async () => first(rejected));
    expect(host.querySelector(".quorvantel-settings-report")).toBeNull();
  });

  it("offers the settings file's own kind in the save dialog of an export", async () => {
    const asked: unknown[] = [];
    ipc.refusals = {};
    ipc.answers = { pick_save_path: (a) => (asked.push(a), null) };
    const store = createStore();
    store.set(settingsAtom, { crashReports: false, usageCounts: false } as unknown as Settings);
    const host = await shown(store);
    const exportButton = [...host.querySelectorAll("button")].find((b) => b.textContent === "Export settings…")!;
    await act(async () => exportButton.click());
    expect(asked).toEqual([
      { suggested: "quorvantel-settings.json", filters: [{ name: "JSON (*.json)", extensions: ["json"] }] },
    ]);
  });
});
