// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { fetchMonoFace, fontCss, paletteCss, readStoredFonts, readStoredPalette, themeBoot, themeCss } from "./boot";
import {
  BUILT_IN_THEMES,
  ROLES,
  SHIPPED_LOOK,
  contrastFailures,
  contrastRatio,
  roleVariable,
  secondAccent,
} from "./colors";
import { mergeThemes, themeOf, zoomed } from "./settings";

const css = (id: string) => document.getElementById(id)?.textContent ?? "";

beforeEach(() => {
  localStorage.clear();
  for (const id of ["quorvantel-palette", "quorvantel-theme", "quorvantel-font"]) document.getElementById(id)?.remove();
});

describe("appearance before first paint", () => {
  it("applies the defaults with nothing stored", () => {
    themeBoot(document.documentElement);
    expect(["light", "dark"]).toContain(document.documentElement.getAttribute("data-color-scheme"));
    expect(css("quorvantel-palette")).toContain("--colors-violet-9:#6e56cf");
    expect(css("quorvantel-palette")).toContain("--colors-slate-1:#fcfcfd;--colors-slate-dark-1:#111113");
    expect(css("quorvantel-theme")).toBe("");
    expect(css("quorvantel-font")).toContain("--font-sizes-md:14px");
    themeBoot(document.documentElement);
    expect(document.querySelectorAll("#quorvantel-font")).toHaveLength(1);
  });

  it("gives made elements the nonce of the page's own style", () => {
    const own = document.createElement("style");
    own.nonce = "n0nce";
    document.head.appendChild(own);
    themeBoot(document.documentElement);
    expect((document.getElementById("quorvantel-palette") as HTMLStyleElement).nonce).toBe("n0nce");
    own.remove();
  });

  it.each([
    ["blue", ["blue", "slate"]],
    ["nonsense sand", ["violet", "sand"]],
    ["teal gray", ["teal", "gray"]],
  ])("reads the stored palette %s", (stored, want) => {
    localStorage.setItem("quorvantel.palette", stored);
    expect(readStoredPalette()).toEqual(want);
  });

  it("reads and bounds the stored fonts", () => {
    localStorage.setItem(
      "quorvantel.font",
      JSON.stringify({ body: "Comic Sans MS", mono: 'Bad"Name', scale: 300, editorScale: "x" }),
    );
    expect(readStoredFonts()).toEqual({ body: "Comic Sans MS", mono: null, scale: 200, editorScale: 100 });
    localStorage.setItem("quorvantel.font", "{not json");
    expect(readStoredFonts().scale).toBe(100);
  });

  it("multiplies the editor and body scales", () => {
    const text = fontCss({ body: null, mono: null, scale: 150, editorScale: 120 });
    expect(text).toContain("--font-sizes-md:21px");
    expect(text).toContain("--font-sizes-editor:23.4px");
    expect(text).toContain("--line-heights-row:30px");
    expect(fontCss({ body: "Inter", mono: null, scale: 100, editorScale: 100 })).toContain(
      '--fonts-body:"Inter", "IBM Plex Sans"',
    );
  });

  it("keeps only well-formed colours of known roles in a theme", () => {
    const text = themeCss({
      light: { "bg.canvas": "#ABC", "bg.panel": "red", "text.default": "#12345", nope: "#fff" },
      dark: {},
    });
    expect(text).toBe("html:root:not([data-color-scheme=dark]){--colors-bg-canvas:#ABC;}");
  });

  it("survives storage that throws on every access", () => {
    const spy = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const set = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(() => themeBoot(document.documentElement)).not.toThrow();
    expect(css("quorvantel-palette")).toContain("--colors-violet-9:#6e56cf");
    spy.mockRestore();
    set.mockRestore();
  });
});

describe("the shipped monospaced face fetched ahead", () => {
  it("asks for the grid's face, and a face that cannot be fetched is left to the fallbacks", async () => {
    const asked: string[] = [];
    const refusing = {
      load: (font: string, text?: string) => (
        asked.push(`${font} | ${text}`),
        Promise.reject(new Error("no such file"))
      ),
    };
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    fetchMonoFace(refusing as unknown as FontFaceSet);
    await new Promise((r) => setTimeout(r, 0));
    process.off("unhandledRejection", unhandled);
    expect(asked).toEqual(['400 12px Lilex, "JetBrains Mono", ui-monospace, monospace | Aa Жж']);
    expect(unhandled).not.toHaveBeenCalled();
  });
});

describe("colours and themes", () => {
  it("names the 45 roles' variables", () => {
    expect(ROLES).toHaveLength(45);
    expect(roleVariable("bg.selectedTint")).toBe("--colors-bg-selected-tint");
  });

  it("makes violet the second accent of plum", () => {
    expect(secondAccent("plum")).toBe("violet");
    expect(secondAccent("teal")).toBe("plum");
    expect(paletteCss("plum", "slate")).toContain(`--colors-plum-9:#6e56cf`);
  });

  it("lets a user's theme replace a built-in one and falls back to the shipped look", () => {
    const mine = { name: "Graphite", light: { "bg.canvas": "#000" }, dark: {} };
    const merged = mergeThemes({ themes: [mine, { name: "Mine", light: {}, dark: {} }], skipped: [] });
    expect(merged.themes.map((t) => t.name)).toEqual(["Graphite", "Midnight", "Mine"]);
    expect(themeOf({ theme: "Graphite" }, merged).light["bg.canvas"]).toBe("#000");
    expect(themeOf({ theme: "Gone" }, merged)).toBe(SHIPPED_LOOK);
  });

  it("checks contrast", () => {
    expect(contrastRatio("#000", "#fff")).toBeCloseTo(21, 5);
    expect(contrastFailures(SHIPPED_LOOK, "violet", "slate")).toEqual([]);
    const white = { ...BUILT_IN_THEMES[0], dark: { ...BUILT_IN_THEMES[0].dark, "bg.canvas": "#FFFFFF" } };
    const failures = contrastFailures(white, "violet", "slate");
    expect(failures.length).toBeGreaterThan(0);
    expect(failures.every((f) => f.scheme === "dark")).toBe(true);
    expect(failures.some((f) => f.front === "text.default" && f.back === "bg.canvas")).toBe(true);
  });

  it.each([
    [195, "in", 200],
    [200, "in", 200],
    [80, "out", 75],
    [130, "reset", 100],
  ] as const)("zooms %s %s to %s", (from, how, to) => {
    expect(zoomed(from, how)).toBe(to);
  });
});
