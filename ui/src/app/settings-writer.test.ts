// @vitest-environment happy-dom
// The main window's writer of the settings saves from its own copy, which
// may be older than a save the settings window made: what it saves must
// leave that save alone.
import { describe, expect, it } from "vitest";
import type { Settings } from "../bindings/types";
import { answerCalls } from "../core/ipc";
import { makePageStore, settingsAtom, settingsNotWrittenAtom } from "../core/state/store";
import { settingsOnDisk } from "../work/testing";
import { settingsWriter } from "./main";

describe("the main window's settings writer", () => {
  it.each([
    ["the page size", { fetchRowLimit: 200 }],
    ["the export options", { exportOptions: { format: "json" } }],
    ["the consent answers", { crashReports: true, usageCounts: false }],
  ])("keeps another window's save when it writes %s", async (_, patch) => {
    const copy = { fetchRowLimit: 500, gridRowHeight: 26, crashReports: null, usageCounts: null, exportOptions: null };
    const disk = settingsOnDisk({ ...copy, gridRowHeight: 40 });
    answerCalls(async (cmd, a) => (cmd === "save_settings" ? disk.save(a) : null));
    const store = makePageStore();
    store.set(settingsAtom, copy as unknown as Settings);
    await settingsWriter(store)(patch as Partial<Settings>);
    expect(disk.doc).toEqual({ ...copy, gridRowHeight: 40, ...patch });
    expect(store.get(settingsNotWrittenAtom)).toBe(false);
  });
});
