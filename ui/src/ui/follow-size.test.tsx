// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { mountedComponents, sizesByHand } from "../work/testing";
import { StatusBarRow } from "./blocks";
import { followSize } from "./follow-size";

const { mount, unmount } = mountedComponents();

const { tellObservers, nextFrame } = sizesByHand();

describe("following a size", () => {
  it("acts once in the frame after the boxes change, however often it is told, and never once stopped", () => {
    const act = vi.fn();
    const stop = followSize([document.body], act);
    tellObservers();
    tellObservers();
    expect(act).not.toHaveBeenCalled();
    nextFrame();
    expect(act).toHaveBeenCalledTimes(1);
    tellObservers();
    stop();
    nextFrame();
    expect(act).toHaveBeenCalledTimes(1);
  });

  // The footer's height sizes the palette, whose rows are observed too: one
  // written while the observers are told is a loop the window reports as a fault.
  it("gives the footer's new height to the page in the next frame, and none after the footer goes", async () => {
    const root = document.documentElement.style;
    const host = await mount(<StatusBarRow>facts</StatusBarRow>);
    const foot = host.querySelector("footer")!;
    let height = 24;
    Object.defineProperty(foot, "offsetHeight", { get: () => height });
    height = 36;
    tellObservers();
    expect(root.getPropertyValue("--quorvantel-foot-height")).not.toBe("36px");
    nextFrame();
    expect(root.getPropertyValue("--quorvantel-foot-height")).toBe("36px");
    height = 48;
    tellObservers();
    unmount();
    nextFrame();
    expect(root.getPropertyValue("--quorvantel-foot-height")).toBe("");
  });
});
