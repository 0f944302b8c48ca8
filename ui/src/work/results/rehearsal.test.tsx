// @vitest-environment happy-dom
import { act } from "react";
import { Provider } from "jotai";
import { describe, expect, it, vi } from "vitest";
import { mountedComponents } from "../testing";

vi.mock("../../core/ipc", async (real) => ({
  ...(await real<object>()),
  commands: (await real<typeof import("../../core/ipc")>()).commandsOver(async () => ({ ok: true, value: null })),
}));
const { ResultRehearsal, REHEARSAL_SURFACE } = await import("./rehearsal");
const { Work, WorkContext } = await import("../state");
const { makePageStore } = await import("../../core/state/store");

const { mount } = mountedComponents();

/** Timing the test steps by hand: the window's idle moment, then the rehearsal's frame. */
function steps() {
  const idle: Array<() => void> = [];
  const drawn: Array<() => void> = [];
  return {
    timing: {
      idle: (f: () => void) => void idle.push(f),
      drawn: (f: () => void) => (drawn.push(f), () => {}),
    },
    idle: () => act(() => idle.splice(0).forEach((f) => f())),
    drawn: () => act(() => drawn.splice(0).forEach((f) => f())),
  };
}

async function mounted(before?: (w: InstanceType<typeof Work>) => void) {
  const store = makePageStore();
  const w = new Work(store);
  before?.(w);
  const s = steps();
  const host = await mount(
    <Provider store={store}>
      <WorkContext.Provider value={w}>
        <ResultRehearsal timing={s.timing} />
      </WorkContext.Provider>
    </Provider>,
  );
  return { w, s, host };
}

const box = () => document.querySelector<HTMLElement>(".quorvantel-rehearsal");

describe("the result drawn once while the window is idle", () => {
  it("draws its rows out of sight only once idle, then leaves no box, surface or rows behind", async () => {
    const { w, s, host } = await mounted((w) => w.surfaces.makeCurrent("table-1"));
    expect(box()).toBeNull();
    expect(w.surfaces.has(REHEARSAL_SURFACE)).toBe(false);

    s.idle();
    const el = box();
    expect(el).not.toBeNull();
    // Outside the window's own tree, hidden from assistive technology and the keyboard.
    expect(host.contains(el)).toBe(false);
    expect(el!.getAttribute("aria-hidden")).toBe("true");
    expect(el!.inert).toBe(true);
    // The grid itself was drawn, with cells from the packed rows, not the panel's placeholder.
    const cells = [...el!.querySelectorAll("[role=gridcell]")].map((c) => c.textContent);
    expect(cells).toContain("row name 0");
    // And the past results a console's first run leaves at its end.
    expect(el!.querySelector(".quorvantel-past")?.textContent).toContain("select * from rehearsal");

    s.drawn();
    expect(box()).toBeNull();
    expect(w.surfaces.has(REHEARSAL_SURFACE)).toBe(false);
    expect(w.surfaces.ids()).not.toContain(REHEARSAL_SURFACE);
    expect(w.surfaces.current).toBe("table-1");
  });

  it("draws nothing when a run has begun before the window was idle", async () => {
    const { w, s } = await mounted((w) => w.surfaces.update("console-1", { status: "running", running: "r1" }));
    s.idle();
    expect(box()).toBeNull();
    expect(w.surfaces.has(REHEARSAL_SURFACE)).toBe(false);
  });
});
