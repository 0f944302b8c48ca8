import { describe, expect, it } from "vitest";
import {
  DATE_FIELDS,
  TIME_FIELDS,
  checkPattern,
  drawCell,
  parsePattern,
  render,
  readTemporal,
  drawSettings,
} from "./temporal";

const pieces = (p: string, f = DATE_FIELDS) => {
  const r = parsePattern(p, f);
  if (!r.ok) throw new Error(r.token);
  return r.pieces;
};

describe("date and time patterns", () => {
  const v = {
    date: { year: 2024, month: 3, day: 2 },
    time: { hour: 0, minute: 5, second: 7, milli: 120, micro: 0, nano: 0 },
    offset: "+05:00",
  };
  it.each([
    ["dd.MM.yyyy", DATE_FIELDS, "02.03.2024"],
    ["d/M/yy", DATE_FIELDS, "2/3/24"],
    ["hh:mm a", TIME_FIELDS, "12:05 AM"],
    ["HH:mm:ss.f", TIME_FIELDS, "00:05:07..12"],
    ["HH:mm:ssf", TIME_FIELDS, "00:05:07.12"],
    ["yyyy'T'dd", DATE_FIELDS, "2024T02"],
    ["dd''MM", DATE_FIELDS, "02'03"],
    ["'it''s' d", DATE_FIELDS, "it's 2"],
    ["HH X", TIME_FIELDS, "00 +05"],
    ["HH XXX", TIME_FIELDS, "00 +05:00"],
  ])("%s draws", (p, f, want) => expect(render(v, pieces(p, f))).toBe(want));
  it.each([
    ["yyy", DATE_FIELDS, "yyy"],
    ["dd 'x", DATE_FIELDS, "'"],
    ["HH:mm", DATE_FIELDS, "HH"],
    ["XX", TIME_FIELDS, "XX"],
  ])("%s is refused with its token", (p, f, token) => expect(parsePattern(p, f)).toEqual({ ok: false, token }));
  it("an empty pattern has no pieces; a whole second draws no fraction", () => {
    expect(parsePattern("", DATE_FIELDS)).toEqual({ ok: true, pieces: [] });
    expect(
      render(
        { time: { hour: 1, minute: 2, second: 3, milli: 0, micro: 0, nano: 0 } },
        pieces("HH:mm:ssf", TIME_FIELDS),
      ),
    ).toBe("01:02:03");
  });
  it("draws temporal cells in the zone and patterns in force", () => {
    const utc = drawSettings({ timeZone: "UTC", dateFormat: "", timeFormat: "HH:mmX" }, "UTC");
    expect(drawCell("2024-03-02 10:15:00+00:00", "temporal", utc)).toBe("2024-03-02 10:15Z");
    expect(drawCell("2024-03-02T10:15:00+02:00", "temporal", utc)).toBe("2024-03-02 08:15Z");
    expect(drawCell("yesterday", "temporal", utc)).toBe("yesterday");
    expect(drawCell(null, "temporal", utc)).toBeNull();
    expect(drawCell("2024-03-02 10:15", "text", utc)).toBe("2024-03-02 10:15");
    const plain = drawSettings({ timeZone: "UTC", dateFormat: "yyy", timeFormat: "" }, "UTC");
    expect(plain.datePieces).toEqual([]);
    expect(drawCell("2024-03-02", "temporal", plain)).toBe("2024-03-02");
    expect(drawCell("10:15:00.5+0530", "temporal", plain)).toBe("10:15:00.5+05:30");
    expect(readTemporal("10:15-03", "UTC")?.offset).toBe("-03:00");
    expect(drawCell("0050-06-01 12:00:00+00", "temporal", utc)).toBe("0050-06-01 12:00Z");
  });
  it.each([
    // PostgreSQL writes the era after the whole value, DuckDB after the date.
    ["0044-03-15 12:00:00+00 BC", "UTC", "", "", "0044-03-15 12:00:00+00:00 BC"],
    ["0044-03-15 BC", "UTC", "", "", "0044-03-15 BC"],
    ["0044-03-15 12:00:00 BC", "UTC", "", "", "0044-03-15 12:00:00 BC"],
    ["0044-03-15 (BC)", "UTC", "", "", "0044-03-15 BC"],
    ["0044-03-15 (BC) 12:00:00", "UTC", "", "", "0044-03-15 12:00:00 BC"],
    ["0044-03-15 (BC) 12:00:00+00", "UTC", "dd.MM.yyyy", "HH:mm X", "15.03.0044 12:00 Z BC"],
    // An instant moved into another zone may cross into another year, and out of the era.
    ["0001-01-01 00:30:00+01 BC", "UTC", "", "", "0002-12-31 23:30:00+00:00 BC"],
    ["0001-12-31 23:30:00+00 BC", "Asia/Tokyo", "", "HH:mm", "0001-01-01 08:48"],
    // A zone's local mean time has seconds in its offset.
    ["0044-03-15 12:53:28+00:53:28 BC", "UTC", "", "", "0044-03-15 12:00:00+00:00 BC"],
    // Drawn into such a zone, the offset keeps its seconds beside the wall
    // clock, so the text still names the server's moment.
    ["0044-03-15 12:00:00+00 BC", "Asia/Tokyo", "", "", "0044-03-15 21:18:59+09:18:59 BC"],
  ])("draws %s in %s with its era", (text, zone, date, time, want) =>
    expect(drawCell(text, "temporal", drawSettings({ timeZone: zone, dateFormat: date, timeFormat: time }, zone))).toBe(
      want,
    ),
  );
  it.each([
    ["yyyy-MM-dd", "date", { ok: true, sample: "2024-03-02" }],
    ["HH:mm:ss.f X", "time", { ok: true, sample: "23:59:58..25 Z" }],
    ["hh a", "time", { ok: true, sample: "11 PM" }],
    ["", "date", { ok: true, sample: undefined }],
    ["yyyy-mm", "date", { ok: false, key: "pattern.notDateField", token: "mm" }],
    ["HH 'h", "time", { ok: false, key: "pattern.notTimeField", token: "'" }],
  ])("the settings check of %j as a %s pattern", (p, which, want) => {
    expect(checkPattern(p, which as "date" | "time", new Date(Date.UTC(2024, 2, 2, 23, 59, 58, 999)), "UTC")).toEqual(
      want,
    );
  });
});
