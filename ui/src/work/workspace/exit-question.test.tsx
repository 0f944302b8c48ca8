// @vitest-environment happy-dom
import { act } from "react";
import { Provider, createStore } from "jotai";
import { afterEach, describe, expect, it, vi } from "vitest";
import { mountedComponents } from "../testing";

const ipc = vi.hoisted(() => ({
  listeners: new Map<string, (payload: unknown) => void>(),
  answer: { ok: true, value: null } as { ok: boolean; value?: unknown; error?: { message: string } },
  calls: [] as string[],
  told: [] as string[],
  elsewhere: 0,
}));
vi.mock("../../core/ipc", async (real) => ({
  ...(await real<object>()),
  on: async (event: string, cb: (payload: unknown) => void) => (
    ipc.listeners.set(event, cb),
    () => ipc.listeners.delete(event)
  ),
  tell: async (event: string) => void ipc.told.push(event),
  commands: (await real<typeof import("../../core/ipc")>()).commandsOver(async (cmd: string) =>
    cmd === "unsaved_elsewhere" ? { ok: true, value: ipc.elsewhere } : (ipc.calls.push(cmd), ipc.answer),
  ),
}));
const { ExitQuestion } = await import("./exit-question");
const { consoleScriptAtom, consoleUnfiledAtom } = await import("../state/console");

const { mount } = mountedComponents();
afterEach(() => {
  ipc.calls = [];
  ipc.told = [];
  ipc.elsewhere = 0;
});

async function question(dirty = false, unfiled = false) {
  const store = createStore();
  if (dirty) store.set(consoleScriptAtom, { name: "daily.sql", dirty: true });
  store.set(consoleUnfiledAtom, unfiled);
  const host = await mount(
    <Provider store={store}>
      <ExitQuestion />
    </Provider>,
  );
  const dialog = () => host.querySelector("dialog")!;
  const button = (name: string) => [...dialog().querySelectorAll("button")].find((b) => b.textContent === name)!;
  return { dialog, button, text: () => [...dialog().querySelectorAll("p")].map((p) => p.textContent) };
}
const block = (list: unknown) => act(async () => ipc.listeners.get("exit-blocked")!(list));

describe("the exit question", () => {
  it("names the sessions at risk and the unsaved file; Stay forgets the event", async () => {
    const q = await question(true);
    expect(q.dialog().open).toBe(false);
    await block([{ connectionName: "Shop" }, { connectionName: "Live" }]);
    expect(q.dialog().open).toBe(true);
    expect(q.dialog().getAttribute("role")).toBe("alertdialog");
    expect(q.text()).toEqual([
      "Connections with unfinished work: 2. That is an open transaction or a statement still running, and leaving now discards it — the server rolls the transaction back.",
      "Affected: Shop, Live",
      "daily.sql has work nobody has saved, and leaving now loses it.",
    ]);
    await act(async () => q.button("Stay").click());
    expect(q.dialog().open).toBe(false);
    expect(ipc.calls).toEqual([]);
  });

  // Every window asks, a child window standing above the main one too: the
  // person answers where the question is seen, and the others follow.
  it("tells the other windows when the person stays, and goes when another window's person stayed", async () => {
    const q = await question(true);
    await block([]);
    await act(async () => q.button("Stay").click());
    expect(ipc.told).toEqual(["exit-stayed"]);
    await block([]);
    expect(q.dialog().open).toBe(true);
    await act(async () => ipc.listeners.get("exit-stayed")!(null));
    expect(q.dialog().open).toBe(false);
    expect(ipc.told).toEqual(["exit-stayed"]);
  });

  it("names console text that is in no file", async () => {
    const q = await question(false, true);
    await block([]);
    expect(q.text()).toEqual(["The console holds text that is in no file, and leaving now loses it."]);
  });

  it("on a page that holds nothing itself, says that another page of the program holds work", async () => {
    const q = await question();
    ipc.elsewhere = 1;
    await block([]);
    expect(q.text()).toEqual([
      "Another page of this program holds work nobody has saved, and leaving now loses it. Look at the program's other tabs before you leave.",
    ]);
    ipc.elsewhere = 3;
    await block([]);
    expect(q.text()).toEqual([
      "Another page of this program holds 3 pieces of work nobody has saved, and leaving now loses them. Look at the program's other tabs before you leave.",
    ]);
  });

  it("keeps the dialog open with the refusal when leaving fails", async () => {
    const q = await question();
    await block([]);
    expect(q.text()).toEqual([]);
    ipc.answer = { ok: false, error: { message: "the gate is already open" } };
    await act(async () => q.button("Leave anyway").click());
    expect(ipc.calls).toEqual(["confirm_exit"]);
    expect(q.dialog().open).toBe(true);
    expect(q.dialog().querySelector("[role=alert]")?.textContent).toBe("the gate is already open");
  });
});
