import { describe, expect, it } from "vitest";
import type { ColumnMeta, Editability, ExportOptions } from "../../bindings/types";
import {
  batchRowsOf,
  EXPORT_DEFAULTS,
  exportRefusal,
  lastNamePart,
  optionsSent,
  progressLine,
  reportLine,
  sameOptions,
  startingOptions,
  suggestedName,
} from "./export";

const column = (name: string, origin: boolean): ColumnMeta => ({
  name,
  typeName: "int4",
  typeOid: 23,
  class: "number" as ColumnMeta["class"],
  origin: origin ? ({ relation: '"public"."orders"', column: name } as unknown as ColumnMeta["origin"]) : null,
});
const editable = (relation: string): Editability =>
  ({
    state: "editable",
    data: { relation, rowSecurity: false, key: [0], columns: [], required: [], insertRefusal: null },
  }) as unknown as Editability;
const readOnly = { state: "readOnly", data: { reason: "x" } } as unknown as Editability;
const edited: ExportOptions = {
  format: "csv",
  delimiter: ";",
  lineEnding: "crlf",
  bom: true,
  header: false,
  escapeFormulas: false,
  batchRows: 7,
};

describe("the options sent", () => {
  it.each([
    [
      "csv keeps every delimited-text choice",
      "csv",
      { delimiter: ";", lineEnding: "crlf", bom: true, header: false, escapeFormulas: false },
    ],
    ["xlsx keeps only its header, the CSV choices at their defaults", "xlsx", { header: false }],
    ["an INSERT script keeps only its batch", "insertScript", { batchRows: 7 }],
    ["json keeps nothing", "json", {}],
    ["html keeps nothing", "html", {}],
  ] as const)("%s", (_, format, own) => {
    expect(optionsSent({ ...edited, format })).toEqual({ ...EXPORT_DEFAULTS, ...own, format });
  });
  it("starts from the stored options, the defaults where none are stored or the format is unknown", () => {
    expect(startingOptions(null)).toEqual(EXPORT_DEFAULTS);
    expect(startingOptions(edited)).toEqual(edited);
    expect(startingOptions({ ...edited, format: "pdf" as ExportOptions["format"] }).format).toBe("csv");
  });
  it("tells a changed field from none", () => {
    expect(sameOptions(EXPORT_DEFAULTS, { ...EXPORT_DEFAULTS })).toBe(true);
    for (const [k, v] of Object.entries(edited))
      if (v !== EXPORT_DEFAULTS[k as keyof ExportOptions])
        expect(sameOptions(EXPORT_DEFAULTS, { ...EXPORT_DEFAULTS, [k]: v }), k).toBe(false);
  });
  it.each([
    ["250", 250],
    [" 12 ", 12],
    ["0", 0],
    ["1.5", undefined],
    ["-3", undefined],
    ["", undefined],
    ["1e3", undefined],
    ["99999999999", undefined],
  ])("rows per INSERT %j", (text, want) => expect(batchRowsOf(text)).toBe(want));
});

describe("the suggested name", () => {
  it.each([
    ["an editable table's own name", [column("id", true)], editable('"public"."orders"'), "csv", "orders.csv"],
    ["a dot inside the quoted name is kept", [column("id", true)], editable('"s"."a.b"'), "xlsx", "a.b.xlsx"],
    ["rows from a relation that cannot be edited", [column("id", true)], readOnly, "json", "result.json"],
    ["computed columns", [column("n", false)], editable('"public"."orders"'), "insertScript", "result.sql"],
    ["an empty name", [column("id", true)], editable('"public".""'), "markdown", "result.md"],
  ] as const)("%s", (_, columns, editability, format, want) =>
    expect(suggestedName([...columns], editability, format)).toBe(want),
  );
  it("takes the last part of a plain name", () => expect(lastNamePart("main.orders")).toBe("orders"));
});

describe("refusals before anything is asked", () => {
  const facts = { sessionOpen: true, duties: ["insertScript", "estimate"], columns: [column("id", true)] };
  it.each([
    [
      "a closed session, whatever the format",
      { ...EXPORT_DEFAULTS },
      { ...facts, sessionOpen: false },
      "export.refusal.sessionGone",
    ],
    [
      "an INSERT script from a driver that cannot name the table",
      { ...EXPORT_DEFAULTS, format: "insertScript" },
      { ...facts, duties: ["estimate"] },
      "export.refusal.noInsertDuty",
    ],
    [
      "an INSERT script of computed columns",
      { ...EXPORT_DEFAULTS, format: "insertScript" },
      { ...facts, columns: [column("n", false)] },
      "export.refusal.noTable",
    ],
    ["computed columns as CSV", { ...EXPORT_DEFAULTS }, { ...facts, columns: [column("n", false)] }, undefined],
    ["an INSERT script of a table", { ...EXPORT_DEFAULTS, format: "insertScript" }, facts, undefined],
  ] as const)("%s", (_, o, f, want) =>
    expect(exportRefusal(o as ExportOptions, { ...f, columns: [...f.columns], duties: [...f.duties] })).toBe(want),
  );
});

describe("progress and answer lines", () => {
  it("shows the estimate only when the first message had one", () => {
    expect(progressLine({ rows: "10", bytes: "0", estimatedRows: null }, "900").key).toBe("export.progressEstimated");
    expect(progressLine({ rows: "10", bytes: "0", estimatedRows: null }, null).key).toBe("export.progress");
  });
  it("says a cancel in the alarm style, counted", () => {
    expect(reportLine({ rows: "1", bytes: "0", cancelled: true })).toMatchObject({
      key: "export.cancelled",
      count: "1",
      alarm: true,
    });
    expect(reportLine({ rows: "5", bytes: "40", cancelled: false })).toMatchObject({
      key: "export.written",
      alarm: false,
    });
  });
});
