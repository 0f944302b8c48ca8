// @vitest-environment happy-dom
import { beforeAll, describe, expect, it } from "vitest";
import { setupI18n, t } from "../../core/i18n/index";
import type { Settings } from "../../bindings/types";
import { editorKeys, keymapInForce } from "../../ui/commands";
import {
  acceptDelimiter,
  acceptFamily,
  acceptNullText,
  acceptNumber,
  chordOf,
  chordOwner,
  offeredPages,
  restorePage,
  shownPage,
  shownRows,
  valueOf,
  withValue,
} from "./settings-rows";

beforeAll(() => setupI18n("en"));

describe("search", () => {
  it.each([
    ["zone", ["result"], ["timeZone"]],
    ["  ZONE ", ["result"], ["timeZone"]],
    ["Keymap", ["keymap"], []],
    ["Machines", ["machines"], []],
    ["this MACHINE", ["sharing"], []],
    ["Run the statement under", ["keymap"], []],
    ["no such words", [], []],
  ])("%s", (q, pages, resultRows) => {
    const keymap = [`${t("menu.entry.query.run")} Ctrl+Enter`];
    expect(offeredPages(q, t, keymap)).toEqual(pages);
    if (pages[0] === "result") expect(shownRows("result", q, t).map((r) => r.key)).toEqual(resultRows);
  });
  it("shows the chosen page when offered, else the first", () => {
    expect(shownPage("grid", ["editor", "grid"])).toBe("grid");
    expect(shownPage("appearance", ["editor", "grid"])).toBe("editor");
    expect(shownPage("appearance", [])).toBeUndefined();
  });
});

describe("rules", () => {
  it.each([
    ["0", { min: 16, max: 48 }, undefined],
    ["16", { min: 16, max: 48 }, 16],
    [" 48 ", { min: 16, max: 48 }, 48],
    ["49", { min: 16, max: 48 }, undefined],
    ["2.5", { min: 1, max: 300 }, undefined],
    ["-1", { min: 0, max: 1440 }, undefined],
    ["1e2", { min: 75, max: 200 }, undefined],
    ["0", { min: 2, max: 50, orZero: true }, 0],
    ["1", { min: 2, max: 50, orZero: true }, undefined],
    ["4294967295", { min: 1, max: 4294967295 }, 4294967295],
    ["4294967296", { min: 1, max: 4294967295 }, undefined],
  ])("number %j within %j", (text, c, want) => expect(acceptNumber(text, c)).toBe(want));
  it("texts", () => {
    expect([
      acceptNullText("NULL"),
      acceptNullText("∅"),
      acceptNullText(""),
      acceptNullText("a\nb"),
      acceptNullText("x".repeat(17)),
      acceptNullText("ж".repeat(16)),
    ]).toEqual([true, true, false, false, false, true]);
    expect([
      acceptDelimiter("\t"),
      acceptDelimiter(";"),
      acceptDelimiter("é"),
      acceptDelimiter('"'),
      acceptDelimiter("\n"),
      acceptDelimiter(",,"),
    ]).toEqual([true, true, false, false, false, false]);
    expect([
      acceptFamily(""),
      acceptFamily("DejaVu Sans"),
      acceptFamily(" Inter"),
      acceptFamily("Inter;}"),
      acceptFamily("Шрифт"),
    ]).toEqual([true, true, false, false, false]);
  });
});

describe("keys", () => {
  const press = (
    code: string,
    key: string,
    mods: Partial<Record<"shiftKey" | "altKey" | "ctrlKey" | "metaKey", boolean>> = {},
  ) => chordOf({ code, key, shiftKey: false, altKey: false, ctrlKey: false, metaKey: false, ...mods }, false);
  it("turns presses into chords", () => {
    expect(press("KeyA", "a")).toBeUndefined();
    expect(press("ControlLeft", "Control", { ctrlKey: true })).toBeUndefined();
    expect(press("F9", "F9")).toBe("F9");
    expect(press("Enter", "Enter", { ctrlKey: true })).toBe("$mod+Enter");
    expect(press("KeyC", "C", { ctrlKey: true, shiftKey: true })).toBe("$mod+Shift+KeyC");
  });
  it("finds the command already answering to a chord", () => {
    const inForce = keymapInForce({});
    expect(chordOwner("$mod+Enter", "catalog.refresh", inForce, editorKeys("linux"))).toBe("query.run");
    expect(chordOwner("$mod+KeyP", "palette.open", inForce, editorKeys("linux"))).toBeUndefined();
    expect(
      chordOwner("F5", "query.cancel", keymapInForce({ "catalog.refresh": "" }), editorKeys("linux")),
    ).toBeUndefined();
  });
});

describe("restoring a page", () => {
  it("puts the export options back whole, fields the page does not show included", () => {
    const defaults = {
      gridRowHeight: 26,
      exportOptions: null,
      timeZone: null,
      fetchRowLimit: 500,
    } as unknown as Settings;
    let s = withValue({ ...defaults, gridRowHeight: 40, fetchRowLimit: 9 } as Settings, "exportDelimiter", ";");
    s = { ...s, exportOptions: { ...s.exportOptions!, batchRows: 5 } };
    expect(valueOf(s, "exportDelimiter")).toBe(";");
    const back = restorePage(s, defaults, "result");
    expect(back.exportOptions).toBeNull();
    expect(back.fetchRowLimit).toBe(500);
    expect(back.gridRowHeight).toBe(40);
  });
});
