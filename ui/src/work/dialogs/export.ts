// What the export dialog decides without the program: the options it starts
// from and sends, the file name it suggests, why it refuses to start, and
// the lines it shows for progress and for the answer. The dialog itself is
// export-dialog.tsx; the writing is the program's.
import type {
  ColumnMeta,
  Editability,
  ExportFormat,
  ExportOptions,
  ExportProgress,
  ExportReport,
} from "../../bindings/types";

export const EXPORT_DEFAULTS: ExportOptions = {
  format: "csv",
  delimiter: ",",
  lineEnding: "lf",
  bom: false,
  header: true,
  escapeFormulas: true,
  batchRows: 1000,
};

/** The formats in the order offered, with the options each one reads and its file extension. */
export const FORMATS: Array<{ format: ExportFormat; own: Array<keyof ExportOptions>; extension: string }> = [
  { format: "csv", own: ["delimiter", "lineEnding", "bom", "header", "escapeFormulas"], extension: "csv" },
  { format: "json", own: [], extension: "json" },
  { format: "insertScript", own: ["batchRows"], extension: "sql" },
  { format: "markdown", own: [], extension: "md" },
  { format: "html", own: [], extension: "html" },
  { format: "xml", own: [], extension: "xml" },
  { format: "xlsx", own: ["header"], extension: "xlsx" },
];

const formatOf = (f: ExportFormat) => FORMATS.find((x) => x.format === f) ?? FORMATS[0];

/** The options the dialog starts from: the stored ones, each missing or odd field at its default. */
export function startingOptions(stored: ExportOptions | null | undefined): ExportOptions {
  if (!stored) return { ...EXPORT_DEFAULTS };
  const known = FORMATS.some((f) => f.format === stored.format);
  return { ...EXPORT_DEFAULTS, ...stored, format: known ? stored.format : EXPORT_DEFAULTS.format };
}

/**
 * What goes to the program: the chosen format's own options as set, every
 * other option at its default, so a byte-order mark or a delimiter chosen
 * for CSV never reaches a workbook's writer.
 */
export function optionsSent(o: ExportOptions): ExportOptions {
  const sent: ExportOptions = { ...EXPORT_DEFAULTS, format: o.format };
  for (const key of formatOf(o.format).own) (sent as Record<string, unknown>)[key] = o[key];
  return sent;
}

export function sameOptions(a: ExportOptions, b: ExportOptions): boolean {
  return (Object.keys(EXPORT_DEFAULTS) as Array<keyof ExportOptions>).every((k) => a[k] === b[k]);
}

/** A typed rows-per-INSERT value, or undefined when it is not a whole number. */
export function batchRowsOf(text: string): number | undefined {
  const s = text.trim();
  if (!/^\d+$/.test(s)) return undefined;
  const n = Number(s);
  return Number.isSafeInteger(n) && n <= 0xffffffff ? n : undefined;
}

/** The last dot-separated part of a qualified name, dots inside double quotes kept, quotes dropped. */
export function lastNamePart(qualified: string): string {
  let part = "";
  let quoted = false;
  for (const ch of qualified) {
    if (ch === '"') quoted = !quoted;
    else if (ch === "." && !quoted) part = "";
    else part += ch;
  }
  return part;
}

/**
 * The suggested file name: the table's own name when the rows come from one
 * relation and can be edited (so the relation is certain), else "result".
 */
export function suggestedName(
  columns: ColumnMeta[],
  editability: Editability | undefined,
  format: ExportFormat,
): string {
  const fromRelation = columns.some((c) => c.origin !== null);
  const name = fromRelation && editability?.state === "editable" ? lastNamePart(editability.data.relation).trim() : "";
  return `${name || "result"}.${formatOf(format).extension}`;
}

export interface ExportFacts {
  sessionOpen: boolean;
  duties: string[];
  columns: ColumnMeta[];
}

/** Why the chosen options cannot be written from this result, as a catalogue key; undefined when they can. */
export function exportRefusal(o: ExportOptions, f: ExportFacts): string | undefined {
  if (!f.sessionOpen) return "export.refusal.sessionGone";
  if (o.format !== "insertScript") return undefined;
  if (!f.duties.includes("insertScript")) return "export.refusal.noInsertDuty";
  if (!f.columns.some((c) => c.origin !== null)) return "export.refusal.noTable";
  return undefined;
}

/** One progress line as a catalogue key and its values. */
export function progressLine(
  p: ExportProgress,
  estimate: string | null,
): { key: string; params: Record<string, unknown> } {
  const params = { rows: p.rows, bytes: p.bytes, total: estimate ?? undefined };
  return { key: estimate !== null ? "export.progressEstimated" : "export.progress", params };
}

/** The answer as a catalogue key, its count and its values, and whether it is said in the alarm style. */
export function reportLine(r: ExportReport): {
  key: string;
  count?: string;
  params: Record<string, unknown>;
  alarm: boolean;
} {
  if (r.cancelled) return { key: "export.cancelled", count: r.rows, params: { rows: r.rows }, alarm: true };
  return { key: "export.written", params: { rows: r.rows, bytes: r.bytes }, alarm: false };
}
