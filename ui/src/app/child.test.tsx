// @vitest-environment happy-dom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";

const ipc = vi.hoisted(() => ({ calls: [] as string[] }));
vi.mock("../core/ipc", async (original) => {
  const real = await original<typeof import("../core/ipc")>();
  return {
    ...real,
    on: async () => () => {},
    page: { ...real.page, childSurface: () => undefined },
    commands: real.commandsOver(async (cmd: string) => {
      ipc.calls.push(cmd);
      if (cmd === "secret_store_info")
        return { ok: true, value: { kind: "encryptedFile", vendor: "", persistent: true, vaultExists: true } };
      return { ok: true, value: null };
    }),
  };
});
const { mountChild } = await import("./child");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const asked = () => ipc.calls.filter((c) => c === "secret_store_info").length;

describe("the child windows' page", () => {
  it("reads the secret store as it starts and again whenever the window comes forward", async () => {
    const root = document.createElement("div");
    root.id = "root";
    document.body.append(root);
    await act(async () => mountChild());
    // Outside the three labels the page has nothing to show.
    expect(document.body.textContent).toContain("This window has nothing to show");
    expect(asked()).toBe(1);
    await act(async () => void window.dispatchEvent(new Event("focus")));
    expect(asked()).toBe(2);
    await act(async () => void document.dispatchEvent(new Event("visibilitychange")));
    expect(asked()).toBe(3);
  });
});
