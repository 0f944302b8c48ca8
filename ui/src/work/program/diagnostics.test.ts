import { describe, expect, it } from "vitest";
import { caretPlace, logLine, problemReport, sizeText } from "./diagnostics";
import { catalogues } from "../../core/i18n/index";
import { noteLines } from "./updates";
const { en, ru } = catalogues;

describe("release notes as shown", () => {
  it.each([
    ["## Faster grids", ["Faster grids"]],
    ["a **bold** word", ["a bold word"]],
    ["run `select 1`", ["run select 1"]],
    ["###   Heading\n\n  \n- item  ", ["Heading", "- item"]],
    ["line\r\nnext", ["line", "next"]],
    ["  ## not a heading\n#\tTabbed", ["## not a heading", "Tabbed"]],
    ["", []],
  ])("%j", (notes, lines) => expect(noteLines(notes)).toEqual(lines));
  it("absent notes show nothing", () => expect(noteLines(null)).toEqual([]));
});

describe("the log line", () => {
  it.each([
    [{ file: "quorvantel.2026-12-19.log", degraded: null }, "diag.log.file", false],
    [{ file: null, degraded: "directoryUnavailable" }, "diag.log.noFolder", true],
    [{ file: null, degraded: "fileUnwritable" }, "diag.log.noFile", true],
    [{ file: "quorvantel.2026-12-19.log", degraded: "writesFailing" }, "diag.log.notWritten", true],
  ] as const)("%j", (status, key, warning) => {
    const line = logLine(status as never);
    expect(line.key).toBe(key);
    expect(line.warning).toBe(warning);
  });
});

describe("the problem report", () => {
  it("carries the installation in its last line and nothing else of the machine", () => {
    const t = (k: string, p?: Record<string, unknown>) => (p ? `${k}:${JSON.stringify(p)}` : k);
    const r = problemReport({ version: "0.1.0", os: "linux", arch: "x86_64" }, t as never);
    expect(r.subject).toBe('report.subject:{"version":"0.1.0"}');
    expect(r.body.split("\n")).toEqual([
      "report.happened",
      "",
      "",
      "report.expected",
      "",
      "",
      "report.steps",
      "",
      "",
      "report.installation",
      "Quorvantel 0.1.0 · linux · x86_64",
    ]);
  });
});

describe("the footer's facts", () => {
  it.each([
    [999, "en", "999 B"],
    [1500, "en", "1.5 kB"],
    [15000, "en", "15 kB"],
    [2_500_000_000, "en", "2.5 GB"],
    [7e20, "en", "700,000 PB"],
    [1500, "ru", "1,5 кБ"],
  ])("%d bytes in %s", (bytes, lang, shown) =>
    expect(sizeText(bytes, lang, (u) => (lang === "ru" ? ru : en)[`footer.unit.${u}`])).toBe(shown),
  );
  it.each([
    ["", 0, "1:1"],
    ["select 1\nfrom t", 9, "2:1"],
    ["ab\r\ncd", 2, "1:3"],
    ["ab\r\ncd", 3, "1:3"],
    ["\u{1F600}x", 2, "1:2"],
  ])("%j at %d", (text, caret, place) => expect(caretPlace(text, caret)).toBe(place));
});
