import { describe, expect, it, vi } from "vitest";
import type { Settings } from "../../bindings/types";

// The program's answers to this page's saves, held until the test lets each go.
const saves = vi.hoisted(() => [] as Array<() => void>);
vi.mock("../ipc", async (original) => {
  const real = await original<typeof import("../ipc")>();
  return {
    ...real,
    commands: real.commandsOver(
      (cmd: string) =>
        new Promise((answer) =>
          cmd === "save_settings"
            ? saves.push(() => answer({ ok: true, value: null }))
            : answer({ ok: true, value: null }),
        ),
    ),
  };
});
const { followSettings, saveSettings } = await import("./settings");

const doc = (fontScale: number) => ({ fontScale }) as Settings;
const drain = () => new Promise((r) => setTimeout(r, 0));

describe("the settings the program announces", () => {
  // The program announces each save before it answers it: the announcement
  // of the first of two quick changes comes when the second is in force.
  it("draw no save of this page's older than the change in force, and the program's last once the saves are answered", async () => {
    const drawn: number[] = [];
    const heard = followSettings((s) => drawn.push(s.fontScale));
    heard(doc(110));
    expect(drawn).toEqual([110]);
    const first = saveSettings(doc(120));
    const second = saveSettings(doc(130));
    await drain();
    heard(doc(120));
    saves[0]();
    await first;
    expect(drawn).toEqual([110]);
    heard(doc(130));
    saves[1]();
    await second;
    expect(drawn).toEqual([110, 130]);
    heard(doc(140));
    expect(drawn).toEqual([110, 130, 140]);
  });
});
