// @vitest-environment happy-dom
import { act } from "react";
import { Provider, createStore } from "jotai";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mountedComponents } from "../testing";

const program = vi.hoisted(() => ({
  log: { file: "quorvantel.2026-12-19.log", degraded: null } as { file: string | null; degraded: string | null },
  calls: [] as string[],
}));
vi.mock("../../core/ipc", async (real) => ({
  ...(await real<object>()),
  commands: (await real<typeof import("../../core/ipc")>()).commandsOver(async (cmd: string) => {
    program.calls.push(cmd);
    if (cmd === "log_status") return { ok: true, value: { ...program.log } };
    if (cmd === "crash_reports") return { ok: true, value: [] };
    if (cmd === "settings_report") return { ok: true, value: { damage: null, rejected: [] } };
    return { ok: true, value: null };
  }),
}));
const { NoticesButton } = await import("./diagnostics");
const { secretStoreInfoAtom } = await import("../../core/state/store");

const { mount } = mountedComponents();
beforeEach(() => vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] }));
afterEach(() => {
  vi.useRealTimers();
  program.calls = [];
  program.log = { file: "quorvantel.2026-12-19.log", degraded: null };
});

describe("the footer's bell", () => {
  it("reads the log's status every 30 seconds with the diagnostics zone closed, so a log that stops being written is noticed", async () => {
    const store = createStore();
    store.set(secretStoreInfoAtom, {
      kind: "operatingSystem",
      vendor: "Secret Service",
      persistent: true,
      reason: null,
    } as never);
    const host = await mount(
      <Provider store={store}>
        <NoticesButton openDiagnostics={() => {}} openSettings={() => {}} />
      </Provider>,
    );
    const bell = () => host.querySelector("button")!;
    const reads = () => program.calls.filter((c) => c === "log_status").length;
    expect(reads()).toBe(1);
    expect(bell().getAttribute("aria-label")).toBe("Diagnostics: nothing to report");

    program.log = { file: null, degraded: "fileUnwritable" };
    await act(async () => vi.advanceTimersByTime(29_999));
    expect(reads()).toBe(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(reads()).toBe(2);
    expect(bell().getAttribute("aria-label")).toBe("Diagnostics: something needs looking at");
    expect(bell().textContent).toBe("1");
  });
});
