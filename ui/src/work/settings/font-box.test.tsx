// @vitest-environment happy-dom
import { act } from "react";
import { describe, expect, it } from "vitest";
import type { Settings } from "../../bindings/types";
import { answerCalls } from "../../core/ipc";
import { useT } from "../../core/i18n/index";
import { mountedComponents } from "../testing";
import { FontBox } from "./font-box";
import { ROWS } from "./settings-rows";

const { mount } = mountedComponents();

const type = (box: HTMLInputElement, text: string) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(box, text);
  box.dispatchEvent(new Event("input", { bubbles: true }));
};

describe("the font family box", () => {
  // The list follows each keystroke; only leaving the box writes the setting.
  it("filters the families it lists as the name is typed, and writes it only on leaving", async () => {
    answerCalls(async (cmd) =>
      cmd === "font_families" ? ["DejaVu Sans", "DejaVu Sans Mono", "Liberation Mono", "Noto Sans"] : null,
    );
    const written: unknown[] = [];
    const row = ROWS.find((r) => r.key === "fontMono")!;
    function Box() {
      const t = useT();
      return <FontBox row={row} settings={{} as Settings} set={(_, v) => written.push(v)} t={t} />;
    }
    const host = await mount(<Box />);
    const box = host.querySelector<HTMLInputElement>("input")!;
    const listed = () => [...host.querySelectorAll(".quorvantel-settings-families button")].map((b) => b.textContent);
    const said = () => host.querySelector(".quorvantel-settings-font > p")?.textContent ?? null;
    await act(async () => host.querySelector<HTMLButtonElement>("button[aria-expanded]")!.click());
    const seen: Array<[string, unknown, unknown]> = [];
    for (const text of ["mono", "MONO", "dejavu sans m", "mona", ""]) {
      await act(async () => type(box, text));
      seen.push([text, listed(), said()]);
    }
    await act(async () => type(box, "Liberation Mono"));
    expect(written).toEqual([]);
    await act(async () => box.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    expect({ seen, written }).toEqual({
      seen: [
        ["mono", ["JetBrains Mono", "DejaVu Sans Mono", "Liberation Mono"], null],
        ["MONO", ["JetBrains Mono", "DejaVu Sans Mono", "Liberation Mono"], null],
        ["dejavu sans m", ["DejaVu Sans Mono"], null],
        [
          "mona",
          [],
          "No family on this machine answers to that. It can still be set, and the sample below says whether it resolved.",
        ],
        [
          "",
          [
            "IBM Plex Sans",
            "Lilex",
            "JetBrains Mono",
            "DejaVu Sans",
            "DejaVu Sans Mono",
            "Liberation Mono",
            "Noto Sans",
          ],
          null,
        ],
      ],
      written: ["Liberation Mono"],
    });
  });
});
