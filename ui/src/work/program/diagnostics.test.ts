import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { caretPlace, logLine, problemReport, readersTip, sizeText, watchReaders } from "./diagnostics";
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

describe("the footer's readers", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const someone = { name: "laptop", open: ["shop", "ledger"] };
  /** A reader watch whose asks answer when the test says, one promise per ask. */
  const watched = (hidden: () => boolean) => {
    const answers: Array<(v: { ok: true; value: (typeof someone)[] } | { ok: false }) => void> = [];
    const shown: Array<number> = [];
    const stop = watchReaders({
      ask: () => new Promise((done) => answers.push(done)),
      hidden,
      shown: (who) => shown.push(who.length),
    });
    return { answers, shown, stop };
  };

  it("asks at once and every 20 seconds, and never while the page is hidden", () => {
    let hidden = false;
    const w = watched(() => hidden);
    expect(w.answers.length).toBe(1);
    vi.advanceTimersByTime(19_999);
    expect(w.answers.length).toBe(1);
    vi.advanceTimersByTime(1);
    expect(w.answers.length).toBe(2);
    hidden = true;
    vi.advanceTimersByTime(60_000);
    expect(w.answers.length).toBe(2);
    hidden = false;
    vi.advanceTimersByTime(20_000);
    expect(w.answers.length).toBe(3);
    w.stop();
    vi.advanceTimersByTime(60_000);
    expect(w.answers.length).toBe(3);
  });

  it("shows nobody after a failure, and drops an answer a later ask outran or that came after stopping", async () => {
    const w = watched(() => false);
    const settle = () => vi.advanceTimersByTimeAsync(0);
    vi.advanceTimersByTime(20_000);
    w.answers[1]({ ok: true, value: [someone] });
    w.answers[0]({ ok: true, value: [someone, someone] });
    await settle();
    vi.advanceTimersByTime(20_000);
    w.answers[2]({ ok: false });
    await settle();
    vi.advanceTimersByTime(20_000);
    w.stop();
    w.answers[3]({ ok: true, value: [someone] });
    await settle();
    expect(w.shown).toEqual([1, 0]);
  });

  it("names each reader with what it has open, and the person at the host without a name", () => {
    const t = ((k: string) => en[k]) as never;
    expect(readersTip([someone, { name: null, open: [] }], t)).toBe("laptop: shop, ledger\nthe person at that machine");
  });
});
