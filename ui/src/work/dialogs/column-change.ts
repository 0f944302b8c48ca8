// The column changes of one table: the ways a column can change, the form of
// each, the record sent, and the type names suggested while typing.
import type { DdlChange } from "../../bindings/types";
import { namesOf } from "./ddl-names";

export type Way = "addColumn" | "renameColumn" | "changeType" | "setDefault" | "setNullability" | "dropColumn";

export const WAYS: readonly Way[] = [
  "addColumn",
  "renameColumn",
  "changeType",
  "setDefault",
  "setNullability",
  "dropColumn",
];

export interface ColumnForm {
  way: Way;
  column: string;
  to: string;
  kind: string;
  nullable: boolean;
  default: string;
}

export const COLUMN_FORM: ColumnForm = {
  way: "addColumn",
  column: "",
  to: "",
  kind: "text",
  nullable: true,
  default: "",
};

/** The change a column form describes, on the table at `path`. */
export function columnChange(path: string[], f: ColumnForm): DdlChange {
  const { schema, name: table } = namesOf(path);
  const at = { schema, table, column: f.column };
  switch (f.way) {
    case "addColumn":
      return { change: "addColumn", ...at, kind: f.kind, nullable: f.nullable };
    case "renameColumn":
      return { change: "renameColumn", ...at, to: f.to };
    case "changeType":
      return { change: "changeType", ...at, kind: f.kind };
    // An emptied default box takes the default away.
    case "setDefault":
      return { change: "setDefault", ...at, expression: f.default.trim() === "" ? null : f.default };
    case "setNullability":
      return { change: "setNullability", ...at, nullable: f.nullable };
    case "dropColumn":
      return { change: "dropColumn", ...at };
  }
}

/** Whether the change still lacks its column (nothing worth a preview yet). */
export const lacksColumn = (c: DdlChange) => "column" in c && typeof c.column === "string" && c.column.trim() === "";

export const COMMON_TYPES = [
  "text",
  "varchar(255)",
  "integer",
  "bigint",
  "smallint",
  "numeric(12,2)",
  "boolean",
  "date",
  "timestamptz",
  "uuid",
  "jsonb",
  "bytea",
];

/** The table's own column types, then the common ones; trimmed, empty ones dropped, each once. */
/**
 * A column's type as the tree describes it, without the default the
 * description carries after it ("integer default nextval(…)" is an integer).
 */
export function typeOfDetail(detail: string | null | undefined): string {
  return (detail ?? "").replace(/\s+default\s[\s\S]*$/i, "").trim();
}

export function typeSuggestions(columnTypes: Array<string | null | undefined>): string[] {
  const out: string[] = [];
  for (const t of [...columnTypes, ...COMMON_TYPES]) {
    const v = typeOfDetail(t);
    if (v && !out.includes(v)) out.push(v);
  }
  return out;
}

/**
 * The suggestions worth showing for what the type box holds: every one while
 * it is empty; else, ignoring case, those that start with it, then those that
 * hold it further in, each in the list's order. A suggestion that is exactly
 * what was typed offers nothing more and is left out.
 */
export function matchingSuggestions(list: string[], typed: string): string[] {
  const needle = typed.trim().toLowerCase();
  if (!needle) return list;
  const lower = list.map((s) => s.toLowerCase());
  const starts = list.filter((_, i) => lower[i] !== needle && lower[i].startsWith(needle));
  const inside = list.filter((_, i) => !lower[i].startsWith(needle) && lower[i].includes(needle));
  return [...starts, ...inside];
}

/** The lines of a text that hold the name as a whole word, ignoring case: numbered from 1, trimmed. */
export function mentions(text: string, name: string): Array<{ line: number; text: string }> {
  const n = name.trim();
  if (!n) return [];
  const escaped = n.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const word = new RegExp(`(^|[^\\p{L}\\p{N}_])${escaped}(?![\\p{L}\\p{N}_])`, "iu");
  return text.split(/\r?\n/).flatMap((l, i) => (word.test(l) ? [{ line: i + 1, text: l.trim() }] : []));
}
