// @vitest-environment happy-dom
import { act } from "react";
import { describe, expect, it } from "vitest";
import { answerCalls } from "../core/ipc";
import { mountedComponents } from "../work/testing";
import { MainFrame } from "./frames";

const { mount } = mountedComponents();

describe("the window buttons", () => {
  // A window being maximised sends resize after resize; the reading asked
  // first is answered last, from before the window had changed.
  it("name the window's state by the latest reading over a late one asked before it", async () => {
    const readings: Array<(state: unknown) => void> = [];
    answerCalls((cmd) =>
      cmd === "frame_state" ? new Promise((answer) => readings.push(answer)) : Promise.resolve(null),
    );
    const host = await mount(<MainFrame menubar={null} project={null} />);
    await act(async () => readings.shift()!({ maximized: false }));
    await act(async () => void window.dispatchEvent(new Event("resize")));
    await act(async () => void window.dispatchEvent(new Event("resize")));
    const [before, after] = readings;
    await act(async () => after({ maximized: true }));
    await act(async () => before({ maximized: false }));
    expect(host.querySelector("[data-action=toggleMaximize]")!.getAttribute("aria-label")).toBe("Restore");
  });
});
